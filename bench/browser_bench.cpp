// Listing a folder of 2,000 tagged MP3 files in the browser, until every row
// has its tags (the view is there), against a bare TagLib loop that opens the
// same files the same way and reads the same fields on one thread.
//
// Counter "speed_vs_bare_taglib": the bare loop's wall time over the
// listing's, both measured in the same iterations, so the figure travels
// between machines; the goal is at least 1.5 (the listing reads its tags on
// "tag_readers" threads). On a machine whose cores are busy with other work
// the listing's threads get less than a core each and the figure drops.
// BM_ResortView: sorting the listed view anew on the main thread.

#include "module/gui/moxeldvsbrowseritems.h"
#include "bench/taggedtracks.h"
#include "tests/support/audiofixtures.h"

#include <benchmark/benchmark.h>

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
			made->paths = skev::bench::writeTaggedTracks(made->folder, kFiles, { "mp3" });
			return made;
		}();
		return *instance;
	}

	double bareSeconds(const Library& files)
	{
		const auto start = std::chrono::steady_clock::now();
		for (const std::string& path : files.paths)
			benchmark::DoNotOptimize(skev::bench::bareTagRead(path));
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
	state.counters["tag_readers"] = skev::MoxelDVSDirItem::tagReaderLimit();
}
BENCHMARK(BM_ListFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

static void BM_BareTagLib(benchmark::State& state)
{
	const Library& files = library();
	for (auto _ : state)
		for (const std::string& path : files.paths)
			benchmark::DoNotOptimize(skev::bench::bareTagRead(path));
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
