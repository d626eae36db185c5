// Tag reading of 2,000 tracks (a mix of WAV, FLAC, MP3 and Ogg, fully
// tagged), as the browser does when it lists a large folder, against a bare
// TagLib loop that opens each file the same way and reads the same fields.
//
// Counter "vs_bare_taglib": the reader's time over the bare loop's time
// (best of three), so the figure travels between machines.
//
// Crafted tags, one read each: tags that would make TagLib build gigabytes
// for minutes. Each read should end well under a second, its peak memory
// (counter "peak_growth_mib") within some tens of MiB:
// - 0: 64 title frames of five bytes whose data length takes 1 MiB of text
//   each from the rest of the tag, before 1 MiB of text (values of a letter);
// - 1: one such frame of 8 MiB before 8 MiB of text;
// - 2: an APE item of 8 MiB of zeros whose value runs four bytes past the tag.
// Ogg streams whose headers TagLib would follow over tens of thousands of
// pages, walking its list of pages from the first for each packet:
// - 3: Ogg FLAC of a comment, then 30,000 metadata blocks of four bytes, each
//   on a page of its own;
// - 4: the same blocks, 255 to a page;
// - 5: an Ogg Vorbis comment packet over 30,000 pages of 255 bytes.

#include "module/audio/audiotag.h"
#include "bench/taggedtracks.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/peakmemory.h"
#include "tests/support/tagfixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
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

namespace
{
	// The crafted tracks, made once: a two-second MP3 carrying each tag.
	struct Crafted
	{
		skev::test::ScratchDir dir;
		std::vector<std::string> paths;
	};

	const Crafted& crafted()
	{
		static const std::unique_ptr<Crafted> instance = [] {
			namespace id3 = skev::test::id3;
			namespace tags = skev::test::tags;
			auto made = std::make_unique<Crafted>();
			// A two-second track of the name's format; one of the crafted ones unless `source`.
			auto track = [&](const std::string& name, bool source = false) {
				const std::string path = made->dir.file(name);
				skev::utility::ErrorState error;
				if (!skev::test::writeAudioFile(path, skev::test::makeSine(440.0, 44100, 2.0), 1, 44100, error))
					std::fprintf(stderr, "%s\n", error.toString().c_str());
				if (!source)
					made->paths.push_back(path);
				return path;
			};
			auto overLong = [](int frames, std::uint32_t length, std::uint32_t values) {
				std::string bytes = id3::text(4, "TIT2", "Crafted");
				for (int i = 0; i < frames; ++i)
					bytes += id3::frame(4, "TIT2", id3::synchsafe(length) + std::string(1, '\0'), id3::kDataLength4);
				std::string letters;
				for (std::uint32_t i = 0; i < values; ++i)
					letters += std::string("a\0", 2);
				return id3::tag(4, { bytes, id3::frame(4, "TCOM", std::string(1, '\0') + letters), id3::text(4, "TPE1", "After") });
			};
			skev::test::prependTag(track("datalength.mp3"), overLong(64, 1u << 20, 1u << 19));
			skev::test::prependTag(track("datalength8.mp3"), overLong(1, 8u << 20, 4u << 20));
			std::string overrun = tags::apeItem("Comment", std::string((8u << 20) - 4, '\0'));
			const std::uint32_t declared = 8u << 20;
			overrun.replace(0, 4, std::string{ static_cast<char>(declared), static_cast<char>(declared >> 8),
				static_cast<char>(declared >> 16), static_cast<char>(declared >> 24) });
			const std::string ape = track("apeoverrun.mp3");
			skev::test::writeText(ape, skev::test::readText(ape) +
				tags::apeTag(tags::apeItem("Title", "Crafted") + tags::apeItem("Artist", "After") + overrun, 3));

			constexpr std::size_t pages = 30000;
			const std::string comment = tags::vorbisComment("v", { "TITLE=Crafted", "ARTIST=After" });
			auto block = [](int type, const std::string& body) {
				return static_cast<char>(type) + id3::bigEndian(static_cast<std::uint32_t>(body.size())).substr(1) + body;
			};
			std::string streamInfo = skev::test::readText(track("native.flac", true)).substr(4, 38);
			streamInfo[0] = static_cast<char>(streamInfo[0] & 0x7F);
			std::vector<std::string> blocks = { "\x7F" "FLAC" + std::string("\x01\x00\x00\x01", 4) + "fLaC" + streamInfo,
				block(4, comment) };
			blocks.insert(blocks.end(), pages, block(1, ""));
			blocks.push_back(block(0x81, ""));
			blocks.push_back("audio");
			made->paths.push_back(made->dir.file("tinypages.oga"));
			skev::test::writeText(made->paths.back(), tags::oggStream(blocks, 88200));
			made->paths.push_back(made->dir.file("packed.oga"));
			skev::test::writeText(made->paths.back(), tags::oggPackedStream(blocks, 88200));
			const std::string vorbis = track("longcomment.ogg");
			std::vector<std::string> headers = tags::oggPackets(skev::test::readText(vorbis), 3);
			if (headers.size() == 3)
			{
				headers[1] = "\x03vorbis" + tags::vorbisComment("v", { "TITLE=Crafted", "COMMENT=" + std::string(pages * 255, 'c') }) + "\x01";
				skev::test::writeText(vorbis, tags::replaceOggHeaders(skev::test::readText(vorbis), 3, headers, 255));
			}
			return made;
		}();
		return *instance;
	}
}

static void BM_ReadCraftedTags(benchmark::State& state)
{
	const std::string& path = crafted().paths.at(static_cast<std::size_t>(state.range(0)));
	std::int64_t peak = 0;
	for (auto _ : state)
	{
		state.PauseTiming();
		std::optional<skev::test::PeakMemory> memory;
		memory.emplace();
		state.ResumeTiming();
		skev::AudioTag tag(path);
		benchmark::DoNotOptimize(tag.mTitle);
		state.PauseTiming();
		if (memory->available())
			peak = std::max(peak, memory->growth());
		state.ResumeTiming();
	}
	state.counters["peak_growth_mib"] = static_cast<double>(peak) / (1 << 20);
}
BENCHMARK(BM_ReadCraftedTags)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
