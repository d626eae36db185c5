/*
 * Builds tag and container bytes for tests and edits test files on disk. The small encoders
 * (synchsafe, bigEndian, littleEndian) feed the ID3v2 frame and tag builders, and the Vorbis, APE,
 * INFO and MP4 builders. Ogg output goes through appendOggPages, which splits packets into lacing
 * segments and pages and sets each page's CRC; reading walks pages with oggPageAt.
 * replaceOggHeaders does both: it reads the old header packets to find where later pages start,
 * writes the new headers, then renumbers the remaining pages from the same sequence counter. The
 * file helpers read the whole file, change the bytes and write them back.
 */
#include "tests/support/tagfixtures.h"

#include "tests/support/audiofixtures.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <utility>

namespace skev::test::id3
{
	// Seven bits per byte, high group first; bits above 27 are dropped. For example, 200 gives 00
	// 00 01 48.
	std::string synchsafe(std::uint32_t value)
	{
		return { static_cast<char>((value >> 21) & 0x7F), static_cast<char>((value >> 14) & 0x7F),
			static_cast<char>((value >> 7) & 0x7F), static_cast<char>(value & 0x7F) };
	}


	// Most significant byte first, so 0x01020304 gives 01 02 03 04.
	std::string bigEndian(std::uint32_t value)
	{
		return { static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
			static_cast<char>(value) };
	}


	std::string unsynchronise(const std::string& bytes)
	{
		std::string out;
		// A guess at the inserted zeros; the string still grows as needed.
		out.reserve(bytes.size() + bytes.size() / 16);
		for (std::size_t i = 0; i < bytes.size(); ++i)
		{
			out += bytes[i];
			const bool last = i + 1 == bytes.size();
			// A zero goes after 0xFF when the next byte is zero or 0xE0 and above, or when 0xFF is
			// the last byte. So FF E0 becomes FF 00 E0, and FF 41 stays as it is.
			if (static_cast<unsigned char>(bytes[i]) == 0xFF && (last || bytes[i + 1] == 0 || static_cast<unsigned char>(bytes[i + 1]) >= 0xE0))
				out += '\0';
		}
		return out;
	}


	std::string frame(int version, const std::string& id, const std::string& body, std::uint16_t flags)
	{
		const auto size = static_cast<std::uint32_t>(body.size());
		// Version 2 sizes are three bytes: the top byte of the four is cut off.
		if (version <= 2)
			return id + bigEndian(size).substr(1) + body;
		// The two flag bytes follow the size: the status byte (flags >> 8), then the format byte.
		return id + (version == 3 ? bigEndian(size) : synchsafe(size)) +
			std::string{ static_cast<char>(flags >> 8), static_cast<char>(flags & 0xFF) } + body;
	}


	std::string text(int version, const std::string& id, const std::string& value)
	{
		// The leading zero is the encoding byte that selects Latin-1.
		return frame(version, id, std::string(1, '\0') + value);
	}


	std::string deflate(const std::string& prefix, std::uint64_t count, char fill)
	{
		// Zero-initialised so that zlib uses its default allocators.
		z_stream stream = {};
		deflateInit(&stream, Z_BEST_COMPRESSION);
		// One MiB of fill is reused for every step, so memory stays bounded whatever `count` is.
		// For example, 256 MiB takes 256 steps.
		const std::string block(1u << 20, fill);
		std::string out;
		char buffer[65536];
		// deflate is called again while it fills the whole output buffer, because a full buffer
		// means it may still hold output.
		auto feed = [&](const std::string& input, std::size_t size, int flush) {
			stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
			stream.avail_in = static_cast<uInt>(size);
			do
			{
				stream.next_out = reinterpret_cast<Bytef*>(buffer);
				stream.avail_out = sizeof(buffer);
				::deflate(&stream, flush);
				out.append(buffer, sizeof(buffer) - stream.avail_out);
			} while (stream.avail_out == 0);
		};
		feed(prefix, prefix.size(), Z_NO_FLUSH);
		for (std::uint64_t left = count; left > 0;)
		{
			const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
			feed(block, step, Z_NO_FLUSH);
			left -= step;
		}
		// An empty input with Z_FINISH flushes what is pending and ends the stream.
		feed(block, 0, Z_FINISH);
		deflateEnd(&stream);
		return out;
	}


	std::string compressed(int version, const std::string& id, const std::string& zlibData, std::uint32_t declared)
	{
		// `declared` is written as given, apart from the zlib data, so a test can claim any
		// inflated size. Any version other than 3 gets the version 4 layout.
		return version == 3 ? frame(3, id, bigEndian(declared) + zlibData, kCompressed3)
			: frame(4, id, synchsafe(declared) + zlibData, kCompressed4);
	}


	std::string nestedChapters(int depth)
	{
		const std::string inner = text(4, "TIT2", "Deep");
		// An element identifier, then start and end times and offsets.
		const std::string element = std::string("c\0", 2) + std::string(16, '\0');
		std::vector<std::uint32_t> sizes;
		// The innermost chapter's body: its element, then the title frame.
		auto size = static_cast<std::uint32_t>(element.size() + inner.size());
		// Each outer body adds one whole chapter frame, a 10-byte header plus the element. The
		// title frame is 15 bytes, so depth 3 gives sizes 33, 61 and 89.
		for (int i = 0; i < depth; ++i, size += static_cast<std::uint32_t>(10 + element.size()))
			sizes.push_back(size);
		std::string chapters;
		chapters.reserve(sizes.size() * (10 + element.size()) + inner.size());
		// The outermost chapter, with the largest size, is written first. With depth 0 only the
		// title frame is returned.
		for (auto it = sizes.rbegin(); it != sizes.rend(); ++it)
			chapters += "CHAP" + synchsafe(*it) + std::string(2, '\0') + element;
		return chapters + inner;
	}


	std::string tag(int version, const std::vector<std::string>& frames, std::uint8_t flags, std::size_t padding)
	{
		std::string body;
		for (const std::string& frame : frames)
			body += frame;
		// Padding counts in the tag size.
		body.append(padding, '\0');
		// "ID3", major version, revision 0, the flags as given, then the synchsafe size of
		// everything after the 10-byte header. The frames are not changed to match the flags.
		return "ID3" + std::string{ static_cast<char>(version), '\0', static_cast<char>(flags) } +
			synchsafe(static_cast<std::uint32_t>(body.size())) + body;
	}
}

namespace skev::test::tags
{
	namespace
	{
		// Least significant byte first.
		std::string littleEndian(std::uint32_t value)
		{
			return { static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
				static_cast<char>(value >> 24) };
		}
	}


	std::string vorbisComment(const std::string& vendor, const std::vector<std::string>& fields, std::int64_t count)
	{
		// A negative `count` stands for the number of fields. Any other value is written as given,
		// cut to 32 bits, even when it disagrees with the fields; 0x100000000 becomes 0.
		std::string out = littleEndian(static_cast<std::uint32_t>(vendor.size())) + vendor +
			littleEndian(static_cast<std::uint32_t>(count < 0 ? static_cast<std::int64_t>(fields.size()) : count));
		for (const std::string& field : fields)
			out += littleEndian(static_cast<std::uint32_t>(field.size())) + field;
		return out;
	}


	std::string apeItem(const std::string& key, const std::string& value, std::uint32_t flags)
	{
		// The size counts only the value, not the key or its terminator.
		return littleEndian(static_cast<std::uint32_t>(value.size())) + littleEndian(flags) + key + std::string(1, '\0') + value;
	}


	std::string apeTag(const std::string& items, std::uint32_t count)
	{
		auto frame = [&](std::uint32_t flags) {
			// The header and footer share one layout: preamble, version 2000, a size that counts
			// the items and the 32-byte footer but not the header, the item count as given, the
			// flags, and 8 zero bytes.
			return "APETAGEX" + littleEndian(2000) + littleEndian(static_cast<std::uint32_t>(items.size() + 32)) +
				littleEndian(count) + littleEndian(flags) + std::string(8, '\0');
		};
		// Flags: the tag has a header (bit 31), and this is it (bit 29).
		return frame(0xA0000000u) + items + frame(0x80000000u);
	}


	std::string infoList(const std::vector<std::pair<std::string, std::string>>& fields)
	{
		std::string out = "INFO";
		for (const auto& [name, text] : fields)
		{
			out += name + littleEndian(static_cast<std::uint32_t>(text.size())) + text;
			// Odd-sized texts get a pad byte; the size field keeps the unpadded length.
			if (text.size() % 2 != 0)
				out += '\0';
		}
		return out;
	}


	std::string mp4Box(const std::string& name, const std::string& body)
	{
		// The size counts the 8-byte header (size and name), so an empty "free" box is 00 00 00 08
		// "free".
		return id3::bigEndian(static_cast<std::uint32_t>(body.size() + 8)) + name + body;
	}


	namespace
	{
		// The page checksum: CRC-32 with the polynomial 0x04C11DB7, unreflected, from zero.
		std::uint32_t oggChecksum(const std::string& page)
		{
			// Built once, on first use, as a table for each leading byte.
			static const std::vector<std::uint32_t> table = [] {
				std::vector<std::uint32_t> values(256);
				for (std::uint32_t i = 0; i < 256; ++i)
				{
					std::uint32_t crc = i << 24;
					for (int bit = 0; bit < 8; ++bit)
						crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
					values[i] = crc;
				}
				return values;
			}();
			std::uint32_t crc = 0;
			for (const char c : page)
				crc = (crc << 8) ^ table[(crc >> 24) ^ static_cast<unsigned char>(c)];
			return crc;
		}

		void setOggChecksum(std::string& page)
		{
			// The checksum covers the whole page with its own field zeroed, so bytes 22 to 25 are
			// cleared before it is computed.
			page.replace(22, 4, littleEndian(0));
			page.replace(22, 4, littleEndian(oggChecksum(page)));
		}

		// Appends the packets as pages numbered from `sequence` on, of at most
		// `pageBytes` of data each: each packet starts a page, or when `packed`
		// all but the last follow one another, several to a page when small. The
		// first page begins the stream when `begins`, the last ends it at
		// `lastGranule` when `ends` (else all granules are 0).
		void appendOggPages(std::string& out, const std::vector<std::string>& packets, std::uint32_t serial, std::uint32_t& sequence,
			std::size_t pageBytes, bool packed, bool begins, bool ends, std::uint64_t lastGranule)
		{
			// Whole segments of data per page, between 1 and 255. For example, 4096 bytes allow 16
			// segments (4080 bytes), and the default allows 255.
			const std::size_t pageSegments = std::max<std::size_t>(1, std::min<std::size_t>(255, pageBytes / 255));
			for (std::size_t p = 0; p < packets.size();)
			{
				// The packets laid out together: segments of 255 bytes, then one of
				// less (maybe of none) that ends each packet.
				const std::size_t end = packed && p + 1 < packets.size() ? packets.size() - 1 : p + 1;
				std::vector<unsigned char> lacing;
				std::string data;
				for (std::size_t q = p; q < end; ++q)
				{
					// A 600-byte packet laces as 255, 255, 90; a 510-byte packet as 255, 255, 0,
					// where the zero segment ends it.
					lacing.insert(lacing.end(), packets[q].size() / 255, 255);
					lacing.push_back(static_cast<unsigned char>(packets[q].size() % 255));
					data += packets[q];
				}
				std::size_t segment = 0;
				std::size_t at = 0;
				while (segment < lacing.size())
				{
					const std::size_t count = std::min(pageSegments, lacing.size() - segment);
					// Continued (0x01) when the previous page's last segment was 255, which means
					// a packet crosses into this page.
					const bool continued = segment > 0 && lacing[segment - 1] == 255;
					// End of stream (0x04) only on the page holding the final segment of the final
					// group.
					const bool last = ends && end == packets.size() && segment + count == lacing.size();
					const char flags = static_cast<char>((continued ? 1 : 0) | (begins && p == 0 && segment == 0 ? 2 : 0) | (last ? 4 : 0));
					const std::uint64_t granule = last ? lastGranule : 0;
					// Capture pattern, stream structure version 0, header type.
					std::string page = "OggS" + std::string(1, '\0') + std::string(1, flags);
					for (int i = 0; i < 8; ++i)
						page += static_cast<char>(granule >> (8 * i));
					// Serial, page sequence, a checksum placeholder and the segment count make up
					// the 27-byte header; the segment table follows.
					page += littleEndian(serial) + littleEndian(sequence++) + littleEndian(0) + static_cast<char>(count);
					std::size_t bytes = 0;
					for (std::size_t i = 0; i < count; ++i)
					{
						page += static_cast<char>(lacing[segment + i]);
						bytes += lacing[segment + i];
					}
					page += data.substr(at, bytes);
					setOggChecksum(page);
					out += page;
					segment += count;
					at += bytes;
				}
				p = end;
			}
		}

		// One page of a stream: where it starts, its size, its segment table.
		struct OggPageAt
		{
			std::size_t mStart = 0;
			// The whole page: 27 header bytes, the segment table and the data.
			std::size_t mSize = 0;
			std::string mSegments;
		};

		// The page at the position; false when there is none whole.
		bool oggPageAt(const std::string& stream, std::size_t at, OggPageAt& page)
		{
			// The fixed header must be present and start with the capture pattern.
			if (at + 27 > stream.size() || stream.compare(at, 4, "OggS") != 0)
				return false;
			// Byte 26 holds the segment count.
			const std::size_t count = static_cast<unsigned char>(stream[at + 26]);
			if (at + 27 + count > stream.size())
				return false;
			page.mStart = at;
			page.mSegments = stream.substr(at + 27, count);
			page.mSize = 27 + count;
			for (const char segment : page.mSegments)
				page.mSize += static_cast<unsigned char>(segment);
			return at + page.mSize <= stream.size();
		}

		// The first `count` packets, and where the page after the one that ends the last of them starts.
		std::vector<std::string> readOggPackets(const std::string& stream, std::size_t count, std::size_t& after)
		{
			std::vector<std::string> packets;
			std::string packet;
			OggPageAt page;
			// Ends at the start of the page after the one where the last wanted packet ended.
			after = 0;
			while (packets.size() < count && oggPageAt(stream, after, page))
			{
				std::size_t data = page.mStart + 27 + page.mSegments.size();
				for (const char value : page.mSegments)
				{
					const auto segment = static_cast<unsigned char>(value);
					packet.append(stream, data, segment);
					data += segment;
					// A segment below 255 ends a packet; longer packets build up across pages in
					// `packet`. Segments after the last wanted packet are read but not returned.
					if (segment < 255 && packets.size() < count)
						packets.push_back(std::exchange(packet, std::string()));
				}
				after += page.mSize;
			}
			return packets;
		}
	}


	std::string oggStream(const std::vector<std::string>& packets, std::uint64_t lastGranule, std::size_t pageBytes)
	{
		std::string out;
		std::uint32_t sequence = 0;
		// Serial 1, with pages numbered from 0.
		appendOggPages(out, packets, 1, sequence, pageBytes, false, true, true, lastGranule);
		return out;
	}


	std::string oggPackedStream(const std::vector<std::string>& packets, std::uint64_t lastGranule, std::size_t pageBytes)
	{
		std::string out;
		std::uint32_t sequence = 0;
		appendOggPages(out, packets, 1, sequence, pageBytes, true, true, true, lastGranule);
		return out;
	}


	std::vector<std::string> oggPackets(const std::string& stream, std::size_t count)
	{
		std::size_t after = 0;
		return readOggPackets(stream, count, after);
	}


	std::string replaceOggHeaders(const std::string& stream, std::size_t count, const std::vector<std::string>& headers,
		std::size_t pageBytes)
	{
		std::size_t after = 0;
		// Empty when the header packets can't all be read.
		if (readOggPackets(stream, count, after).size() < count)
			return "";
		std::string out;
		std::uint32_t sequence = 0;
		// The serial is bytes 14 to 17 of the first page, little-endian; the top byte is widened
		// before shifting.
		const std::uint32_t serial = static_cast<unsigned char>(stream[14]) | (static_cast<unsigned char>(stream[15]) << 8) |
			(static_cast<unsigned char>(stream[16]) << 16) | (static_cast<std::uint32_t>(static_cast<unsigned char>(stream[17])) << 24);
		// The headers begin the stream but do not end it, with granule 0.
		appendOggPages(out, headers, serial, sequence, pageBytes, false, true, false, 0);
		OggPageAt page;
		for (std::size_t at = after; oggPageAt(stream, at, page); at += page.mSize)
		{
			std::string copy = stream.substr(at, page.mSize);
			// Bytes 18 to 21 hold the page number, which continues after the new headers; the
			// checksum is then recomputed. Copying stops at the first position without a whole
			// page.
			copy.replace(18, 4, littleEndian(sequence++));
			setOggChecksum(copy);
			out += copy;
		}
		return out;
	}
}

namespace skev::test
{
	long long threadReadCalls()
	{
		std::ifstream stream("/proc/thread-self/io");
		std::string name;
		long long value = 0;
		// Reads name and value pairs until one fails to parse; -1 when the file can't be opened or
		// has no "syscr:".
		while (stream >> name >> value)
			if (name == "syscr:")
				return value;
		return -1;
	}


	void prependTag(const std::string& path, const std::string& tag)
	{
		// The whole file is held in memory.
		writeText(path, tag + readText(path));
	}


	bool addChunk(const std::string& path, const std::string& id, const std::string& body, skev::utility::ErrorState& error)
	{
		std::string bytes = readText(path);
		const bool wav = bytes.compare(0, 4, "RIFF") == 0;
		const bool aiff = bytes.compare(0, 4, "FORM") == 0;
		if (!error.check(bytes.size() >= 12 && (wav || aiff), "'%s' is neither a WAV nor an AIFF file", path.c_str()))
			return false;
		// WAV sizes are little-endian, AIFF sizes big-endian.
		auto size = [wav](std::uint32_t value) {
			return wav ? std::string{ static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
				static_cast<char>(value >> 24) } : id3::bigEndian(value);
		};
		bytes += id + size(static_cast<std::uint32_t>(body.size())) + body;
		// The pad byte is not counted in the chunk's size.
		if (body.size() % 2 != 0)
			bytes += '\0';
		// Bytes 4 to 7 hold the file size minus 8. For example, a 44-byte WAV plus a 5-byte chunk
		// becomes 58 bytes with the field set to 50.
		bytes.replace(4, 4, size(static_cast<std::uint32_t>(bytes.size() - 8)));
		writeText(path, bytes);
		return true;
	}


	bool addId3Chunk(const std::string& path, const std::string& tag, skev::utility::ErrorState& error)
	{
		// The file is read here only to choose the identifier; addChunk reads and checks it again.
		return addChunk(path, readText(path).compare(0, 4, "RIFF") == 0 ? "id3 " : "ID3 ", tag, error);
	}


	bool setFlacBlocks(const std::string& path, const std::vector<std::pair<int, std::string>>& blocks,
		skev::utility::ErrorState& error)
	{
		const std::string bytes = readText(path);
		// 42 bytes: "fLaC", one block header and a 34-byte STREAMINFO, which must be the first
		// block (type 0).
		if (!error.check(bytes.size() > 42 && bytes.compare(0, 4, "fLaC") == 0 && (bytes[4] & 0x7F) == 0,
				"'%s' does not start with a FLAC stream's information", path.c_str()))
			return false;
		// Past the metadata blocks to the first frame.
		std::size_t at = 4;
		bool last = false;
		while (!last && at + 4 <= bytes.size())
		{
			last = (bytes[at] & 0x80) != 0;
			// Each block header is a flag and type byte, then a 24-bit big-endian length; the walk
			// stops after the block whose top bit marks it last.
			at += 4 + ((static_cast<unsigned char>(bytes[at + 1]) << 16) | (static_cast<unsigned char>(bytes[at + 2]) << 8) |
				static_cast<unsigned char>(bytes[at + 3]));
		}
		// STREAMINFO is kept and marked last only when no blocks follow; bytes 5 to 41 are its
		// length and body.
		std::string out = "fLaC" + std::string(1, blocks.empty() ? '\x80' : '\0') + bytes.substr(5, 37);
		for (std::size_t i = 0; i < blocks.size(); ++i)
		{
			const auto size = static_cast<std::uint32_t>(blocks[i].second.size());
			// Only the final new block gets the last-block bit.
			out += static_cast<char>(blocks[i].first | (i + 1 == blocks.size() ? 0x80 : 0));
			out += id3::bigEndian(size).substr(1) + blocks[i].second;
		}
		// The audio frames follow unchanged.
		writeText(path, out + bytes.substr(at));
		return true;
	}
}
