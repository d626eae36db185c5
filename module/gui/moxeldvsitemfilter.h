#pragma once
// The browser's search: which items of a directory stay in its view for a set
// of search words.
//
// An item stays when every word is found, as a contiguous piece of text, in
// one of its search texts: a directory's name, or a file's title, artist,
// genre, BPM and album (the tag properties named by the enum below, read
// through reflection). Words and texts are compared with ASCII letters folded
// to lower case; an empty word is found everywhere. File names are not
// searched. Main thread.

#include <rttr/property.h>
#include <rttr/type>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace skev
{
	class AudioTag;
	class MoxelDVSBrowserItem;

	class ItemFilter
	{
	public:
		// The tag properties searched, in the order they are tried.
		enum class EType : uint8_t
		{
			TRACK = 0,
			ARTIST = 1,
			GENRE = 2,
			BPM = 3,
			ALBUM = 4
		};

		// The value names, a name's index being its value.
		static const std::vector<std::string>& toList();

		// Replaces the view's content with the items that pass, in the items' order.
		// Without words every item passes. The caller's words are not changed.
		static void filter(const std::vector<std::unique_ptr<MoxelDVSBrowserItem>>& items,
			const std::vector<std::string>& words, std::vector<MoxelDVSBrowserItem*>& view);

		// The tag's property as the reflection library writes it as text, lower-cased
		// byte by byte; empty for an invalid property. Shared by search and sorting.
		static std::string lowerTagText(const AudioTag& tag, const rttr::property& property);
	};
}
