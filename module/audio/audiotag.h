#pragma once
// The metadata of one audio file: title, artist, genre, album, musical key,
// BPM, length, the file name and a display name, read through TagLib when the
// object is built and kept as plain strings and numbers.
//
// Construction never fails: a missing or unreadable file leaves the defaults
// (empty texts, zeros) with the file name as display name. Objects are built
// on several threads at once (the track loader's worker, the directory
// listings); each object and its TagLib handles belong to the building
// thread, and the only shared state is a constant list of key property names.
// The browser reads the reflected fields by their property names.

#include "platform/rtti/rtti.h"

#include <string>

namespace skev
{
	class AudioTag
	{
		RTTR_ENABLE()
	public:
		// Reads the tags of the file at the path (any thread).
		explicit AudioTag(const std::string& path);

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
	};
}
