// Tag reading of 2,000 tracks (a mix of WAV, FLAC, MP3 and Ogg, fully
// tagged), as the browser does when it lists a large folder, against a bare
// TagLib loop that opens each file the same way and reads the same fields.
//
// Counter "vs_bare_taglib": the reader's time over the bare loop's time
// (best of three), so the figure travels between machines.

#include "module/audio/audiotag.h"
#include "tests/support/audiofixtures.h"

#include <benchmark/benchmark.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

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
			const char* extensions[] = { "wav", "flac", "mp3", "ogg" };
			const std::vector<float> tone = skev::test::makeSine(440.0, 44100, 0.25);
			for (int i = 0; i < kFiles; ++i)
			{
				const std::string path = made->dir.file("track" + std::to_string(i) + "." + extensions[i % 4]);
				skev::utility::ErrorState error;
				const skev::test::TagProperties tags = {
					{ "TITLE", { "Title " + std::to_string(i) } }, { "ARTIST", { "Artist " + std::to_string(i % 37) } },
					{ "GENRE", { "House" } }, { "ALBUM", { "Album " + std::to_string(i % 11) } },
					{ "BPM", { std::to_string(90 + i % 70) + ".5" } }, { "INITIALKEY", { "Am" } } };
				if (!skev::test::writeAudioFile(path, tone, 1, 44100, error) || !skev::test::writeTags(path, tags, error))
					std::fprintf(stderr, "%s\n", error.toString().c_str());
				made->paths.push_back(path);
			}
			return made;
		}();
		return *instance;
	}

	// What a reader needs from TagLib for one file, with nothing of our own around it.
	float bareRead(const std::string& path)
	{
		TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Average);
		if (file.isNull())
			return 0.0f;
		float checksum = static_cast<float>(file.audioProperties()->lengthInMilliseconds());
		const TagLib::Tag* tag = file.tag();
		if (tag->isEmpty())
			return checksum;
		checksum += static_cast<float>(tag->title().size() + tag->artist().size() + tag->genre().size() + tag->album().size());
		const TagLib::PropertyMap map = file.file()->properties();
		checksum += std::strtof(map["BPM"].toString(" ").toCString(false), nullptr);
		checksum += static_cast<float>(map["INITIALKEY"].toString(" ").size());
		return checksum;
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
					benchmark::DoNotOptimize(bareRead(path));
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
			benchmark::DoNotOptimize(bareRead(path));
	state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(files.paths.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareTagLib)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
