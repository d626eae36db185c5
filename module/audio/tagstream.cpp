// Sections: the file; budget and changes; ID3v2; APE; Vorbis comments;
// RIFF INFO; Ogg pages; the stream. Each trimmer walks its structure as
// TagLib's parser walks it (the same fields, the same unsigned arithmetic,
// the same checks that end a walk), so that it trims exactly what TagLib
// would parse.

#include "module/audio/tagstream.h"

#include "module/audio/audiotag.h"
#include "platform/core/boundedfile.h"

#include <taglib/apefooter.h>
#include <taglib/id3v2extendedheader.h>
#include <taglib/id3v2footer.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/tbytevector.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace skev
{
	namespace
	{
		constexpr long noPosition = -1;

		// --- The file ---

		// Reads of the file at offsets, TagLib's and those made here to plan
		// ahead of it alike. The first read that fails (a bad sector, a drive
		// pulled) ends all reading: a worn drive would fail each later read too,
		// each after its own retries. Only the bytes read before it count.
		class FileReads
		{
		public:
			// `error` is where the errno of the failed read is kept (0: none yet).
			FileReads(int descriptor, long size, int& error) : mDescriptor(descriptor), mSize(size), mError(error) {}

			// Reads up to `count` bytes at the position: fewer at the end of the
			// file or where a read fails, none once one has.
			std::uint64_t read(long position, void* out, std::uint64_t count)
			{
				if (mError != 0 || position < 0 || position >= mSize)
					return 0;
				count = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(mSize - position));
				return utility::readAt(mDescriptor, out, count, position, &mError);
			}

			long size() const { return mSize; }

		private:
			int mDescriptor;
			long mSize;
			int& mError;
		};

		// --- Budget and changes ---

		// What TagLib may still build from one kind of tag of the file.
		struct TagBudget
		{
			std::uint64_t mTextBytes = TagStream::maxTagTextBytes;
			std::uint64_t mEntries = TagStream::maxTagEntries;

			// Takes the bytes and entries when both fit.
			bool take(std::uint64_t bytes, std::uint64_t entries)
			{
				if (bytes > mTextBytes || entries > mEntries)
					return false;
				mTextBytes -= bytes;
				mEntries -= entries;
				return true;
			}
		};

		// The bytes in which the view differs from the file, by file position.
		class Changes
		{
		public:
			void set(long position, char value) { mBytes[position] = value; }
			void zero(long from, long to) { mZeros.emplace_back(from, to); }

			// Little-endian, as the fields of Vorbis comments are.
			void setLittleEndian(const long (&positions)[4], std::uint32_t value)
			{
				for (int i = 0; i < 4; ++i)
					set(positions[i], static_cast<char>(value >> (8 * i)));
			}

			// Applies what falls in the block, which starts at `start`. A block with
			// nothing to change is left alone: changing it would copy it when shared.
			void apply(TagLib::ByteVector& block, long start) const
			{
				const long end = start + static_cast<long>(block.size());
				auto first = mBytes.lower_bound(start);
				const bool bytes = first != mBytes.end() && first->first < end;
				const bool zeros = std::any_of(mZeros.begin(), mZeros.end(),
					[&](const std::pair<long, long>& range) { return range.first < end && range.second > start; });
				if (!bytes && !zeros)
					return;
				char* data = block.data();
				for (auto it = first; it != mBytes.end() && it->first < end; ++it)
					data[it->first - start] = it->second;
				for (const auto& [from, to] : mZeros)
					if (from < end && to > start)
						std::fill(data + (std::max(from, start) - start), data + (std::min(to, end) - start), '\0');
			}

		private:
			std::map<long, char> mBytes;
			std::vector<std::pair<long, long>> mZeros;	// [from, to)
		};

		// The bytes of one tag structure in order, with the file position of each.
		class ByteSource
		{
		public:
			virtual ~ByteSource() = default;
			// The next byte and its position; false at the end.
			virtual bool next(unsigned char& byte, long& position) = 0;
			// Passes over bytes; false when the end comes first.
			virtual bool skip(std::uint64_t count) = 0;
		};

		// A structure read in one block.
		class BlockSource : public ByteSource
		{
		public:
			BlockSource(const TagLib::ByteVector& block, long position) : mBlock(block), mPosition(position) {}

			bool next(unsigned char& byte, long& position) override
			{
				if (mOffset >= mBlock.size())
					return false;
				byte = static_cast<unsigned char>(mBlock.at(mOffset));
				position = mPosition + mOffset++;
				return true;
			}

			bool skip(std::uint64_t count) override
			{
				if (count > mBlock.size() - mOffset)
				{
					mOffset = mBlock.size();
					return false;
				}
				mOffset += static_cast<unsigned int>(count);
				return true;
			}

		private:
			const TagLib::ByteVector& mBlock;
			long mPosition;
			unsigned int mOffset = 0;
		};

		// Whether the bytes hold the text at the offset. Reads are looked at for
		// such marks all the time, so without making a byte vector of the text.
		template<std::size_t size>
		bool holdsAt(const TagLib::ByteVector& bytes, std::size_t offset, const char (&text)[size])
		{
			return bytes.size() >= offset + size - 1 && std::memcmp(bytes.data() + offset, text, size - 1) == 0;
		}

		bool isPrintable(const TagLib::ByteVector& bytes, int last)
		{
			for (unsigned int i = 0; i < bytes.size(); ++i)
			{
				const int c = static_cast<unsigned char>(bytes.at(i));
				if (c < 32 || c > last)
					return false;
			}
			return true;
		}

		std::uint64_t zeroBytes(const TagLib::ByteVector& bytes)
		{
			return static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\0'));
		}

		// --- ID3v2 ---

		// TagLib's own frame header parser, a protected type of its frame class:
		// frames are told apart here exactly as TagLib tells them apart.
		struct FrameAccess : TagLib::ID3v2::Frame
		{
			using TagLib::ID3v2::Frame::Header;
		};
		using FrameHeader = FrameAccess::Header;

		// What TagLib builds from the field data of a text frame or a comment:
		// its bytes, and the strings it makes of them past the first. A text
		// frame is split at its encoding's delimiter (a zero byte in Latin-1 and
		// UTF-8, two aligned zero bytes otherwise), its first byte being the
		// encoding; a comment is a description and a text.
		class FieldCount
		{
		public:
			explicit FieldCount(bool text) : mText(text), mStrings(text ? 0 : 1) {}

			void add(const unsigned char* bytes, std::size_t count)
			{
				if (!mText)
				{
					mBytes += count;
					return;
				}
				for (std::size_t i = 0; i < count; ++i, ++mBytes)
				{
					const unsigned char byte = bytes[i];
					if (mBytes == 0)
						mAlign = (byte == 0 || byte == 3) ? 1 : 2;
					else if (mAlign == 1)
						mStrings += byte == 0 ? 1 : 0;
					else if ((mBytes - 1) % 2 == 0)
						mZero = byte == 0;
					else
						mStrings += (mZero && byte == 0) ? 1 : 0;
				}
			}

			std::uint64_t bytes() const { return mBytes; }
			std::uint64_t extraStrings() const { return mStrings; }

		private:
			bool mText;
			std::uint64_t mBytes = 0;
			std::uint64_t mStrings;
			int mAlign = 1;
			bool mZero = false;		// the first byte of a UTF-16 pair was zero
		};

		// Inflates a compressed frame's data as TagLib does, counting what comes
		// out, and stops once more than `limit` bytes did. True when the stream
		// ended inside the data within the limit: TagLib, which inflates from the
		// same place over the rest of the tag, then gets exactly that.
		bool inflatesWithin(const TagLib::ByteVector& data, std::uint64_t limit, FieldCount& count)
		{
			z_stream stream = {};
			if (inflateInit(&stream) != Z_OK)
				return false;
			stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
			stream.avail_in = data.size();
			unsigned char out[16384];
			int result = Z_OK;
			while (result == Z_OK && count.bytes() <= limit)
			{
				stream.next_out = out;
				stream.avail_out = sizeof(out);
				result = inflate(&stream, Z_NO_FLUSH);
				count.add(out, sizeof(out) - stream.avail_out);
			}
			inflateEnd(&stream);
			return result == Z_STREAM_END && count.bytes() <= limit;
		}

		bool isFrameIdentifier(const TagLib::ByteVector& id)
		{
			for (unsigned int i = 0; i < id.size(); ++i)
			{
				const char c = id.at(i);
				if ((c < 'A' || c > 'Z') && (c < '0' || c > '9'))
					return false;
			}
			return true;
		}

		// Whether TagLib may parse the frame: a text frame or a comment that fits
		// what is left of the budget, which it then takes. `rest` is the tag's
		// body from the frame on: what TagLib hands the frame.
		bool mayParse(const FrameHeader& frame, const TagLib::ByteVector& id, const TagLib::ByteVector& rest,
			unsigned int version, bool tagUnsynchronised, TagBudget& budget)
		{
			const bool text = id.at(0) == 'T';
			if (!text && id != "COMM" && id != "COM")
				return false;

			// The field data as TagLib takes it: the frame's body decoded (an
			// unsynchronised frame is handed over on its own), past the data length
			// that compressed frames and some others carry.
			const unsigned int headerSize = TagLib::ID3v2::Frame::headerSize(version);
			TagLib::ByteVector body = rest.mid(headerSize, frame.frameSize());
			const bool decoded = version >= 4 && (tagUnsynchronised || frame.unsynchronisation());
			if (decoded)
				body = TagLib::ID3v2::SynchData::decode(body);
			const bool lengthField = frame.compression() || frame.dataLengthIndicator();
			const unsigned int offset = lengthField ? 4 : 0;

			FieldCount count(text);
			if (frame.compression())
			{
				if (!inflatesWithin(body.mid(offset), budget.mTextBytes, count))
					return false;
			}
			else
			{
				// An uncompressed frame's data is as long as its data length says,
				// which may run on past the frame over the rest of the tag: TagLib
				// reads it from there.
				const TagLib::ByteVector data = lengthField ?
					(decoded ? body : rest.mid(headerSize)).mid(offset, TagLib::ID3v2::SynchData::toUInt(body.mid(0, 4))) : body;
				if (data.size() > budget.mTextBytes)
					return false;
				count.add(reinterpret_cast<const unsigned char*>(data.data()), data.size());
			}
			return budget.take(count.bytes(), count.extraStrings());
		}

		// Walks the frames of a tag's body (at `position` in the file) as TagLib's
		// tag parser does (the same extended header and footer, the same frame
		// headers through TagLib's own parser, the same checks that end the walk)
		// and plans the trim.
		void planId3v2(const TagLib::ID3v2::Header& header, const TagLib::ByteVector& data, long position,
			TagBudget& budget, Changes& changes)
		{
			const unsigned int version = header.majorVersion();
			const unsigned int frameHeaderSize = TagLib::ID3v2::Frame::headerSize(version);

			unsigned int at = 0;
			unsigned int end = data.size();
			if (header.extendedHeader())
			{
				TagLib::ID3v2::ExtendedHeader extended;
				extended.setData(data);
				if (extended.size() <= data.size())
				{
					at += extended.size();
					end -= extended.size();
				}
			}
			if (header.footerPresent() && TagLib::ID3v2::Footer::size() <= end)
				end -= TagLib::ID3v2::Footer::size();

			// TagLib's bound, in the unsigned arithmetic it computes it in.
			const unsigned int last = end - frameHeaderSize;
			while (at < last && at < data.size())
			{
				if (data.at(at) == 0)
					break;
				const TagLib::ByteVector rest = data.mid(at);
				const FrameHeader frame(rest, version);
				TagLib::ByteVector id = frame.frameID();
				const unsigned int size = frame.frameSize();
				if (id.size() != (version < 3 ? 3u : 4u) || size <= (frame.dataLengthIndicator() ? 4u : 0u) || size > rest.size())
					break;
				// ID3v2.2 frames in an ID3v2.3 tag, as one program writes them.
				if (version == 3 && id.at(3) == '\0')
					id = id.mid(0, 3);
				if (!isFrameIdentifier(id))
					break;

				const long frameStart = position + at;
				if (budget.mEntries == 0)
				{
					changes.zero(frameStart, position + data.size());
					break;
				}
				--budget.mEntries;
				const bool encrypted = version >= 3 && frame.encryption();
				if (!encrypted && !mayParse(frame, id, rest, version, header.unsynchronisation(), budget))
				{
					if (version >= 4)
						changes.set(frameStart + 9, static_cast<char>(rest.at(9) | 0x04));
					else if (version == 3)
						changes.set(frameStart + 9, static_cast<char>(rest.at(9) | 0x40));
					else
						for (int i = 0; i < 3; ++i)
							changes.set(frameStart + i, 'Z');
				}
				at += size + frameHeaderSize;
			}
		}

		// --- APE ---

		// Plans the trim of an APE tag's items (the body before the footer, with
		// the footer's count of items). Each item is a value size, flags, a key
		// ending in a zero byte and the value; TagLib skips an item whose key is
		// not 2 to 255 printable characters, and splits text values at zero
		// bytes. It stops at a value size of the body's size or more, or one that
		// ends past the body when counted from the item's start: an item may
		// run up to its key and sizes past the body, and its value is then what
		// is left of the body. Every item met counts as an entry; when none are
		// left, a value size of the body's size ends the tag there.
		void planApe(const TagLib::ByteVector& data, unsigned int items, long position, TagBudget& budget, Changes& changes)
		{
			if (data.size() < 11)
				return;
			std::uint64_t at = 0;
			for (unsigned int i = 0; i < items && at <= data.size() - 11; ++i)
			{
				const auto offset = static_cast<unsigned int>(at);
				const int zero = data.find('\0', offset + 8);
				if (zero < 0)
					return;
				const unsigned int keyLength = static_cast<unsigned int>(zero) - offset - 8;
				const unsigned int valueLength = data.toUInt(offset, false);
				if (valueLength >= data.size() || offset > data.size() - valueLength)
					return;
				if (keyLength >= 2 && keyLength <= 255 && isPrintable(data.mid(offset + 8, keyLength), 126))
				{
					if (budget.mEntries == 0)
					{
						for (int b = 0; b < 4; ++b)
							changes.set(position + offset + b, static_cast<char>(data.size() >> (8 * b)));
						changes.set(position + offset + 8, '\x01');
						return;
					}
					--budget.mEntries;
					const bool text = ((data.toUInt(offset + 4, false) >> 1) & 3) == 0;
					const TagLib::ByteVector value = data.mid(offset + 9 + keyLength, valueLength);
					if (!budget.take(keyLength + (text ? value.size() : 0), text ? zeroBytes(value) : 0))
						changes.set(position + offset + 8, '\x01');
				}
				at += 9 + static_cast<std::uint64_t>(keyLength) + valueLength;
			}
		}

		// --- Vorbis comments ---

		// Reads a little-endian 32-bit field, with the position of each byte.
		bool readField(ByteSource& source, std::uint32_t& value, long (&positions)[4])
		{
			value = 0;
			for (int i = 0; i < 4; ++i)
			{
				unsigned char byte;
				if (!source.next(byte, positions[i]))
					return false;
				value |= static_cast<std::uint32_t>(byte) << (8 * i);
			}
			return true;
		}

		// Plans the trim of a Vorbis comment: a vendor text, a count of fields and
		// the fields, each a length and "KEY=value". TagLib refuses a count of more
		// fields than the comment's size allows, keeps every text field and
		// decodes "METADATA_BLOCK_PICTURE" and "COVERART" fields (base64) into
		// pictures; it skips a field with nothing before its "=". It advances
		// through the fields in 32-bit arithmetic, so a length that wraps makes it
		// parse what it has parsed before, up to the count of fields. Every field
		// met counts as an entry, kept or not, which bounds the walk too.
		void planVorbisComment(ByteSource& source, TagBudget& budget, Changes& changes)
		{
			std::uint32_t vendorLength;
			long vendorPositions[4];
			if (!readField(source, vendorLength, vendorPositions))
				return;
			// A vendor text past the budget (or one TagLib would wrap around) ends
			// the comment: an empty vendor text, then a count of fields more than
			// the comment can hold, which TagLib refuses.
			if (vendorLength > 0xFFFFFFFBu || !budget.take(vendorLength, 0))
			{
				std::uint32_t first;
				long firstPositions[4];
				if (readField(source, first, firstPositions))
				{
					changes.setLittleEndian(vendorPositions, 0);
					changes.setLittleEndian(firstPositions, 0xFFFFFFFFu);
				}
				return;
			}
			std::uint32_t fields;
			long fieldsPositions[4];
			if (!source.skip(vendorLength) || !readField(source, fields, fieldsPositions))
				return;

			constexpr std::string_view pictureKeys[] = { "METADATA_BLOCK_PICTURE", "COVERART" };
			std::uint64_t at = 8 + static_cast<std::uint64_t>(vendorLength);
			for (std::uint32_t i = 0; i < fields; ++i)
			{
				std::uint32_t length;
				long lengthPositions[4];
				if (!readField(source, length, lengthPositions))
					return;
				at += 4 + static_cast<std::uint64_t>(length);
				if (at > 0xFFFFFFFFu || budget.mEntries == 0)
				{
					changes.setLittleEndian(fieldsPositions, i);
					return;
				}
				--budget.mEntries;
				if (length == 0)
					continue;

				// The key, as far as it tells a picture from a text.
				std::string key;
				long first = noPosition;
				std::uint32_t read = 0;
				bool separator = false;
				while (read < length && read <= pictureKeys[0].size() && !separator)
				{
					unsigned char byte;
					long position;
					if (!source.next(byte, position))
						return;
					if (read++ == 0)
						first = position;
					separator = byte == '=';
					if (!separator)
						key += static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte);
				}
				const bool picture = separator && (key == pictureKeys[0] || key == pictureKeys[1]);
				if (picture || !budget.take(length, 0))
					changes.set(first, '=');
				if (!source.skip(length - read))
					return;
			}
		}

		// --- RIFF INFO ---

		// Plans the trim of a RIFF INFO list ("INFO", then fields each a name, a
		// little-endian size and a text, padded to even sizes). TagLib keeps one
		// text per name, skips a field whose name is not four characters from 32
		// to 127, and stops at a size past the list's end. Every field met counts
		// as an entry; when none are left, the list ends there.
		void planInfo(const TagLib::ByteVector& data, long position, TagBudget& budget, Changes& changes)
		{
			unsigned int at = 4;
			while (at < data.size())
			{
				const unsigned int size = data.toUInt(at + 4, false);
				if (size > data.size() - at - 8)
					break;
				const TagLib::ByteVector name = data.mid(at, 4);
				if (name.size() == 4 && isPrintable(name, 127))
				{
					if (budget.mEntries == 0)
					{
						for (int b = 0; b < 4; ++b)
							changes.set(position + at + 4 + b, '\xFF');
						return;
					}
					--budget.mEntries;
					if (!budget.take(size, 0))
						changes.set(position + at, '\x01');
				}
				at += ((size + 1) & ~1u) + 8;
			}
		}

		// Whether a read is the data of a RIFF "LIST" chunk (a WAV file's, so
		// little-endian): the chunk's name and size stand before it.
		bool isListData(FileReads& file, long start, unsigned long length)
		{
			unsigned char header[8];
			if (start < 8 || file.read(start - 8, header, sizeof(header)) != sizeof(header))
				return false;
			const std::uint32_t size = header[4] | (header[5] << 8) | (header[6] << 16) | (static_cast<std::uint32_t>(header[7]) << 24);
			return std::string(reinterpret_cast<char*>(header), 4) == "LIST" && size == length;
		}

		// --- Ogg pages ---

		// Whether TagLib may read the next page of a stream's headers after
		// `pages` pages of `bytes` bytes in all, headers included: the first
		// `maxOggPages`, and one more for each `oggPageBytes` of those before.
		bool mayReadOggPage(std::uint64_t pages, std::uint64_t bytes)
		{
			return pages < TagStream::maxOggPages + bytes / TagStream::oggPageBytes;
		}

		// One page as TagLib reads it: the header (27 bytes and a table of segment
		// sizes), then the data, made of pieces of packets. A segment of less than
		// 255 bytes ends a packet; a page whose last segment is 255 bytes long ends
		// in the middle of a packet, which goes on with the first piece of the next
		// page.
		struct OggPage
		{
			long mStart = noPosition;
			long mDataStart = noPosition;
			std::vector<std::uint32_t> mPieces;
			std::vector<std::uint32_t> mOffsets;	// where each piece starts in the data
			bool mLastComplete = true;
			unsigned int mFirstPacket = 0;	// the packet of the first piece
			bool mContinues = false;		// the first piece goes on with the page before's last
			std::uint64_t mPagesBefore = 0;	// pages of the stream before this one
			std::uint64_t mBytesBefore = 0;	// their bytes, headers included

			long end() const
			{
				long end = mDataStart;
				for (std::uint32_t piece : mPieces)
					end += piece;
				return end;
			}

			std::uint64_t size() const { return static_cast<std::uint64_t>(end() - mStart); }

			// The packet after the last one that ends on this page.
			unsigned int nextPacket() const
			{
				return mFirstPacket + static_cast<unsigned int>(mPieces.size()) - (mLastComplete ? 0 : 1);
			}

			// Reads the layout from the segment table.
			void setSegments(const unsigned char* segments, std::size_t count)
			{
				mPieces.clear();
				mOffsets.clear();
				std::uint32_t offset = 0;
				std::uint32_t piece = 0;
				for (std::size_t i = 0; i < count; ++i)
				{
					piece += segments[i];
					if (segments[i] < 255)
					{
						mPieces.push_back(piece);
						mOffsets.push_back(offset);
						offset += piece;
						piece = 0;
					}
				}
				mLastComplete = piece == 0;
				if (!mLastComplete)
				{
					mPieces.push_back(piece);
					mOffsets.push_back(offset);
				}
			}

			// The piece that starts at the position and is `length` long (not
			// empty); false when none is. Empty pieces start where the next does.
			bool findPiece(long position, unsigned long length, std::size_t& number) const
			{
				if (position < mDataStart || length == 0)
					return false;
				const auto offset = static_cast<std::uint64_t>(position - mDataStart);
				const auto after = std::upper_bound(mOffsets.begin(), mOffsets.end(), offset);
				if (after == mOffsets.begin() || *(after - 1) != offset)
					return false;
				number = static_cast<std::size_t>(after - mOffsets.begin()) - 1;
				return mPieces[number] == length;
			}
		};

		// A packet read ahead of TagLib, piece by piece across pages, with pages
		// past the first read from the file here (as TagLib would read them).
		class OggPacketSource : public ByteSource
		{
		public:
			// The packet starts `offset` bytes into piece `piece` of the page.
			OggPacketSource(FileReads& file, const OggPage& page, std::size_t piece, std::uint32_t offset,
				std::uint64_t limit, std::uint64_t budget) :
				mFile(file), mPage(page), mPiece(piece), mLimit(limit), mBudget(budget),
				mPages(page.mPagesBefore + 1), mBytes(page.mBytesBefore + page.size())
			{
				mPieceStart = mPage.mDataStart;
				for (std::size_t i = 0; i < piece; ++i)
					mPieceStart += mPage.mPieces[i];
				mAt = mPieceStart;
				skip(offset);
			}

			bool next(unsigned char& byte, long& position) override
			{
				if (!ensure())
					return false;
				if (mBufferStart == noPosition || mAt < mBufferStart || mAt >= mBufferStart + static_cast<long>(mBuffer.size()))
				{
					// Small reads: only length fields and the starts of keys are wanted.
					const long left = mPieceStart + static_cast<long>(mPage.mPieces[mPiece]) - mAt;
					mBuffer.resize(static_cast<std::size_t>(std::min<long>(left, 512)));
					if (!readAt(mAt, mBuffer.data(), mBuffer.size()))
						return false;
					mBufferStart = mAt;
				}
				byte = mBuffer[static_cast<std::size_t>(mAt - mBufferStart)];
				position = mAt++;
				--mLimit;
				return true;
			}

			bool skip(std::uint64_t count) override
			{
				while (count > 0)
				{
					if (!ensure())
						return false;
					const auto left = static_cast<std::uint64_t>(mPieceStart + mPage.mPieces[mPiece] - mAt);
					const std::uint64_t step = std::min({ count, left, mLimit });
					mAt += static_cast<long>(step);
					mLimit -= step;
					count -= step;
				}
				return true;
			}

		private:
			// Moves on to the next piece of the packet when this one is done.
			bool ensure()
			{
				if (mLimit == 0)
					return false;
				while (mAt >= mPieceStart + static_cast<long>(mPage.mPieces[mPiece]))
				{
					const bool last = mPiece + 1 == mPage.mPieces.size();
					if (!last || mPage.mLastComplete || !readPage(mPage.end()))
						return false;
					mPiece = 0;
					mPieceStart = mAt = mPage.mDataStart;
				}
				return true;
			}

			// Reads a page's header as TagLib does. TagLib follows a packet over no
			// more pages than it may read of the stream, nor than its search budget
			// pays for (it reads page headers in search-sized reads); this follows
			// it no further.
			bool readPage(long start)
			{
				if (!mayReadOggPage(mPages, mBytes))
					return false;
				unsigned char header[27];
				if (!readHeaderAt(start, header, sizeof(header)) || std::string(reinterpret_cast<char*>(header), 4) != "OggS" ||
					header[26] == 0)
					return false;
				unsigned char segments[255];
				if (!readHeaderAt(start + 27, segments, header[26]))
					return false;
				mPage.mStart = start;
				mPage.mDataStart = start + 27 + header[26];
				mPage.setSegments(segments, header[26]);
				++mPages;
				mBytes += mPage.size();
				return !mPage.mPieces.empty();
			}

			bool readHeaderAt(long position, unsigned char* out, std::size_t count)
			{
				if (count > mHeaderBudget)
					return false;
				mHeaderBudget -= count;
				return readAt(position, out, count);
			}

			bool readAt(long position, unsigned char* out, std::size_t count)
			{
				if (count > mBudget || position < 0 || position + static_cast<long>(count) > mFile.size())
					return false;
				mBudget -= count;
				return mFile.read(position, out, count) == count;
			}

			FileReads& mFile;
			OggPage mPage;
			std::size_t mPiece;
			long mPieceStart = 0;
			long mAt = 0;
			std::uint64_t mLimit;		// bytes of the packet that count
			std::uint64_t mBudget;		// bytes this may read
			std::uint64_t mHeaderBudget = AudioTag::maxSearchBytes;	// bytes of page headers this may read
			std::uint64_t mPages;		// pages of the stream up to the one read last
			std::uint64_t mBytes;		// their bytes
			std::vector<unsigned char> mBuffer;
			long mBufferStart = noPosition;
		};
	}

	// --- Stream ---

	// What is known of the tags read so far (the budget left, the changes
	// planned, the structures met) and what the last reads announced.
	struct TagStream::Trims
	{
		// Looks at a read twice: as what an earlier read announced (a tag's body,
		// a list's data, a packet's piece), planned when met the first time, and
		// as what it announces (a header, a footer, a page); then applies the
		// changes planned so far to it.
		void look(long start, unsigned long length, TagLib::ByteVector& block, FileReads& file);

		// What a read is to the Ogg stream TagLib follows from its first page.
		enum class OggRead
		{
			Other,
			Piece,			// a piece of a packet on one of its pages: part of a valid stream, not a search
			PastPages,		// the header of the page after the last it may read
			PastPackets,	// a piece of a packet after the last it may read
		};
		OggRead oggRead(long start, unsigned long length, FileReads& file) const;

	private:
		bool firstTime(long start) { return mPlanned.insert(start).second; }
		// The page of the chain on which a piece starts at `start` and is
		// `length` long, and the piece's number on it; null when none is.
		const OggPage* findOggPiece(long start, unsigned long length, std::size_t* number = nullptr) const;
		void lookAtOggPiece(long start, unsigned long length, const TagLib::ByteVector& block, FileReads& file);
		void noteOggPage(long header, long start, const TagLib::ByteVector& segments);
		void noteAnnouncements(long start, unsigned long length, const TagLib::ByteVector& block, long fileSize);

		// TagLib keeps at most one tag of each kind for a file, so each kind has
		// a budget of its own: a crafted tag of one kind leaves the others whole.
		TagBudget mId3Budget;
		TagBudget mApeBudget;
		TagBudget mVorbisBudget;
		TagBudget mInfoBudget;
		Changes mChanges;
		std::set<long> mPlanned;	// where the structures planned start

		// ID3v2: the body the last header announced, and the bodies handed over decoded.
		long mId3Body = noPosition;
		unsigned int mId3BodySize = 0;
		TagLib::ByteVector mId3Header;
		std::set<std::pair<long, unsigned long>> mDecoded;

		// APE: the body the last footer announced.
		long mApeBody = noPosition;
		unsigned int mApeBodySize = 0;
		unsigned int mApeItems = 0;

		// RIFF: the INFO list TagLib parses, the first one in the file.
		long mInfoList = noPosition;

		// FLAC: where the next metadata block header is due, the block whose data
		// is, and the Vorbis comment TagLib parses, the first one.
		long mFlacNextHeader = noPosition;
		long mFlacBlock = noPosition;
		unsigned int mFlacBlockSize = 0;
		int mFlacBlockType = -1;
		long mFlacComment = noPosition;

		// Ogg: the page header whose segment table is due; the pages TagLib reads
		// in order from the first (as many as `mayReadOggPage` allows), by the
		// position of their data, and their bytes; where the next page of that
		// chain is due and how its first piece is numbered; and the start of the
		// first packet, which tells Speex and FLAC streams.
		long mOggHeader = noPosition;
		TagLib::ByteVector mOggHeaderBytes;
		long mOggFirstPage = noPosition;
		long mOggNextPage = noPosition;
		unsigned int mOggNextPacket = 0;
		bool mOggNextContinues = false;
		std::map<long, OggPage> mOggPages;
		std::uint64_t mOggBytes = 0;
		TagLib::ByteVector mOggFirstPacket;
	};


	void TagStream::Trims::look(long start, unsigned long length, TagLib::ByteVector& block, FileReads& file)
	{
		// What a read announces holds for the next read only.
		const long id3Body = std::exchange(mId3Body, noPosition);
		const long apeBody = std::exchange(mApeBody, noPosition);
		const long flacBlock = std::exchange(mFlacBlock, noPosition);
		const long oggHeader = std::exchange(mOggHeader, noPosition);
		if (block.isEmpty())
			return;

		if (mDecoded.count({ start, length }) != 0)
		{
			TagLib::ByteVector decoded = TagLib::ID3v2::SynchData::decode(block);
			decoded.resize(block.size(), '\0');
			block = decoded;
		}

		if (start == id3Body && length == mId3BodySize)
		{
			if (firstTime(start))
				planId3v2(TagLib::ID3v2::Header(mId3Header), block, start, mId3Budget, mChanges);
		}
		else if (start == apeBody && length == mApeBodySize)
		{
			if (firstTime(start))
				planApe(block, mApeItems, start, mApeBudget, mChanges);
		}
		else if (start == flacBlock && length == mFlacBlockSize)
		{
			if (mFlacBlockType == 4 && (mFlacComment == noPosition || mFlacComment == start) && firstTime(start))
			{
				mFlacComment = start;
				BlockSource source(block, start);
				planVorbisComment(source, mVorbisBudget, mChanges);
			}
		}
		else if (holdsAt(block, 0, "INFO") && (mInfoList == noPosition || mInfoList == start) && isListData(file, start, length))
		{
			if (firstTime(start))
			{
				mInfoList = start;
				planInfo(block, start, mInfoBudget, mChanges);
			}
		}
		else if (oggHeader != noPosition && start == oggHeader + 27)
		{
			if (length == static_cast<unsigned char>(mOggHeaderBytes.at(26)) && block.size() == length)
				noteOggPage(oggHeader, start, block);
		}
		else
			lookAtOggPiece(start, length, block, file);

		noteAnnouncements(start, length, block, file.size());
		mChanges.apply(block, start);
	}


	// Headers and footers that tell what a later read will be.
	void TagStream::Trims::noteAnnouncements(long start, unsigned long length, const TagLib::ByteVector& block, long fileSize)
	{
		if (length != block.size())
			return;

		// ID3v2: a header, then at once the body of the tag's size.
		if (length == TagLib::ID3v2::Header::size() && holdsAt(block, 0, "ID3"))
		{
			const TagLib::ID3v2::Header header(block);
			if (header.tagSize() != 0)
			{
				mId3Header = block;
				mId3Body = start + static_cast<long>(length);
				mId3BodySize = header.tagSize();
				// TagLib undoes an ID3v2.2 or ID3v2.3 tag's unsynchronisation on the
				// whole body; here it is undone before trimming instead.
				if (header.unsynchronisation() && header.majorVersion() <= 3)
				{
					mChanges.set(start + 5, static_cast<char>(block.at(5) & 0x7F));
					mDecoded.insert({ mId3Body, mId3BodySize });
				}
			}
		}

		// APE: the footer, then the body before it (read where the stream stays
		// when the body would start before the file).
		if (length == TagLib::APE::Footer::size() && holdsAt(block, 0, "APETAGEX"))
		{
			const TagLib::APE::Footer footer(block);
			const long tagSize = footer.tagSize();
			if (tagSize > static_cast<long>(length) && tagSize <= fileSize)
			{
				mApeBody = start + static_cast<long>(length) - tagSize;
				if (mApeBody < 0)
					mApeBody = start + static_cast<long>(length);
				mApeBodySize = footer.tagSize() - length;
				mApeItems = footer.itemCount();
			}
		}

		if (length == 4)
		{
			// FLAC: metadata block headers, each followed by its data, from the
			// stream information (type 0, 34 bytes), which comes first.
			const int type = static_cast<unsigned char>(block.at(0)) & 0x7F;
			const unsigned int size = block.toUInt(1, 3, true);
			if (start == mFlacNextHeader || (type == 0 && size == 34))
			{
				mFlacNextHeader = start + 4 + static_cast<long>(size);
				mFlacBlock = start + 4;
				mFlacBlockSize = size;
				mFlacBlockType = type;
				// Pictures become blocks of a type TagLib keeps as raw bytes.
				if (type == 6)
					mChanges.set(start, static_cast<char>((block.at(0) & 0x80) | 0x7F));
			}
		}

		// Ogg: a page header, then its segment table.
		if (length == 27 && holdsAt(block, 0, "OggS"))
		{
			mOggHeader = start;
			mOggHeaderBytes = block;
		}
	}


	// A page of TagLib's chain: the first it reads, then each one where the one
	// before ends. Other pages (the last one, read for the length) are left out.
	// TagLib walks the chain again from the first page for each kind of file it
	// tries, and reads the first page's header again for the length: a page of
	// the chain read again leaves it as it is.
	void TagStream::Trims::noteOggPage(long header, long start, const TagLib::ByteVector& segments)
	{
		OggPage page;
		page.mStart = header;
		page.mDataStart = start + static_cast<long>(segments.size());
		if (mOggPages.count(page.mDataStart) != 0)
			return;
		page.setSegments(reinterpret_cast<const unsigned char*>(segments.data()), segments.size());
		if (mOggFirstPage == noPosition)
		{
			mOggFirstPage = header;
			page.mFirstPacket = 0;
			page.mContinues = false;
		}
		else if (header == mOggNextPage)
		{
			page.mFirstPacket = mOggNextPacket;
			page.mContinues = mOggNextContinues;
		}
		else
			return;
		page.mPagesBefore = mOggPages.size();
		page.mBytesBefore = mOggBytes;
		mOggBytes += page.size();
		mOggNextPage = page.end();
		mOggNextPacket = page.nextPacket();
		mOggNextContinues = !page.mLastComplete;
		mOggPages[page.mDataStart] = page;
	}


	const OggPage* TagStream::Trims::findOggPiece(long start, unsigned long length, std::size_t* number) const
	{
		auto it = mOggPages.upper_bound(start);
		if (it == mOggPages.begin())
			return nullptr;
		const OggPage& page = (--it)->second;
		std::size_t piece = 0;
		if (!page.findPiece(start, length, piece))
			return nullptr;
		if (number != nullptr)
			*number = piece;
		return &page;
	}


	// TagLib pays for each page of a stream's headers (reads, an object, a
	// step of its walk from the first page for each packet it asks for) and
	// for each packet (Ogg FLAC has it ask for the metadata blocks one by one),
	// so it reads no more pages than `mayReadOggPage` allows (no more than
	// 2,048 beyond those of a stream of 4 KiB pages of the same bytes: see
	// tagstream.h) and no more than `maxOggPackets` packets: the page after the
	// last reads as the end of the file, a piece of a later packet as nothing
	// (TagLib reads every piece of a page for any packet on it). But for the
	// stream's last page, which TagLib reads for the length, and where it
	// would stop anyway.
	TagStream::Trims::OggRead TagStream::Trims::oggRead(long start, unsigned long length, FileReads& file) const
	{
		if (mOggFirstPage == noPosition)
			return OggRead::Other;
		if (start == mOggNextPage && length == 27)
		{
			if (mayReadOggPage(mOggPages.size(), mOggBytes) && mOggNextPacket < maxOggPackets)
				return OggRead::Other;
			unsigned char flags = 0;
			const bool last = file.read(start + 5, &flags, 1) == 1 && (flags & 0x04) != 0;
			return last ? OggRead::Other : OggRead::PastPages;
		}
		std::size_t piece = 0;
		const OggPage* page = findOggPiece(start, length, &piece);
		if (page == nullptr)
			return OggRead::Other;
		return page->mFirstPacket + piece >= maxOggPackets ? OggRead::PastPackets : OggRead::Piece;
	}


	// A piece of a packet, as TagLib reads a page's packets: at the first piece
	// of a comment packet, the whole packet is read ahead and planned.
	void TagStream::Trims::lookAtOggPiece(long start, unsigned long length, const TagLib::ByteVector& block, FileReads& file)
	{
		std::size_t piece = 0;
		const OggPage* found = findOggPiece(start, length, &piece);
		if (found == nullptr)
			return;
		const OggPage& page = *found;

		const unsigned int packet = page.mFirstPacket + static_cast<unsigned int>(piece);
		if (piece == 0 && page.mContinues)
			return;
		if (packet == 0)
		{
			mOggFirstPacket = block.mid(0, 8);
			return;
		}

		std::uint32_t offset = 0;
		std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
		const bool flac = holdsAt(mOggFirstPacket, 0, "\x7F" "FLAC") || holdsAt(mOggFirstPacket, 0, "fLaC");
		// The last metadata block TagLib may read says it is the last, so that
		// TagLib ends its scan there with what it found.
		if (flac && packet + 1 == maxOggPackets)
			mChanges.set(start, static_cast<char>(block.at(0) | 0x80));
		if (packet == 1 && holdsAt(block, 0, "\x03" "vorbis"))
			offset = 7;
		else if (packet == 1 && holdsAt(block, 0, "OpusTags"))
			offset = 8;
		else if (packet == 1 && holdsAt(mOggFirstPacket, 0, "Speex   "))
			offset = 0;
		else if (flac && (static_cast<unsigned char>(block.at(0)) & 0x7F) == 4)
		{
			// A metadata block: its header, then as much of the comment as it says.
			offset = 4;
			limit = block.toUInt(1, 3, true);
		}
		else
			return;
		if (!firstTime(start))
			return;
		OggPacketSource source(file, page, piece, offset, limit, AudioTag::maxReadBytes);
		planVorbisComment(source, mVorbisBudget, mChanges);
	}


	TagStream::TagStream(const std::string& path) :
		mPath(path),
		mReadLimit(AudioTag::maxReadBytes),
		mTrims(std::make_unique<Trims>())
	{
		// Non-blocking, and checked through the open descriptor: a named pipe
		// would otherwise block the reading thread until some writer turns up.
		const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		if (descriptor < 0)
			return;
		struct stat info;
		if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
		{
			::close(descriptor);
			return;
		}
		mDescriptor = descriptor;
		mSize = static_cast<long>(info.st_size);
	}


	TagStream::~TagStream()
	{
		if (mDescriptor >= 0)
			::close(mDescriptor);
	}


	TagLib::FileName TagStream::name() const
	{
		return mPath.c_str();
	}


	TagLib::ByteVector TagStream::readBlock(unsigned long length)
	{
		const long start = mPosition;
		TagLib::ByteVector block = readBounded(length);

		// MP4 and ASF files, found by their start (an "ftyp" box, the ASF header
		// object's identifier): the rest is read within a small budget.
		if (start == 0 && (holdsAt(block, 4, "ftyp") ||
			holdsAt(block, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C")))
			mReadLimit = std::min(mReadLimit, mRead + maxForeignBytes);

		FileReads file(mDescriptor, mSize, mReadError);
		mTrims->look(start, length, block, file);
		return block;
	}


	TagLib::ByteVector TagStream::readBounded(unsigned long length)
	{
		if (mDescriptor < 0 || mSpent || mReadError != 0 || length == 0 || mPosition >= mSize)
			return TagLib::ByteVector();
		const std::uint64_t count = std::min<std::uint64_t>(length, static_cast<std::uint64_t>(mSize - mPosition));
		// The pieces of a valid Ogg stream's pages (of about 4 KiB as some programs
		// write them) are no search, though as small: the budget for junk would
		// end a large comment packet early. Their page headers still count. Past
		// the pages and packets TagLib may read of the stream, nothing is read.
		FileReads file(mDescriptor, mSize, mReadError);
		const Trims::OggRead ogg = mTrims->oggRead(mPosition, length, file);
		if (ogg == Trims::OggRead::PastPages)
			return TagLib::ByteVector();
		if (ogg == Trims::OggRead::PastPackets)
		{
			mPosition += static_cast<long>(count);
			return TagLib::ByteVector();
		}
		const bool search = length <= AudioTag::searchReadSize && ogg != Trims::OggRead::Piece;
		if (mRead + count > mReadLimit || (search && mSearched + count > AudioTag::maxSearchBytes))
		{
			mSpent = true;
			return TagLib::ByteVector();
		}

		TagLib::ByteVector block(static_cast<unsigned int>(count), '\0');
		const std::uint64_t done = file.read(mPosition, block.data(), count);
		block.resize(static_cast<unsigned int>(done));
		mPosition += static_cast<long>(done);
		mRead += done;
		if (search)
			mSearched += done;
		return block;
	}


	// A seek before the start leaves the position where it was, as a failed seek
	// of TagLib's own stream does.
	void TagStream::seek(long offset, Position from)
	{
		long base = 0;
		if (from == Current)
			base = mPosition;
		else if (from == End)
			base = mSize;
		if (offset < 0 ? base + offset >= 0 : base <= std::numeric_limits<long>::max() - offset)
			mPosition = base + offset;
	}
}
