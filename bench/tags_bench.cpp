// Tag reading of 2,000 tracks (a mix of WAV, FLAC, MP3 and Ogg, fully
// tagged), as the browser does when it lists a large folder, against a bare
// TagLib loop that opens each file the same way and reads the same fields.
//
// Counter "vs_bare_taglib": the reader's time over the bare loop's time
// (best of three), so the figure travels between machines.

#include "module/audio/audiotag.h"
#include "bench/taggedtracks.h"
#include "tests/support/audiofixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
	constexpr int kFiles = 2000;

	struct Library
	{
		skev::test::ScratchDir dir;
		std::vector<std::string> paths;
	};

	Library& library()
	{
		static std::unique_ptr<Library> instance = [] {
			auto made = std::make_unique<Library>();
			made->paths = skev::bench::writeTaggedTracks(made->dir.file("tracks"), kFiles, { "wav", "flac", "mp3", "ogg" });
			return made;
		}();
		return *instance;
	}

	double bareSeconds()
	{
		static const double best = [] {
			const Library& files = library();
			double fastest = 1e30;
			for (int round = 0; round < 3; ++round)
			{
				const auto start = std::chrono::steady_clock::now();
				for (const std::string& path : files.paths)
					benchmark::DoNotOptimize(skev::bench::bareTagRead(path));
				fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
			}
			return fastest;
		}();
		return best;
	}
}

static void BM_ReadTags(benchmark::State& state)
{
	const Library& files = library();
	const double bare = bareSeconds();
	double elapsed = 0.0;
	for (auto _ : state)
	{
		const auto start = std::chrono::steady_clock::now();
		for (const std::string& path : files.paths)
		{
			skev::AudioTag tag(path);
			benchmark::DoNotOptimize(tag.mBPM);
		}
		elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	}
	state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(files.paths.size()) * state.iterations(), benchmark::Counter::kIsRate);
	state.counters["vs_bare_taglib"] = (elapsed / static_cast<double>(state.iterations())) / bare;
}
BENCHMARK(BM_ReadTags)->Unit(benchmark::kMillisecond);

static void BM_BareTagLib(benchmark::State& state)
{
	const Library& files = library();
	for (auto _ : state)
		for (const std::string& path : files.paths)
			benchmark::DoNotOptimize(skev::bench::bareTagRead(path));
	state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(files.paths.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareTagLib)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
