#include "module/audio/tagstream.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/tagfixtures.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tag.h>
#include <taglib/unknownframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <map>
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
// its own frame; a frame whose data length runs past it counts all the text
// TagLib takes for it from the rest of the tag.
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
	// A title of an encoding byte whose data length takes `length` bytes.
	auto overLong = [](std::size_t length) {
		return id3::frame(4, "TIT2", id3::synchsafe(static_cast<std::uint32_t>(length)) + std::string(1, '\0'), id3::kDataLength4);
	};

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
		// A data length past the frame: the title takes 600 KiB of the composer
		// after it, which then no longer fits; or more than the budget, and is
		// kept raw itself.
		{ "datalength.mp3", id3::tag(4, { overLong(600u << 10), id3::text(4, "TCOM", std::string(600u << 10, 'c')) }),
			{ { "TIT2", true }, { "TCOM", false } } },
		{ "datalengthover.mp3", id3::tag(4, { overLong(budget + 1), artist, id3::text(4, "TCOM", std::string(budget, 'c')) }),
			{ { "TIT2", false }, { "TPE1", true }, { "TCOM", false } } },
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


namespace
{
	namespace tags = skev::test::tags;

	std::string littleEndian(std::uint32_t value)
	{
		return { static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16), static_cast<char>(value >> 24) };
	}

	// The keys of a Vorbis comment as TagLib parses it through the stream, with
	// how many values each has, and how many pictures it decoded.
	struct Comment
	{
		std::map<std::string, unsigned int> mFields;
		unsigned int mPictures = 0;
		bool operator==(const Comment& other) const { return mFields == other.mFields && mPictures == other.mPictures; }
	};

	std::ostream& operator<<(std::ostream& out, const Comment& comment)
	{
		out << comment.mFields.size() << " keys:";
		for (const auto& [key, values] : comment.mFields)
			if (comment.mFields.size() < 10)
				out << " " << key << "x" << values;
		return out << ", " << comment.mPictures << " pictures";
	}

	Comment commentOf(TagLib::Ogg::XiphComment* comment)
	{
		Comment out;
		if (comment != nullptr)
		{
			for (const auto& [key, values] : comment->fieldListMap())
				out.mFields[key.to8Bit(true)] = values.size();
			out.mPictures = comment->pictureList().size();
		}
		return out;
	}

	Comment flacCommentThroughStream(const std::string& path, unsigned int* pictureBlocks = nullptr)
	{
		TagStream stream(path);
		TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
		if (pictureBlocks != nullptr)
			*pictureBlocks = file.pictureList().size();
		return commentOf(file.xiphComment());
	}

	std::string makeFlac(const skev::test::ScratchDir& dir, const std::string& name, const std::vector<std::pair<int, std::string>>& blocks)
	{
		const std::string path = dir.file(name);
		skev::utility::ErrorState error;
		EXPECT_TRUE(skev::test::writeAudioFile(path, skev::test::makeSine(440.0, 44100, 0.5), 1, 44100, error)) << error.toString();
		EXPECT_TRUE(skev::test::setFlacBlocks(path, blocks, error)) << error.toString();
		return path;
	}

	// A FLAC picture, as a metadata block's body and in base64 as a Vorbis comment holds it.
	std::string flacPicture()
	{
		return id3::bigEndian(3) + id3::bigEndian(9) + "image/png" + id3::bigEndian(0) + std::string(16, '\0') + id3::bigEndian(3) + "png";
	}

	std::string base64(const std::string& bytes)
	{
		const TagLib::ByteVector encoded = TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size())).toBase64();
		return std::string(encoded.data(), encoded.size());
	}

	// The identification header of a Speex stream: 16 kHz mono.
	std::string speexHeader()
	{
		auto le = [](std::uint32_t value) { return littleEndian(value); };
		return "Speex   " + std::string("1.2.0") + std::string(15, '\0') + le(1) + le(80) + le(16000) + le(1) + le(4) + le(1) +
			le(0xFFFFFFFFu) + le(320) + le(0) + le(1) + le(0) + le(0) + le(0);
	}

	// Half a second of a tone as an Ogg Opus file, as encoded.
	void writeOpus(const std::string& path)
	{
		SF_INFO info = {};
		info.channels = 1;
		info.samplerate = 48000;
		info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
		SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
		ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
		const std::vector<float> tone = skev::test::makeSine(440.0, 48000, 0.5);
		sf_writef_float(file, tone.data(), static_cast<sf_count_t>(tone.size()));
		sf_close(file);
	}

	// The first packet of an Ogg FLAC stream: its own header, then the stream
	// information of the FLAC file at the path.
	std::string oggFlacHeader(const std::string& native)
	{
		std::string streamInfo = skev::test::readText(native).substr(4, 38);
		streamInfo[0] = static_cast<char>(streamInfo[0] & 0x7F);
		return "\x7F" "FLAC" + std::string("\x01\x00\x00\x01", 4) + "fLaC" + streamInfo;
	}

	// A FLAC metadata block: its type (with the flag of the last one), its
	// size in three bytes, its body.
	std::string flacBlock(int type, const std::string& body)
	{
		return static_cast<char>(type) + id3::bigEndian(static_cast<std::uint32_t>(body.size())).substr(1) + body;
	}
}

// Vorbis comments (FLAC metadata here): texts are kept while they fit, in
// order; pictures, in fields and in picture blocks, are never decoded; past
// the entries the comment ends; a vendor text past the budget ends it before
// any field; a field length that would bring TagLib back ends it there.
TEST(TagStream, VorbisCommentsKeepTextsWithinTheBudget)
{
	const auto budget = static_cast<std::size_t>(TagStream::maxTagTextBytes);
	const auto entries = static_cast<std::uint32_t>(TagStream::maxTagEntries);
	std::vector<std::string> many = { "TITLE=Title" };
	for (std::uint32_t i = 0; i < entries + 10; ++i)
		many.push_back("Z" + std::to_string(i) + "=v");
	std::string wrapping = tags::vorbisComment("v", { "TITLE=Title", "ARTIST=Artist" }, 1000) + littleEndian(0xFFFFFFFCu) + "COMMENT=c" +
		std::string(4000, '\0');

	struct Case
	{
		const char* name;
		std::vector<std::pair<int, std::string>> blocks;
		Comment comment;
	};
	const Case cases[] = {
		{ "pictures.flac", { { 4, tags::vorbisComment("v", { "TITLE=Title", "METADATA_BLOCK_PICTURE=" + base64(flacPicture()),
			"coverart=" + base64("png"), "ARTIST=Artist" }) } }, { { { "TITLE", 1 }, { "ARTIST", 1 } }, 0 } },
		// A field of exactly what is left fits; the next one does not, the one after it does.
		{ "bytes.flac", { { 4, tags::vorbisComment("v", { "COMMENT=" + std::string(budget - 9, 'c'), "TITLE=Title", "ARTIST=" }) } },
			{ { { "COMMENT", 1 } }, 0 } },
		{ "onemore.flac", { { 4, tags::vorbisComment("v", { "COMMENT=" + std::string(budget - 8, 'c'), "TITLE=Title", "ARTIST=Artist" }) } },
			{ { { "TITLE", 1 }, { "ARTIST", 1 } }, 0 } },
		{ "vendor.flac", { { 4, tags::vorbisComment(std::string(budget + 1, 'v'), { "TITLE=Title" }) } }, {} },
		{ "wrap.flac", { { 4, wrapping } }, { { { "TITLE", 1 }, { "ARTIST", 1 } }, 0 } },
	};
	skev::test::ScratchDir dir;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(flacCommentThroughStream(makeFlac(dir, c.name, c.blocks)), c.comment);
	}

	// The first fields up to the entries, then no more.
	const Comment comment = flacCommentThroughStream(makeFlac(dir, "many.flac", { { 4, tags::vorbisComment("v", many) } }));
	EXPECT_EQ(comment.mFields.size(), entries);
	EXPECT_EQ(comment.mFields.count("TITLE"), 1u);

	// A picture block is kept as a block of its own, not read as a picture.
	const std::string pictured = makeFlac(dir, "block.flac", { { 4, tags::vorbisComment("v", { "TITLE=Title" }) }, { 6, flacPicture() } });
	unsigned int pictures = 1;
	EXPECT_EQ(flacCommentThroughStream(pictured, &pictures), (Comment{ { { "TITLE", 1 } }, 0 }));
	EXPECT_EQ(pictures, 0u);
	EXPECT_EQ(TagLib::FLAC::File(pictured.c_str(), false).pictureList().size(), 1u);
}

// Ogg comment packets over several pages, in each kind of stream TagLib
// reads: Vorbis and Opus as TagLib writes them (fields in the order of their
// keys, pictures last), Speex and FLAC (an ".oga" file) made here with the
// title first, then a picture, the fields, the artist last. Read ahead and
// trimmed like a comment in a FLAC file: no picture decoded, no field past
// the entries.
TEST(TagStream, OggCommentPacketsAreTrimmedAcrossPages)
{
	const auto entries = static_cast<std::uint32_t>(TagStream::maxTagEntries);
	skev::test::ScratchDir dir;
	skev::utility::ErrorState error;
	const std::string picture = std::string(300000, 'p');

	// Written by TagLib.
	const std::string vorbis = dir.file("vorbis.ogg");
	ASSERT_TRUE(skev::test::writeAudioFile(vorbis, skev::test::makeSine(440.0, 44100, 0.5), 1, 44100, error)) << error.toString();
	const std::string opus = dir.file("opus.ogg");
	writeOpus(opus);
	if (HasFatalFailure())
		return;
	auto fill = [&](TagLib::Ogg::XiphComment* comment) {
		comment->addField("TITLE", "Title");
		comment->addField("ARTIST", "Artist");
		for (std::uint32_t i = 0; i < entries + 10; ++i)
			comment->addField("Z" + std::to_string(i), "v");
		auto* cover = new TagLib::FLAC::Picture();
		cover->setData(TagLib::ByteVector(picture.data(), static_cast<unsigned int>(picture.size())));
		comment->addPicture(cover);
	};
	{
		TagLib::Ogg::Vorbis::File file(vorbis.c_str(), false);
		fill(file.tag());
		ASSERT_TRUE(file.save());
	}
	{
		TagLib::Ogg::Opus::File file(opus.c_str(), false);
		ASSERT_TRUE(file.isValid());
		fill(file.tag());
		ASSERT_TRUE(file.save());
	}

	// Made here.
	std::vector<std::string> fields = { "TITLE=Title", "METADATA_BLOCK_PICTURE=" + base64(flacPicture() + picture) };
	for (std::uint32_t i = 0; i < entries + 10; ++i)
		fields.push_back("Z" + std::to_string(i) + "=v");
	fields.push_back("ARTIST=Artist");
	const std::string comment = tags::vorbisComment("v", fields);
	// Headers, then a packet of audio (TagLib reads none of it): the last page
	// of a stream holds no header.
	const std::string speex = dir.file("speex.ogg");
	skev::test::writeText(speex, tags::oggStream({ speexHeader(), comment, "audio" }, 8000));
	const std::string flac = dir.file("flac.oga");
	const std::string native = dir.file("native.flac");
	ASSERT_TRUE(skev::test::writeAudioFile(native, skev::test::makeSine(440.0, 44100, 0.5), 1, 44100, error)) << error.toString();
	skev::test::writeText(flac, tags::oggStream({ oggFlacHeader(native), flacBlock(0x84, comment), "audio" }, 22050));

	struct Case
	{
		std::string path;
		std::size_t keys;
		bool artist;
	};
	const Case cases[] = {
		{ vorbis, entries, true }, { opus, entries, true }, { speex, entries - 1, false }, { flac, entries - 1, false },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.path);
		// The whole comment, as TagLib reads it without the stream.
		const TagLib::FileRef plain(c.path.c_str(), false);
		ASSERT_FALSE(plain.isNull());
		EXPECT_EQ(plain.tag()->title(), "Title");
		EXPECT_EQ(plain.tag()->artist(), "Artist");

		TagStream stream(c.path);
		const TagLib::FileRef file(&stream, false);
		ASSERT_FALSE(file.isNull());
		auto* tag = dynamic_cast<TagLib::Ogg::XiphComment*>(file.tag());
		ASSERT_NE(tag, nullptr);
		const Comment trimmed = commentOf(tag);
		EXPECT_EQ(trimmed.mPictures, 0u);
		EXPECT_EQ(trimmed.mFields.size(), c.keys);
		EXPECT_EQ(trimmed.mFields.count("TITLE"), 1u);
		EXPECT_EQ(trimmed.mFields.count("ARTIST"), c.artist ? 1u : 0u);
	}
}

// TagLib reads an Ogg stream's header packets from its first page on, and
// Ogg FLAC's metadata blocks one by one; it may read so many pages and
// packets of a stream, no more: the first 2,048 pages, and one more for each
// 4 KiB of the pages before. A comment packet over all the pages of 255
// bytes it may read is read, in each kind of stream, as without the stream;
// over one page more it is not: the stream reads as ended there, and TagLib
// makes of that what it makes of a cut file (Vorbis, Opus and Ogg FLAC files
// are invalid, a Speex file keeps its length). Over more than 2,048 pages of
// about 4 KiB, as some tagging programs write a cover, it is read. Ogg FLAC's
// metadata ends with the last packet TagLib may read: a comment there is
// read, on pages of its own or with other blocks on a page; one after it is
// not, and the length stands.
TEST(TagStream, OggHeadersAreReadWithinBoundsOfPagesAndPackets)
{
	const auto pages = static_cast<std::size_t>(TagStream::maxOggPages);
	const auto pageBytes = static_cast<std::size_t>(TagStream::oggPageBytes);
	const auto packets = static_cast<std::size_t>(TagStream::maxOggPackets);
	constexpr std::size_t kTiny = 255;
	constexpr std::size_t kLarge = 16 * 255;
	skev::test::ScratchDir dir;
	skev::utility::ErrorState error;

	const std::string vorbis = dir.file("plain.ogg");
	ASSERT_TRUE(skev::test::writeAudioFile(vorbis, skev::test::makeSine(440.0, 44100, 0.5), 1, 44100, error)) << error.toString();
	const std::string opus = dir.file("plain.opus");
	writeOpus(opus);
	if (HasFatalFailure())
		return;
	const std::string native = dir.file("native.flac");
	ASSERT_TRUE(skev::test::writeAudioFile(native, skev::test::makeSine(440.0, 44100, 0.5), 1, 44100, error)) << error.toString();
	const std::string flacHeader = oggFlacHeader(native);

	// A comment of a title, whose packet (the prefix, the comment, the suffix)
	// covers `count` pages of `bytes` bytes of data: a field TagLib skips (no
	// key) fills it.
	auto size = [](std::size_t count, std::size_t bytes) { return bytes * (count - 1) + 100; };
	auto comment = [&](const std::string& prefix, const std::string& suffix, std::size_t count, std::size_t bytes) {
		const std::string bare = prefix + tags::vorbisComment("v", { "TITLE=Title", "=" }) + suffix;
		return prefix + tags::vorbisComment("v", { "TITLE=Title", "=" + std::string(size(count, bytes) - bare.size(), 'c') }) + suffix;
	};
	auto replaced = [](const std::string& path, std::size_t count, std::size_t index, const std::string& packet, std::size_t bytes) {
		std::vector<std::string> headers = tags::oggPackets(skev::test::readText(path), count);
		headers.at(index) = packet;
		return tags::replaceOggHeaders(skev::test::readText(path), count, headers, bytes);
	};
	// In each stream the comment follows one page of the first packet.
	auto vorbisOver = [&](std::size_t count, std::size_t bytes) {
		return replaced(vorbis, 3, 1, comment("\x03vorbis", "\x01", count, bytes), bytes);
	};
	auto opusOver = [&](std::size_t count, std::size_t bytes) {
		return replaced(opus, 2, 1, comment("OpusTags", "", count, bytes), bytes);
	};
	auto speexOver = [&](std::size_t count, std::size_t bytes) {
		return tags::oggStream({ speexHeader(), comment("", "", count, bytes), "audio" }, 8000, bytes);
	};
	auto flacOver = [&](std::size_t count, std::size_t bytes) {
		const std::string header = "\x84" + id3::bigEndian(static_cast<std::uint32_t>(size(count, bytes) - 4)).substr(1);
		return tags::oggStream({ flacHeader, comment(header, "", count, bytes), "audio" }, 22050, bytes);
	};
	// The most pages of `kTiny` bytes (and a header of 28) a comment may cover
	// after the stream's first page: each page may be read while the pages
	// before it number fewer than `pages` plus one for each `pageBytes` of them.
	auto tinyWithin = [&](const std::string& stream) {
		const auto segments = static_cast<unsigned char>(stream.at(26));
		std::size_t first = 27 + segments;
		for (std::size_t i = 0; i < segments; ++i)
			first += static_cast<unsigned char>(stream.at(27 + i));
		std::size_t count = 1;
		while (count + 1 < pages + (first + count * (28 + kTiny)) / pageBytes)
			++count;
		return count;
	};
	const std::size_t vorbisWithin = tinyWithin(vorbisOver(2, kTiny));
	const std::size_t opusWithin = tinyWithin(opusOver(2, kTiny));
	const std::size_t speexWithin = tinyWithin(speexOver(2, kTiny));
	const std::size_t flacWithin = tinyWithin(flacOver(2, kTiny));
	// Ogg FLAC whose comment is packet `index`, between padding blocks.
	const std::string padding = flacBlock(1, "");
	auto flacComment = [&](std::size_t index, bool packed) {
		std::vector<std::string> blocks = { flacHeader };
		while (blocks.size() < index)
			blocks.push_back(padding);
		blocks.push_back(flacBlock(4, tags::vorbisComment("v", { "TITLE=Title" })));
		for (int i = 0; i < 20; ++i)
			blocks.push_back(padding);
		blocks.push_back(flacBlock(0x81, ""));
		blocks.push_back("audio");
		return packed ? tags::oggPackedStream(blocks, 22050) : tags::oggStream(blocks, 22050);
	};

	struct Case
	{
		const char* name;
		std::string bytes;
		bool title;
		bool length;
	};
	const Case cases[] = {
		{ "vorbis.ogg", vorbisOver(vorbisWithin, kTiny), true, true },
		{ "opus.ogg", opusOver(opusWithin, kTiny), true, true },
		{ "speex.ogg", speexOver(speexWithin, kTiny), true, true },
		{ "flac.oga", flacOver(flacWithin, kTiny), true, true },
		{ "vorbispast.ogg", vorbisOver(vorbisWithin + 1, kTiny), false, false },
		{ "opuspast.ogg", opusOver(opusWithin + 1, kTiny), false, false },
		{ "speexpast.ogg", speexOver(speexWithin + 1, kTiny), false, true },
		{ "flacpast.oga", flacOver(flacWithin + 1, kTiny), false, false },
		{ "vorbislarge.ogg", vorbisOver(pages + 100, kLarge), true, true },
		{ "opuslarge.ogg", opusOver(pages + 100, kLarge), true, true },
		{ "speexlarge.ogg", speexOver(pages + 100, kLarge), true, true },
		{ "flaclarge.oga", flacOver(pages + 100, kLarge), true, true },
		{ "lastpacket.oga", flacComment(packets - 1, false), true, true },
		{ "lastpacketpacked.oga", flacComment(packets - 1, true), true, true },
		{ "pastpacket.oga", flacComment(packets, false), false, true },
		{ "pastpacketpacked.oga", flacComment(packets, true), false, true },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = dir.file(c.name);
		skev::test::writeText(path, c.bytes);
		const TagLib::FileRef plain(path.c_str(), true, TagLib::AudioProperties::Average);
		ASSERT_FALSE(plain.isNull());
		ASSERT_EQ(plain.tag()->title(), "Title");
		ASSERT_GT(plain.audioProperties()->lengthInMilliseconds(), 0);

		TagStream stream(path);
		const TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Average);
		const bool valid = !file.isNull() && file.audioProperties() != nullptr;
		EXPECT_EQ(valid ? file.tag()->title() : TagLib::String(), c.title ? plain.tag()->title() : TagLib::String());
		EXPECT_EQ(valid ? file.audioProperties()->lengthInMilliseconds() : 0,
			c.length ? plain.audioProperties()->lengthInMilliseconds() : 0);
	}
}

// APE items and RIFF INFO fields: texts are kept while they fit, in order,
// binary items too (as their bytes); past the entries the tag ends.
TEST(TagStream, ApeItemsAndInfoFieldsAreKeptWithinTheBudget)
{
	const auto budget = static_cast<std::size_t>(TagStream::maxTagTextBytes);
	const auto entries = static_cast<std::uint32_t>(TagStream::maxTagEntries);
	skev::test::ScratchDir dir;
	skev::utility::ErrorState error;

	auto apeKeys = [&](const std::string& name, const std::string& items, std::uint32_t count) {
		const std::string path = makeMp3(dir, name, "");
		skev::test::writeText(path, skev::test::readText(path) + tags::apeTag(items, count));
		TagStream stream(path);
		TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
		std::vector<std::string> keys;
		if (const TagLib::APE::Tag* tag = file.APETag())
			for (const auto& [key, item] : tag->itemListMap())
				keys.push_back(key.to8Bit(true));
		return keys;
	};
	const std::string texts = tags::apeItem("Title", "Title") + tags::apeItem("Comment", std::string(budget, 'c')) +
		tags::apeItem("Cover Art (Front)", "front.png" + std::string(1, '\0') + std::string(2u << 20, 'p'), 2) + tags::apeItem("Artist", "Artist");
	EXPECT_EQ(apeKeys("texts.mp3", texts, 4), (std::vector<std::string>{ "ARTIST", "COVER ART (FRONT)", "TITLE" }));
	// A last item whose value runs four bytes past the tag: TagLib takes what
	// is there, so it is kept while it fits and trimmed when it does not.
	auto overrun = [&](const std::string& value) {
		std::string item = tags::apeItem("Comment", value);
		item.replace(0, 4, littleEndian(static_cast<std::uint32_t>(value.size() + 4)));
		return tags::apeItem("Title", "Title") + tags::apeItem("Artist", "Artist") + item;
	};
	EXPECT_EQ(apeKeys("overrun.mp3", overrun("short"), 3), (std::vector<std::string>{ "ARTIST", "COMMENT", "TITLE" }));
	EXPECT_EQ(apeKeys("overrunover.mp3", overrun(std::string(budget, 'c')), 3), (std::vector<std::string>{ "ARTIST", "TITLE" }));
	std::string many = tags::apeItem("Title", "Title");
	for (std::uint32_t i = 0; i < entries + 10; ++i)
		many += tags::apeItem("Z" + std::to_string(i), "v");
	many += tags::apeItem("Artist", "Artist");
	const std::vector<std::string> kept = apeKeys("many.mp3", many, entries + 12);
	EXPECT_EQ(kept.size(), entries);
	EXPECT_EQ(std::count(kept.begin(), kept.end(), "ARTIST"), 0);

	auto infoNames = [&](const std::string& name, const std::vector<std::pair<std::string, std::string>>& fields) {
		const std::string path = dir.file(name);
		EXPECT_TRUE(skev::test::writeAudioFile(path, skev::test::makeSine(440.0, 44100, 0.5), 1, 44100, error)) << error.toString();
		EXPECT_TRUE(skev::test::addChunk(path, "LIST", tags::infoList(fields), error)) << error.toString();
		TagStream stream(path);
		TagLib::RIFF::WAV::File file(&stream, false);
		std::vector<std::string> names;
		for (const auto& [id, text] : file.InfoTag()->fieldListMap())
			names.emplace_back(id.data(), id.size());
		return names;
	};
	EXPECT_EQ(infoNames("texts.wav", { { "INAM", "Title" }, { "ICMT", std::string(budget, 'c') }, { "IART", "Artist" } }),
		(std::vector<std::string>{ "IART", "INAM" }));
	std::vector<std::pair<std::string, std::string>> fields = { { "INAM", "Title" } };
	for (std::uint32_t i = 0; i < entries + 10; ++i)
		fields.emplace_back("Z" + std::string(3 - std::to_string(i % 1000).size(), '0') + std::to_string(i % 1000), "v");
	fields.emplace_back("IART", "Artist");
	const std::vector<std::string> names = infoNames("many.wav", fields);
	EXPECT_EQ(std::count(names.begin(), names.end(), "IART"), 0);
	EXPECT_EQ(std::count(names.begin(), names.end(), "INAM"), 1);
}

// An MP4 file, which TagLib finds by its content under any name: its tags
// read when they lie within the first MiB, not past it.
TEST(TagStream, Mp4FilesAreReadWithinAMiB)
{
	auto mp4 = [](const std::string& before) {
		const std::string title = tags::mp4Box("\xA9nam", tags::mp4Box("data", id3::bigEndian(1) + id3::bigEndian(0) + "Title"));
		return tags::mp4Box("ftyp", std::string("M4A \0\0\0\0M4A mp42isom", 20)) +
			tags::mp4Box("moov", tags::mp4Box("mvhd", std::string(100, '\0')) + tags::mp4Box("udta", tags::mp4Box("meta",
				std::string(4, '\0') + tags::mp4Box("hdlr", std::string(8, '\0') + "mdirappl" + std::string(9, '\0')) +
				tags::mp4Box("ilst", before + title))));
	};
	const std::string cover = tags::mp4Box("covr", tags::mp4Box("data", id3::bigEndian(13) + id3::bigEndian(0) +
		std::string(static_cast<std::size_t>(TagStream::maxForeignBytes), 'j')));
	skev::test::ScratchDir dir;
	for (const auto& [name, bytes, title] : { std::tuple<std::string, std::string, std::string>{ "small.caf", mp4(""), "Title" },
		 { "large.caf", mp4(cover), "" } })
	{
		SCOPED_TRACE(name);
		skev::test::writeText(dir.file(name), bytes);
		TagStream stream(dir.file(name));
		const TagLib::FileRef file(&stream, false);
		EXPECT_EQ(file.isNull() ? std::string() : std::string(file.tag()->title().toCString(true)), title);
	}
}
