// Loading one five-minute track through the track loader's own load (tags,
// decoding at the graph's rate, tempo over the first four minutes, overview
// and head waveforms: the track ready to select), against the plain
// single-threaded decoding of the same file by libsndfile (every channel, no
// analysis), per format.
//
// Both are measured in wall time (a load uses a second thread), interleaved
// in the same run: every iteration decodes plainly and loads once, in turns
// of order, so that a busy machine disturbs both alike. Counters: "vs_decode"
// is the fastest load over the fastest plain decoding of the run (the goal is
// at most 1.1); "load_ms" and "decode_ms" are those two times; "realtime" is
// seconds of track loaded per second of the fastest load; "bpm" is the
// estimate, a check that the work was real.

#include "tests/audio/playerfixtures.h"

#include "module/audio/loadaudiofilecomponent.h"
#include "module/audio/moxeldvsaudiofile.h"
#include "module/framework/errorstate.h"
#include "tests/support/audiofixtures.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
	constexpr int kRate = skev::test::playerRate;
	constexpr double kTrackSeconds = 300.0;

	double wallSeconds()
	{
		return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
	}

	// Every sample of every channel, as plain decoding delivers them: large
	// blocks, split into channels sized from the header up front (a lean
	// baseline, so that the ratio does not flatter the load).
	std::size_t decodeAll(const std::string& path)
	{
		SF_INFO info = {};
		SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
		if (file == nullptr)
			return 0;
		constexpr sf_count_t kBlock = 65536;
		const std::size_t channelCount = static_cast<std::size_t>(info.channels);
		std::vector<float> block(static_cast<std::size_t>(kBlock) * channelCount);
		std::vector<std::vector<float>> channels(channelCount);
		for (auto& channel : channels)
			channel.resize(static_cast<std::size_t>(std::max<sf_count_t>(info.frames, 0)));
		std::size_t done = 0;
		sf_count_t frames = 0;
		while ((frames = sf_readf_float(file, block.data(), kBlock)) > 0)
		{
			const std::size_t count = static_cast<std::size_t>(frames);
			for (std::size_t c = 0; c < channelCount; ++c)
			{
				std::vector<float>& channel = channels[c];
				if (channel.size() < done + count)
					channel.resize(done + count);
				float* target = channel.data() + done;
				const float* source = block.data() + c;
				for (std::size_t i = 0; i < count; ++i, source += channelCount)
					target[i] = *source;
			}
			done += count;
		}
		sf_close(file);
		return done;
	}

	// A project whose loader runs on the manual backend at 44.1 kHz, and a
	// five-minute 128 BPM stereo drum track in each benchmarked format.
	struct Setup
	{
		skev::test::PlayerProject project{ skev::test::manualAudio() };
		skev::LoadAudioFileComponentInstance* loader = nullptr;
		std::map<std::string, std::string> paths;

		Setup()
		{
			skev::utility::ErrorState error;
			const std::string defaultTrack = project.mDir.file("default.wav");
			if (!skev::test::writeRampTrack(defaultTrack, 1.0, kRate, error))
				std::fprintf(stderr, "%s\n", error.toString().c_str());
			std::string message;
			if (!project.start(message) || !project.load(project.write("scene.json", skev::test::playerScene(defaultTrack)), message))
				std::fprintf(stderr, "%s\n", message.c_str());
			loader = project.find<skev::LoadAudioFileComponentInstance>("Deck");

			const std::vector<float> drums = skev::test::toChannels(skev::test::makeDrumPattern(128.0, kRate, kTrackSeconds), 2);
			for (const char* format : { "wav", "flac", "mp3", "ogg" })
			{
				const std::string path = project.mDir.file(std::string("track.") + format);
				if (!skev::test::writeAudioFile(path, drums, 2, kRate, error))
					std::fprintf(stderr, "%s\n", error.toString().c_str());
				paths[format] = path;
			}
		}
	};

	Setup& setup()
	{
		static std::unique_ptr<Setup> instance = std::make_unique<Setup>();
		return *instance;
	}

	void loadTrack(benchmark::State& state, const char* format)
	{
		Setup& data = setup();
		if (data.loader == nullptr)
		{
			state.SkipWithError("no loader");
			return;
		}
		const std::string& path = data.paths[format];
		skev::LoadAudioFileComponentInstance::LoadSettings settings;
		settings.mHeadDuration = data.loader->getHeadDuration();
		settings.mBPMRange = data.loader->getBPMRange();
		settings.mCenterBPM = data.loader->getCenterBPM();

		float bpm = 0.0f;
		double bestLoad = 1e30;
		double bestDecode = 1e30;
		bool decodeFirst = true;
		for (auto _ : state)
		{
			double load = 0.0;
			for (int turn = 0; turn < 2; ++turn)
			{
				const double start = wallSeconds();
				if ((turn == 0) == decodeFirst)
				{
					benchmark::DoNotOptimize(decodeAll(path));
					bestDecode = std::min(bestDecode, wallSeconds() - start);
					continue;
				}
				skev::utility::ErrorState error;
				auto track = data.loader->load(path, settings, error);
				load = wallSeconds() - start;
				if (!track->isValid())
				{
					state.SkipWithError(error.toString().c_str());
					return;
				}
				bpm = track->getEstimatedBPM();
				bestLoad = std::min(bestLoad, load);
			}
			decodeFirst = !decodeFirst;
			state.SetIterationTime(load);
		}
		state.counters["bpm"] = bpm;
		state.counters["load_ms"] = bestLoad * 1e3;
		state.counters["decode_ms"] = bestDecode * 1e3;
		state.counters["realtime"] = kTrackSeconds / bestLoad;
		state.counters["vs_decode"] = bestLoad / bestDecode;
	}
}

BENCHMARK_CAPTURE(loadTrack, wav, "wav")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK_CAPTURE(loadTrack, flac, "flac")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK_CAPTURE(loadTrack, mp3, "mp3")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK_CAPTURE(loadTrack, ogg, "ogg")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

BENCHMARK_MAIN();
