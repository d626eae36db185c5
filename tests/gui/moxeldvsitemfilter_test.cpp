#include "module/gui/moxeldvsitemfilter.h"
#include "module/gui/moxeldvsbrowseritems.h"
#include "tests/gui/browserfixtures.h"

#include <gtest/gtest.h>

using skev::BrowserItemList;
using skev::ItemFilter;
using skev::MoxelDVSBrowserItem;
using skev::MoxelDVSDirItem;
using skev::MoxelDVSFileItem;
using skev::test::names;

namespace
{
	struct Tags
	{
		std::string title, artist, genre, album, key;
		float bpm = 0.0f;
	};

	// A file item for a path that does not exist, with the given tags.
	std::unique_ptr<MoxelDVSFileItem> track(const std::string& name, const Tags& tags)
	{
		auto item = std::make_unique<MoxelDVSFileItem>("/nowhere/" + name);
		item->mTag.mTitle = tags.title;
		item->mTag.mArtist = tags.artist;
		item->mTag.mGenre = tags.genre;
		item->mTag.mAlbum = tags.album;
		item->mTag.mKey = tags.key;
		item->mTag.mBPM = tags.bpm;
		return item;
	}

	// A small folder: two folders, five tracks, one item of no kind.
	BrowserItemList library()
	{
		BrowserItemList items;
		items.push_back(std::make_unique<MoxelDVSDirItem>("/nowhere/Beats", nullptr));
		items.push_back(track("heart.mp3", { "Heartbeat", "The Knife", "Electronic", "Deep Cuts", "Am", 0.0f }));
		items.push_back(track("beat.wav", {}));
		items.push_back(track("break.flac", { "Amen", "Winstons", "Breakbeat", "", "", 136.0f }));
		items.push_back(track("daft.mp3", { "Da Funk", "Daft Punk", "House", "Homework", "", 111.0f }));
		items.push_back(track("mix.mp3", { "Around The World", "Punk Rockers", "Pop", "Daft Album", "8A", 121.5f }));
		items.push_back(std::make_unique<MoxelDVSDirItem>("/nowhere/\xc3\x9c" "berfahrt", nullptr));
		items.push_back(std::make_unique<MoxelDVSBrowserItem>("/nowhere/plain"));
		return items;
	}
}


TEST(ItemFilter, SearchesTheTagsWordByWord)
{
	struct Case
	{
		std::vector<std::string> words;
		std::vector<std::string> found;
	};
	const Case cases[] = {
		// No words: everything, in listing order.
		{ {}, { "Beats", "heart.mp3", "beat.wav", "break.flac", "daft.mp3", "mix.mp3", "\xc3\x9c" "berfahrt", "plain" } },
		// A folder's name, a title and a genre; not an untagged file's name.
		{ { "beat" }, { "Beats", "heart.mp3", "break.flac" } },
		{ { "BEAT" }, { "Beats", "heart.mp3", "break.flac" } },
		// Each word may match another property.
		{ { "daft", "punk" }, { "daft.mp3", "mix.mp3" } },
		{ { "around", "world" }, { "mix.mp3" } },
		{ { "world", "around" }, { "mix.mp3" } },
		// Words are pieces of one property's text, not of two joined.
		{ { "world punk" }, {} },
		// The BPM as the reflection library writes it.
		{ { "136" }, { "break.flac" } },
		{ { "121.5" }, { "mix.mp3" } },
		// Keys and file names are not searched.
		{ { "8a" }, {} },
		{ { ".mp3" }, {} },
		// An empty word is found everywhere, but items of no kind drop out of any search.
		{ { "" }, { "Beats", "heart.mp3", "beat.wav", "break.flac", "daft.mp3", "mix.mp3", "\xc3\x9c" "berfahrt" } },
		{ { "house", "" }, { "daft.mp3" } },
		// Only ASCII letters fold: the word's lower-cased bytes must appear.
		{ { "\xc3\x9c" "BER" }, { "\xc3\x9c" "berfahrt" } },
		{ { "\xc3\xbc" "ber" }, {} },
		{ { "%s%n" }, {} },
	};
	const BrowserItemList items = library();
	for (const Case& c : cases)
	{
		const std::vector<std::string> words = c.words;
		std::vector<MoxelDVSBrowserItem*> view = { items[0].get() };
		ItemFilter::filter(items, words, view);
		EXPECT_EQ(names(view), c.found) << ::testing::PrintToString(c.words);
		EXPECT_EQ(words, c.words);
	}
}


TEST(ItemFilter, NamesItsPropertiesInOrder)
{
	EXPECT_EQ(ItemFilter::toList(), (std::vector<std::string>{ "TRACK", "ARTIST", "GENRE", "BPM", "ALBUM" }));
	EXPECT_EQ(&ItemFilter::toList(), &ItemFilter::toList());
	// Every name is a tag property: a name without one would drop out of the search.
	const rttr::type tag = rttr::type::get_by_name("skev::AudioTag");
	for (const std::string& name : ItemFilter::toList())
		EXPECT_TRUE(tag.get_property(name).is_valid()) << name;
}
