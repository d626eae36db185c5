// Cost of one audio cycle for a representative graph at 48 kHz, 256 frames:
// two device inputs, each through two gains (biquad-like per-sample work),
// a root level meter on each, out to two device outputs. The counter
// "period_fraction" is the cycle's cost as a fraction of the block's period.

#include "platform/audio/gainnode.h"
#include "platform/audio/inputnode.h"
#include "platform/audio/levelmeternode.h"
#include "platform/audio/nodemanager.h"
#include "platform/audio/outputnode.h"

#include <benchmark/benchmark.h>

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

BENCHMARK_MAIN();
