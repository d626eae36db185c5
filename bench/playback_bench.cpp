// Cost of one audio block of the playback chain at 48 kHz, 256 frames: the
// track player alone (straight, looping, jumping every block so that each
// block crossfades) and the phono input path (two RIAA chain nodes, the
// timecode decoder and the steering node). The counter "percentOfBlock" is
// the share, in percent, of the block's real-time period (5.33 ms) that one
// block costs.

#include "module/audio/biquadfilterchain.h"
#include "platform/audio/inputnode.h"
#include "platform/audio/multisamplebuffer.h"
#include "platform/audio/nodemanager.h"
#include "platform/audio/outputnode.h"
#include "module/audio/xwaxbufferplayernode.h"
#include "module/audio/xwaxcontrolplayernode.h"
#include "module/framework/errorstate.h"
#include "platform/xwax/timecodernode.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace skev;
using namespace skev::audio;

namespace
{
	// Both the node manager and the RIAA design below use this rate; with 256 frames a block lasts
	// 256 / 48000 s, about 5.33 ms.
	constexpr float sampleRate = 48000.0f;
	constexpr int blockSize = 256;

	// The counter is iterations × period / 100. With kIsRate it is divided by the elapsed seconds,
	// and kInvert flips that, so it reads 100 × (time per block) / period. For example, 0.533 ms
	// per block gives 10.
	void setRealtimeCounter(benchmark::State& state)
	{
		const double period = static_cast<double>(blockSize) / static_cast<double>(sampleRate);
		state.counters["percentOfBlock"] = benchmark::Counter(static_cast<double>(state.iterations()) * period / 100.0,
			benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	}

	enum class Mode { Straight, Looping, JumpEveryBlock };

	// Builds a two-in, two-out manager and a player fed with a 60 s stereo track of 2,880,000
	// frames. Its two outputs go to output channels 0 and 1, so each process call pulls one block
	// through the player.
	void playerBlock(benchmark::State& state, Mode mode)
	{
		NodeManager manager(sampleRate, blockSize, 2, 2);
		SafeOwner<XwaxBufferPlayerNode> player = manager.makeSafe<XwaxBufferPlayerNode>(manager, std::array<int, 2>{ 0, 1 });
		const std::size_t length = static_cast<std::size_t>(sampleRate) * 60;
		SafeOwner<MultiSampleBuffer> track = manager.makeSafe<MultiSampleBuffer>(2, length);
		for (std::size_t i = 0; i < length; ++i)
		{
			(*track)[0][i] = std::sin(0.01f * static_cast<float>(i));
			(*track)[1][i] = std::cos(0.01f * static_cast<float>(i));
		}
		OutputNode left(manager, 0), right(manager, 1);
		left.audioInput.connect(player->audioOutputLeft);
		right.audioInput.connect(player->audioOutputRight);
		player->setBuffer(SafePtr<MultiSampleBuffer>(track));
		// Pitch and tempo are set away from 1.0 for every mode.
		player->setPitch(1.0137f);
		player->setTempo(0.98f);
		player->play();
		player->overridePosition(1000.0);

		std::vector<std::vector<float>> in(2, std::vector<float>(blockSize, 0.0f)), out;
		// One block runs before timing starts, and looping is switched on only after it.
		manager.process(in, out);
		if (mode == Mode::Looping)
			player->loop(300.0);

		double target = 1000.0;
		for (auto _ : state)
		{
			if (mode == Mode::JumpEveryBlock)
			{
				// The target starts at 1000 and steps by 5000 frames. After 200 steps it reaches
				// 1,001,000, which is above 1e6, so the next block jumps back to 1000. Every
				// target stays inside the 2,880,000-frame track.
				target = target > 1e6 ? 1000.0 : target + 5000.0;
				player->overridePosition(target);
			}
			manager.process(in, out);
			benchmark::DoNotOptimize(out[0].data());
		}
		setRealtimeCounter(state);
	}

	// Input channels pass through one RIAA chain node each, then the timecode decoder, then the
	// steering node, then to the outputs. The steering node is given the decoder and the player it
	// drives.
	void phonoInputBlock(benchmark::State& state)
	{
		NodeManager manager(sampleRate, blockSize, 2, 2);

		// RIAA playback curve by the bilinear transform.
		const double k = 2.0 * static_cast<double>(sampleRate);
		const double t1 = 3180e-6, t2 = 318e-6, t3 = 75e-6;
		// These values come from substituting s = k(1 − z⁻¹)/(1 + z⁻¹) into (1 + s·t2)/((1 +
		// s·t1)(1 + s·t3)) and dividing every coefficient by a0. Here k = 96000.
		const double a0 = (1.0 + t1 * k) * (1.0 + t3 * k);
		BiquadFilterDefinition riaa;
		riaa.mB0 = (1.0 + t2 * k) / a0;
		riaa.mB1 = 2.0 / a0;
		riaa.mB2 = (1.0 - t2 * k) / a0;
		riaa.mA1 = ((1.0 + t1 * k) * (1.0 - t3 * k) + (1.0 - t1 * k) * (1.0 + t3 * k)) / a0;
		riaa.mA2 = (1.0 - t1 * k) * (1.0 - t3 * k) / a0;
		BiquadFilterChain chain;
		BiquadFilterDefinitions definitions;
		// Matches the manager's 48 kHz rate, which the coefficients above were derived for.
		definitions.mSampleRate = 48000;
		definitions.mBiquadFilters = { riaa };
		chain.mBiquadFilterDefinitions = { definitions };

		utility::ErrorState error;
		// One chain definition makes two independent nodes, one for each channel. Both calls write
		// to the same error, and the check below skips the benchmark if either node is missing.
		SafeOwner<BiquadFilterChainNode> riaaLeft = chain.createNode(manager, error);
		SafeOwner<BiquadFilterChainNode> riaaRight = chain.createNode(manager, error);
		if (!riaaLeft || !riaaRight)
		{
			state.SkipWithError(error.toString().c_str());
			return;
		}
		SafeOwner<TimecoderNode> decoder = manager.makeSafe<TimecoderNode>(manager, 1.0f, ETimecodeContol::Moxel1k);
		SafeOwner<XwaxControlPlayerNode> control = manager.makeSafe<XwaxControlPlayerNode>(manager, decoder.get(), true);
		SafeOwner<XwaxBufferPlayerNode> player = manager.makeSafe<XwaxBufferPlayerNode>(manager, std::array<int, 2>{ 0, 1 });
		InputNode inLeft(manager, 0), inRight(manager, 1);
		OutputNode outLeft(manager, 0), outRight(manager, 1);
		riaaLeft->audioInput.connect(inLeft.audioOutput);
		riaaRight->audioInput.connect(inRight.audioOutput);
		decoder->audioInputLeft.connect(riaaLeft->audioOutput);
		decoder->audioInputRight.connect(riaaRight->audioOutput);
		control->audioInputLeft.connect(decoder->audioOutputLeft);
		control->audioInputRight.connect(decoder->audioOutputRight);
		outLeft.audioInput.connect(control->audioOutputLeft);
		outRight.audioInput.connect(control->audioOutputRight);
		control->setPlayer(SafePtr<XwaxBufferPlayerNode>(player));

		// A quadrature tone at the carrier frequency keeps the decoder busy: 48 blocks
		// that hold a whole number of cycles, played round and round.
		constexpr int blocks = 48;
		std::vector<std::vector<std::vector<float>>> inputs(blocks, std::vector<std::vector<float>>(2, std::vector<float>(blockSize)));
		for (int b = 0; b < blocks; ++b)
			for (int i = 0; i < blockSize; ++i)
			{
				// At 1000 Hz and 48 kHz a cycle is 48 samples. So 48 × 256 = 12288 samples hold
				// exactly 256 cycles, and the wrap from block 47 back to block 0 keeps the phase
				// continuous. The cosine channel is a quarter cycle apart from the sine channel.
				const double phase = 2.0 * M_PI * 1000.0 * static_cast<double>(b * blockSize + i) / static_cast<double>(sampleRate);
				inputs[static_cast<std::size_t>(b)][0][static_cast<std::size_t>(i)] = static_cast<float>(0.05 * std::sin(phase));
				inputs[static_cast<std::size_t>(b)][1][static_cast<std::size_t>(i)] = static_cast<float>(0.05 * std::cos(phase));
			}
		std::vector<std::vector<float>> out;
		std::size_t block = 0;
		for (auto _ : state)
		{
			manager.process(inputs[block], out);
			// Walks through blocks 0 to 47 and wraps, so the timed loop reads only precomputed
			// input.
			block = (block + 1) % blocks;
			benchmark::DoNotOptimize(out[0].data());
		}
		setRealtimeCounter(state);
	}
}

// Each capture passes its Mode to playerBlock as an extra argument; none of these benchmarks takes
// a range.
BENCHMARK_CAPTURE(playerBlock, straight, Mode::Straight);
BENCHMARK_CAPTURE(playerBlock, looping, Mode::Looping);
BENCHMARK_CAPTURE(playerBlock, jumpEveryBlock, Mode::JumpEveryBlock);
BENCHMARK(phonoInputBlock);

BENCHMARK_MAIN();
