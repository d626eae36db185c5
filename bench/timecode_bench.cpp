// Timecode decoder figures at 48 kHz in 256-frame blocks:
// - BM_TimecoderBlock: cost of decoding one block, in percent of the block's real-time period.
// - BM_TimecoderNeedleDrop: lock time after a needle drop and the position error after lock
//   (20 drops on places spread over the record, nominal level, light noise; 32-frame blocks
//   so that the lock time is resolved finely).
// - BM_TimecoderPitch: standard deviation of the pitch error at constant speed, in percent.
// - BM_TimecodeGeneratorBlock: cost of generating one block.

#include "platform/xwax/timecodegenerator.h"
#include "platform/xwax/timecoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

using namespace skev::audio;

namespace
{
	constexpr float sampleRate = 48000.0f;
	constexpr int blockSize = 256;
	constexpr double blockSeconds = blockSize / static_cast<double>(sampleRate);
}


static void BM_TimecoderBlock(benchmark::State& state)
{
	// Ten seconds of signal, decoded block after block in a loop.
	TimecodeGenerator generator(sampleRate);
	generator.setNoise(0.01f, 3);
	const int blocks = static_cast<int>(10.0 / blockSeconds);
	std::vector<float> left(static_cast<size_t>(blocks * blockSize)), right(left.size());
	generator.generate(left.data(), right.data(), static_cast<int>(left.size()));

	Timecoder decoder(sampleRate);
	int block = 0;
	const auto start = std::chrono::steady_clock::now();
	for (auto _ : state)
	{
		const size_t offset = static_cast<size_t>(block) * blockSize;
		decoder.process(left.data() + offset, right.data() + offset, blockSize);
		benchmark::DoNotOptimize(decoder.getPosition());
		block = (block + 1) % blocks;
	}
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	// Wall time per block over the block's real-time period.
	state.counters["realtime_pct"] = 100.0 * seconds / (static_cast<double>(state.iterations()) * blockSeconds);
}
BENCHMARK(BM_TimecoderBlock);


static void BM_TimecoderNeedleDrop(benchmark::State& state)
{
	double lockSum = 0.0, lockMax = 0.0, errorMax = 0.0, errorSquares = 0.0;
	int drops = 0, readings = 0;
	// Small blocks so that the lock time is resolved to 2/3 ms.
	constexpr int dropBlock = 32;
	constexpr double dropBlockSeconds = dropBlock / static_cast<double>(sampleRate);
	std::vector<float> left(dropBlock), right(dropBlock);
	for (auto _ : state)
	{
		for (int i = 0; i < 20; ++i)
		{
			TimecodeGenerator generator(sampleRate);
			generator.setNoise(0.01f, static_cast<uint64_t>(i + 1));
			generator.setPosition(13.7 + i * 51.3);
			Timecoder decoder(sampleRate);
			double lock = -1.0;
			for (int block = 0; block < static_cast<int>(0.5 / dropBlockSeconds); ++block)
			{
				generator.generate(left.data(), right.data(), dropBlock);
				decoder.process(left.data(), right.data(), dropBlock);
				if (!decoder.isValid())
					continue;
				if (lock < 0.0)
					lock = (block + 1) * dropBlockSeconds;
				const double error = decoder.getPosition() - (generator.getPosition() - generator.getSpeed() / sampleRate);
				errorMax = std::max(errorMax, std::fabs(error));
				errorSquares += error * error;
				++readings;
			}
			// A drop that never locks counts as the whole half second.
			lock = lock < 0.0 ? 0.5 : lock;
			lockSum += lock;
			lockMax = std::max(lockMax, lock);
			++drops;
		}
	}
	state.counters["lock_ms_mean"] = 1000.0 * lockSum / drops;
	state.counters["lock_ms_max"] = 1000.0 * lockMax;
	state.counters["position_error_ms_max"] = 1000.0 * errorMax;
	state.counters["position_error_ms_rms"] = readings > 0 ? 1000.0 * std::sqrt(errorSquares / readings) : 0.0;
}
BENCHMARK(BM_TimecoderNeedleDrop)->Unit(benchmark::kMillisecond)->Iterations(3);


static void BM_TimecoderPitch(benchmark::State& state)
{
	// Arguments: speed in percent, noise RMS in thousandths (carrier amplitude 0.5).
	const double speed = state.range(0) / 100.0;
	const float noise = static_cast<float>(state.range(1)) / 1000.0f;
	double sum = 0.0, squares = 0.0;
	int count = 0;
	std::vector<float> left(blockSize), right(blockSize);
	for (auto _ : state)
	{
		TimecodeGenerator generator(sampleRate);
		generator.setSpeed(speed);
		generator.setNoise(noise, 9);
		generator.setPosition(400.0);
		Timecoder decoder(sampleRate);
		for (int block = 0; block < static_cast<int>(5.0 / blockSeconds); ++block)
		{
			generator.generate(left.data(), right.data(), blockSize);
			decoder.process(left.data(), right.data(), blockSize);
			if (block * blockSeconds < 0.2)
				continue;	// settle first
			const double error = decoder.getPitch() / speed - 1.0;
			sum += error;
			squares += error * error;
			++count;
		}
	}
	const double mean = sum / count;
	state.counters["pitch_error_pct_mean"] = 100.0 * mean;
	state.counters["pitch_error_pct_sd"] = 100.0 * std::sqrt(std::max(squares / count - mean * mean, 0.0));
}
BENCHMARK(BM_TimecoderPitch)->Args({ 100, 0 })->Args({ 100, 10 })->Args({ 100, 50 })->Args({ -100, 10 })->Args({ 50, 10 })
	->Args({ 150, 10 })->Unit(benchmark::kMillisecond)->Iterations(2);


static void BM_TimecodeGeneratorBlock(benchmark::State& state)
{
	TimecodeGenerator generator(sampleRate);
	std::vector<float> left(blockSize), right(blockSize);
	const auto start = std::chrono::steady_clock::now();
	for (auto _ : state)
	{
		generator.generate(left.data(), right.data(), blockSize);
		benchmark::DoNotOptimize(left.data());
	}
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	state.counters["realtime_pct"] = 100.0 * seconds / (static_cast<double>(state.iterations()) * blockSeconds);
}
BENCHMARK(BM_TimecodeGeneratorBlock);

BENCHMARK_MAIN();
