#pragma once
// The metadata of one audio file: title, artist, genre, album, musical key,
// BPM, length, the file name and a display name, read through TagLib when the
// object is built and kept as plain strings and numbers.
//
// Construction never fails: a missing or unreadable file leaves the defaults
// (empty texts, zeros) with the file name as display name.
//
// Bounded input: TagLib reads the file through a stream of our own
// (tagstream.h) that delivers at most `maxReadBytes` (64 MiB) in all and at
// most `maxSearchBytes` (1 MiB) in reads of up to `searchReadSize` (4 KiB) each;
// past either budget the file reads as ended. TagLib reads a tag body (ID3v2,
// APE, a FLAC metadata block, a RIFF chunk) in one read and an Ogg page in a
// read for each piece of a packet on it (typically 4 to 64 KiB), and the
// stream counts none of these as searching, so cover art of several MiB
// counts only against the first budget (an Ogg picture is base64 text and is
// read twice, so up to about 20 MiB there); it looks for frame syncs, tag
// markers and Ogg pages in reads of 1 KiB and less, which a real file ends
// within a few KiB. A file of zeros or noise with an audio extension thus
// costs about 1 MiB of input and keeps the defaults (length 0, no tags); a
// crafted one costs at most 64 MiB.
// What TagLib builds from the bytes is bounded as well (tagstream.h): it
// parses little beyond the texts of a file's tags, no more than 1 MiB of text
// and 4,096 entries of each kind of tag, inflates no compressed ID3v2 frame
// past that, reads MP4 and ASF files (found by their content) within 1 MiB,
// and follows an Ogg stream's headers over no more than 64 packets and
// 2,048 pages, then one page more for each 4 KiB of them, which real files
// (whose header pages hold about 4 KiB or more) never reach.
//
// A read that fails (a bad sector, a drive pulled) ends the reading at once:
// nothing more is read from the file, what TagLib made of the bytes before
// stands, `mReadFailed` tells, and one warning names the file and the error.
//
// Threads: objects are built on several threads at once (the track loader's
// worker, the directory listings); each object, its stream and its TagLib
// handles belong to the building thread, and the only shared state is a
// constant list of key property names.
// The browser reads the reflected fields by their property names.

#include "platform/rtti/rtti.h"

#include <cstdint>
#include <string>

namespace skev
{
	class AudioTag
	{
		RTTR_ENABLE()
	public:
		// Reads the tags of the file at the path (any thread).
		explicit AudioTag(const std::string& path);

		// No tags, nothing read: the stand-in when there is no memory to read them.
		AudioTag() = default;

		// The input budgets of one reading (see above).
		static constexpr std::uint64_t maxReadBytes = 64ull << 20;
		static constexpr std::uint64_t maxSearchBytes = 1ull << 20;
		static constexpr std::uint64_t searchReadSize = 4096;

		std::string mTitle;			// "TRACK"
		std::string mArtist;		// "ARTIST"
		std::string mGenre;			// "GENRE"
		float mBPM = 0.0f;			// "BPM": 0 when absent or unreadable
		float mTrackLength = 0.0f;	// seconds; 0 when the file can't be opened
		std::string mPath;			// as given to the constructor
		std::string mFileName;		// "FILE": the last path component
		std::string mKey;			// "KEY": the musical key
		std::string mAlbum;			// "ALBUM"
		std::string mDisplayName;	// "title - artist" when both are known, else the file name

		// A read of the file failed (an I/O error: a bad sector, a drive pulled):
		// nothing more was read from it, and the fields read before stand.
		// Not reflected.
		bool mReadFailed = false;
	};
}
