#include "module/audio/audiotag.h"
#include "module/audio/tagstream.h"
#include "platform/core/logger.h"
#include "module/framework/stringutils.h"
#include "module/skevmoxelpreview.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/logrecorder.h"
#include "tests/support/peakmemory.h"
#include "tests/support/stalldrive.h"
#include "tests/support/tagfixtures.h"

#include <gtest/gtest.h>

#include <rttr/type>
#include <sndfile.h>
#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/id3v1tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using skev::AudioTag;
using skev::test::TagProperties;

namespace
{
	constexpr int kRate = 44100;
	constexpr double kSeconds = 2.0;

	// Writes a two-second stereo tone in the format of the name's extension,
	// tagged with the given properties (none: left untagged).
	std::string makeTrack(const skev::test::ScratchDir& dir, const std::string& name, const TagProperties& properties)
	{
		const std::string path = dir.file(name);
		skev::utility::ErrorState error;
		const std::vector<float> tone = skev::test::toChannels(skev::test::makeSine(440.0, kRate, kSeconds), 2);
		EXPECT_TRUE(skev::test::writeAudioFile(path, tone, 2, kRate, error)) << error.toString();
		if (!properties.empty())
		{
			EXPECT_TRUE(skev::test::writeTags(path, properties, error)) << error.toString();
		}
		return path;
	}

	const TagProperties kFullTags = {
		{ "TITLE", { "Night Drive" } }, { "ARTIST", { "Kolja Brand" } }, { "GENRE", { "Techno" } },
		{ "ALBUM", { "Überfahrt" } }, { "BPM", { "128.50" } }, { "INITIALKEY", { "Am" } } };
}

// --- Formats ---

// BPM and key come from the file's property map in every format the device lists.
TEST(AudioTag, ReadsEveryFieldInEachFormat)
{
	skev::test::ScratchDir dir;
	for (const std::string name : { "track.wav", "track.flac", "track.ogg", "track.mp3", "track.aiff" })
	{
		SCOPED_TRACE(name);
		const std::string path = makeTrack(dir, name, kFullTags);
		const AudioTag tag(path);
		EXPECT_EQ(tag.mTitle, "Night Drive");
		EXPECT_EQ(tag.mArtist, "Kolja Brand");
		EXPECT_EQ(tag.mGenre, "Techno");
		EXPECT_EQ(tag.mAlbum, "Überfahrt");
		EXPECT_FLOAT_EQ(tag.mBPM, 128.5f);
		EXPECT_EQ(tag.mKey, "Am");
		EXPECT_NEAR(tag.mTrackLength, kSeconds, 0.1);
		EXPECT_EQ(tag.mPath, path);
		EXPECT_EQ(tag.mFileName, name);
		EXPECT_EQ(tag.mDisplayName, "Night Drive - Kolja Brand");
	}
}

// --- BPM ---

TEST(AudioTag, BPMTexts)
{
	struct Case
	{
		const char* name;
		std::vector<std::string> values;
		float bpm;
		bool logged;
	};
	const Case cases[] = {
		{ "decimal.flac", { "128.50" }, 128.5f, false },
		{ "trailing.flac", { "120 abc" }, 120.0f, false },
		{ "twovalues.flac", { "120", "121" }, 120.0f, false },
		{ "spaces.flac", { "  96" }, 96.0f, false },
		{ "exponent.mp3", { "1.75e2" }, 175.0f, false },
		{ "letters.flac", { "fast" }, 0.0f, true },
		{ "point.flac", { "." }, 0.0f, true },
		{ "blank.wav", { "   " }, 0.0f, true },
		{ "nan.flac", { "nan" }, 0.0f, true },
		{ "inf.mp3", { "inf" }, 0.0f, true },
		{ "infinity.wav", { "-Infinity" }, 0.0f, true },
		{ "huge.flac", { "1e40" }, 0.0f, true },
	};
	skev::test::ScratchDir dir;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = makeTrack(dir, c.name, { { "TITLE", { "Title" } }, { "BPM", c.values } });
		skev::test::LogRecorder log;
		const AudioTag tag(path);
		EXPECT_FLOAT_EQ(tag.mBPM, c.bpm);
		EXPECT_EQ(tag.mTitle, "Title");
		const std::vector<std::string> lines = log.lines(skev::Logger::errorLevel());
		if (c.logged)
		{
			ASSERT_EQ(lines.size(), 1u);
			EXPECT_EQ(lines.front(), "Failed to extract BPM data from '" + path + "'");
		}
		else
			EXPECT_TRUE(lines.empty());
	}
}

// A locale whose decimal separator is a comma: an installed one, or one
// compiled into the scratch folder with localedef where the sources exist.
// Returns the locale's name, empty when none can be had.
std::string useCommaLocale(const skev::test::ScratchDir& dir)
{
	const char* installed[] = { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8" };
	for (const char* name : installed)
		if (std::setlocale(LC_ALL, name) != nullptr)
			return name;

	const std::string output = dir.file("de_DE.UTF-8");
	const char* argv[] = { "localedef", "-i", "de_DE", "-f", "UTF-8", output.c_str(), nullptr };
	pid_t pid = 0;
	if (posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
		return "";
	int status = 0;
	if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
		return "";
	setenv("LOCPATH", dir.path().c_str(), 1);
	const bool found = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
	unsetenv("LOCPATH");
	return found ? "de_DE.UTF-8" : "";
}

// The decimal point is a point whatever the process locale says.
TEST(AudioTag, BPMIgnoresTheProcessLocale)
{
	skev::test::ScratchDir dir;
	const std::string path = makeTrack(dir, "point.flac", { { "TITLE", { "Title" } }, { "BPM", { "128.50" } } });
	const std::string previous = std::setlocale(LC_ALL, nullptr);
	const std::string chosen = useCommaLocale(dir);
	if (chosen.empty())
		GTEST_SKIP() << "no locale with a decimal comma can be had";
	ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
	const AudioTag tag(path);
	std::setlocale(LC_ALL, previous.c_str());
	EXPECT_FLOAT_EQ(tag.mBPM, 128.5f) << chosen;
}

// --- Key ---

TEST(AudioTag, KeyPrecedence)
{
	struct Case
	{
		const char* name;
		TagProperties keys;
		const char* key;
	};
	const Case cases[] = {
		{ "both.flac", { { "INITIALKEY", { "Am" } }, { "KEY", { "C" } } }, "C" },
		{ "underscore.flac", { { "INITIAL_KEY", { "F#m" } } }, "F#m" },
		{ "original.flac", { { "ORIGINAL_KEY", { "G" } }, { "INITIALKEY", { "D" } } }, "G" },
		{ "originalspace.ogg", { { "ORIGINAL KEY", { "Ebm" } }, { "INITIAL_KEY", { "B" } } }, "Ebm" },
		{ "twovalues.flac", { { "KEY", { "Am", "C" } } }, "Am C" },
		{ "both.mp3", { { "INITIALKEY", { "Am" } }, { "KEY", { "C" } } }, "C" },
		{ "initial.wav", { { "INITIALKEY", { "Bbm" } } }, "Bbm" },
		{ "none.flac", {}, "" },
	};
	skev::test::ScratchDir dir;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		TagProperties properties = c.keys;
		properties["ARTIST"] = { "Artist" };
		EXPECT_EQ(AudioTag(makeTrack(dir, c.name, properties)).mKey, c.key);
	}
}

// --- Empty tags, missing and unreadable files ---

// A tag that TagLib reports as empty: BPM and key are not consulted, the
// length still is. TagLib 1.13 counts every property towards a non-empty tag,
// so a lone BPM property is read (the Ogg writer's ENCODER field likewise
// makes an untagged Ogg file's tag non-empty).
TEST(AudioTag, EmptyTagKeepsOnlyTheLength)
{
	struct Case
	{
		const char* name;
		TagProperties properties;
		float bpm;
	};
	const Case cases[] = {
		{ "untagged.wav", {}, 0.0f },
		{ "untagged.flac", {}, 0.0f },
		{ "untagged.mp3", {}, 0.0f },
		{ "untagged.aiff", {}, 0.0f },
		{ "untagged.ogg", {}, 0.0f },
		{ "onlybpm.flac", { { "BPM", { "128" } } }, 128.0f },
		{ "onlybpm.mp3", { { "BPM", { "128" } } }, 128.0f },
	};
	skev::test::ScratchDir dir;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const AudioTag tag(makeTrack(dir, c.name, c.properties));
		EXPECT_EQ(tag.mBPM, c.bpm);
		EXPECT_EQ(tag.mKey, "");
		EXPECT_EQ(tag.mTitle + tag.mArtist + tag.mGenre + tag.mAlbum, "");
		EXPECT_NEAR(tag.mTrackLength, kSeconds, 0.1);
		EXPECT_EQ(tag.mDisplayName, c.name);
	}
}

TEST(AudioTag, UnreadablePathsLeaveDefaults)
{
	skev::test::ScratchDir dir;
	{
		std::ofstream text(dir.file("notes.txt"));
		text << "not audio";
		std::ofstream fake(dir.file("fake.mp3"));
		fake << "neither is this, despite the name";
	}
	ASSERT_EQ(mkdir(dir.file("folder.flac").c_str(), 0755), 0);
	// A named pipe must not block the reader: nobody will ever write to it.
	ASSERT_EQ(mkfifo(dir.file("pipe.mp3").c_str(), 0644), 0);

	struct Case
	{
		std::string path;
		std::string fileName;
	};
	const Case cases[] = {
		{ dir.file("missing/track.mp3"), "track.mp3" },
		{ dir.file("notes.txt"), "notes.txt" },
		{ dir.file("fake.mp3"), "fake.mp3" },
		{ dir.file("folder.flac"), "folder.flac" },
		{ dir.file("pipe.mp3"), "pipe.mp3" },
		{ "", "" },
		{ dir.path() + "/", "" },
	};
	skev::test::LogRecorder log;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.path);
		const AudioTag tag(c.path);
		EXPECT_EQ(tag.mPath, c.path);
		EXPECT_EQ(tag.mFileName, c.fileName);
		EXPECT_EQ(tag.mDisplayName, c.fileName);
		EXPECT_EQ(tag.mTitle + tag.mArtist + tag.mGenre + tag.mAlbum + tag.mKey, "");
		EXPECT_EQ(tag.mBPM, 0.0f);
		EXPECT_EQ(tag.mTrackLength, 0.0f);
	}
	EXPECT_TRUE(log.lines(skev::Logger::errorLevel()).empty());
}

// --- Bounded input ---

namespace
{
	constexpr std::uint64_t kJunkSize = 8ull << 30;

	// The ID3v2 tag at the start of a tagged MP3, as bytes.
	std::string leadingId3v2(const std::string& path)
	{
		const std::string bytes = skev::test::readText(path);
		if (bytes.size() < 10 || bytes.compare(0, 3, "ID3") != 0)
			return "";
		std::size_t size = 0;
		for (std::size_t i = 6; i < 10; ++i)
			size = (size << 7) | (static_cast<unsigned char>(bytes[i]) & 0x7F);
		return bytes.substr(0, 10 + size);
	}

	// A constant-bit-rate MP3 without the Info frame that encoders put first,
	// so that its length can only come from its frames: the first frame of a
	// file without a leading tag is dropped.
	bool writeBareCbrMp3(const std::string& path, skev::utility::ErrorState& error)
	{
		SF_INFO info = {};
		info.channels = 2;
		info.samplerate = kRate;
		info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
		SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
		if (!error.check(file != nullptr, "unable to create '%s'", path.c_str()))
			return false;
		int mode = SF_BITRATE_MODE_CONSTANT;
		sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof(mode));
		const std::vector<float> tone = skev::test::toChannels(skev::test::makeSine(440.0, kRate, kSeconds), 2);
		sf_writef_float(file, tone.data(), static_cast<sf_count_t>(tone.size() / 2));
		sf_close(file);

		// MPEG-1 layer III: 144 × bit rate / sample rate bytes, plus the padding byte.
		std::string bytes = skev::test::readText(path);
		if (!error.check(bytes.size() > 4 && static_cast<unsigned char>(bytes[0]) == 0xFF && (static_cast<unsigned char>(bytes[1]) & 0xFE) == 0xFA,
				"'%s' does not start with an MPEG-1 layer III frame", path.c_str()))
			return false;
		static const int bitrates[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 };
		const unsigned char flags = static_cast<unsigned char>(bytes[2]);
		const int bitrate = bitrates[flags >> 4] * 1000;
		const std::size_t frame = static_cast<std::size_t>(144 * bitrate / kRate + ((flags >> 1) & 1));
		if (!error.check(bitrate > 0 && (flags & 0x0C) == 0 && bytes.compare(36, 4, "Info") == 0,
				"'%s' has no Info frame at 44100 Hz first", path.c_str()))
			return false;
		skev::test::writeText(path, bytes.substr(frame));
		return true;
	}
}

// Files of 8 GiB (sparse, so they cost no disk) holding no audio, or a tag
// and nothing else: reading them costs a bounded amount of input, and they
// keep what they hold (a tag) with length 0.
TEST(AudioTag, JunkFilesCostABoundedAmountOfInput)
{
	if (skev::test::threadReadBytes() < 0)
		GTEST_SKIP() << "the kernel's per-thread read count is not available";
	skev::test::ScratchDir dir;
	const std::string noise = skev::test::makeNoiseBytes(256 * 1024);
	const std::string id3 = leadingId3v2(makeTrack(dir, "tagged.mp3", { { "TITLE", { "Only A Tag" } } }));
	ASSERT_FALSE(id3.empty());

	struct Case
	{
		const char* name;
		std::string prefix;
		const char* title;
	};
	const Case cases[] = {
		{ "zeros.mp3", "", "" }, { "zeros.flac", "", "" }, { "zeros.ogg", "", "" }, { "zeros.wav", "", "" },
		{ "zeros.aiff", "", "" }, { "noise.mp3", noise, "" }, { "noise.flac", noise, "" }, { "noise.ogg", noise, "" },
		{ "tagonly.mp3", id3, "Only A Tag" },
	};
	skev::test::LogRecorder log;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = dir.file(c.name);
		skev::utility::ErrorState error;
		ASSERT_TRUE(skev::test::writeSparseFile(path, c.prefix, kJunkSize, error)) << error.toString();

		const long long before = skev::test::threadReadBytes();
		const AudioTag tag(path);
		const long long read = skev::test::threadReadBytes() - before;
		EXPECT_LE(read, static_cast<long long>(AudioTag::maxReadBytes));
		EXPECT_EQ(tag.mTrackLength, 0.0f);
		EXPECT_EQ(tag.mTitle, c.title);
		EXPECT_EQ(tag.mFileName, c.name);
	}
	EXPECT_TRUE(log.lines(skev::Logger::errorLevel()).empty());
}

// What a real file holds is still read in full: cover art of several MiB in
// every format, tags at the end of an MP3 (ID3v1, APE), and the length of a
// constant-bit-rate MP3 that only its frames give.
TEST(AudioTag, LargePicturesAndTagsAtTheEndAreRead)
{
	skev::test::ScratchDir dir;
	constexpr std::size_t kPicture = 8u << 20;
	for (const std::string name : { "cover.mp3", "cover.flac", "cover.ogg", "cover.wav", "cover.aiff" })
	{
		SCOPED_TRACE(name);
		const std::string path = makeTrack(dir, name, kFullTags);
		skev::utility::ErrorState error;
		ASSERT_TRUE(skev::test::addPicture(path, kPicture, error)) << error.toString();
		const AudioTag tag(path);
		EXPECT_EQ(tag.mTitle, "Night Drive");
		EXPECT_EQ(tag.mArtist, "Kolja Brand");
		EXPECT_EQ(tag.mAlbum, "Überfahrt");
		EXPECT_FLOAT_EQ(tag.mBPM, 128.5f);
		EXPECT_EQ(tag.mKey, "Am");
		EXPECT_NEAR(tag.mTrackLength, kSeconds, 0.1);
	}

	// Tags at the end only: ID3v1, APE; and ID3v1 behind a large ID3v2 tag.
	struct EndCase
	{
		const char* name;
		int tags;
		bool picture;
	};
	const EndCase endCases[] = {
		{ "id3v1.mp3", TagLib::MPEG::File::ID3v1, false },
		{ "ape.mp3", TagLib::MPEG::File::APE, false },
		{ "both.mp3", TagLib::MPEG::File::ID3v1 | TagLib::MPEG::File::ID3v2, true },
	};
	for (const EndCase& c : endCases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = makeTrack(dir, c.name, {});
		skev::utility::ErrorState error;
		if (c.picture)
		{
			ASSERT_TRUE(skev::test::addPicture(path, kPicture, error)) << error.toString();
		}
		{
			TagLib::MPEG::File file(path.c_str(), false);
			ASSERT_TRUE(file.isValid());
			if ((c.tags & TagLib::MPEG::File::APE) != 0)
				file.APETag(true);
			file.tag()->setTitle("At The End");
			file.tag()->setArtist("Tail");
			ASSERT_TRUE(file.save(c.tags, TagLib::File::StripOthers));
		}
		const std::string bytes = skev::test::readText(path);
		if ((c.tags & TagLib::MPEG::File::ID3v1) != 0)
		{
			ASSERT_EQ(bytes.compare(bytes.size() - 128, 3, "TAG"), 0);
		}
		const AudioTag tag(path);
		EXPECT_EQ(tag.mDisplayName, "At The End - Tail");
		EXPECT_NEAR(tag.mTrackLength, kSeconds, 0.1);
	}

	const std::string cbr = dir.file("cbr.mp3");
	skev::utility::ErrorState error;
	ASSERT_TRUE(writeBareCbrMp3(cbr, error)) << error.toString();
	ASSERT_TRUE(skev::test::writeTags(cbr, { { "TITLE", { "Constant" } } }, error)) << error.toString();
	{
		TagLib::MPEG::File file(cbr.c_str(), false);
		file.ID3v1Tag(true)->setTitle("Constant");
		ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v1 | TagLib::MPEG::File::ID3v2, TagLib::File::StripNone));
	}
	const AudioTag tag(cbr);
	EXPECT_EQ(tag.mTitle, "Constant");
	EXPECT_NEAR(tag.mTrackLength, kSeconds, 0.1);
}

namespace
{
	// A stereo tone of two seconds as an Ogg Opus file.
	bool writeOpus(const std::string& path, skev::utility::ErrorState& error)
	{
		SF_INFO info = {};
		info.channels = 2;
		info.samplerate = 48000;
		info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
		SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
		if (!error.check(file != nullptr, "unable to create '%s': %s", path.c_str(), sf_strerror(nullptr)))
			return false;
		const std::vector<float> tone = skev::test::toChannels(skev::test::makeSine(440.0, 48000, kSeconds), 2);
		sf_writef_float(file, tone.data(), static_cast<sf_count_t>(tone.size() / 2));
		sf_close(file);
		return true;
	}

	std::string base64(const std::string& bytes)
	{
		const TagLib::ByteVector encoded = TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size())).toBase64();
		return std::string(encoded.data(), encoded.size());
	}
}

// Ogg Vorbis, Opus and FLAC files whose comment packet holds a cover before
// the genre, in pages of about 4 KiB as some tagging programs write them: a
// valid stream's own pages are read in full, so the length and every field
// read. A cover of 1.5 MB spans some 500 pages; in Vorbis (the others are
// read alike) one of 6.4 MB spans over 2,000 and one of 20 MB over 6,500: a
// stream's pages are bounded only where they are far smaller.
TEST(AudioTag, OggCoversInSmallPagesAreRead)
{
	namespace tags = skev::test::tags;
	namespace id3 = skev::test::id3;
	constexpr std::size_t kPageBytes = 16 * 255;
	skev::test::ScratchDir dir;
	skev::utility::ErrorState error;

	const std::string vorbisTrack = makeTrack(dir, "plain.ogg", {});
	const std::string opusTrack = dir.file("plain.opus");
	ASSERT_TRUE(writeOpus(opusTrack, error)) << error.toString();
	std::string streamInfo = skev::test::readText(makeTrack(dir, "native.flac", {})).substr(4, 38);
	streamInfo[0] = static_cast<char>(streamInfo[0] & 0x7F);

	struct Case
	{
		std::size_t cover;
		bool everyKind;
	};
	for (const Case& c : { Case{ 1500000, true }, Case{ 6400000, false }, Case{ 20000000, false } })
	{
		SCOPED_TRACE(c.cover);
		const std::string picture = id3::bigEndian(3) + id3::bigEndian(10) + "image/jpeg" + id3::bigEndian(0) + std::string(16, '\0') +
			id3::bigEndian(static_cast<std::uint32_t>(c.cover)) + skev::test::makeNoiseBytes(c.cover);
		const std::string comment = tags::vorbisComment("tagger", { "TITLE=Night Drive", "ARTIST=Kolja Brand", "BPM=128.50",
			"METADATA_BLOCK_PICTURE=" + base64(picture), "GENRE=Techno" });
		std::vector<std::string> paths;

		// Vorbis and Opus as encoded, their comment packet replaced.
		paths.push_back(dir.file("cover" + std::to_string(c.cover) + ".ogg"));
		std::vector<std::string> vorbisHeaders = tags::oggPackets(skev::test::readText(vorbisTrack), 3);
		ASSERT_EQ(vorbisHeaders.size(), 3u);
		vorbisHeaders[1] = "\x03vorbis" + comment + "\x01";
		skev::test::writeText(paths.back(), tags::replaceOggHeaders(skev::test::readText(vorbisTrack), 3, vorbisHeaders, kPageBytes));
		if (c.everyKind)
		{
			paths.push_back(dir.file("cover" + std::to_string(c.cover) + ".opus"));
			std::vector<std::string> opusHeaders = tags::oggPackets(skev::test::readText(opusTrack), 2);
			ASSERT_EQ(opusHeaders.size(), 2u);
			opusHeaders[1] = "OpusTags" + comment;
			skev::test::writeText(paths.back(), tags::replaceOggHeaders(skev::test::readText(opusTrack), 2, opusHeaders, kPageBytes));

			// FLAC in Ogg, made here: the stream information of a FLAC file, then
			// the comment as the last metadata block.
			paths.push_back(dir.file("cover" + std::to_string(c.cover) + ".oga"));
			skev::test::writeText(paths.back(), tags::oggStream({ "\x7F" "FLAC" + std::string("\x01\x00\x00\x01", 4) + "fLaC" + streamInfo,
				std::string(1, '\x84') + id3::bigEndian(static_cast<std::uint32_t>(comment.size())).substr(1) + comment, "audio" },
				static_cast<std::uint64_t>(kRate * kSeconds), kPageBytes));
		}

		for (const std::string& path : paths)
		{
			SCOPED_TRACE(path);
			const AudioTag tag(path);
			EXPECT_NEAR(tag.mTrackLength, kSeconds, 0.1);
			EXPECT_EQ(tag.mTitle, "Night Drive");
			EXPECT_EQ(tag.mArtist, "Kolja Brand");
			EXPECT_FLOAT_EQ(tag.mBPM, 128.5f);
			EXPECT_EQ(tag.mGenre, "Techno");
			EXPECT_FALSE(tag.mReadFailed);
		}
	}
}

// --- Read errors ---

// A worn drive: the first read that fails with an I/O error ends the reading
// of the file at once, so its bad region is asked for once; what was read
// before it stands, the tag says the read failed and one warning names the
// file and the error. A good file beside it reads in full.
TEST(AudioTag, ReadErrorEndsTheReading)
{
	skev::test::ScratchDir dir;
	const std::string track = makeTrack(dir, "track.mp3", kFullTags);
	const std::size_t tagSize = leadingId3v2(track).size();
	const std::size_t size = skev::test::readText(track).size();
	ASSERT_GT(tagSize, 100u);
	const std::string folder = dir.file("folder");
	ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
	skev::test::writeText(folder + "/x.eio.mp3", skev::test::readText(track));
	skev::test::writeText(folder + "/good.mp3", skev::test::readText(track));

	struct Case
	{
		const char* name;
		long long badOffset;
		const char* title;
	};
	const Case cases[] = {
		// Found when TagLib looks for tags at the end, after the ID3v2 tag.
		{ "in the audio", static_cast<long long>(tagSize + (size - tagSize) / 2), "Night Drive" },
		// In the first frame of the ID3v2 tag, read whole in one read.
		{ "in the tag", 12, "" },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		skev::test::StallDrive::Options options;
		options.mBadOffset = c.badOffset;
		skev::test::StallDrive drive(folder, dir.file("drive"), options);
		if (!drive.available())
			GTEST_SKIP() << drive.reason();

		skev::test::LogRecorder log;
		const std::string worn = drive.mountPoint() + "/x.eio.mp3";
		const AudioTag tag(worn);
		EXPECT_TRUE(tag.mReadFailed);
		EXPECT_EQ(tag.mTitle, c.title);
		EXPECT_EQ(drive.readsFrom("/x.eio.mp3", c.badOffset), 1);
		EXPECT_EQ(log.lines(skev::Logger::warnLevel()), std::vector<std::string>{ "I/O error reading '" + worn + "': " +
			skev::utility::errorText(EIO) });

		const AudioTag good(drive.mountPoint() + "/good.mp3");
		EXPECT_FALSE(good.mReadFailed);
		EXPECT_EQ(good.mDisplayName, "Night Drive - Kolja Brand");
		EXPECT_FLOAT_EQ(good.mBPM, 128.5f);
		EXPECT_EQ(good.mKey, "Am");
		EXPECT_NEAR(good.mTrackLength, kSeconds, 0.1);
	}
}

// --- Tags that would expand ---

namespace
{
	namespace id3 = skev::test::id3;

	constexpr std::uint64_t kInflated = 256ull << 20;

	// What reading one such tag may add to the peak memory: the tag's own bytes
	// (up to 30 MiB here), what TagLib builds within its budget, a sanitizer's
	// overhead.
	constexpr std::int64_t kMemoryBound = 64ll << 20;

	// zlib data of a private frame's body, an owner "x" and 256 MiB of zeros:
	// 261 KiB. Made once.
	const std::string& inflatingPrivateData()
	{
		static const std::string data = id3::deflate(std::string("x\0", 2), kInflated);
		return data;
	}

	// Checks that a real track reads as it did before, after a crafted one: a
	// listing reads the two side by side.
	void expectSameTags(const AudioTag& tag, const AudioTag& reference)
	{
		EXPECT_EQ(tag.mTitle, reference.mTitle);
		EXPECT_EQ(tag.mArtist, reference.mArtist);
		EXPECT_EQ(tag.mGenre, reference.mGenre);
		EXPECT_EQ(tag.mAlbum, reference.mAlbum);
		EXPECT_EQ(tag.mKey, reference.mKey);
		EXPECT_EQ(tag.mBPM, reference.mBPM);
		EXPECT_EQ(tag.mTrackLength, reference.mTrackLength);
	}

	// A tag of the version whose given frames lie between a title and an artist.
	std::string between(int version, const std::string& frames, std::uint8_t flags = 0)
	{
		const bool two = version == 2;
		return id3::tag(version, { id3::text(version, two ? "TT2" : "TIT2", "Crafted"), frames,
			id3::text(version, two ? "TP1" : "TPE1", "After") }, flags);
	}

	// A two-second track of the name's format holding the ID3v2 tag: in front of
	// an MP3's frames, in the ID3 chunk of a WAV or AIFF file.
	std::string makeTaggedTrack(const skev::test::ScratchDir& dir, const std::string& name, const std::string& tag)
	{
		const std::string path = makeTrack(dir, name, {});
		skev::utility::ErrorState error;
		if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mp3") == 0)
			skev::test::prependTag(path, tag);
		else
			EXPECT_TRUE(skev::test::addId3Chunk(path, tag, error)) << error.toString();
		return path;
	}
}

// Tags that make TagLib build far more than they hold: compressed frames that
// inflate to 256 MiB whatever size they declare, in each form an ID3v2 tag
// takes and in each file that carries one; a title that inflates to 64 MiB;
// hundreds of thousands of tiny frames or of values; pictures with
// descriptions of 15 and 24 MiB; chapters nested 100,000 deep, which would
// overflow the stack; frames of five bytes whose data length takes their
// text from the megabytes of values after them. Each reads in bounded memory,
// promptly, and the frames around the culprit still read, as does a real
// track beside it.
TEST(AudioTag, TagsThatWouldExpandReadInBoundedMemory)
{
	const std::string& privateData = inflatingPrivateData();
	const std::string priv4 = id3::compressed(4, "PRIV", privateData, kInflated + 2);
	const std::string priv3 = id3::compressed(3, "PRIV", privateData, kInflated + 2);
	std::string tinyFrames;
	for (int i = 0; i < 300000; ++i)
		tinyFrames += id3::frame(4, "PRIV", "x");
	std::string values;
	for (int i = 0; i < 1000000; ++i)
		values += std::string("a\0", 2);
	const std::string picture = id3::frame(4, "APIC", std::string("\0image/jpeg\0\3", 13) + std::string(24u << 20, 'd') + std::string("\0data", 5));
	const std::string picture22 = id3::frame(2, "PIC", std::string("\0JPG\3", 5) + std::string(15u << 20, 'd') + std::string("\0data", 5));
	// `frames` title frames, each an encoding byte whose data length says
	// `length`, then a composer of `count` values of one letter.
	auto overLong = [](int frames, std::uint32_t length, std::uint32_t count) {
		std::string bytes;
		for (int i = 0; i < frames; ++i)
			bytes += id3::frame(4, "TIT2", id3::synchsafe(length) + std::string(1, '\0'), id3::kDataLength4);
		std::string letters;
		for (std::uint32_t i = 0; i < count; ++i)
			letters += std::string("a\0", 2);
		return bytes + id3::frame(4, "TCOM", std::string(1, '\0') + letters);
	};

	struct Case
	{
		const char* name;
		std::string tag;
		const char* title;
	};
	const Case cases[] = {
		{ "compressed.mp3", between(4, priv4), "Crafted" },
		{ "compressed23.mp3", between(3, priv3), "Crafted" },
		{ "understated.mp3", between(4, id3::compressed(4, "PRIV", privateData, 16)), "Crafted" },
		{ "unsynchronised.mp3", between(4, id3::frame(4, "PRIV", id3::unsynchronise(id3::synchsafe(kInflated + 2) + privateData),
			id3::kCompressed4 | id3::kUnsynchronised4)), "Crafted" },
		{ "wholeunsynchronised.mp3", id3::tag(3, { id3::unsynchronise(id3::text(3, "TIT2", "Crafted") + priv3 +
			id3::text(3, "TPE1", "After")) }, id3::kTagUnsynchronised), "Crafted" },
		{ "compressedtitle.mp3", id3::tag(4, { id3::compressed(4, "TIT2", id3::deflate(std::string("\0Crafted", 8), 64u << 20, 'a'),
			(64u << 20) + 8), id3::text(4, "TPE1", "After") }), "" },
		{ "id3chunk.wav", between(4, priv4), "Crafted" },
		{ "id3chunk.aiff", between(4, priv4), "Crafted" },
		{ "tinyframes.mp3", id3::tag(4, { id3::text(4, "TIT2", "Crafted"), id3::text(4, "TPE1", "After"), tinyFrames }), "Crafted" },
		{ "values.mp3", between(4, id3::frame(4, "TCOM", std::string(1, '\0') + values)), "Crafted" },
		{ "description.mp3", between(4, picture), "Crafted" },
		{ "description22.mp3", between(2, picture22 + picture22), "Crafted" },
		{ "chapters.mp3", id3::tag(4, { id3::text(4, "TIT2", "Crafted"), id3::text(4, "TPE1", "After"), id3::nestedChapters(100000) }), "Crafted" },
		{ "datalength.mp3", between(4, overLong(64, 1u << 20, 1u << 19)), "Crafted" },
		{ "datalength8.mp3", between(4, overLong(1, 8u << 20, 4u << 20)), "Crafted" },
	};

	skev::test::ScratchDir dir;
	const std::string real = makeTrack(dir, "real.flac", kFullTags);
	const AudioTag reference(real);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = makeTaggedTrack(dir, c.name, c.tag);
		const skev::test::PeakMemory memory;
		const AudioTag tag(path);
		const AudioTag beside(real);
		if (memory.available())
		{
			EXPECT_LE(memory.growth(), kMemoryBound);
		}
		// A title of megabytes is shown by its start.
		EXPECT_EQ(tag.mTitle.substr(0, 100), c.title) << tag.mTitle.size() << " bytes";
		EXPECT_EQ(tag.mArtist, "After");
		EXPECT_NEAR(tag.mTrackLength, kSeconds, 0.1);
		expectSameTags(beside, reference);
	}
	EXPECT_EQ(reference.mTitle, "Night Drive");
}

namespace
{
	std::string littleEndian(std::uint32_t value)
	{
		return { static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16), static_cast<char>(value >> 24) };
	}

	// A name of four printable characters for each number below 64^4.
	std::string fourCharacters(std::uint32_t number)
	{
		static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+-";
		return { digits[(number >> 18) & 63], digits[(number >> 12) & 63], digits[(number >> 6) & 63], digits[number & 63] };
	}

	// A FLAC picture block whose description is the text.
	std::string flacPicture(const std::string& description)
	{
		return id3::bigEndian(3) + id3::bigEndian(10) + "image/jpeg" + id3::bigEndian(static_cast<std::uint32_t>(description.size())) +
			description + std::string(16, '\0') + id3::bigEndian(4) + "data";
	}
}

// The same in the other tags the device reads: hundreds of thousands of tiny
// fields in a FLAC Vorbis comment and in an Ogg comment packet across many
// pages, of items in an APE tag, of fields in a WAV file's INFO list (there
// in front of the ID3 chunk); a Vorbis field whose length wraps, which made
// TagLib parse the rest of the comment thousands of times; FLAC pictures with
// descriptions of 15 MiB; an APE item of 8 MiB of zeros (each a value) that
// runs a few bytes past the tag, which TagLib still parses; an MP4 box of a
// million values in a file TagLib finds by its content. A real track beside
// each reads as before.
TEST(AudioTag, OtherTagsThatWouldExpandReadInBoundedMemory)
{
	namespace tags = skev::test::tags;
	skev::test::ScratchDir dir;
	skev::utility::ErrorState error;

	std::vector<std::string> fields = { "TITLE=Crafted", "ARTIST=After" };
	for (std::uint32_t i = 0; i < 400000; ++i)
		fields.push_back("K" + fourCharacters(i) + "=v");
	const std::string flacFields = makeTrack(dir, "fields.flac", {});
	ASSERT_TRUE(skev::test::setFlacBlocks(flacFields, { { 4, tags::vorbisComment("v", fields) } }, error)) << error.toString();

	// A field length of 2^32 - 4 brings TagLib back to that length, as many
	// times as the count (a quarter of the comment's size) allows.
	std::string wrapping = tags::vorbisComment("v", { "TITLE=Crafted", "ARTIST=After" });
	wrapping += littleEndian(0xFFFFFFFCu) + "COMMENT=" + std::string(12000, 'c') + std::string(4000, '\0');
	wrapping.replace(5, 4, littleEndian(static_cast<std::uint32_t>((wrapping.size() - 8) / 4)));
	const std::string flacWrap = makeTrack(dir, "wrap.flac", {});
	ASSERT_TRUE(skev::test::setFlacBlocks(flacWrap, { { 4, wrapping } }, error)) << error.toString();

	const std::string flacPictures = makeTrack(dir, "pictures.flac", {});
	ASSERT_TRUE(skev::test::setFlacBlocks(flacPictures, { { 4, tags::vorbisComment("v", { "TITLE=Crafted", "ARTIST=After" }) },
		{ 6, flacPicture(std::string(12u << 20, 'd')) }, { 6, flacPicture(std::string(12u << 20, 'd')) } }, error)) << error.toString();

	// The same wrap in an Ogg comment packet, as TagLib writes it with a field
	// placed to be changed.
	const std::string oggWrap = makeTrack(dir, "wrap.ogg", {});
	{
		TagLib::Ogg::Vorbis::File file(oggWrap.c_str(), false);
		ASSERT_TRUE(file.isValid());
		file.tag()->addField("ARTIST", "After");
		file.tag()->addField("TITLE", "Crafted");
		file.tag()->addField("ZZZ", std::string(12000, 'z'));
		ASSERT_TRUE(file.save());
	}
	{
		std::string bytes = skev::test::readText(oggWrap);
		const std::size_t field = bytes.find("ZZZ=zzz");
		const std::size_t vendor = bytes.rfind("\x03vorbis", field);
		ASSERT_NE(field, std::string::npos);
		ASSERT_NE(vendor, std::string::npos);
		bytes.replace(field - 4, 4, littleEndian(0xFFFFFFFCu));
		// The count of fields, after the vendor text, as large as TagLib takes.
		const std::size_t count = vendor + 7 + 4 + (static_cast<unsigned char>(bytes[vendor + 7]) | (static_cast<unsigned char>(bytes[vendor + 8]) << 8));
		bytes.replace(count, 4, littleEndian(3000));
		skev::test::writeText(oggWrap, bytes);
	}

	std::string items = tags::apeItem("Title", "Crafted") + tags::apeItem("Artist", "After");
	for (std::uint32_t i = 0; i < 800000; ++i)
		items += tags::apeItem("K" + fourCharacters(i), "v");
	const std::string apeItems = makeTrack(dir, "items.mp3", {});
	skev::test::writeText(apeItems, skev::test::readText(apeItems) + tags::apeTag(items, 800002));

	// The value's size counts four bytes more than the tag holds.
	std::string overrun = tags::apeItem("Comment", std::string((8u << 20) - 4, '\0'));
	overrun.replace(0, 4, littleEndian(8u << 20));
	const std::string apeOverrun = makeTrack(dir, "overrun.mp3", {});
	skev::test::writeText(apeOverrun, skev::test::readText(apeOverrun) +
		tags::apeTag(tags::apeItem("Title", "Crafted") + tags::apeItem("Artist", "After") + overrun, 3));

	// The device takes a WAV file's texts from its ID3 chunk, not from its INFO list.
	std::vector<std::pair<std::string, std::string>> info = { { "INAM", "Listed" } };
	for (std::uint32_t i = 0; i < 800000; ++i)
		info.emplace_back(fourCharacters(i), "v");
	const std::string wavInfo = makeTrack(dir, "info.wav", {});
	ASSERT_TRUE(skev::test::addChunk(wavInfo, "LIST", tags::infoList(info), error)) << error.toString();
	ASSERT_TRUE(skev::test::addId3Chunk(wavInfo, id3::tag(4, { id3::text(4, "TIT2", "Crafted"), id3::text(4, "TPE1", "After") }), error))
		<< error.toString();

	std::string values;
	for (int i = 0; i < 1000000; ++i)
		values += tags::mp4Box("data", id3::bigEndian(1) + id3::bigEndian(0) + "v");
	const std::string mp4 = dir.file("boxes.caf");
	skev::test::writeText(mp4, tags::mp4Box("ftyp", std::string("M4A \0\0\0\0M4A mp42isom", 20)) +
		tags::mp4Box("moov", tags::mp4Box("mvhd", std::string(100, '\0')) + tags::mp4Box("udta", tags::mp4Box("meta",
			std::string(4, '\0') + tags::mp4Box("hdlr", std::string(8, '\0') + "mdirappl" + std::string(9, '\0')) +
			tags::mp4Box("ilst", tags::mp4Box("\xA9nam", values))))));

	struct Case
	{
		std::string path;
		const char* title;
		const char* artist;
	};
	const Case cases[] = {
		{ flacFields, "Crafted", "After" }, { flacWrap, "Crafted", "After" }, { flacPictures, "Crafted", "After" },
		{ oggWrap, "Crafted", "After" }, { apeItems, "Crafted", "After" }, { apeOverrun, "Crafted", "After" },
		{ wavInfo, "Crafted", "After" },
		// Neither played nor read past a MiB.
		{ mp4, "", "" },
	};
	const std::string real = makeTrack(dir, "real.flac", kFullTags);
	const AudioTag reference(real);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.path);
		const skev::test::PeakMemory memory;
		const AudioTag tag(c.path);
		const AudioTag beside(real);
		if (memory.available())
		{
			EXPECT_LE(memory.growth(), kMemoryBound);
		}
		EXPECT_EQ(tag.mTitle.substr(0, 100), c.title) << tag.mTitle.size() << " bytes";
		EXPECT_EQ(tag.mArtist, c.artist);
		expectSameTags(beside, reference);
	}
	EXPECT_EQ(reference.mTitle, "Night Drive");
}

// Ogg streams whose headers would have TagLib follow tens of thousands of
// pages, walking its list of pages from the first for each packet it asks
// for: Ogg FLAC of a comment, then 30,000 metadata blocks of four bytes, each
// on a page of its own (ten seconds of CPU) or 255 to a page (which TagLib
// reads whole for each block on it); a FLAC block, and the comment packets of
// Vorbis and Opus, over 30,000 pages of 255 bytes. Each reads in a few file
// reads for each page TagLib may follow, in bounded memory; what comes before
// the junk stands, and a real track beside reads as before.
TEST(AudioTag, OggStreamsOfCountlessPagesReadPromptly)
{
	namespace tags = skev::test::tags;
	constexpr std::size_t kCount = 30000;
	constexpr long long kReadsPerPage = 8;
	constexpr auto kGranule = static_cast<std::uint64_t>(kRate * kSeconds);
	skev::test::ScratchDir dir;
	skev::utility::ErrorState error;

	std::string streamInfo = skev::test::readText(makeTrack(dir, "native.flac", {})).substr(4, 38);
	streamInfo[0] = static_cast<char>(streamInfo[0] & 0x7F);
	const std::string flacHeader = "\x7F" "FLAC" + std::string("\x01\x00\x00\x01", 4) + "fLaC" + streamInfo;
	auto block = [](int type, const std::string& body) {
		return static_cast<char>(type) + id3::bigEndian(static_cast<std::uint32_t>(body.size())).substr(1) + body;
	};
	const std::string comment = tags::vorbisComment("v", { "TITLE=Crafted", "ARTIST=After" });
	std::vector<std::string> blocks = { flacHeader, block(4, comment) };
	blocks.insert(blocks.end(), kCount, block(1, ""));
	blocks.push_back(block(0x81, ""));
	blocks.push_back("audio");
	const std::string tiny = dir.file("tinypages.oga");
	skev::test::writeText(tiny, tags::oggStream(blocks, kGranule));
	const std::string packed = dir.file("packed.oga");
	skev::test::writeText(packed, tags::oggPackedStream(blocks, kGranule));
	const std::string longBlock = dir.file("longblock.oga");
	skev::test::writeText(longBlock, tags::oggStream({ flacHeader, block(1, std::string(kCount * 255, '\0')), block(0x84, comment), "audio" },
		kGranule, 255));

	const std::string longComment = tags::vorbisComment("v", { "TITLE=Crafted", "ARTIST=After", "COMMENT=" + std::string(kCount * 255, 'c') });
	const std::string vorbis = makeTrack(dir, "longcomment.ogg", {});
	std::vector<std::string> vorbisHeaders = tags::oggPackets(skev::test::readText(vorbis), 3);
	ASSERT_EQ(vorbisHeaders.size(), 3u);
	vorbisHeaders[1] = "\x03vorbis" + longComment + "\x01";
	skev::test::writeText(vorbis, tags::replaceOggHeaders(skev::test::readText(vorbis), 3, vorbisHeaders, 255));
	const std::string opus = dir.file("longcomment.opus");
	ASSERT_TRUE(writeOpus(opus, error)) << error.toString();
	std::vector<std::string> opusHeaders = tags::oggPackets(skev::test::readText(opus), 2);
	ASSERT_EQ(opusHeaders.size(), 2u);
	opusHeaders[1] = "OpusTags" + longComment;
	skev::test::writeText(opus, tags::replaceOggHeaders(skev::test::readText(opus), 2, opusHeaders, 255));

	struct Case
	{
		std::string path;
		const char* title;
		const char* artist;
		double length;
	};
	// A packet over more pages than TagLib may follow is missing to it, and
	// without it TagLib finds the file invalid.
	const Case cases[] = {
		{ tiny, "Crafted", "After", kSeconds }, { packed, "Crafted", "After", kSeconds }, { longBlock, "", "", 0.0 },
		{ vorbis, "", "", 0.0 }, { opus, "", "", 0.0 },
	};
	const std::string real = makeTrack(dir, "real.flac", kFullTags);
	const AudioTag reference(real);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.path);
		const skev::test::PeakMemory memory;
		const long long before = skev::test::threadReadCalls();
		const AudioTag tag(c.path);
		const long long reads = skev::test::threadReadCalls() - before;
		const AudioTag beside(real);
		if (memory.available())
		{
			EXPECT_LE(memory.growth(), kMemoryBound);
		}
		if (before >= 0)
		{
			EXPECT_LE(reads, kReadsPerPage * static_cast<long long>(skev::TagStream::maxOggPages));
		}
		EXPECT_EQ(tag.mTitle, c.title);
		EXPECT_EQ(tag.mArtist, c.artist);
		EXPECT_NEAR(tag.mTrackLength, c.length, 0.1);
		expectSameTags(beside, reference);
	}
	EXPECT_EQ(reference.mTitle, "Night Drive");
}

namespace
{
	// The frames of the device's fields in the version's identifiers.
	std::vector<std::string> fieldFrames(int version, const std::string& keyFrame = "TKEY")
	{
		const bool two = version == 2;
		return { id3::text(version, two ? "TT2" : "TIT2", "Night Drive"), id3::text(version, two ? "TP1" : "TPE1", "Kolja Brand"),
			id3::text(version, two ? "TAL" : "TALB", "\xDC" "berfahrt"), id3::text(version, two ? "TCO" : "TCON", "Techno"),
			id3::text(version, two ? "TBP" : "TBPM", "128"),
			keyFrame == "TXXX" ? id3::frame(version, "TXXX", std::string("\0INITIALKEY\0Am", 14)) : id3::text(version, two ? "TKE" : "TKEY", "Am") };
	}

	std::string joined(const std::vector<std::string>& frames)
	{
		std::string bytes;
		for (const std::string& frame : frames)
			bytes += frame;
		return bytes;
	}

	// Each frame compressed as the version writes it.
	std::vector<std::string> compressedFrames(int version, const std::vector<std::string>& frames)
	{
		std::vector<std::string> out;
		for (const std::string& frame : frames)
		{
			const std::string body = frame.substr(10);
			out.push_back(id3::compressed(version, frame.substr(0, 4), id3::deflate(body, 0), static_cast<std::uint32_t>(body.size())));
		}
		return out;
	}
}

// Forms that real tagging programs write, some of them rarely: compressed and
// unsynchronised frames, unsynchronised tags, extended headers, a footer,
// frame sizes that are not synchsafe, ID3v2.2, and pictures, lyrics, private
// data and chapters among the fields. Every field reads as TagLib reads it
// from the file on its own, which is as written but where TagLib itself
// loses frames: the last ones of a tag with an extended header or a footer
// and no padding, all of them behind an ID3v2.3 extended header.
TEST(AudioTag, WellFormedTagsReadAsTagLibReadsThem)
{
	// A frame whose unsynchronisation changes it: 0xFF before a zero and before 0xE0.
	const std::string padding = id3::frame(3, "TXXX", std::string("\0PAD\0\xFF\0\xFF\xE0\xFF", 10));
	const std::string extended24 = id3::synchsafe(6) + std::string("\x01\x00", 2);
	const std::string extended23 = id3::bigEndian(6) + std::string(6, '\0');
	const std::string plainSized = "APIC" + id3::bigEndian(300) + std::string(2, '\0') + std::string("\0image/png\0\3\0", 13) + std::string(287, 'p');
	const std::string everything = id3::frame(4, "APIC", std::string("\0image/jpeg\0\3\0", 14) + skev::test::makeNoiseBytes(1u << 20)) +
		id3::frame(4, "USLT", std::string("\0eng\0", 5) + std::string(20000, 'l')) +
		id3::frame(4, "COMM", std::string("\0eng\0A comment", 14)) +
		id3::frame(4, "PRIV", std::string("owner\0", 6) + skev::test::makeNoiseBytes(5000, 2)) +
		id3::frame(4, "GEOB", std::string("\0application/octet-stream\0f\0d\0", 30) + skev::test::makeNoiseBytes(5000, 4)) +
		id3::frame(4, "CTOC", std::string("toc\0\x03\x01" "c1\0", 9) + id3::text(4, "TIT2", "Contents")) +
		id3::frame(4, "CHAP", std::string("c1\0", 3) + std::string(16, '\0') + id3::text(4, "TIT2", "Chapter")) +
		joined(fieldFrames(4, "TXXX"));
	std::string footer = id3::tag(4, fieldFrames(4), id3::kTagFooter);
	footer += "3DI" + footer.substr(3, 7);

	struct Case
	{
		const char* name;
		std::string tag;
		bool complete;	// TagLib reads every field
	};
	const Case cases[] = {
		{ "plain.mp3", id3::tag(4, fieldFrames(4)), true },
		{ "plain23.mp3", id3::tag(3, fieldFrames(3)), true },
		{ "compressed.mp3", id3::tag(4, compressedFrames(4, fieldFrames(4))), true },
		{ "compressed23.mp3", id3::tag(3, compressedFrames(3, fieldFrames(3))), true },
		{ "unsynchronisedframes.mp3", id3::tag(4, { id3::frame(4, "TXXX", id3::unsynchronise(padding.substr(10)), id3::kUnsynchronised4),
			joined(fieldFrames(4)) }), true },
		{ "unsynchronised23.mp3", id3::tag(3, { id3::unsynchronise(padding + joined(compressedFrames(3, fieldFrames(3)))) },
			id3::kTagUnsynchronised), true },
		{ "unsynchronised24.mp3", id3::tag(4, { id3::frame(4, "TXXX", id3::unsynchronise(padding.substr(10))), joined(fieldFrames(4)) },
			id3::kTagUnsynchronised), true },
		{ "version22.mp3", id3::tag(2, { id3::frame(2, "PIC", std::string("\0JPG\3\0", 6) + std::string(1000, 'p')), joined(fieldFrames(2)) }), true },
		{ "extended.mp3", id3::tag(4, { extended24, joined(fieldFrames(4)) }, id3::kTagExtendedHeader, 1024), true },
		{ "extendedunpadded.mp3", id3::tag(4, { extended24, joined(fieldFrames(4)) }, id3::kTagExtendedHeader), false },
		{ "extended23.mp3", id3::tag(3, { extended23, joined(fieldFrames(3)) }, id3::kTagExtendedHeader, 1024), false },
		{ "footer.mp3", footer, false },
		{ "plainsized.mp3", id3::tag(4, { plainSized, joined(fieldFrames(4)) }), true },
		{ "everything.mp3", id3::tag(4, { everything }, 0, 1024), true },
		{ "compressed.wav", id3::tag(4, compressedFrames(4, fieldFrames(4))), true },
		{ "compressed.aiff", id3::tag(4, compressedFrames(4, fieldFrames(4))), true },
	};

	skev::test::ScratchDir dir;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = makeTaggedTrack(dir, c.name, c.tag);
		const AudioTag tag(path);

		const TagLib::FileRef plain(path.c_str());
		ASSERT_FALSE(plain.isNull());
		TagLib::PropertyMap properties = plain.file()->properties();
		EXPECT_EQ(tag.mTitle, plain.tag()->title().toCString(true));
		EXPECT_EQ(tag.mArtist, plain.tag()->artist().toCString(true));
		EXPECT_EQ(tag.mAlbum, plain.tag()->album().toCString(true));
		EXPECT_EQ(tag.mGenre, plain.tag()->genre().toCString(true));
		EXPECT_EQ(tag.mBPM == 128.0f, properties["BPM"].toString(" ") == "128");
		EXPECT_EQ(tag.mKey, properties["INITIALKEY"].toString(" ").toCString(true));
		if (c.complete)
		{
			EXPECT_EQ(tag.mTitle, "Night Drive");
			EXPECT_EQ(tag.mArtist, "Kolja Brand");
			EXPECT_EQ(tag.mAlbum, "Überfahrt");
			EXPECT_EQ(tag.mGenre, "Techno");
			EXPECT_FLOAT_EQ(tag.mBPM, 128.0f);
			EXPECT_EQ(tag.mKey, "Am");
		}
		else
		{
			EXPECT_EQ(tag.mKey, "");
		}
	}
}

// --- Display name ---

TEST(AudioTag, DisplayName)
{
	struct Case
	{
		const char* name;
		TagProperties properties;
		const char* display;
	};
	const Case cases[] = {
		{ "both.flac", { { "TITLE", { "Title" } }, { "ARTIST", { "Artist" } } }, "Title - Artist" },
		{ "titleonly.flac", { { "TITLE", { "Title" } } }, "titleonly.flac" },
		{ "artistonly.flac", { { "ARTIST", { "Artist" } } }, "artistonly.flac" },
		{ "percent.flac", { { "TITLE", { "100%s %d" } }, { "ARTIST", { "%n" } } }, "100%s %d - %n" },
	};
	skev::test::ScratchDir dir;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(AudioTag(makeTrack(dir, c.name, c.properties)).mDisplayName, c.display);
	}
}

// --- Reflection ---

// The browser filters and sorts through these property names.
TEST(AudioTag, ReflectedProperties)
{
	const rttr::type type = rttr::type::get_by_name("skev::AudioTag");
	ASSERT_TRUE(type.is_valid());
	EXPECT_EQ(type, rttr::type::get<AudioTag>());
	EXPECT_TRUE(type.get_constructors().empty());

	const rttr::method description = type.get_method("moduleDescription");
	ASSERT_TRUE(description.is_valid());
	EXPECT_TRUE(description.is_static());
	EXPECT_EQ(skev::rtti::getModuleDescription(type), &skevmoxelpreview_mod_descriptor);

	struct Expected
	{
		const char* name;
		rttr::type type;
	};
	const Expected expected[] = {
		{ "FILE", rttr::type::get<std::string>() }, { "BPM", rttr::type::get<float>() },
		{ "ARTIST", rttr::type::get<std::string>() }, { "TRACK", rttr::type::get<std::string>() },
		{ "GENRE", rttr::type::get<std::string>() }, { "KEY", rttr::type::get<std::string>() },
		{ "ALBUM", rttr::type::get<std::string>() } };
	const auto properties = type.get_properties();
	ASSERT_EQ(properties.size(), std::size(expected));
	size_t index = 0;
	for (const rttr::property& property : properties)
	{
		SCOPED_TRACE(expected[index].name);
		EXPECT_EQ(property.get_name().to_string(), expected[index].name);
		EXPECT_EQ(property.get_type(), expected[index].type);
		const rttr::variant flags = property.get_metadata("flags");
		ASSERT_TRUE(flags.is_valid());
		EXPECT_EQ(flags.to_uint32(), 0u);
		++index;
	}

	skev::test::ScratchDir dir;
	const AudioTag tag(makeTrack(dir, "reflected.flac", kFullTags));
	EXPECT_EQ(type.get_property_value("FILE", tag).get_value<std::string>(), "reflected.flac");
	EXPECT_FLOAT_EQ(type.get_property_value("BPM", tag).get_value<float>(), 128.5f);
	EXPECT_EQ(type.get_property_value("ARTIST", tag).get_value<std::string>(), "Kolja Brand");
	EXPECT_EQ(type.get_property_value("TRACK", tag).get_value<std::string>(), "Night Drive");
	EXPECT_EQ(type.get_property_value("GENRE", tag).get_value<std::string>(), "Techno");
	EXPECT_EQ(type.get_property_value("KEY", tag).get_value<std::string>(), "Am");
	EXPECT_EQ(type.get_property_value("ALBUM", tag).get_value<std::string>(), "Überfahrt");

	// A copy is a plain copy of the fields.
	const AudioTag copy = tag;
	EXPECT_EQ(copy.mDisplayName, tag.mDisplayName);
	EXPECT_EQ(copy.mTrackLength, tag.mTrackLength);
	EXPECT_EQ(copy.mPath, tag.mPath);
}

// --- Threads ---

// Loader and listing threads read tags at once; each must see the same fields
// as a reading on its own, and a bad BPM is logged once per reading.
TEST(AudioTagThreads, ReadsFromSeveralThreadsAtOnce)
{
	skev::test::ScratchDir dir;
	const std::vector<std::string> paths = {
		makeTrack(dir, "a.flac", kFullTags),
		makeTrack(dir, "b.mp3", { { "TITLE", { "B" } }, { "KEY", { "C" } }, { "BPM", { "90" } } }),
		makeTrack(dir, "c.wav", { { "ARTIST", { "C" } }, { "INITIAL_KEY", { "D" } } }),
		makeTrack(dir, "d.ogg", { { "TITLE", { "D" } }, { "BPM", { "nan" } } }),
		dir.file("missing.flac") };
	std::vector<AudioTag> reference;
	for (const std::string& path : paths)
		reference.emplace_back(path);

	constexpr int kThreads = 8;
	constexpr int kRounds = 20;
	std::atomic<int> mismatches{ 0 };
	skev::test::LogRecorder log;
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
		threads.emplace_back([&, t] {
			for (int round = 0; round < kRounds; ++round)
				for (size_t i = 0; i < paths.size(); ++i)
				{
					const size_t index = (i + t) % paths.size();
					const AudioTag tag(paths[index]);
					const AudioTag& expected = reference[index];
					if (tag.mTitle != expected.mTitle || tag.mArtist != expected.mArtist || tag.mKey != expected.mKey ||
						tag.mBPM != expected.mBPM || tag.mTrackLength != expected.mTrackLength ||
						tag.mDisplayName != expected.mDisplayName || tag.mAlbum != expected.mAlbum)
						++mismatches;
				}
		});
	for (std::thread& thread : threads)
		thread.join();

	EXPECT_EQ(mismatches.load(), 0);
	EXPECT_EQ(log.lines(skev::Logger::errorLevel()).size(), static_cast<size_t>(kThreads * kRounds));
	EXPECT_EQ(reference[1].mKey, "C");
	EXPECT_FLOAT_EQ(reference[1].mBPM, 90.0f);
	EXPECT_EQ(reference[2].mKey, "D");
	EXPECT_EQ(reference[3].mBPM, 0.0f);
}
