// Folders of tagged tracks for the benchmarks, and the bare TagLib read that
// the tag reader and the browser's listing are measured against.

#pragma once

#include "module/framework/errorstate.h"
#include "tests/support/audiofixtures.h"

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace skev::bench
{
	// Writes `count` quarter-second tones "track<i>.<extension>" into the folder
	// (made if missing), the extension cycling through the list, each with a
	// title, artist, genre, album, BPM and key; returns their paths.
	inline std::vector<std::string> writeTaggedTracks(const std::string& folder, int count,
		const std::vector<std::string>& extensions)
	{
		std::error_code created;
		std::filesystem::create_directories(folder, created);
		if (created)
			std::fprintf(stderr, "unable to make %s: %s\n", folder.c_str(), created.message().c_str());
		const std::vector<float> tone = test::makeSine(440.0, 44100, 0.25);
		std::vector<std::string> paths;
		for (int i = 0; i < count; ++i)
		{
			const std::string path = folder + "/track" + std::to_string(i) + "." + extensions[static_cast<size_t>(i) % extensions.size()];
			utility::ErrorState error;
			const test::TagProperties tags = {
				{ "TITLE", { "Title " + std::to_string(i) } }, { "ARTIST", { "Artist " + std::to_string(i % 37) } },
				{ "GENRE", { "House" } }, { "ALBUM", { "Album " + std::to_string(i % 11) } },
				{ "BPM", { std::to_string(90 + i % 70) + ".5" } }, { "INITIALKEY", { "Am" } } };
			if (!test::writeAudioFile(path, tone, 1, 44100, error) || !test::writeTags(path, tags, error))
				std::fprintf(stderr, "%s\n", error.toString().c_str());
			paths.push_back(path);
		}
		return paths;
	}

	// What a reader needs from TagLib for one file, with nothing of our own around it.
	inline float bareTagRead(const std::string& path)
	{
		TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Average);
		if (file.isNull())
			return 0.0f;
		float checksum = static_cast<float>(file.audioProperties()->lengthInMilliseconds());
		const TagLib::Tag* tag = file.tag();
		if (tag->isEmpty())
			return checksum;
		checksum += static_cast<float>(tag->title().size() + tag->artist().size() + tag->genre().size() + tag->album().size());
		const TagLib::PropertyMap map = file.file()->properties();
		checksum += std::strtof(map["BPM"].toString(" ").toCString(false), nullptr);
		checksum += static_cast<float>(map["INITIALKEY"].toString(" ").size());
		return checksum;
	}
}
