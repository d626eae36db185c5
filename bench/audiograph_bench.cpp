// Cost of one audio cycle for a representative graph at 48 kHz, 256 frames:
// two device inputs, each through two gains (biquad-like per-sample work),
// a root level meter on each, out to two device outputs. The counter
// "period_fraction" is the cycle's cost as a fraction of the block's period.
//
// Track switch: the player plays a 10-minute stereo track; each iteration
// hands it a new one and releases the old one, as the track loader does, and
// times every cycle that follows until the old track's memory is gone (freed
// between blocks, off the timed cycle, as the main loop does). The counter
// "worst_cycle_us" is the slowest of those cycles over the run; it must stay
// far below the block's period (5333 us).

#include "platform/audio/gainnode.h"
#include "platform/audio/inputnode.h"
#include "platform/audio/levelmeternode.h"
#include "platform/audio/nodemanager.h"
#include "platform/audio/outputnode.h"
#include "module/audio/xwaxbufferplayernode.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <vector>

using namespace skev::audio;

static void BM_GraphCycle(benchmark::State& state)
{
	constexpr float rate = 48000.0f;
	constexpr int block = 256;
	NodeManager manager(rate, block, 2, 2);
	std::vector<SafeOwner<InputNode>> inputs;
	std::vector<SafeOwner<GainNode>> gains;
	std::vector<SafeOwner<LevelMeterNode>> meters;
	std::vector<SafeOwner<OutputNode>> outputs;
	for (int channel = 0; channel < 2; ++channel)
	{
		inputs.push_back(manager.makeSafe<InputNode>(manager, channel));
		gains.push_back(manager.makeSafe<GainNode>(manager, 0.9f));
		gains.push_back(manager.makeSafe<GainNode>(manager, 1.1f));
		meters.push_back(manager.makeSafe<LevelMeterNode>(manager, 20.0f, true));
		meters.back()->setType(channel);
		outputs.push_back(manager.makeSafe<OutputNode>(manager, channel));
		GainNode& first = *gains[gains.size() - 2];
		GainNode& second = *gains.back();
		first.audioInput.connect(inputs.back()->audioOutput);
		second.audioInput.connect(first.audioOutput);
		meters.back()->input.connect(second.audioOutput);
		outputs.back()->audioInput.connect(second.audioOutput);
	}

	std::vector<float> left(block), right(block), outLeft(block), outRight(block);
	for (int i = 0; i < block; ++i)
	{
		left[static_cast<std::size_t>(i)] = std::sin(static_cast<float>(i) * 0.05f);
		right[static_cast<std::size_t>(i)] = std::cos(static_cast<float>(i) * 0.05f);
	}
	const float* in[] = {left.data(), right.data()};
	float* out[] = {outLeft.data(), outRight.data()};

	int cycle = 0;
	for (auto _ : state)
	{
		// A gain change every few blocks keeps the ramp path in the measurement.
		if (++cycle % 16 == 0)
			gains[0]->setGain(cycle % 32 == 0 ? 0.8f : 0.9f, 1.0f);
		manager.process(in, 2, out, 2);
		benchmark::DoNotOptimize(outLeft.data());
	}
	const double period = static_cast<double>(block) / rate;
	state.counters["period_fraction"] = benchmark::Counter(static_cast<double>(state.iterations()) * period,
		benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GraphCycle)->Unit(benchmark::kMicrosecond);

static void BM_TrackSwitchCycle(benchmark::State& state)
{
	constexpr float rate = 48000.0f;
	constexpr int block = 256;
	constexpr std::size_t trackFrames = static_cast<std::size_t>(rate) * 600;
	constexpr int cyclesPerSwitch = 8;
	NodeManager manager(rate, block, 0, 2);
	SafeOwner<XwaxBufferPlayerNode> player = manager.makeSafe<XwaxBufferPlayerNode>(manager, std::array<int, 2>{ 0, 1 });
	OutputNode left(manager, 0), right(manager, 1);
	left.audioInput.connect(player->audioOutputLeft);
	right.audioInput.connect(player->audioOutputRight);

	// A decoded track: every page written, as the decoder leaves it.
	auto makeTrack = [&]() {
		SafeOwner<MultiSampleBuffer> track = manager.makeSafe<MultiSampleBuffer>(2, trackFrames);
		for (std::size_t i = 0; i < trackFrames; i += 512)
		{
			(*track)[0][i] = 0.5f;
			(*track)[1][i] = -0.5f;
		}
		return track;
	};

	SafeOwner<MultiSampleBuffer> current = makeTrack();
	player->setBuffer(SafePtr<MultiSampleBuffer>(current));
	player->play();
	std::vector<float> outLeft(block), outRight(block);
	float* out[] = {outLeft.data(), outRight.data()};
	manager.process(nullptr, 0, out, 2);

	double worst = 0.0;
	for (auto _ : state)
	{
		SafeOwner<MultiSampleBuffer> next = makeTrack();
		player->setBuffer(SafePtr<MultiSampleBuffer>(next));
		current = std::move(next);	// the old track is handed over here

		double total = 0.0;
		for (int i = 0; i < cyclesPerSwitch; ++i)
		{
			const auto start = std::chrono::steady_clock::now();
			manager.process(nullptr, 0, out, 2);
			const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
			total += seconds;
			worst = std::max(worst, seconds);
			// The main loop's part, between blocks: frees what the audio thread let go of.
			manager.reclaim();
		}
		benchmark::DoNotOptimize(outLeft.data());
		state.SetIterationTime(total);
	}
	state.counters["worst_cycle_us"] = worst * 1e6;
}
BENCHMARK(BM_TrackSwitchCycle)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(20)->Repetitions(3);

BENCHMARK_MAIN();
