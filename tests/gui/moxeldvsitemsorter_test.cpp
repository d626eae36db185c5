/*
 * Tests the sorting of browser items by one of the tag keys. Each test fills a BrowserItemList
 * that owns the items, builds a view of raw pointers in list order, sorts only that view with
 * ItemSorter::sort and compares the resulting names. The expected orders set the rules: folders
 * come first, then files with a value for the key, then files without one in file-name order. A
 * zero or non-finite BPM counts as no value, and a key outside the list orders by file. A seeded
 * test with conflicting keys checks that the sort always returns a permutation of its input.
 */
#include "module/gui/moxeldvsitemsorter.h"
#include "module/gui/moxeldvsbrowseritems.h"
#include "tests/gui/browserfixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

using skev::BrowserItemList;
using skev::ItemSorter;
using skev::MoxelDVSBrowserItem;
using skev::MoxelDVSDirItem;
using skev::MoxelDVSFileItem;
using skev::test::names;

namespace
{
	// NaN and the infinities are BPMs the sorter must treat as no value.
	constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
	constexpr float kInf = std::numeric_limits<float>::infinity();

	// A file item whose path does not exist, with only artist, BPM and genre set. The default BPM
	// of 0 reads as "no BPM" to the sorter.
	std::unique_ptr<MoxelDVSFileItem> track(const std::string& name, const std::string& artist, float bpm = 0.0f,
		const std::string& genre = "")
	{
		auto item = std::make_unique<MoxelDVSFileItem>("/nowhere/" + name);
		item->mTag.mArtist = artist;
		item->mTag.mBPM = bpm;
		item->mTag.mGenre = genre;
		return item;
	}

	// A folder item under the same nowhere path. Every key sorts these ahead of all files.
	std::unique_ptr<MoxelDVSDirItem> folder(const std::string& name)
	{
		return std::make_unique<MoxelDVSDirItem>("/nowhere/" + name, nullptr);
	}

	// The items keep ownership, so the view is valid only while the list lives, and sorting it
	// never reorders the list.
	std::vector<MoxelDVSBrowserItem*> viewOf(const BrowserItemList& items)
	{
		std::vector<MoxelDVSBrowserItem*> view;
		for (const auto& item : items)
			view.push_back(item.get());
		return view;
	}

	std::vector<std::string> sortedNames(const BrowserItemList& items, ItemSorter::EType type)
	{
		std::vector<MoxelDVSBrowserItem*> view = viewOf(items);
		ItemSorter::sort(view, type);
		return names(view);
	}
}


// The key names must match the EType values 0..6 one for one through toString, and each must name
// a property of skev::AudioTag. Values past the last key (7, 255) name nothing.
TEST(ItemSorter, NamesTheSevenKeys)
{
	EXPECT_EQ(ItemSorter::toList(), (std::vector<std::string>{ "TRACK", "ARTIST", "FILE", "GENRE", "BPM", "KEY", "ALBUM" }));
	const rttr::type tag = rttr::type::get_by_name("skev::AudioTag");
	for (size_t i = 0; i < ItemSorter::toList().size(); ++i)
	{
		EXPECT_EQ(ItemSorter::toString(static_cast<ItemSorter::EType>(i)), ItemSorter::toList()[i]);
		EXPECT_TRUE(tag.get_property(ItemSorter::toList()[i]).is_valid()) << ItemSorter::toList()[i];
	}
	EXPECT_EQ(ItemSorter::toString(static_cast<ItemSorter::EType>(4)), "BPM");
	EXPECT_EQ(ItemSorter::toString(static_cast<ItemSorter::EType>(7)), "");
	EXPECT_EQ(ItemSorter::toString(static_cast<ItemSorter::EType>(255)), "");
}


// The items are deliberately out of order: folders between files, names and artists in mixed case,
// untagged files, and a name and artist that start with a multi-byte UTF-8 letter.
TEST(ItemSorter, OrdersFoldersThenFilesWithAValueThenFilesWithout)
{
	BrowserItemList items;
	items.push_back(track("b-untagged.mp3", ""));
	items.push_back(track("Zed.mp3", "aphex twin", 128.0f, "Ambient"));
	items.push_back(folder("techno"));
	items.push_back(track("a-untagged.mp3", "", 90.0f));
	items.push_back(track("Alpha.mp3", "Burial", 0.0f, "Dubstep"));
	items.push_back(folder("Acid"));
	items.push_back(track("\xc3\xa9t\xc3\xa9.mp3", "\xc3\x89milie"));
	items.push_back(track("9.mp3", "2 Bit"));

	struct Case
	{
		ItemSorter::EType type;
		std::vector<std::string> order;
	};
	// Worked example for BPM: a-untagged.mp3 (90) comes before Zed.mp3 (128). The four files with
	// BPM 0 follow in file-name order: 9, Alpha, b-untagged, then the multi-byte name.
	const Case cases[] = {
		// Artists ignoring ASCII case; a multi-byte first letter after every ASCII one; then by file name.
		{ ItemSorter::EType::ARTIST, { "Acid", "techno", "9.mp3", "Zed.mp3", "Alpha.mp3", "\xc3\xa9t\xc3\xa9.mp3", "a-untagged.mp3", "b-untagged.mp3" } },
		{ ItemSorter::EType::FILE, { "Acid", "techno", "9.mp3", "a-untagged.mp3", "Alpha.mp3", "b-untagged.mp3", "Zed.mp3", "\xc3\xa9t\xc3\xa9.mp3" } },
		{ ItemSorter::EType::GENRE, { "Acid", "techno", "Zed.mp3", "Alpha.mp3", "9.mp3", "a-untagged.mp3", "b-untagged.mp3", "\xc3\xa9t\xc3\xa9.mp3" } },
		// BPM 0 counts as none: those follow in file order.
		{ ItemSorter::EType::BPM, { "Acid", "techno", "a-untagged.mp3", "Zed.mp3", "9.mp3", "Alpha.mp3", "b-untagged.mp3", "\xc3\xa9t\xc3\xa9.mp3" } },
		// A value outside the keys orders by file.
		{ static_cast<ItemSorter::EType>(9), { "Acid", "techno", "9.mp3", "a-untagged.mp3", "Alpha.mp3", "b-untagged.mp3", "Zed.mp3", "\xc3\xa9t\xc3\xa9.mp3" } },
	};
	for (const Case& c : cases)
		EXPECT_EQ(sortedNames(items, c.type), c.order) << ItemSorter::toString(c.type);
}


// e.mp3 (90) and c.mp3 (128) rise first. The rest follow in file order, which includes g.mp3 with
// the smallest positive denormal, so that value also counts as no BPM.
TEST(ItemSorter, NonFiniteBPMsCountAsNone)
{
	BrowserItemList items;
	items.push_back(track("d.mp3", "", kNaN));
	items.push_back(track("c.mp3", "", 128.0f));
	items.push_back(track("b.mp3", "", kInf));
	items.push_back(track("a.mp3", "", -kInf));
	items.push_back(track("e.mp3", "", 90.0f));
	items.push_back(track("f.mp3", "", -0.0f));
	items.push_back(track("g.mp3", "", std::numeric_limits<float>::denorm_min()));
	EXPECT_EQ(sortedNames(items, ItemSorter::EType::BPM),
		(std::vector<std::string>{ "e.mp3", "c.mp3", "a.mp3", "b.mp3", "d.mp3", "f.mp3", "g.mp3" }));
}


TEST(ItemSorter, HostileTagsNeverBreakTheSort)
{
	// Enough items for the standard sort's unguarded partitioning, half of them
	// with keys that an inconsistent order would trip over: NaN and infinite
	// BPMs, equal keys, empty texts, folders whose names differ only in case.
	std::mt19937 random(7);
	// Duplicates (120 twice, 0 and -0) and non-finite values put many equal and unordered keys
	// into the comparison.
	const float bpms[] = { kNaN, kInf, -kInf, 0.0f, 120.0f, 120.0f, 90.5f, -0.0f };
	const char* artists[] = { "", "A", "a", "B", "\xff", "%s" };
	BrowserItemList items;
	// Each tenth item is a folder (60 of 600). The folder names alternate "Same" and "same", so
	// folders tie when case is ignored.
	for (int i = 0; i < 600; ++i)
	{
		if (i % 10 == 0)
			items.push_back(folder(i % 20 == 0 ? "Same" : "same"));
		else
			items.push_back(track("t" + std::to_string(random() % 50) + ".mp3", artists[random() % 6], bpms[random() % 8]));
	}

	// Key 7 is one past the last name and exercises the file-order fallback.
	for (size_t key = 0; key <= 7; ++key)
	{
		std::vector<MoxelDVSBrowserItem*> view = viewOf(items);
		ItemSorter::sort(view, static_cast<ItemSorter::EType>(key));
		ASSERT_EQ(view.size(), items.size());
		std::vector<MoxelDVSBrowserItem*> all = viewOf(items);
		// A permutation proves that no item was lost or duplicated by an inconsistent comparison.
		EXPECT_TRUE(std::is_permutation(view.begin(), view.end(), all.begin()));
		// All 60 folders first, whatever the key.
		for (size_t i = 0; i < view.size(); ++i)
			EXPECT_EQ(rttr::rttr_cast<MoxelDVSDirItem*>(view[i]) != nullptr, i < 60) << i;
	}

	// By BPM: the finite non-zero values ascending, then the rest in file order.
	std::vector<MoxelDVSBrowserItem*> view = viewOf(items);
	ItemSorter::sort(view, ItemSorter::EType::BPM);
	// Start past the 60 folders checked above.
	size_t i = 60;
	float last = -kInf;
	for (; i < view.size(); ++i)
	{
		const float bpm = rttr::rttr_cast<MoxelDVSFileItem*>(view[i])->mTag.mBPM;
		// The first item with no BPM ends the ascending run. Every later item must also have no
		// BPM.
		if (!std::isfinite(bpm) || bpm == 0.0f)
			break;
		EXPECT_LE(last, bpm);
		last = bpm;
	}
	std::string lastName;
	for (; i < view.size(); ++i)
	{
		const float bpm = rttr::rttr_cast<MoxelDVSFileItem*>(view[i])->mTag.mBPM;
		EXPECT_TRUE(!std::isfinite(bpm) || bpm == 0.0f) << i;
		// The items with no BPM must be in non-decreasing byte order of their names.
		EXPECT_LE(lastName, view[i]->mName);
		lastName = view[i]->mName;
	}
}


// Only adjacency is checked. "HOUSE"/"house" and the two artists tie when case is ignored, and the
// sort need not keep their input order.
TEST(ItemSorter, EqualKeysStayTogether)
{
	BrowserItemList items;
	items.push_back(track("b.mp3", "Same Artist"));
	items.push_back(folder("HOUSE"));
	items.push_back(track("c.mp3", "Other"));
	items.push_back(track("a.mp3", "same artist"));
	items.push_back(folder("house"));
	std::vector<std::string> order = sortedNames(items, ItemSorter::EType::ARTIST);
	ASSERT_EQ(order.size(), 5u);
	// Ties come out in whatever order the sort leaves them, but next to each other.
	EXPECT_EQ(std::multiset<std::string>(order.begin(), order.begin() + 2), (std::multiset<std::string>{ "HOUSE", "house" }));
	EXPECT_EQ(order[2], "c.mp3");
	EXPECT_EQ(std::multiset<std::string>(order.begin() + 3, order.end()), (std::multiset<std::string>{ "a.mp3", "b.mp3" }));
}
