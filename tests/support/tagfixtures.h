#pragma once
// Tags built byte by byte, for the tests of what tag reading does with tags
// that no tagging program writes (ID3v2 frames compressed to inflate to
// hundreds of MiB, tags of hundreds of thousands of tiny entries, chapters
// nested a hundred thousand deep, Vorbis comment lengths that wrap) and with
// the rarer forms real programs do write (compression, unsynchronisation,
// extended headers, footers); and the files that carry them: ID3v2 tags in
// front of an MP3 or in the ID3 chunk of a WAV or AIFF file, APE tags at the
// end of an MP3, Vorbis comments and pictures as FLAC metadata blocks, INFO
// lists in WAV files, MP4 boxes.

#include "module/framework/errorstate.h"

#include <cstdint>
#include <string>
#include <vector>

namespace skev::test::id3
{
	// Frame flags: the status byte then the format byte.
	constexpr std::uint16_t kCompressed3 = 0x0080;			// version 3: compression
	constexpr std::uint16_t kCompressed4 = 0x0009;			// version 4: compression, data length indicator
	constexpr std::uint16_t kUnsynchronised4 = 0x0002;		// version 4: the frame's body is unsynchronised
	constexpr std::uint16_t kDataLength4 = 0x0001;			// version 4: a data length indicator starts the body

	// Tag flags.
	constexpr std::uint8_t kTagUnsynchronised = 0x80;
	constexpr std::uint8_t kTagExtendedHeader = 0x40;
	constexpr std::uint8_t kTagFooter = 0x10;

	// A 28-bit synchsafe integer, four bytes.
	std::string synchsafe(std::uint32_t value);

	// A 32-bit big-endian integer, four bytes.
	std::string bigEndian(std::uint32_t value);

	// The unsynchronised form of the bytes: a zero byte after every 0xFF that
	// is followed by a zero byte or one of 0xE0 and above, and after a last 0xFF.
	std::string unsynchronise(const std::string& bytes);

	// A frame of the version's layout: version 2 has three-character
	// identifiers, three-byte sizes and no flags; versions 3 and 4 have four
	// characters, four-byte sizes (synchsafe in 4) and the flags.
	std::string frame(int version, const std::string& id, const std::string& body, std::uint16_t flags = 0);

	// A text frame in Latin-1.
	std::string text(int version, const std::string& id, const std::string& value);

	// zlib data of the prefix followed by `count` bytes of `fill`, made a MiB
	// at a time: a few hundred KiB for 256 MiB of one byte.
	std::string deflate(const std::string& prefix, std::uint64_t count, char fill = '\0');

	// A compressed frame as versions 3 and 4 write it: the declared inflated
	// size (big-endian in 3, synchsafe in 4), then the zlib data.
	std::string compressed(int version, const std::string& id, const std::string& zlibData, std::uint32_t declared);

	// Version 4 chapter frames, each inside the one before, `depth` deep, the
	// innermost holding a title.
	std::string nestedChapters(int depth);

	// A tag: header, the frames, then `padding` zero bytes.
	std::string tag(int version, const std::vector<std::string>& frames, std::uint8_t flags = 0, std::size_t padding = 0);
}

namespace skev::test::tags
{
	// A Vorbis comment: the vendor text, the count of fields (by default the
	// number given), the fields ("KEY=value").
	std::string vorbisComment(const std::string& vendor, const std::vector<std::string>& fields, std::int64_t count = -1);

	// An APE item: value size, flags, key, a zero byte, the value.
	std::string apeItem(const std::string& key, const std::string& value, std::uint32_t flags = 0);

	// An APE version 2 tag: header, the items, footer.
	std::string apeTag(const std::string& items, std::uint32_t count);

	// A RIFF INFO list's data: "INFO", then the fields (name, size, text, padding).
	std::string infoList(const std::vector<std::pair<std::string, std::string>>& fields);

	// An MP4 box: big-endian size, name, body.
	std::string mp4Box(const std::string& name, const std::string& body);

	// The most data an Ogg page holds: 255 segments of 255 bytes.
	constexpr std::size_t kOggPageBytes = 255 * 255;

	// An Ogg stream of one logical stream: each packet starts a page and goes
	// on over as many as it needs, of at most `pageBytes` of data each (some
	// tagging programs write pages of about 4 KiB); the first page begins the
	// stream, the last ends it at the given granule position.
	std::string oggStream(const std::vector<std::string>& packets, std::uint64_t lastGranule,
		std::size_t pageBytes = kOggPageBytes);

	// The same with the packets but the last following one another: a page
	// holds as many as fit in `pageBytes` (at most 255 segments). The last (the
	// audio, say) starts a page of its own, as after a stream's headers.
	std::string oggPackedStream(const std::vector<std::string>& packets, std::uint64_t lastGranule,
		std::size_t pageBytes = kOggPageBytes);

	// The first `count` packets of an Ogg stream of one logical stream, whole;
	// fewer when the stream ends or breaks first.
	std::vector<std::string> oggPackets(const std::string& stream, std::size_t count);

	// The stream with its header packets (the first `count`, which end a page)
	// replaced by the given ones, each starting a page, in pages of at most
	// `pageBytes` of data; the pages after them follow unchanged but for their
	// numbers. Empty when the stream has fewer packets.
	std::string replaceOggHeaders(const std::string& stream, std::size_t count, const std::vector<std::string>& headers,
		std::size_t pageBytes);
}

namespace skev::test
{
	// Puts the tag in front of the file's content.
	void prependTag(const std::string& path, const std::string& tag);

	// Adds a chunk at the end of a WAV or AIFF file and updates the file's size
	// field. Fails when the file is neither.
	bool addChunk(const std::string& path, const std::string& id, const std::string& body, skev::utility::ErrorState& error);

	// Adds the tag as an ID3 chunk: "id3 " in a WAV file, "ID3 " in an AIFF file.
	bool addId3Chunk(const std::string& path, const std::string& tag, skev::utility::ErrorState& error);

	// Read calls the calling thread has made so far, as the kernel counts them
	// (the work of following a file's structure shows there when its bytes are
	// few); -1 when the count can't be read.
	long long threadReadCalls();

	// Replaces the metadata blocks of a FLAC file after its stream information
	// with the given ones (type, body). Fails when the file is no FLAC file.
	bool setFlacBlocks(const std::string& path, const std::vector<std::pair<int, std::string>>& blocks,
		skev::utility::ErrorState& error);
}
