#pragma once
// The bytes TagLib reads one audio file's tags from: a read-only view of a
// regular file that bounds both what is read and what TagLib builds from it.
//
// Input: at most `AudioTag::maxReadBytes` in all and at most
// `AudioTag::maxSearchBytes` in reads of up to `AudioTag::searchReadSize`
// each, but for the pieces of packets on the pages of an Ogg stream, which
// are part of a valid file, however small (their page headers count); past
// either budget the file reads as ended (see audiotag.h). Only regular files
// open, without blocking. The first read that fails (a bad sector, a drive
// pulled) ends the reading too: the file reads as ended there, and nothing
// more is read from it, by TagLib or ahead of it here.
//
// Ogg streams: TagLib reads a stream's pages in order from the first as far
// as the header packets it asks for, and walks its list of pages from the
// first again for each packet; Ogg FLAC has it ask for the metadata blocks
// one by one. Beyond copying the bytes on the pages, which the input budget
// bounds (TagLib reads a Vorbis comment packet twice, the second time for
// the bitrate: a cover of about 24 MB reads whole twice, one of up to about
// 48 MB once), what that costs it is the pages (a few reads and an object
// each, a step of every walk) and the packets. So it may read no more than
// `maxOggPackets` packets of a stream, and of its pages the first
// `maxOggPages`, then one more for each `oggPageBytes` of the pages before
// (headers included): no more than 2,048 pages beyond those of a stream of
// 4 KiB pages of its size. Real streams never reach that: tagging programs
// write a cover in pages of about 4 KiB, encoders in larger ones, and pages
// of 3,641 bytes or more would reach it only past the 64 MiB input budget,
// so a cover of tens of MB reads whole. A stream of tens of thousands of
// pages of some hundred bytes ends after about 2,200 of them. Past these
// bounds the stream reads as ended, but for its final page, which TagLib
// reads for the length: a packet that runs past the last page TagLib may
// read is missing to it, and TagLib then finds Vorbis, Opus and Ogg FLAC
// files invalid (Speex files keep their length); pieces of later packets,
// which TagLib reads with any packet on their page, read as nothing. The
// last metadata block of Ogg FLAC that TagLib may read says it is the last,
// so TagLib keeps the comment and length it found up to there.
//
// What TagLib builds: bytes read are not bytes kept. TagLib inflates a
// compressed ID3v2 frame to whatever its data inflates to (about a thousand
// times its size; the size the frame declares is not consulted), builds an
// object of some hundred bytes for every frame, item, field and value (a tag
// of tiny entries costs 20 to 130 times its size), turns text into strings
// of four bytes a character, parses a Vorbis comment field again and again
// when its length wraps around, and recurses into ID3v2 chapter frames nested
// in each other until the stack runs out. So each tag structure TagLib parses
// is handed over trimmed, at its own length, so that it parses little beyond
// the texts the device reads, and of each kind of tag (ID3v2, APE, Vorbis
// comment, RIFF INFO: it keeps at most one of each for a file) no more than
// `maxTagTextBytes` of text (compressed ID3v2 frames counted at their
// inflated size) and `maxTagEntries` entries (frames, items and fields met,
// and the values of a text past its first):
// - ID3v2 tags (at the start of MP3 and FLAC files, in the ID3 chunk of WAV
//   and AIFF files): text frames and comments are parsed while they fit,
//   counted at all TagLib reads for them (a data length may take the text
//   from the rest of the tag past the frame); a compressed one must also end
//   inside its frame. Every other frame (pictures, binary objects, lyrics,
//   chapters, ...) and every text past the budget is marked encrypted
//   (renamed "ZZZ" in ID3v2.2, which has no flags), which TagLib keeps as raw
//   bytes; past the entries the tag reads as padding. A tag unsynchronised as
//   a whole (ID3v2.2, ID3v2.3) is handed over decoded, zeros after it and its
//   flag cleared, so that what is trimmed is what TagLib parses.
// - APE tags (at the end of MP3 files): text items past the budget (an item
//   that runs a little past the tag's end too, which TagLib still parses)
//   get a key TagLib skips; binary items are kept as their bytes; past the
//   entries an item's value is as long as the tag, which ends it.
// - Vorbis comments (FLAC metadata, the comment packet of Ogg Vorbis, Opus,
//   Speex and FLAC streams, read ahead across its pages): fields past the
//   budget and pictures start with "=", which TagLib skips; past the entries,
//   or at a field length that would bring TagLib back, the count of fields is
//   cut; a vendor text past the budget ends the comment. FLAC picture blocks
//   get a type TagLib keeps as raw bytes.
// - RIFF INFO lists (WAV files): fields past the budget get a name TagLib
//   skips; past the entries a size runs past the list's end, which ends it.
// - MP4 and ASF files (which TagLib finds by their content under any
//   extension, and the device cannot play): read within `maxForeignBytes`.
// Well-formed tags keep every text that fits, so the fields the device shows
// read the same. Each structure is planned once, when TagLib first reads it,
// and handed over the same way when TagLib reads it again.
//
// Threads: one object per reading, used only by the thread that made it.

#include <taglib/tiostream.h>

#include <cstdint>
#include <memory>
#include <string>

namespace skev
{
	class TagStream : public TagLib::IOStream
	{
	public:
		// Opens the path when it is a regular file; isOpen() tells.
		explicit TagStream(const std::string& path);
		~TagStream() override;
		TagStream(const TagStream&) = delete;
		TagStream& operator=(const TagStream&) = delete;

		// What TagLib may build from one kind of tag of a file (see above).
		static constexpr std::uint64_t maxTagTextBytes = 1ull << 20;
		static constexpr std::uint64_t maxTagEntries = 4096;
		static constexpr std::uint64_t maxForeignBytes = 1ull << 20;

		// What TagLib may read of an Ogg stream's headers (see above): pages
		// past the first `maxOggPages` must bring `oggPageBytes` each.
		static constexpr std::uint64_t maxOggPages = 2048;
		static constexpr std::uint64_t oggPageBytes = 4096;
		static constexpr std::uint64_t maxOggPackets = 64;

		TagLib::FileName name() const override;
		TagLib::ByteVector readBlock(unsigned long length) override;

		// Read-only: TagLib writes only when asked to save.
		void writeBlock(const TagLib::ByteVector&) override {}
		void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
		void removeBlock(unsigned long, unsigned long) override {}
		void truncate(long) override {}
		bool readOnly() const override { return true; }

		bool isOpen() const override { return mDescriptor >= 0; }
		void seek(long offset, Position from) override;
		long tell() const override { return mPosition; }
		long length() override { return mSize; }

		// The errno of the read of the file that failed (EIO for a bad sector,
		// say); 0 while none has. After one, nothing more is read from the file
		// and it reads as ended there.
		int readError() const { return mReadError; }

	private:
		struct Trims;

		TagLib::ByteVector readBounded(unsigned long length);

		std::string mPath;
		int mDescriptor = -1;
		long mSize = 0;
		long mPosition = 0;
		std::uint64_t mRead = 0;		// every byte delivered
		std::uint64_t mSearched = 0;	// bytes delivered in search-sized reads (not Ogg pieces)
		std::uint64_t mReadLimit;		// of mRead; lower once a foreign format is found
		bool mSpent = false;			// a budget ran out: the file reads as ended
		int mReadError = 0;				// errno of the read that failed: the file reads as ended
		std::unique_ptr<Trims> mTrims;	// what is known of the tags read so far
	};
}
