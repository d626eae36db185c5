// Loading one five-minute track the way the track loader does: tags,
// decoding at the graph's rate, tempo over the first four minutes, overview
// and head waveforms. The same file decoded by libsndfile alone (every
// channel, no analysis) gives the scale.
//
// Counters: "realtime" is seconds of track loaded per second of work;
// "vs_decode" is the load time over the plain decoding time of the same file
// (best of three), so the figure travels between machines; "bpm" is the
// estimate, a check that the work was real. Both are measured in the
// thread's CPU time (all of the work runs on the calling thread), which a
// busy machine disturbs less than the wall clock.

#include "platform/audio/audioservice.h"
#include "module/audio/moxeldvsaudiofile.h"
#include "platform/core/core.h"
#include "module/framework/errorstate.h"
#include "tests/support/audiofixtures.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
	constexpr int kRate = 44100;
	constexpr double kTrackSeconds = 300.0;

	void writeText(const std::string& path, const std::string& text)
	{
		std::ofstream out(path, std::ios::binary);
		out << text;
	}

	double threadSeconds()
	{
		timespec now = {};
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
		return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
	}

	// Every sample of every channel, as plain decoding delivers them.
	std::size_t decodeAll(const std::string& path)
	{
		SF_INFO info = {};
		SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
		if (file == nullptr)
			return 0;
		std::vector<float> block(4096 * static_cast<std::size_t>(info.channels));
		std::vector<std::vector<float>> channels(static_cast<std::size_t>(info.channels));
		for (auto& channel : channels)
			channel.reserve(static_cast<std::size_t>(std::max<sf_count_t>(info.frames, 0)));
		sf_count_t frames = 0;
		while ((frames = sf_readf_float(file, block.data(), 4096)) > 0)
			for (sf_count_t i = 0; i < frames; ++i)
				for (int c = 0; c < info.channels; ++c)
					channels[static_cast<std::size_t>(c)].push_back(block[static_cast<std::size_t>(i * info.channels + c)]);
		sf_close(file);
		return channels.empty() ? 0 : channels[0].size();
	}

	// A core with the audio service on the manual backend at 44.1 kHz, and a
	// five-minute 128 BPM stereo drum track in each benchmarked format.
	struct Setup
	{
		skev::test::ScratchDir dir;
		skev::Core core;
		std::unique_ptr<skev::Core::Services> services;
		std::map<std::string, std::string> paths;
		std::map<std::string, double> decodeSeconds;

		Setup()
		{
			writeText(dir.file("app.json"), R"({ "Objects": [ { "Type": "skev::ProjectInfo", "mID": "Project", "Title": "bench",
				"Version": "1.0.0", "Data": "data.json", "ServiceConfig": "config.json", "Modules": [] } ] })");
			writeText(dir.file("config.json"), R"({ "Objects": [ { "Type": "skev::audio::AudioServiceConfiguration", "mID": "Audio",
				"Backend": "manual", "SampleRate": 44100, "InputChannelCount": 0, "OutputChannelCount": 2 } ] })");
			skev::utility::ErrorState error;
			if (!core.initializeEngine(error, dir.file("app.json")) || !(services = core.initializeServices(error)))
				std::fprintf(stderr, "%s\n", error.toString().c_str());

			const std::vector<float> drums = skev::test::toChannels(skev::test::makeDrumPattern(128.0, kRate, kTrackSeconds), 2);
			for (const char* format : { "wav", "flac", "mp3" })
			{
				const std::string path = dir.file(std::string("track.") + format);
				if (!skev::test::writeAudioFile(path, drums, 2, kRate, error))
					std::fprintf(stderr, "%s\n", error.toString().c_str());
				paths[format] = path;
				double best = 1e30;
				for (int round = 0; round < 3; ++round)
				{
					const double start = threadSeconds();
					benchmark::DoNotOptimize(decodeAll(path));
					best = std::min(best, threadSeconds() - start);
				}
				decodeSeconds[format] = best;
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
		const std::string& path = data.paths[format];
		float bpm = 0.0f;
		double elapsed = 0.0;
		for (auto _ : state)
		{
			const double start = threadSeconds();
			skev::MoxelDVSAudioFile track(data.core, path);
			skev::utility::ErrorState error;
			if (!track.init(error))
			{
				state.SkipWithError(error.toString().c_str());
				return;
			}
			bpm = track.getEstimatedBPM();
			benchmark::DoNotOptimize(track.getHeadWaveform().data());
			elapsed += threadSeconds() - start;
		}
		const double perRun = elapsed / static_cast<double>(state.iterations());
		state.counters["bpm"] = bpm;
		state.counters["realtime"] = kTrackSeconds / perRun;
		state.counters["vs_decode"] = perRun / data.decodeSeconds[format];
	}

	void plainDecode(benchmark::State& state, const char* format)
	{
		const std::string& path = setup().paths[format];
		for (auto _ : state)
			benchmark::DoNotOptimize(decodeAll(path));
		state.counters["realtime"] = kTrackSeconds / setup().decodeSeconds[format];
	}
}

BENCHMARK_CAPTURE(loadTrack, wav, "wav")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loadTrack, flac, "flac")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loadTrack, mp3, "mp3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(plainDecode, wav, "wav")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(plainDecode, flac, "flac")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(plainDecode, mp3, "mp3")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
