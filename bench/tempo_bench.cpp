// Tempo analysis of a five-minute track: the estimator on the whole track, on
// the four minutes a loaded track is analysed for, and the decoding of the
// same file for scale.
//
// Counters: "realtime" is seconds of audio analysed per second of work;
// "vs_decode" is the analysis time over the time libsndfile takes to decode
// the same file (best of three), so the figure travels between machines.

#include "module/audio/tempoestimator.h"
#include "tests/support/audiofixtures.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
	constexpr int kRate = 44100;
	constexpr double kTrackSeconds = 300.0;

	// A five-minute 128 BPM stereo drum track in a 16-bit WAV file, with its
	// channel 0 decoded once.
	struct Track
	{
		skev::test::ScratchDir dir;
		std::string path;
		std::vector<float> channel0;
		double decodeSeconds = 0.0;
	};

	std::vector<float> decodeChannel0(const std::string& path)
	{
		SF_INFO info = {};
		SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
		if (file == nullptr)
			return {};
		std::vector<float> block(4096 * static_cast<size_t>(info.channels));
		std::vector<float> out;
		sf_count_t frames = 0;
		while ((frames = sf_readf_float(file, block.data(), 4096)) > 0)
			for (sf_count_t i = 0; i < frames; ++i)
				out.push_back(block[static_cast<size_t>(i) * info.channels]);
		sf_close(file);
		return out;
	}

	Track& track()
	{
		static std::unique_ptr<Track> instance = [] {
			auto made = std::make_unique<Track>();
			made->path = made->dir.file("track.wav");
			skev::utility::ErrorState error;
			const std::vector<float> drums = skev::test::makeDrumPattern(128.0, kRate, kTrackSeconds);
			if (!skev::test::writeAudioFile(made->path, skev::test::toChannels(drums, 2), 2, kRate, error))
				std::fprintf(stderr, "%s\n", error.toString().c_str());
			double best = 1e30;
			for (int round = 0; round < 3; ++round)
			{
				const auto start = std::chrono::steady_clock::now();
				made->channel0 = decodeChannel0(made->path);
				best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
			}
			made->decodeSeconds = best;
			return made;
		}();
		return *instance;
	}

	void analyse(benchmark::State& state, double seconds)
	{
		Track& data = track();
		const int count = static_cast<int>(std::min<double>(data.channel0.size(), seconds * kRate));
		double bpm = 0.0;
		double elapsed = 0.0;
		for (auto _ : state)
		{
			const auto start = std::chrono::steady_clock::now();
			tempo::TempoEstimator estimator(static_cast<float>(kRate));
			estimator.setBPMRange(70.0, 200.0, true);
			estimator.setBeatsPerBar(4);
			bpm = estimator.estimateTempoOfSamples(data.channel0.data(), count);
			benchmark::DoNotOptimize(bpm);
			elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		}
		const double perRun = elapsed / static_cast<double>(state.iterations());
		state.counters["bpm"] = bpm;
		state.counters["realtime"] = (count / static_cast<double>(kRate)) / perRun;
		state.counters["vs_decode"] = perRun / data.decodeSeconds;
	}
}

static void BM_TempoOfWholeTrack(benchmark::State& state) { analyse(state, kTrackSeconds); }
BENCHMARK(BM_TempoOfWholeTrack)->Unit(benchmark::kMillisecond);

static void BM_TempoOfFirstFourMinutes(benchmark::State& state) { analyse(state, 240.0); }
BENCHMARK(BM_TempoOfFirstFourMinutes)->Unit(benchmark::kMillisecond);

static void BM_DecodeTrack(benchmark::State& state)
{
	Track& data = track();
	for (auto _ : state)
		benchmark::DoNotOptimize(decodeChannel0(data.path));
}
BENCHMARK(BM_DecodeTrack)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
