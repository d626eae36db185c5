// Listing a folder of 2,000 tagged MP3 files in the browser, until every row
// has its tags (the view is there), against a bare TagLib loop that opens the
// same files the same way and reads the same fields on one thread.
//
// Counter "speed_vs_bare_taglib": the bare loop's time over the listing's
// time, so the figure travels between machines; the goal is at least 0.8.
// BM_ResortView: sorting the listed view anew on the main thread.

#include "module/gui/moxeldvsbrowseritems.h"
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
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
	constexpr int kFiles = 2000;

	struct Library
	{
		skev::test::ScratchDir dir;
		std::string folder;
		std::vector<std::string> paths;
	};

	Library& library()
	{
		static std::unique_ptr<Library> instance = [] {
			auto made = std::make_unique<Library>();
			made->folder = made->dir.file("Music");
			std::error_code created;
			std::filesystem::create_directories(made->folder, created);
			if (created)
				std::fprintf(stderr, "unable to make %s: %s\n", made->folder.c_str(), created.message().c_str());
			const std::vector<float> tone = skev::test::makeSine(440.0, 44100, 0.25);
			for (int i = 0; i < kFiles; ++i)
			{
				const std::string path = made->folder + "/track" + std::to_string(i) + ".mp3";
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

	double bareSeconds(const Library& files)
	{
		const auto start = std::chrono::steady_clock::now();
		for (const std::string& path : files.paths)
			benchmark::DoNotOptimize(bareRead(path));
		return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	}
}

// Each iteration times the bare loop and then the listing, so that both see
// the same load on a shared machine; the counter is the ratio of the sums.
static void BM_ListFolder(benchmark::State& state)
{
	const Library& files = library();
	double listing = 0.0;
	double bare = 0.0;
	size_t rows = 0;
	for (auto _ : state)
	{
		state.PauseTiming();
		bare += bareSeconds(files);
		state.ResumeTiming();

		const auto start = std::chrono::steady_clock::now();
		skev::MoxelDVSDirItem folder(std::string(files.folder), nullptr);
		std::vector<skev::MoxelDVSBrowserItem*>* view = nullptr;
		while (view == nullptr)
			view = folder.getItems();
		rows = view->size();
		listing += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	}
	if (rows != files.paths.size())
		state.SkipWithError("the listing missed files");
	state.counters["files_per_s"] = static_cast<double>(files.paths.size()) * static_cast<double>(state.iterations()) / listing;
	state.counters["speed_vs_bare_taglib"] = bare / listing;
}
BENCHMARK(BM_ListFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

static void BM_BareTagLib(benchmark::State& state)
{
	const Library& files = library();
	for (auto _ : state)
		for (const std::string& path : files.paths)
			benchmark::DoNotOptimize(bareRead(path));
	state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(files.paths.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareTagLib)->Unit(benchmark::kMillisecond);

static void BM_ResortView(benchmark::State& state)
{
	const Library& files = library();
	skev::MoxelDVSDirItem folder(std::string(files.folder), nullptr);
	while (folder.getItems() == nullptr)
		continue;
	for (auto _ : state)
	{
		folder.sort(skev::ItemSorter::EType::ARTIST);
		benchmark::DoNotOptimize(folder.getItems());
	}
}
BENCHMARK(BM_ResortView)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
