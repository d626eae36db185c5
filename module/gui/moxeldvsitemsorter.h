#pragma once
// Sort orders of the browser's directory view. Seven keys, each a property of
// skev::AudioTag named like its enum value: the value names and the tag's
// property names are one contract.
//
// Whatever the key, directories come first (by name, ASCII letters folded to
// lower case), then files, then items of any other kind. Files with a value
// for the key come before files without one; files without a value are
// ordered by their name. A BPM that is 0, not a number or infinite counts as
// no value. The order is a strict weak order whatever the tags hold, so the
// standard sort can never be led outside the view. Equal keys stay equal: no
// further key breaks a tie, and the sort is not stable.
//
// The name list is built once (any thread); sorting runs on the main thread.

#include <cstdint>
#include <string>
#include <vector>

namespace skev
{
	class MoxelDVSBrowserItem;

	class ItemSorter
	{
	public:
		// The sort keys; each name is the tag property sorted by.
		enum class EType : uint8_t
		{
			TRACK = 0,
			ARTIST = 1,
			FILE = 2,
			GENRE = 3,
			BPM = 4,
			KEY = 5,
			ALBUM = 6
		};

		// The value's registered name ("BPM" for 4); empty for a value without a name.
		static std::string toString(EType type);

		// The value names, a name's index being its value.
		static const std::vector<std::string>& toList();

		// Orders the view by the key. A value outside the seven keys orders by FILE.
		static void sort(std::vector<MoxelDVSBrowserItem*>& view, EType type);
	};
}
