#include "module/audio/tagstream.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/tagfixtures.h"

#include <gtest/gtest.h>

#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/unknownframe.h>

#include <string>
#include <utility>
#include <vector>

using skev::TagStream;

namespace
{
	namespace id3 = skev::test::id3;

	// The frames TagLib makes of a file's leading ID3v2 tag read through the
	// stream: each one's identifier, and whether TagLib parsed it (false: kept
	// as raw bytes).
	std::vector<std::pair<std::string, bool>> framesThroughStream(const std::string& path)
	{
		TagStream stream(path);
		TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
		std::vector<std::pair<std::string, bool>> frames;
		if (const TagLib::ID3v2::Tag* tag = file.ID3v2Tag())
			for (const TagLib::ID3v2::Frame* frame : tag->frameList())
				frames.emplace_back(std::string(frame->frameID().data(), frame->frameID().size()),
					dynamic_cast<const TagLib::ID3v2::UnknownFrame*>(frame) == nullptr);
		return frames;
	}

	std::string makeMp3(const skev::test::ScratchDir& dir, const std::string& name, const std::string& tag)
	{
		const std::string path = dir.file(name);
		skev::utility::ErrorState error;
		EXPECT_TRUE(skev::test::writeAudioFile(path, skev::test::makeSine(440.0, 44100, 0.5), 1, 44100, error)) << error.toString();
		skev::test::prependTag(path, tag);
		return path;
	}

	using Frames = std::vector<std::pair<std::string, bool>>;
}

// TagLib parses texts and comments (compressed ones too), and keeps every
// other frame as its raw bytes, in each version's own way of saying so.
TEST(TagStream, TagLibParsesTextsAndCommentsOnly)
{
	const std::string title = id3::text(4, "TIT2", "Title");
	const std::string titleBody = title.substr(10);
	const std::string chapter = id3::frame(4, "CHAP", std::string("c1\0", 3) + std::string(16, '\0') + title);
	const std::string privateData = id3::frame(4, "PRIV", std::string("owner\0data", 10));
	struct Case
	{
		const char* name;
		std::string tag;
		Frames frames;
	};
	const Case cases[] = {
		{ "version4.mp3", id3::tag(4, { title, id3::frame(4, "APIC", std::string("\0image/png\0\3\0png", 16)),
			id3::frame(4, "COMM", std::string("\0eng\0text", 9)), id3::frame(4, "USLT", std::string("\0eng\0lyrics", 11)),
			id3::frame(4, "TXXX", std::string("\0KEY\0Am", 7)), privateData, chapter,
			id3::compressed(4, "TALB", id3::deflate(titleBody, 0), static_cast<std::uint32_t>(titleBody.size())),
			id3::compressed(4, "PRIV", id3::deflate("owner", 100), 105), id3::frame(4, "WOAR", "http://example.org") }),
			{ { "TIT2", true }, { "APIC", false }, { "COMM", true }, { "USLT", false }, { "TXXX", true }, { "PRIV", false },
				{ "CHAP", false }, { "TALB", true }, { "PRIV", false }, { "WOAR", false } } },
		{ "version3.mp3", id3::tag(3, { id3::text(3, "TIT2", "Title"), id3::frame(3, "APIC", std::string("\0image/png\0\3\0png", 16)),
			id3::frame(3, "COMM", std::string("\0eng\0text", 9)), id3::compressed(3, "TPE1", id3::deflate(titleBody, 0),
			static_cast<std::uint32_t>(titleBody.size())), id3::compressed(3, "PRIV", id3::deflate("owner", 100), 105) }),
			{ { "TIT2", true }, { "APIC", false }, { "COMM", true }, { "TPE1", true }, { "PRIV", false } } },
		// No flags in version 2: a frame to skip is renamed.
		{ "version2.mp3", id3::tag(2, { id3::text(2, "TT2", "Title"), id3::frame(2, "PIC", std::string("\0PNG\3\0png", 9)),
			id3::frame(2, "COM", std::string("\0eng\0text", 9)), id3::frame(2, "ULT", std::string("\0eng\0lyrics", 11)) }),
			{ { "TIT2", true }, { "ZZZ", false }, { "COMM", true }, { "ZZZ", false } } },
	};

	skev::test::ScratchDir dir;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(framesThroughStream(makeMp3(dir, c.name, c.tag)), c.frames);
	}
}

// Texts are parsed while they fit in the budget of bytes and of entries, in
// tag order; the rest is kept raw, and past the budget of entries the tag
// ends. A compressed frame counts what it inflates to, and must end inside
// its own frame.
TEST(TagStream, TextsAreParsedWithinTheBudget)
{
	const std::string title = id3::text(4, "TIT2", "Title");
	const std::string artist = id3::text(4, "TPE1", "Artist");
	const auto budget = static_cast<std::size_t>(TagStream::maxTagTextBytes);
	const auto entries = static_cast<std::size_t>(TagStream::maxTagEntries);
	std::string values;
	for (std::size_t i = 0; i < entries; ++i)
		values += std::string("v\0", 2);
	std::string utf16;
	for (std::size_t i = 0; i < entries; ++i)
		utf16 += std::string("v\0", 2);
	std::string manyTitles;
	for (std::size_t i = 0; i < entries + 10; ++i)
		manyTitles += title;
	// A compressed title whose zlib stream runs on over the next frame: TagLib
	// would inflate it from there.
	const std::string stream = id3::deflate(std::string("\0Across", 7), 0);
	const std::string across = "TIT2" + id3::synchsafe(4 + 5) + std::string("\0\x09", 2) + id3::synchsafe(7) + stream.substr(0, 5) +
		stream.substr(5);

	struct Case
	{
		const char* name;
		std::string tag;
		Frames frames;
	};
	const Case cases[] = {
		// A text frame of exactly the budget fits; one byte more does not.
		{ "bytes.mp3", id3::tag(4, { id3::text(4, "TCOM", std::string(budget - 1, 'c')), title }),
			{ { "TCOM", true }, { "TIT2", false } } },
		{ "onemore.mp3", id3::tag(4, { id3::text(4, "TCOM", std::string(budget, 'c')), title }),
			{ { "TCOM", false }, { "TIT2", true } } },
		// Values count as entries: Latin-1 splits at each zero byte, UTF-16 at
		// each aligned pair of them.
		{ "values.mp3", id3::tag(4, { id3::frame(4, "TCOM", std::string(1, '\0') + values), title, artist }),
			{ { "TCOM", false }, { "TIT2", true }, { "TPE1", true } } },
		{ "utf16.mp3", id3::tag(4, { id3::frame(4, "TCOM", std::string("\x01\xFF\xFE", 3) + utf16), title }),
			{ { "TCOM", true }, { "TIT2", true } } },
		// Compressed: what it inflates to counts.
		{ "inflated.mp3", id3::tag(4, { id3::compressed(4, "TCOM", id3::deflate(std::string(1, '\0'), budget, 'c'), 0), title }),
			{ { "TCOM", false }, { "TIT2", true } } },
		{ "across.mp3", id3::tag(4, { across }), { { "TIT2", false } } },
	};

	skev::test::ScratchDir dir;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(framesThroughStream(makeMp3(dir, c.name, c.tag)), c.frames);
	}

	// Frames past the budget of entries read as padding.
	const Frames frames = framesThroughStream(makeMp3(dir, "frames.mp3", id3::tag(4, { manyTitles, artist })));
	EXPECT_EQ(frames.size(), entries);
	EXPECT_EQ(frames.back(), (std::pair<std::string, bool>("TIT2", true)));
}
