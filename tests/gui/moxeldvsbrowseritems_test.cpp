#include "module/gui/moxeldvsbrowseritems.h"
#include "module/framework/fileutils.h"
#include "tests/gui/browserfixtures.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/peakmemory.h"
#include "tests/support/stalldrive.h"
#include "tests/support/tagfixtures.h"
#include "tests/support/waituntil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

using skev::BrowserItemList;
using skev::ItemSorter;
using skev::Logger;
using skev::MoxelDVSBrowserItem;
using skev::MoxelDVSDirItem;
using skev::MoxelDVSDirListing;
using skev::MoxelDVSFileItem;
using skev::MoxelDVSRootItem;
using skev::test::LogRecorder;
using skev::test::FileOpens;
using skev::test::linkMany;
using skev::test::listed;
using skev::test::makeDir;
using skev::test::names;
using skev::test::touch;
using skev::test::waitUntil;

namespace
{
	std::vector<std::string> sorted(std::vector<std::string> texts)
	{
		std::sort(texts.begin(), texts.end());
		return texts;
	}

	// A short tagged track in the format of the name's extension.
	void makeTrack(const std::string& path, const std::string& title, const std::string& artist)
	{
		skev::utility::ErrorState error;
		const std::vector<float> tone = skev::test::makeSine(440.0, 44100, 0.2);
		ASSERT_TRUE(skev::test::writeAudioFile(path, tone, 1, 44100, error)) << error.toString();
		ASSERT_TRUE(skev::test::writeTags(path, { { "TITLE", { title } }, { "ARTIST", { artist } }, { "BPM", { "126" } } }, error))
			<< error.toString();
	}
}

// --- Name rules ---

TEST(BrowserItems, AudioFilesAreKnownByTheirExtensionInAnyCase)
{
	struct Case { const char* path; bool supported; };
	const Case cases[] = {
		{ "/drive/Track.MP3", true }, { "/drive/x.Flac", true }, { "/drive/a.wav", true }, { "/drive/a.aif", true },
		{ "/drive/a.AIFF", true }, { "/drive/a.caf", true }, { "/drive/a.ogg", true }, { "/drive/a.OGA", true },
		{ "/drive/a.fla", true }, { "/drive/pioneer.mp3", true }, { "/drive/dotted.dir/a.mp3", true },
		{ "/drive/track.mp3.bak", false }, { "/drive/.hidden.mp3", false }, { "/drive/README", false },
		{ "/drive/notes.txt", false }, { "/drive/mp3", false }, { "/drive/a.mp3/", false }, { "", false },
		{ "/drive/a.m4a", false }, { "/drive/dotted.mp3/README", false },
	};
	for (const Case& c : cases)
		EXPECT_EQ(MoxelDVSFileItem::supported(c.path), c.supported) << c.path;
}


TEST(BrowserItems, SystemAndHiddenFoldersAreNotListed)
{
	struct Case { const char* path; bool supported; };
	const Case cases[] = {
		{ "/drive/System Volume Information", false }, { "/drive/system volume information", false },
		{ "/drive/LOST+FOUND", false }, { "/drive/lost+found", false }, { "/drive/PIONEER", false },
		{ "/drive/.Trashes", false }, { "/drive/.", false }, { "/drive/", false }, { "", false },
		{ "/drive/pioneer.old", true }, { "/drive/Music", true }, { "/drive/found", true },
	};
	for (const Case& c : cases)
		EXPECT_EQ(MoxelDVSDirItem::supported(c.path), c.supported) << c.path;
}


TEST(BrowserItems, NameIsTheLastPathComponent)
{
	EXPECT_EQ(MoxelDVSDirItem("/mnt/usb/House", nullptr).mName, "House");
	EXPECT_EQ(MoxelDVSDirItem("/mnt/usb/", nullptr).mName, "?");
	EXPECT_EQ(MoxelDVSFileItem("/mnt/usb/a b%s.mp3").mName, "a b%s.mp3");
	const MoxelDVSDirItem item("/mnt/usb/Techno", nullptr);
	EXPECT_EQ(item.toString(), "Techno");
	EXPECT_EQ(item.mPath, "/mnt/usb/Techno");
}


TEST(BrowserItems, RowLabelsFollowTheSortKey)
{
	struct Case
	{
		const char* title;
		const char* artist;
		ItemSorter::EType type;
		const char* label;
	};
	// The file does not exist: the tag holds what the case sets, the display name is the file name.
	const Case cases[] = {
		{ "Night", "Kolja", ItemSorter::EType::TRACK, "Night - Kolja" },
		{ "Night", "", ItemSorter::EType::TRACK, "Night - ?" },
		{ "", "Kolja", ItemSorter::EType::TRACK, "f%d.mp3" },
		{ "Night", "Kolja", ItemSorter::EType::ARTIST, "Kolja - Night" },
		{ "", "Kolja", ItemSorter::EType::ARTIST, "Kolja - ?" },
		{ "Night", "", ItemSorter::EType::ARTIST, "f%d.mp3" },
		{ "Night", "Kolja", ItemSorter::EType::FILE, "f%d.mp3" },
		{ "Night", "Kolja", ItemSorter::EType::BPM, "shown" },
		{ "Night", "Kolja", ItemSorter::EType::ALBUM, "shown" },
		{ "Night", "Kolja", static_cast<ItemSorter::EType>(200), "shown" },
	};
	for (const Case& c : cases)
	{
		MoxelDVSFileItem item("/nowhere/f%d.mp3");
		item.mTag.mTitle = c.title;
		item.mTag.mArtist = c.artist;
		if (std::string(c.label) == "shown")
			item.mTag.mDisplayName = "shown";
		EXPECT_EQ(item.toString(c.type), c.label) << c.title << "/" << c.artist << "/" << static_cast<int>(c.type);
	}
	MoxelDVSFileItem item("/nowhere/f%d.mp3");
	EXPECT_EQ(item.toString(), "f%d.mp3");
}

// --- Listing ---

TEST(BrowserItems, ListsSupportedEntriesWithTheirTags)
{
	skev::test::ScratchDir scratch;
	const std::string dir = scratch.file("drive");
	makeDir(dir);
	makeTrack(dir + "/Track.MP3", "Night Drive", "Kolja Brand");
	makeTrack(dir + "/x.Flac", "Morning", "Ana");
	for (const char* name : { "track.mp3.bak", ".hidden.mp3", "README", "notes.txt", "pioneer.mp3" })
		touch(dir + "/" + name);
	for (const char* name : { "System Volume Information", "LOST+FOUND", "Pioneer", ".Trashes", "pioneer.old", "Music", "song.mp3" })
		makeDir(dir + "/" + name);
	ASSERT_EQ(mkfifo((dir + "/x.mp3").c_str(), 0644), 0);
	// Links are taken for what they point at.
	std::filesystem::create_directory_symlink(dir + "/Music", dir + "/Linked");
	std::filesystem::create_symlink(dir + "/Track.MP3", dir + "/link.mp3");
	std::filesystem::create_symlink(dir + "/System Volume Information", dir + "/sysvol.mp3");

	LogRecorder log;
	MoxelDVSDirItem directory(std::string(dir), nullptr);
	std::vector<MoxelDVSBrowserItem*>& view = listed(directory);

	// Directories first (a folder named like a track stays a folder), then files by name.
	EXPECT_EQ(names(view), (std::vector<std::string>{ "Linked", "Music", "pioneer.old", "song.mp3", "sysvol.mp3",
		"link.mp3", "pioneer.mp3", "Track.MP3", "x.Flac", "x.mp3" }));
	int files = 0;
	for (MoxelDVSBrowserItem* item : view)
	{
		if (auto* file = rttr::rttr_cast<MoxelDVSFileItem*>(item))
		{
			++files;
			if (item->mName == "Track.MP3" || item->mName == "link.mp3")
			{
				EXPECT_EQ(file->mTag.mTitle, "Night Drive");
				EXPECT_FLOAT_EQ(file->mTag.mBPM, 126.0f);
			}
			if (item->mName == "x.mp3")	// the pipe is listed by name and never opened
			{
				EXPECT_TRUE(file->mTag.mTitle.empty());
			}
		}
		else
		{
			auto* sub = rttr::rttr_cast<MoxelDVSDirItem*>(item);
			ASSERT_NE(sub, nullptr);
			EXPECT_EQ(sub->mParent, &directory);
		}
	}
	EXPECT_EQ(files, 5);
	EXPECT_EQ(directory.mChildren.size(), 10u);
	EXPECT_TRUE(log.lines(Logger::warnLevel()).empty());
}


TEST(BrowserItems, ADirectoryThatCannotBeListedShowsEmpty)
{
	skev::test::ScratchDir scratch;
	touch(scratch.file("plain"));
	const std::string paths[] = { scratch.file("gone 100% %s%n"), scratch.file("plain") };
	LogRecorder log;
	for (const std::string& path : paths)
	{
		MoxelDVSDirItem directory(std::string(path), nullptr);
		EXPECT_TRUE(listed(directory).empty());
		EXPECT_TRUE(directory.isResolved());
		// The name is an argument of the message, not its format.
		EXPECT_EQ(log.count(Logger::errorLevel(), "Unable to list directory '" + path + "'"), 1);
		EXPECT_EQ(listed(directory).size(), 0u);
		EXPECT_EQ(log.count(Logger::errorLevel(), "Unable to list directory '" + path + "'"), 1);
	}
}


TEST(BrowserItems, AFolderWithoutReadPermissionShowsEmpty)
{
	if (geteuid() == 0)
		GTEST_SKIP() << "permissions do not stop root";
	skev::test::ScratchDir scratch;
	const std::string dir = scratch.file("locked");
	makeDir(dir);
	touch(dir + "/a.mp3");
	ASSERT_EQ(chmod(dir.c_str(), 0), 0);
	LogRecorder log;
	{
		MoxelDVSDirItem directory(std::string(dir), nullptr);
		EXPECT_TRUE(listed(directory).empty());
	}
	chmod(dir.c_str(), 0755);
	EXPECT_EQ(log.count(Logger::errorLevel(), "Unable to list directory"), 1);
}


TEST(BrowserItems, NamesWithAnyBytesAreListedAsTheyAre)
{
	skev::test::ScratchDir scratch;
	const std::string dir = scratch.file("drive");
	makeDir(dir);
	const std::vector<std::string> fileNames = {
		"%s%n%x.mp3",					// format directives
		"caf\xc3\xa9 \xff\xfe.wav",		// valid UTF-8 followed by bytes that are no UTF-8
		std::string(251, 'L') + ".ogg",	// the longest name the file system takes
		"\xe2\x80\x8b zero width.flac",
		"quote\" and 'single' $(echo x).mp3",
	};
	for (const std::string& name : fileNames)
		touch(dir + "/" + name);
	makeDir(dir + "/%n%n%n");

	LogRecorder log;
	MoxelDVSDirItem directory(std::string(dir), nullptr);
	std::vector<MoxelDVSBrowserItem*>& view = listed(directory);
	std::vector<std::string> expected = fileNames;
	expected.push_back("%n%n%n");
	EXPECT_EQ(sorted(names(view)), sorted(expected));
	for (MoxelDVSBrowserItem* item : view)
		EXPECT_EQ(item->mPath, dir + "/" + item->mName);
	EXPECT_TRUE(log.lines(Logger::warnLevel()).empty());
}


TEST(BrowserItems, FiveThousandFilesInOneFolder)
{
	skev::test::ScratchDir scratch;
	const std::string dir = scratch.file("big");
	makeDir(dir);
	for (int i = 0; i < 5000; ++i)
		touch(dir + "/track " + std::to_string(i) + (i % 2 == 0 ? ".mp3" : ".WAV"));
	touch(dir + "/cover.jpg");

	MoxelDVSDirItem directory(std::string(dir), nullptr);
	std::vector<MoxelDVSBrowserItem*>& view = listed(directory);
	ASSERT_EQ(view.size(), 5000u);
	EXPECT_TRUE(std::is_sorted(view.begin(), view.end(), [](const MoxelDVSBrowserItem* a, const MoxelDVSBrowserItem* b) {
		return skev::utility::toLower(a->mName) < skev::utility::toLower(b->mName);
	}));
	EXPECT_EQ(directory.getIndex(*view[4321]), 4321);

	// File names are not searched: untagged files drop out of any search.
	MoxelDVSBrowserItem* first = view.front();
	directory.filter("track");
	EXPECT_TRUE(directory.getItems()->empty());
	EXPECT_EQ(directory.getIndex(*first), -1);
	directory.clearFilter();
	EXPECT_EQ(directory.getItems()->size(), 5000u);
	EXPECT_EQ(directory.getIndex(*first), 0);
}


TEST(BrowserItems, RootShowsTheDrivesInTheirOrder)
{
	skev::test::ScratchDir scratch;
	for (const char* name : { "usb-b", ".hidden-drive", "usb-a" })
		makeDir(scratch.file(name));
	touch(scratch.file("not-a-drive"));

	LogRecorder log;
	const std::vector<std::string> drives = { scratch.file("usb-b"), scratch.file("missing"), scratch.file(".hidden-drive"),
		scratch.file("not-a-drive"), scratch.file("usb-a") };
	MoxelDVSRootItem root("/mnt", drives);
	EXPECT_TRUE(root.mUseDrives);
	std::vector<MoxelDVSBrowserItem*>& view = listed(root);
	// Drives are not name-filtered; the view is sorted by name like any directory.
	EXPECT_EQ(names(root.mChildren), (std::vector<std::string>{ "usb-b", ".hidden-drive", "usb-a" }));
	EXPECT_EQ(names(view), (std::vector<std::string>{ ".hidden-drive", "usb-a", "usb-b" }));
	for (MoxelDVSBrowserItem* item : view)
		EXPECT_EQ(rttr::rttr_cast<MoxelDVSDirItem*>(item)->mParent, &root);
	EXPECT_EQ(log.count(Logger::warnLevel(), "'" + scratch.file("missing") + "' is not a directory"), 1);
	EXPECT_EQ(log.count(Logger::warnLevel(), "'" + scratch.file("not-a-drive") + "' is not a directory"), 1);
	EXPECT_EQ(log.lines(Logger::warnLevel()).size(), 2u);

	MoxelDVSRootItem empty("/mnt", {});
	EXPECT_TRUE(listed(empty).empty());

	// Without drives the root lists its own folder.
	MoxelDVSRootItem folder(std::string(scratch.path()));
	EXPECT_FALSE(folder.mUseDrives);
	EXPECT_EQ(names(listed(folder)), (std::vector<std::string>{ "usb-a", "usb-b" }));
}


TEST(BrowserItems, TheViewIsRebuiltOnlyWhenWordsOrKeyChange)
{
	skev::test::ScratchDir scratch;
	for (const char* name : { "a.mp3", "b.mp3", "c.mp3" })
		touch(scratch.file(name));
	MoxelDVSDirItem directory(std::string(scratch.path()), nullptr);
	directory.sort(ItemSorter::EType::ARTIST);
	std::vector<MoxelDVSBrowserItem*>* view = &listed(directory);
	ASSERT_EQ(names(*view), (std::vector<std::string>{ "a.mp3", "b.mp3", "c.mp3" }));

	// A tag changed behind the view's back: a call with nothing changed keeps the old order...
	auto file = [&](const char* name) {
		for (auto& child : directory.mChildren)
			if (child->mName == name)
				return rttr::rttr_cast<MoxelDVSFileItem*>(child.get());
		return static_cast<MoxelDVSFileItem*>(nullptr);
	};
	file("c.mp3")->mTag.mArtist = "Zed";
	file("b.mp3")->mTag.mArtist = "Abe";
	EXPECT_EQ(directory.getItems(), view);
	EXPECT_EQ(names(*view), (std::vector<std::string>{ "a.mp3", "b.mp3", "c.mp3" }));

	// ...a new key re-sorts...
	directory.sort(ItemSorter::EType::ARTIST);
	EXPECT_EQ(names(*directory.getItems()), (std::vector<std::string>{ "b.mp3", "c.mp3", "a.mp3" }));
	EXPECT_EQ(directory.getSortType(), ItemSorter::EType::ARTIST);

	// ...and new words rebuild the view, then sort it.
	directory.filter("ZE");
	EXPECT_EQ(names(*directory.getItems()), (std::vector<std::string>{ "c.mp3" }));
	directory.filter("e  ");
	EXPECT_EQ(directory.getFilterWords(), (std::vector<std::string>{ "e", "" }));
	directory.filter("a  e");
	EXPECT_EQ(directory.getFilterWords(), (std::vector<std::string>{ "a", "", "e" }));
	EXPECT_EQ(names(*directory.getItems()), (std::vector<std::string>{ "b.mp3" }));
	directory.clearFilter();
	EXPECT_TRUE(directory.getFilterWords().empty());
	EXPECT_EQ(names(*directory.getItems()), (std::vector<std::string>{ "b.mp3", "c.mp3", "a.mp3" }));
}

// --- Listing tasks ---

namespace
{
	// What a gated listing does, shared with the test that steers it (outlives
	// the items and their listings: a test that leaves a listing running waits
	// for mAlive to reach 0).
	struct Gate
	{
		std::mutex mMutex;
		std::condition_variable mCondition;
		bool mOpen = false;
		int mThrowsLeft = 0;
		std::atomic<int> mRuns { 0 };
		std::atomic<int> mCancelled { 0 };
		std::atomic<int> mAlive { 0 };	// listings not yet destroyed
		std::thread::id mLastThread;

		void open()
		{
			std::lock_guard<std::mutex> lock(mMutex);
			mOpen = true;
			mCondition.notify_all();
		}
	};

	// A listing that waits for its gate to open (or for its cancel) and may
	// throw before it lists.
	class GatedListing : public MoxelDVSDirListing
	{
	public:
		GatedListing(const std::string& path, MoxelDVSDirItem* parent, Gate& gate) :
			MoxelDVSDirListing(path, parent), mGate(gate) { ++mGate.mAlive; }

		~GatedListing() override { --mGate.mAlive; }

		BrowserItemList resolve() override
		{
			++mGate.mRuns;
			std::unique_lock<std::mutex> lock(mGate.mMutex);
			mGate.mLastThread = std::this_thread::get_id();
			while (!mGate.mOpen && !isCancelled())
				mGate.mCondition.wait_for(lock, std::chrono::milliseconds(1));
			if (isCancelled())
			{
				++mGate.mCancelled;
				return {};
			}
			if (mGate.mThrowsLeft > 0)
			{
				--mGate.mThrowsLeft;
				throw std::runtime_error("drive went away: 100% %s");
			}
			lock.unlock();
			return MoxelDVSDirListing::resolve();
		}

	private:
		Gate& mGate;
	};

	// A directory listed through a gate, on the drive of its parent (its own
	// when it has none).
	class GatedDir : public MoxelDVSDirItem
	{
	public:
		GatedDir(const std::string& path, Gate& gate, std::launch policy = std::launch::async | std::launch::deferred,
			MoxelDVSDirItem* parent = nullptr) :
			MoxelDVSDirItem(std::string(path), parent), mGate(gate), mPolicy(policy) {}

	protected:
		std::launch listingPolicy() const override { return mPolicy; }
		std::shared_ptr<MoxelDVSDirListing> makeListing() override { return std::make_shared<GatedListing>(mPath, this, mGate); }

	private:
		Gate& mGate;
		std::launch mPolicy;
	};
}


TEST(BrowserItemsThreads, ShowsLoadingWhileTheListingRuns)
{
	skev::test::ScratchDir scratch;
	touch(scratch.file("a.mp3"));
	Gate gate;
	GatedDir directory(scratch.path(), gate);
	for (int frame = 0; frame < 3; ++frame)
	{
		EXPECT_EQ(directory.getItems(), nullptr);
		EXPECT_EQ(directory.getIndex(directory), -1);
	}
	EXPECT_FALSE(directory.isResolved());
	gate.open();
	EXPECT_EQ(names(listed(directory)), (std::vector<std::string>{ "a.mp3" }));
	EXPECT_EQ(gate.mRuns, 1);
	EXPECT_NE(gate.mLastThread, std::this_thread::get_id());
}


TEST(BrowserItemsThreads, ADeferredListingRunsAtTheFirstWait)
{
	skev::test::ScratchDir scratch;
	touch(scratch.file("a.mp3"));
	Gate gate;
	gate.open();
	GatedDir directory(scratch.path(), gate, std::launch::deferred);
	// Not one frame of "loading": the task runs here, on the calling thread.
	std::vector<MoxelDVSBrowserItem*>* view = directory.getItems();
	ASSERT_NE(view, nullptr);
	EXPECT_EQ(names(*view), (std::vector<std::string>{ "a.mp3" }));
	EXPECT_EQ(gate.mLastThread, std::this_thread::get_id());
}


TEST(BrowserItemsThreads, AListingThatThrowsIsReportedAndTriedAgain)
{
	const std::launch policies[] = { std::launch::async | std::launch::deferred, std::launch::deferred };
	for (std::launch policy : policies)
	{
		skev::test::ScratchDir scratch;
		touch(scratch.file("a.mp3"));
		Gate gate;
		gate.mThrowsLeft = 1;
		gate.open();
		GatedDir directory(scratch.path(), gate, policy);

		std::string message;
		for (int frame = 0; frame < 6000 && !directory.takeListingError(message); ++frame)
			ASSERT_EQ(directory.getItems(), nullptr);
		EXPECT_EQ(message, "drive went away: 100% %s");
		EXPECT_FALSE(directory.isResolved());
		EXPECT_FALSE(directory.takeListingError(message));

		// A new listing starts once its retry is due.
		EXPECT_EQ(names(listed(directory)), (std::vector<std::string>{ "a.mp3" }));
		EXPECT_EQ(gate.mRuns, 2);
		EXPECT_FALSE(directory.takeListingError(message));
	}
}


TEST(BrowserItemsThreads, DestroyingADirectoryStopsItsListing)
{
	skev::test::ScratchDir scratch;
	Gate gate;	// never opened: only the destruction ends the listing
	auto directory = std::make_unique<GatedDir>(scratch.path(), gate);
	EXPECT_EQ(directory->getItems(), nullptr);
	ASSERT_TRUE(waitUntil([&] { return gate.mRuns == 1; }));
	directory.reset();
	ASSERT_TRUE(waitUntil([&] { return gate.mAlive == 0; }));
	EXPECT_EQ(gate.mRuns, 1);
	EXPECT_EQ(gate.mCancelled, 1);
}


TEST(BrowserItemsThreads, ATreeDestroyedWhileListingIsRebuiltWhole)
{
	// Three drives of 1,500 files and a folder each, listing at the same time
	// when the tree goes (a drive change); the new tree lists them in full.
	skev::test::ScratchDir scratch;
	std::vector<std::string> drives;
	for (const char* name : { "usb1", "usb2", "usb3" })
	{
		const std::string drive = scratch.file(name);
		makeDir(drive + "/Sets");
		for (int i = 0; i < 1500; ++i)
			touch(drive + "/track " + std::to_string(i) + ".mp3");
		drives.push_back(drive);
	}

	LogRecorder log;
	auto root = std::make_unique<MoxelDVSRootItem>("/mnt", drives);
	for (MoxelDVSBrowserItem* drive : listed(*root))
		rttr::rttr_cast<MoxelDVSDirItem*>(drive)->getItems();
	root.reset();

	root = std::make_unique<MoxelDVSRootItem>("/mnt", drives);
	std::vector<MoxelDVSBrowserItem*>& view = listed(*root);
	ASSERT_EQ(view.size(), 3u);
	for (MoxelDVSBrowserItem* drive : view)
	{
		auto* directory = rttr::rttr_cast<MoxelDVSDirItem*>(drive);
		std::vector<MoxelDVSBrowserItem*>& tracks = listed(*directory);
		ASSERT_EQ(tracks.size(), 1501u) << drive->mName;
		EXPECT_EQ(tracks.front()->mName, "Sets");
		EXPECT_EQ(directory->getIndex(*tracks.back()), 1500);
	}
	root.reset();
	EXPECT_TRUE(log.lines(Logger::warnLevel()).empty());
}


// --- A listing that keeps failing ---

namespace
{
	// A real folder whose listing throws while it has a fault, with the fault as
	// the message, and lists as any other folder once the fault is gone.
	class FaultyDir : public MoxelDVSDirItem
	{
	public:
		FaultyDir(const std::string& path, std::launch policy) :
			MoxelDVSDirItem(std::string(path), nullptr), mPolicy(policy), mFault(std::make_shared<Fault>()) {}

		// The message the next listings throw; empty: they list.
		void setFault(const std::string& message)
		{
			std::lock_guard<std::mutex> lock(mFault->mMutex);
			mFault->mMessage = message;
		}

		// Listings started so far.
		int runs() const { return mFault->mRuns.load(); }

	protected:
		std::launch listingPolicy() const override { return mPolicy; }
		std::shared_ptr<skev::MoxelDVSDirListing> makeListing() override { return std::make_shared<Listing>(mPath, this, mFault); }

	private:
		// Shared by the folder and its listings.
		struct Fault
		{
			std::mutex mMutex;
			std::string mMessage;
			std::atomic<int> mRuns { 0 };
		};

		struct Listing : skev::MoxelDVSDirListing
		{
			Listing(const std::string& path, MoxelDVSDirItem* parent, std::shared_ptr<Fault> fault) :
				MoxelDVSDirListing(path, parent), mFault(std::move(fault)) {}

			BrowserItemList resolve() override
			{
				++mFault->mRuns;
				std::string fault;
				{
					std::lock_guard<std::mutex> lock(mFault->mMutex);
					fault = mFault->mMessage;
				}
				if (!fault.empty())
					throw std::runtime_error(fault);
				return MoxelDVSDirListing::resolve();
			}

			const std::shared_ptr<Fault> mFault;
		};

		std::launch mPolicy;
		std::shared_ptr<Fault> mFault;
	};

	double secondsSince(std::chrono::steady_clock::time_point start)
	{
		return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	}
}


TEST(BrowserItems, AFailingListingIsReportedOncePerDistinctMessage)
{
	skev::test::ScratchDir scratch;
	touch(scratch.file("a.mp3"));
	// Deferred: each listing runs inside the getItems that starts it.
	FaultyDir directory(scratch.path(), std::launch::deferred);

	struct Case { const char* fault; bool reported; };
	const Case cases[] = {
		{ "drive went away", true },
		{ "drive went away", false },
		{ "I/O error 100% %s", true },
		{ "I/O error 100% %s", false },
		{ "drive went away", true },
	};
	int runs = 0;
	for (const Case& c : cases)
	{
		directory.setFault(c.fault);
		// Each case is a visit: the listing is tried at once, back-off or not.
		directory.retryListing();
		EXPECT_EQ(directory.getItems(), nullptr) << c.fault;
		EXPECT_EQ(directory.runs(), ++runs) << c.fault;
		std::string message;
		EXPECT_EQ(directory.takeListingError(message), c.reported) << c.fault;
		EXPECT_EQ(message, c.reported ? c.fault : "") << c.fault;
		EXPECT_FALSE(directory.takeListingError(message)) << c.fault;
	}

	// Between visits a failed listing is tried again at most once a second.
	const auto start = std::chrono::steady_clock::now();
	for (int call = 0; call < 200; ++call)
	{
		EXPECT_EQ(directory.getItems(), nullptr);
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	EXPECT_LE(directory.runs() - runs, 1 + static_cast<int>(secondsSince(start)));
	std::string message;
	EXPECT_FALSE(directory.takeListingError(message));

	// The fault gone, a due retry lists the folder, without a visit.
	directory.setFault("");
	EXPECT_EQ(names(listed(directory)), (std::vector<std::string>{ "a.mp3" }));
	EXPECT_FALSE(directory.takeListingError(message));
}


TEST(BrowserItemsThreads, AListingThatKeepsFailingIsTriedAtMostOnceASecond)
{
	skev::test::ScratchDir scratch;
	touch(scratch.file("a.mp3"));
	FaultyDir directory(scratch.path(), std::launch::async | std::launch::deferred);
	directory.setFault("drive went away");

	// About three seconds of frames, each asking for the view and taking the
	// error as the browser page does.
	const auto start = std::chrono::steady_clock::now();
	int frames = 0;
	int reported = 0;
	while (secondsSince(start) < 3.0)
	{
		EXPECT_EQ(directory.getItems(), nullptr);
		std::string message;
		if (directory.takeListingError(message))
		{
			++reported;
			EXPECT_EQ(message, "drive went away");
		}
		++frames;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	const double seconds = secondsSince(start);
	EXPECT_GE(directory.runs(), 1);
	EXPECT_LE(directory.runs(), 2 + static_cast<int>(seconds)) << frames << " frames in " << seconds << " s";
	EXPECT_EQ(reported, 1);

	// The fault gone, a retry lists the folder.
	directory.setFault("");
	EXPECT_EQ(names(listed(directory)), (std::vector<std::string>{ "a.mp3" }));
	std::string message;
	EXPECT_FALSE(directory.takeListingError(message));
}

// --- A folder of 50,000 entries ---

TEST(BrowserItemsThreads, DestroyingTheTreeWhileAFolderOf50000TracksIsReadReturnsSoon)
{
	// A drive whose folder holds 50,000 tracks (hard links to one small tagged
	// track); listed through, the folder opens every one of them to read its tags.
	constexpr int tracks = 50000;
	skev::test::ScratchDir scratch;
	const std::string track = scratch.file("source.mp3");
	makeTrack(track, "Night Drive", "Kolja Brand");
	const std::string drive = scratch.file("usb");
	linkMany(track, drive + "/Big", tracks);

	LogRecorder log;
	auto root = std::make_unique<MoxelDVSRootItem>("/mnt", std::vector<std::string>{ drive });
	auto* usb = rttr::rttr_cast<MoxelDVSDirItem*>(listed(*root).at(0));
	ASSERT_NE(usb, nullptr);
	auto* big = rttr::rttr_cast<MoxelDVSDirItem*>(listed(*usb).at(0));
	ASSERT_NE(big, nullptr);
	ASSERT_EQ(big->mName, "Big");

	// Destroyed once the listing is surely among the tracks' tags.
	FileOpens opens(drive + "/Big");
	EXPECT_EQ(big->getItems(), nullptr);
	ASSERT_TRUE(opens.waitFor(100, 60.0));
	const auto start = std::chrono::steady_clock::now();
	root.reset();
	const double seconds = secondsSince(start);
	EXPECT_LT(seconds, 5.0);

	// The listing stopped where it was: it did not read the rest of the folder.
	EXPECT_FALSE(opens.overflowed());
	EXPECT_LT(opens.count(), tracks);
	EXPECT_TRUE(log.lines(Logger::warnLevel()).empty());
}

// --- Tags read on a pool ---

namespace
{
	// What the tag reads of listings did, shared with the test that steers them
	// (outlives the items).
	struct Reads
	{
		std::mutex mMutex;
		std::condition_variable mCondition;
		int mStarted = 0;
		int mInFlight = 0;
		int mMostInFlight = 0;
		std::set<std::thread::id> mThreads;
		int mHoldUntil = 0;				// reads wait (30 s at most) until this many were in flight at once...
		bool mReleased = false;			// ...after which none waits
		bool mHoldUntilCancelled = false;	// reads wait (30 s at most) for the directory's destruction
		std::string mThrowFor;			// the name of a file whose read throws
		std::atomic<int> mAlive { 0 };	// listings not yet destroyed

		bool waitForInFlight(int count)
		{
			std::unique_lock<std::mutex> lock(mMutex);
			return mCondition.wait_for(lock, std::chrono::minutes(1), [&] { return mInFlight >= count; });
		}
	};

	// A listing whose file items are read through Reads, on at most the given
	// number of threads.
	class PoolListing : public MoxelDVSDirListing
	{
	public:
		PoolListing(const std::string& path, MoxelDVSDirItem* parent, Reads& reads, int readers) :
			MoxelDVSDirListing(path, parent), mReads(reads), mReaders(readers) { ++mReads.mAlive; }

		~PoolListing() override { --mReads.mAlive; }

	protected:
		int tagReaders() const override { return mReaders; }

		std::unique_ptr<MoxelDVSBrowserItem> makeFileItem(std::string&& path) const override
		{
			{
				std::unique_lock<std::mutex> lock(mReads.mMutex);
				++mReads.mStarted;
				mReads.mThreads.insert(std::this_thread::get_id());
				if (skev::utility::getFileName(path) == mReads.mThrowFor)
					throw std::runtime_error("tag read failed: 100% %s");
				++mReads.mInFlight;
				mReads.mMostInFlight = std::max(mReads.mMostInFlight, mReads.mInFlight);
				if (mReads.mInFlight >= mReads.mHoldUntil)
					mReads.mReleased = true;
				mReads.mCondition.notify_all();
				const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
				while (!(mReads.mHoldUntilCancelled ? isCancelled() : mReads.mReleased))
				{
					if (std::chrono::steady_clock::now() > end)
					{
						mReads.mReleased = true;	// held in vain: the test fails, the others need not wait too
						break;
					}
					mReads.mCondition.wait_for(lock, std::chrono::milliseconds(1));
				}
			}
			std::unique_ptr<MoxelDVSBrowserItem> item = MoxelDVSDirListing::makeFileItem(std::move(path));
			std::lock_guard<std::mutex> lock(mReads.mMutex);
			--mReads.mInFlight;
			return item;
		}

	private:
		Reads& mReads;
		const int mReaders;
	};

	// A real folder listed through a PoolListing.
	class PoolDir : public MoxelDVSDirItem
	{
	public:
		PoolDir(const std::string& path, Reads& reads, int readers) :
			MoxelDVSDirItem(std::string(path), nullptr), mReads(reads), mReaders(readers) {}

	protected:
		std::shared_ptr<MoxelDVSDirListing> makeListing() override { return std::make_shared<PoolListing>(mPath, this, mReads, mReaders); }

	private:
		Reads& mReads;
		const int mReaders;
	};

	// Everything a child shows: its path, its kind and, for a track, its tags.
	std::string describe(const MoxelDVSBrowserItem& item)
	{
		std::string text = item.mPath;
		if (const auto* directory = rttr::rttr_cast<const MoxelDVSDirItem*>(&item))
			return text + " | folder, parent " + (directory->mParent != nullptr ? directory->mParent->mName : "none");
		const auto* file = rttr::rttr_cast<const MoxelDVSFileItem*>(&item);
		if (file == nullptr)
			return text + " | unknown kind";
		const skev::AudioTag& tag = file->mTag;
		return text + " | " + tag.mTitle + " | " + tag.mArtist + " | " + tag.mGenre + " | " + tag.mAlbum + " | " +
			tag.mKey + " | " + std::to_string(tag.mBPM) + " | " + std::to_string(tag.mTrackLength) + " | " +
			tag.mFileName + " | " + tag.mDisplayName + " | " + tag.mPath;
	}

	std::vector<std::string> describe(const BrowserItemList& children)
	{
		std::vector<std::string> texts;
		for (const std::unique_ptr<MoxelDVSBrowserItem>& child : children)
			texts.push_back(describe(*child));
		return texts;
	}
}


TEST(BrowserItemsThreads, APooledListingGivesTheChildrenOfAOneThreadListing)
{
	skev::test::ScratchDir scratch;
	const std::string dir = scratch.file("drive");
	makeDir(dir);
	// Tracks with tags of their own in four formats, folders, files that are
	// no tracks, and tracks that cannot be read: empty, junk, a pipe, a link to
	// nothing, one without read permission.
	const char* extensions[] = { "mp3", "flac", "wav", "ogg" };
	skev::utility::ErrorState error;
	const std::vector<float> tone = skev::test::makeSine(440.0, 44100, 0.1);
	for (int i = 0; i < 24; ++i)
	{
		const std::string path = dir + "/t" + std::to_string(i) + "." + extensions[i % 4];
		ASSERT_TRUE(skev::test::writeAudioFile(path, tone, 1, 44100, error)) << error.toString();
		ASSERT_TRUE(skev::test::writeTags(path, { { "TITLE", { "Title " + std::to_string(i) } },
			{ "ARTIST", { "Artist " + std::to_string(i % 5) } }, { "GENRE", { "Genre " + std::to_string(i % 3) } },
			{ "ALBUM", { "Album " + std::to_string(i % 7) } }, { "BPM", { std::to_string(100 + i) } },
			{ "INITIALKEY", { std::to_string(i % 12 + 1) + "A" } } }, error)) << error.toString();
	}
	for (const char* name : { "Sets", "lost+found", ".hidden", "folder.mp3" })
		makeDir(dir + "/" + name);
	for (const char* name : { "README", "cover.jpg", "track.mp3.bak", "empty.mp3", "locked.mp3" })
		touch(dir + "/" + name);
	{
		std::ofstream junk(dir + "/junk.flac", std::ios::binary);
		for (int i = 0; i < 5000; ++i)
			junk.put(static_cast<char>((i * 7919) % 251));
	}
	ASSERT_EQ(chmod((dir + "/locked.mp3").c_str(), 0), 0);
	ASSERT_EQ(mkfifo((dir + "/pipe.wav").c_str(), 0644), 0);
	std::filesystem::create_symlink(dir + "/nowhere.ogg", dir + "/gone.ogg");
	std::filesystem::create_directory_symlink(dir + "/Sets", dir + "/Linked");

	LogRecorder log;
	Reads serialReads;
	PoolDir serial(dir, serialReads, 1);
	listed(serial);
	const std::vector<std::string> expected = describe(serial.mChildren);
	ASSERT_EQ(expected.size(), 24u + 5u + 3u);
	EXPECT_EQ(serialReads.mThreads.size(), 1u);
	EXPECT_EQ(serialReads.mStarted, 29);

	// The pool's first reads wait until all its threads are reading at once.
	const int limit = MoxelDVSDirItem::tagReaderLimit();
	Reads pooledReads;
	pooledReads.mHoldUntil = limit;
	PoolDir pooled(dir, pooledReads, limit);
	listed(pooled);
	EXPECT_EQ(describe(pooled.mChildren), expected);
	EXPECT_EQ(pooledReads.mMostInFlight, limit);
	EXPECT_EQ(static_cast<int>(pooledReads.mThreads.size()), limit);
	EXPECT_EQ(pooledReads.mStarted, 29);
	chmod((dir + "/locked.mp3").c_str(), 0644);
	EXPECT_TRUE(log.lines(Logger::warnLevel()).empty());
}


TEST(BrowserItemsThreads, APooledListingStopsAtOnceWhenItsDirectoryGoes)
{
	// Every thread of the pool is inside a read when the directory goes; the
	// reads end then, and no thread starts another.
	skev::test::ScratchDir scratch;
	const std::string track = scratch.file("source.mp3");
	makeTrack(track, "Night Drive", "Kolja Brand");
	linkMany(track, scratch.file("Big"), 500);

	const int limit = MoxelDVSDirItem::tagReaderLimit();
	Reads reads;
	reads.mHoldUntilCancelled = true;
	auto directory = std::make_unique<PoolDir>(scratch.file("Big"), reads, limit);
	EXPECT_EQ(directory->getItems(), nullptr);
	ASSERT_TRUE(reads.waitForInFlight(limit));
	directory.reset();
	ASSERT_TRUE(waitUntil([&] { return reads.mAlive == 0; }));

	std::lock_guard<std::mutex> lock(reads.mMutex);
	EXPECT_EQ(reads.mStarted, limit);
	EXPECT_EQ(reads.mInFlight, 0);
}


TEST(BrowserItemsThreads, AnExceptionInOneTagReadReachesGetItems)
{
	skev::test::ScratchDir scratch;
	const std::string track = scratch.file("source.mp3");
	makeTrack(track, "Night Drive", "Kolja Brand");
	linkMany(track, scratch.file("Music"), 40);

	for (int readers : { 1, MoxelDVSDirItem::tagReaderLimit() })
	{
		Reads reads;
		reads.mThrowFor = "track 17.mp3";
		PoolDir directory(scratch.file("Music"), reads, readers);
		std::string message;
		for (int frame = 0; frame < 6000 && !directory.takeListingError(message); ++frame)
			ASSERT_EQ(directory.getItems(), nullptr) << readers << " readers";
		EXPECT_EQ(message, "tag read failed: 100% %s") << readers << " readers";
		EXPECT_FALSE(directory.isResolved());
		{
			// The listing's threads were all done when it failed.
			std::lock_guard<std::mutex> lock(reads.mMutex);
			EXPECT_EQ(reads.mInFlight, 0);
			EXPECT_LE(static_cast<int>(reads.mThreads.size()), readers);
			reads.mThrowFor.clear();
		}

		// The next visit lists the whole folder.
		directory.retryListing();
		EXPECT_EQ(listed(directory).size(), 40u) << readers << " readers";
		EXPECT_FALSE(directory.takeListingError(message));
	}
}


// --- Folders left ---

TEST(BrowserItemsThreads, AFolderLeftDropsOrStopsItsListingAndListsAnewOnTheNextVisit)
{
	skev::test::ScratchDir scratch;
	for (const char* folder : { "one", "two", "three" })
	{
		makeDir(scratch.file(folder));
		touch(scratch.file(folder) + "/" + folder + ".mp3");
	}
	// Three folders of one drive, whose listings run one at a time.
	Gate first, second, third;
	const std::launch policy = std::launch::async | std::launch::deferred;
	MoxelDVSDirItem root("/", nullptr);
	MoxelDVSDirItem drive(std::string(scratch.path()), &root);
	GatedDir one(scratch.file("one"), first, policy, &drive);
	GatedDir two(scratch.file("two"), second, policy, &drive);
	auto three = std::make_unique<GatedDir>(scratch.file("three"), third, policy, &drive);

	// One's listing runs, held at its gate; two's and three's wait behind it.
	EXPECT_EQ(one.getItems(), nullptr);
	ASSERT_TRUE(waitUntil([&] { return first.mRuns == 1; }));
	EXPECT_EQ(two.getItems(), nullptr);
	EXPECT_EQ(three->getItems(), nullptr);

	// A folder whose listing waits goes at once, its listing never run.
	const auto start = std::chrono::steady_clock::now();
	three.reset();
	EXPECT_LT(secondsSince(start), 5.0);
	EXPECT_EQ(third.mRuns, 0);

	// Two left while its listing waits: dropped. One left while its listing runs: stopped.
	two.cancelListing();
	one.cancelListing();
	ASSERT_TRUE(waitUntil([&] { return first.mCancelled == 1; }));
	EXPECT_FALSE(one.isResolved());

	// The next visits list each anew and in full: nothing of the listings cut
	// short stands in for them, and the dropped one never ran.
	second.open();
	EXPECT_EQ(names(listed(two)), (std::vector<std::string>{ "two.mp3" }));
	EXPECT_EQ(second.mRuns, 1);
	EXPECT_EQ(second.mCancelled, 0);
	first.open();
	EXPECT_EQ(names(listed(one)), (std::vector<std::string>{ "one.mp3" }));
	EXPECT_EQ(first.mRuns, 2);

	// Leaving a folder once listed changes nothing.
	one.cancelListing();
	EXPECT_EQ(names(*one.getItems()), (std::vector<std::string>{ "one.mp3" }));
	EXPECT_EQ(first.mRuns, 2);
}



TEST(BrowserItemsThreads, FoldersOpenedAndLeftInQuickSuccessionReadOnBoundedThreads)
{
	// Twelve folders of 200 tracks on a drive so slow that a tag read ends only
	// when the test lets it (30 s at the latest), each opened and left at once,
	// as by a hand tapping through them; then one folder that stays. The first
	// is left once its listing hangs in its reads, the others while their
	// listings wait behind it.
	skev::test::ScratchDir scratch;
	const std::string track = scratch.file("source.mp3");
	makeTrack(track, "Night Drive", "Kolja Brand");
	const std::string folder = scratch.file("Music");
	linkMany(track, folder, 200);
	// Listed plainly first: what the last folder must show, and the listing
	// worker is there from now on.
	MoxelDVSDirItem plain(std::string(folder), nullptr);
	listed(plain);
	const std::vector<std::string> expected = describe(plain.mChildren);
	ASSERT_EQ(expected.size(), 200u);

	const int limit = MoxelDVSDirItem::tagReaderLimit();
	const int before = skev::test::processThreads();
	Reads slow;
	slow.mHoldUntil = std::numeric_limits<int>::max();
	std::vector<std::unique_ptr<PoolDir>> left;
	for (int i = 0; i < 12; ++i)
	{
		left.push_back(std::make_unique<PoolDir>(folder, slow, limit));
		EXPECT_EQ(left.back()->getItems(), nullptr);
		// Left sooner, a listing not yet in its reads would stop unread.
		if (i == 0)
		{
			ASSERT_TRUE(slow.waitForInFlight(limit)) << "the first folder's listing did not read on all its threads";
		}
		left.back()->cancelListing();
	}
	Reads shown;
	shown.mHoldUntil = limit;
	PoolDir stays(folder, shown, limit);
	EXPECT_EQ(stays.getItems(), nullptr);

	// The first folder's listing hangs in its reads; no thread lists beside
	// its threads: the worker and its helpers.
	EXPECT_LE(skev::test::processThreads(), before + limit - 1);
	{
		std::lock_guard<std::mutex> lock(slow.mMutex);
		slow.mReleased = true;
		slow.mCondition.notify_all();
	}

	// The folder that stays lists in full, on all the threads at once.
	listed(stays);
	EXPECT_EQ(describe(stays.mChildren), expected);
	std::lock_guard<std::mutex> shownLock(shown.mMutex);
	EXPECT_EQ(shown.mMostInFlight, limit);
	// The first folder stopped after the reads it was in; the others never read.
	std::lock_guard<std::mutex> slowLock(slow.mMutex);
	EXPECT_EQ(slow.mStarted, limit);
	EXPECT_EQ(slow.mInFlight, 0);
}


// --- A drive whose reads stall ---

namespace
{
	// The child of a listed directory with that name; null when there is none.
	MoxelDVSDirItem* childFolder(MoxelDVSDirItem& directory, const std::string& name)
	{
		for (const std::unique_ptr<MoxelDVSBrowserItem>& child : directory.mChildren)
			if (child->mName == name)
				return rttr::rttr_cast<MoxelDVSDirItem*>(child.get());
		return nullptr;
	}
}


// Two drives, one of them worn: a folder whose listing hangs in a read, of a
// track (a bad sector the stick retries) or of the folder itself (a hung
// mount), for five minutes. While it hangs the good drive and its folders
// list and the tree goes (each within a minute: long for a busy machine, short
// of the stall). Once the stall ends (the worn drive goes and its hanging read
// fails), the listing left behind ends on its own and is thrown away: the worn
// drive's next listing, queued behind it, runs.
TEST(BrowserItemsStalledDriveThreads, AStalledDriveHoldsOnlyItsOwnListings)
{
	skev::test::ScratchDir scratch;
	const std::string good = scratch.file("usb-good");
	makeDir(good + "/Sets");
	makeTrack(good + "/Sets/Opener.mp3", "Opener", "Ana");
	const std::string worn = scratch.file("worn");
	makeDir(worn + "/Music");
	makeTrack(worn + "/Music/a.mp3", "Night Drive", "Kolja Brand");
	std::filesystem::copy_file(worn + "/Music/a.mp3", worn + "/Music/b stall.mp3");
	makeDir(worn + "/stalled folder");
	touch(worn + "/stalled folder/c.mp3");
	const std::string mount = scratch.file("usb-worn");

	struct Case
	{
		const char* mFolder;	// the worn drive's folder that hangs
		const char* mHangsIn;	// what its listing hangs in, below the mount point
		bool mFolderHangs;		// the folder's listing itself hangs (else a track's read)
	};
	const Case cases[] = {
		{ "Music", "/Music/b stall.mp3", false },
		{ "stalled folder", "/stalled folder", true },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.mHangsIn);
		// Made before the drive, so that it goes after it: should a check fail on
		// a tree that waits for its listings, the drive's end releases the wait.
		std::unique_ptr<MoxelDVSRootItem> root;
		skev::test::StallDrive::Options options;
		options.mStall = std::chrono::minutes(5);
		skev::test::StallDrive drive(worn, mount, options);
		if (!drive.available())
			GTEST_SKIP() << drive.reason();

		root = std::make_unique<MoxelDVSRootItem>("/media", std::vector<std::string>{ good, mount });
		listed(*root);
		ASSERT_EQ(names(root->mChildren), (std::vector<std::string>{ "usb-good", "usb-worn" }));
		MoxelDVSDirItem* wornDrive = childFolder(*root, "usb-worn");
		listed(*wornDrive);
		MoxelDVSDirItem* hanging = childFolder(*wornDrive, c.mFolder);
		ASSERT_NE(hanging, nullptr);
		EXPECT_EQ(hanging->getItems(), nullptr);
		ASSERT_TRUE(waitUntil([&] { return (c.mFolderHangs ? drive.listings(c.mHangsIn) : drive.reads(c.mHangsIn)) > 0; },
			std::chrono::minutes(1), std::chrono::milliseconds(10)));

		// The good drive lists while the worn one hangs.
		MoxelDVSDirItem* goodDrive = childFolder(*root, "usb-good");
		ASSERT_TRUE(waitUntil([&] { return goodDrive->getItems() != nullptr; }));
		MoxelDVSDirItem* sets = childFolder(*goodDrive, "Sets");
		ASSERT_NE(sets, nullptr);
		ASSERT_TRUE(waitUntil([&] { return sets->getItems() != nullptr; }));
		EXPECT_EQ(names(*sets->getItems()), (std::vector<std::string>{ "Opener.mp3" }));
		EXPECT_EQ(hanging->getItems(), nullptr);

		// The tree goes, its listing still hanging.
		const auto start = std::chrono::steady_clock::now();
		root.reset();
		EXPECT_LT(secondsSince(start), 60.0);

		// The stall ends; the listing left behind ends and the drive lists anew.
		drive.unmount();
		MoxelDVSDirItem top("/media", nullptr);
		MoxelDVSDirItem again(std::string(mount), &top);
		EXPECT_TRUE(listed(again).empty());
	}
}


// --- Junk files beside real tracks ---

// A drive folder with files of 8 GiB (sparse) that hold zeros or noise under
// audio names, beside real tracks: the listing reads a bounded amount of each
// and shows everything, the real tracks with their tags and lengths, the junk
// by name with no length.
TEST(BrowserItemsJunkThreads, JunkFilesListBesideRealTracks)
{
	skev::test::ScratchDir scratch;
	const std::string dir = scratch.file("drive");
	makeDir(dir);
	makeTrack(dir + "/Real.mp3", "Night Drive", "Kolja Brand");
	makeTrack(dir + "/real.flac", "Morning", "Ana");
	const std::string noise = skev::test::makeNoiseBytes(256 * 1024);
	const std::pair<const char*, std::string> junk[] = {
		{ "junk.mp3", "" }, { "junk.flac", "" }, { "junk.wav", "" }, { "noise.ogg", noise }, { "noise.mp3", noise } };
	for (const auto& [name, prefix] : junk)
	{
		skev::utility::ErrorState error;
		ASSERT_TRUE(skev::test::writeSparseFile(dir + "/" + name, prefix, 8ull << 30, error)) << error.toString();
	}

	LogRecorder log;
	const long long before = skev::test::processReadBytes();
	MoxelDVSDirItem directory(std::string(dir), nullptr);
	std::vector<MoxelDVSBrowserItem*>& view = listed(directory);
	if (before >= 0)
	{
		EXPECT_LE(skev::test::processReadBytes() - before, static_cast<long long>(std::size(junk) * skev::AudioTag::maxReadBytes + (1u << 20)));
	}

	EXPECT_EQ(sorted(names(view)), sorted({ "junk.flac", "junk.mp3", "junk.wav", "noise.mp3", "noise.ogg", "real.flac", "Real.mp3" }));
	for (MoxelDVSBrowserItem* item : view)
	{
		SCOPED_TRACE(item->mName);
		auto* file = rttr::rttr_cast<MoxelDVSFileItem*>(item);
		ASSERT_NE(file, nullptr);
		if (item->mName == "Real.mp3" || item->mName == "real.flac")
		{
			EXPECT_EQ(file->mTag.mArtist, item->mName == "Real.mp3" ? "Kolja Brand" : "Ana");
			EXPECT_FLOAT_EQ(file->mTag.mBPM, 126.0f);
			EXPECT_NEAR(file->mTag.mTrackLength, 0.2f, 0.1f);
		}
		else
		{
			EXPECT_EQ(file->mTag.mTrackLength, 0.0f);
			EXPECT_EQ(file->mTag.mDisplayName, item->mName);
		}
	}
	EXPECT_TRUE(log.lines(Logger::warnLevel()).empty());
}


// Tracks whose ID3v2 tags TagLib would inflate to gigabytes or recurse into
// until the stack runs out, beside a real track: compressed frames declaring
// and holding 256 MiB in MP3 tags of both versions and in the ID3 chunk of a
// WAV file, 300,000 tiny frames, chapters nested 100,000 deep. The listing,
// which reads four files at once, finishes in bounded memory and shows them
// all, the real track with its tags and each crafted one with the title and
// artist around its culprit.
TEST(BrowserItemsJunkThreads, CraftedTagsListBesideRealTracks)
{
	namespace id3 = skev::test::id3;
	skev::test::ScratchDir scratch;
	const std::string dir = scratch.file("drive");
	makeDir(dir);
	makeTrack(dir + "/Real.mp3", "Night Drive", "Kolja Brand");

	const std::string inflating = id3::deflate(std::string("x\0", 2), 256u << 20);
	std::string tinyFrames;
	for (int i = 0; i < 300000; ++i)
		tinyFrames += id3::frame(4, "PRIV", "x");
	auto around = [](int version, const std::string& frames) {
		return id3::tag(version, { id3::text(version, "TIT2", "Crafted"), id3::text(version, "TPE1", "After"), frames });
	};
	const std::pair<const char*, std::string> crafted[] = {
		{ "compressed.mp3", around(4, id3::compressed(4, "PRIV", inflating, (256u << 20) + 2)) },
		{ "compressed23.mp3", around(3, id3::compressed(3, "PRIV", inflating, 16)) },
		{ "compressed.wav", around(4, id3::compressed(4, "PRIV", inflating, (256u << 20) + 2)) },
		{ "tinyframes.mp3", around(4, tinyFrames) },
		{ "chapters.mp3", around(4, id3::nestedChapters(100000)) },
	};
	for (const auto& [name, tag] : crafted)
	{
		const std::string path = dir + "/" + name;
		skev::utility::ErrorState error;
		ASSERT_TRUE(skev::test::writeAudioFile(path, skev::test::makeSine(440.0, 44100, 0.2), 1, 44100, error)) << error.toString();
		if (std::string(name).find(".wav") != std::string::npos)
		{
			ASSERT_TRUE(skev::test::addId3Chunk(path, tag, error)) << error.toString();
		}
		else
			skev::test::prependTag(path, tag);
	}

	LogRecorder log;
	const skev::test::PeakMemory memory;
	MoxelDVSDirItem directory(std::string(dir), nullptr);
	std::vector<MoxelDVSBrowserItem*>& view = listed(directory);
	if (memory.available())
	{
		EXPECT_LE(memory.growth(), 64ll << 20);
	}

	EXPECT_EQ(sorted(names(view)), sorted({ "chapters.mp3", "compressed.mp3", "compressed.wav", "compressed23.mp3", "Real.mp3", "tinyframes.mp3" }));
	for (MoxelDVSBrowserItem* item : view)
	{
		SCOPED_TRACE(item->mName);
		auto* file = rttr::rttr_cast<MoxelDVSFileItem*>(item);
		ASSERT_NE(file, nullptr);
		const bool real = item->mName == "Real.mp3";
		EXPECT_EQ(file->mTag.mTitle, real ? "Night Drive" : "Crafted");
		EXPECT_EQ(file->mTag.mArtist, real ? "Kolja Brand" : "After");
		EXPECT_FLOAT_EQ(file->mTag.mBPM, real ? 126.0f : 0.0f);
		EXPECT_NEAR(file->mTag.mTrackLength, 0.2f, 0.1f);
	}
	EXPECT_TRUE(log.lines(Logger::warnLevel()).empty());
}
