// The browser page in a running project: the item tree from the mount
// service's drives, the track loader's worker on real files, the audio road
// on the manual backend, and touches as pointer events through the input
// service. Holds are shortened by setting the list's press timer back; the
// search pause is waited for in real time.

#include "module/gui/moxeldvsguibrowsercomponent.h"
#include "module/audio/moxeldvsaudiofile.h"
#include "module/framework/stringutils.h"
#include "tests/gui/browserfixtures.h"
#include "tests/gui/browserpagefixtures.h"
#include "tests/support/stalldrive.h"
#include "tests/support/waituntil.h"
#include "platform/core/entity.h"
#include "platform/render/renderwindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

using namespace skev;
using namespace skev::test;

namespace
{
	// A drive with a folder and four tracks besides the one that plays at start:
	// rows in the drive: Music, Alpha.wav, Beta.wav, broken.mp3, Default.wav.
	struct Drive
	{
		Drive()
		{
			makeDir(drive + "/Music");
			makeTaggedTrack(drive + "/Default.wav", "Default Groove", "Rig", 120.0, 10.0);
			makeTaggedTrack(drive + "/Alpha.wav", "Alpha Song", "Ann");
			makeTaggedTrack(drive + "/Beta.wav", "Beta Song", "Bob");
			makeTaggedTrack(drive + "/Music/Deep.wav", "Deep Cut", "Cid");
			std::ofstream(drive + "/broken.mp3") << std::string(4096, 'x');
		}

		std::string path(const std::string& name) const { return drive + "/" + name; }

		ScratchDir scratch;
		std::string drive = scratch.file("USB1");
	};

	enum Row { musicRow = 0, alphaRow = 1, betaRow = 2, brokenRow = 3, defaultRow = 4 };

	BrowserRigOptions driveOptions(const Drive& drive)
	{
		BrowserRigOptions options;
		options.mDrives = { drive.drive };
		options.mRoot = drive.scratch.path();
		options.mTrackDefault = drive.path("Default.wav");
		return options;
	}

	struct Started
	{
		explicit Started(const BrowserRigOptions& options) : rig(options)
		{
			utility::ErrorState error;
			ok = rig.start(error);
			EXPECT_TRUE(ok) << error.toString();
		}

		LogRecorder log;		// before the rig: listings log from their threads
		BrowserRig rig;
		bool ok = false;
	};

	bool listedNow(MoxelDVSDirItem* directory)
	{
		return directory != nullptr && directory->isResolved();
	}

	// From the root (one row per drive) into the first drive, listed.
	void enterDrive(BrowserRig& rig)
	{
		MoxelDVSRootItem* root = rig.page().getRoot();
		ASSERT_TRUE(rig.frameUntil([&] { return listedNow(root); }));
		ASSERT_FALSE(root->mChildren.empty());
		rig.tap(listRow(0));
		auto* drive = static_cast<MoxelDVSDirItem*>(root->mChildren.front().get());
		ASSERT_EQ(rig.page().getCurrent(), drive);
		ASSERT_TRUE(rig.frameUntil([&] { return listedNow(drive); }));
		rig.frame();
	}

	MoxelDVSBrowserItem* currentItem(BrowserRig& rig, int row)
	{
		return (*rig.page().getCurrent()->getItems())[static_cast<std::size_t>(row)];
	}

	void setBack(SteadyTimer& timer, std::chrono::milliseconds ago)
	{
		timer.setStartTime(std::chrono::steady_clock::now() - ago);
	}

	// Touches the row and holds it until the load is requested; the touch stays down.
	void holdToLoad(BrowserRig& rig, int row)
	{
		rig.move(listRow(row));
		rig.frame();
		rig.press(listRow(row));
		rig.frame();
		setBack(rig.page().getListState().mPressTimer, std::chrono::milliseconds(500));
		rig.frame();
	}

	// Holds on until the track is accepted (the load was requested before).
	void holdToAccept(BrowserRig& rig)
	{
		setBack(rig.page().getListState().mPressTimer, std::chrono::milliseconds(1500));
		rig.frame();
	}

	const std::string playerPageMissing = "Gui 'skev::MoxelDVSGuiPlayComponentInstance' not available";
	const std::string settingsPageMissing = "Gui 'skev::MoxelDVSGuiSettingsComponentInstance' not available";
}


TEST(BrowserPage, StartsAtTheRootWithARowPerDrive)
{
	Drive drive;
	Started started(driveOptions(drive));
	ASSERT_TRUE(started.ok);
	BrowserRig& rig = started.rig;
	EXPECT_EQ(rig.controller().getCurrentWindow(), &rig.page());
	EXPECT_EQ(rig.page().getCurrent(), rig.page().getRoot());
	ASSERT_TRUE(rig.frameUntil([&] { return listedNow(rig.page().getRoot()); }));
	rig.frame();
	EXPECT_EQ(rig.page().getRoot()->mDrives, std::vector<std::string> { drive.drive });
	const std::string shown = rig.drawnText(dvs::clr::ubright);
	EXPECT_NE(shown.find("USB1"), std::string::npos) << shown;
	EXPECT_TRUE(rig.drew(rig.icon("FolderIcon")));
	EXPECT_TRUE(rig.drew(rig.icon("SettingsIcon")));
	EXPECT_TRUE(rig.drew(rig.icon("SearchIcon")));
	// The scroll buttons show the arrows as named in the data: up is DownIcon, down is UpIcon.
	EXPECT_TRUE(rig.drew(rig.icon("UpIcon")));
	EXPECT_TRUE(rig.drew(rig.icon("DownIcon")));
}


TEST(BrowserPage, HoldingARowLoadsTheTrackAndHoldingOnPlaysIt)
{
	Drive drive;
	Started started(driveOptions(drive));
	ASSERT_TRUE(started.ok);
	BrowserRig& rig = started.rig;
	enterDrive(rig);
	const std::string alpha = drive.path("Alpha.wav");

	// Held half a second and released: loaded and held, not played.
	holdToLoad(rig, alphaRow);
	rig.release(listRow(alphaRow));
	rig.frame();
	EXPECT_EQ(started.log.count(Logger::infoLevel(), "Loading tack 'Alpha.wav'"), 1);
	ASSERT_TRUE(rig.frameUntil([&] { return rig.page().getHeldTrack() != nullptr; }));
	EXPECT_EQ(rig.page().getHeldTrack()->mPath, alpha);
	rig.frameFor(0.1);
	EXPECT_EQ(rig.loader().getFile()->mPath, drive.path("Default.wav"));
	EXPECT_EQ(started.log.count(Logger::infoLevel(), "User accepted track"), 0);

	// Held again past 1.2 s: loaded once more, accepted, played, and the page asks for the player.
	holdToLoad(rig, alphaRow);
	EXPECT_EQ(started.log.count(Logger::infoLevel(), "Loading tack 'Alpha.wav'"), 2);
	holdToAccept(rig);
	rig.release(listRow(alphaRow));
	EXPECT_EQ(started.log.count(Logger::infoLevel(), "User accepted track 'Alpha.wav'"), 1);
	ASSERT_TRUE(rig.frameUntil([&] { return rig.loader().getFile()->mPath == alpha; }));
	rig.frame();
	EXPECT_TRUE(rig.page().getAcceptedPath().empty());
	EXPECT_EQ(started.log.count(Logger::warnLevel(), playerPageMissing), 1);
	EXPECT_TRUE(rig.player().getPlaying());
	// The row of the playing track shows the play icon.
	EXPECT_EQ(rig.page().getListState().mLoadedPath, alpha);
	EXPECT_TRUE(rig.drew(rig.icon("PlayIcon")));
}


TEST(BrowserPage, AcceptingBeforeTheLoadArrivesPlaysTheTrackOnceLoaded)
{
	Drive drive;
	Started started(driveOptions(drive));
	ASSERT_TRUE(started.ok);
	BrowserRig& rig = started.rig;
	enterDrive(rig);

	// An earlier attempt at the same track, loaded and held but never accepted.
	holdToLoad(rig, betaRow);
	rig.release(listRow(betaRow));
	ASSERT_TRUE(rig.frameUntil([&] { return rig.page().getHeldTrack() != nullptr; }));
	ASSERT_EQ(rig.page().getHeldTrack()->mPath, drive.path("Beta.wav"));

	// The loader's worker is busy with a load of ours until we let it go.
	std::promise<void> busy;
	std::promise<void> letGo;
	std::shared_future<void> gate = letGo.get_future().share();
	rig.loader().loadAsync(drive.path("Default.wav"), [&busy, gate](std::unique_ptr<MoxelDVSAudioFile>) {
		busy.set_value();
		gate.wait();
	});
	busy.get_future().wait();
	struct Release { std::promise<void>& mPromise; bool mDone = false; ~Release() { if (!mDone) mPromise.set_value(); } } release { letGo };

	// The track the earlier attempt left behind is not the one this load brings.
	rig.frame();
	ASSERT_NE(rig.page().getHeldTrack(), nullptr);
	holdToLoad(rig, betaRow);
	EXPECT_EQ(rig.page().getHeldTrack(), nullptr);
	holdToAccept(rig);
	rig.release(listRow(betaRow));
	rig.frameFor(0.2);
	// Accepted and waiting: the row pulses, nothing plays yet.
	EXPECT_EQ(rig.page().getAcceptedPath(), drive.path("Beta.wav"));
	EXPECT_EQ(rig.page().getListState().mAcceptedPath, drive.path("Beta.wav"));
	EXPECT_EQ(rig.loader().getFile()->mPath, drive.path("Default.wav"));
	EXPECT_EQ(started.log.count(Logger::warnLevel(), playerPageMissing), 0);

	letGo.set_value();
	release.mDone = true;
	ASSERT_TRUE(rig.frameUntil([&] { return rig.loader().getFile()->mPath == drive.path("Beta.wav"); }));
	EXPECT_TRUE(rig.page().getAcceptedPath().empty());
	EXPECT_EQ(started.log.count(Logger::warnLevel(), playerPageMissing), 1);
}


TEST(BrowserPage, AnUndecodableTrackShowsTheFailIcon)
{
	Drive drive;
	Started started(driveOptions(drive));
	ASSERT_TRUE(started.ok);
	BrowserRig& rig = started.rig;
	enterDrive(rig);
	const std::string broken = drive.path("broken.mp3");

	holdToLoad(rig, brokenRow);
	holdToAccept(rig);
	rig.release(listRow(brokenRow));
	ASSERT_TRUE(rig.frameUntil([&] { return rig.page().getListState().mFailedPath == broken; }));
	rig.frame();
	EXPECT_EQ(started.log.count(Logger::errorLevel(), "Unable to load file '" + broken + "'"), 1);
	EXPECT_TRUE(rig.page().getAcceptedPath().empty());
	EXPECT_EQ(rig.page().getHeldTrack(), nullptr);
	EXPECT_EQ(rig.loader().getFile()->mPath, drive.path("Default.wav"));
	EXPECT_EQ(rig.controller().getCurrentWindow(), &rig.page());
	EXPECT_EQ(started.log.count(Logger::warnLevel(), playerPageMissing), 0);
	EXPECT_TRUE(rig.drew(rig.icon("FailIcon")));
}


TEST(BrowserPage, HoldingThePlayingTrackLoadsNothing)
{
	Drive drive;
	Started started(driveOptions(drive));
	ASSERT_TRUE(started.ok);
	BrowserRig& rig = started.rig;
	enterDrive(rig);

	holdToLoad(rig, defaultRow);
	holdToAccept(rig);
	rig.frame();
	rig.release(listRow(defaultRow));
	rig.frameFor(0.1);
	EXPECT_EQ(rig.page().getListState().mHoldPhase, dvs::track::phasePressed);
	EXPECT_EQ(started.log.count(Logger::infoLevel(), "Loading tack"), 0);
	EXPECT_EQ(started.log.count(Logger::infoLevel(), "User accepted track"), 0);
	EXPECT_EQ(rig.page().getHeldTrack(), nullptr);
}


TEST(BrowserPage, TypingFiltersTheListAfterAPause)
{
	Drive drive;
	Started started(driveOptions(drive));
	ASSERT_TRUE(started.ok);
	BrowserRig& rig = started.rig;
	enterDrive(rig);
	MoxelDVSDirItem* current = rig.page().getCurrent();

	rig.tap(searchField);
	ASSERT_TRUE(rig.page().isKeyboardShown());
	rig.frame();
	// The keyboard in place of the now-playing strip (the list's three rows do not reach the playing track's).
	EXPECT_TRUE(rig.drew(rig.icon("KeyBackspace")));
	EXPECT_EQ(rig.drawnText(dvs::clr::ubright).find("DefaultGroove-Rig"), std::string::npos);

	// Three keys in quick succession: nothing filtered until the typing pauses.
	for (char key : std::string("alp"))
		rig.tap(keyOf(key));
	EXPECT_EQ(rig.page().getSearchText(), "alp");
	EXPECT_TRUE(current->getFilterWords().empty());
	rig.frameFor(0.6);
	EXPECT_EQ(current->getFilterWords(), std::vector<std::string> { "alp" });
	ASSERT_EQ(current->getItems()->size(), 1u);
	EXPECT_EQ(current->getItems()->front()->mName, "Alpha.wav");

	// Backspace past the start keeps the text empty and filters once more after the pause.
	for (int i = 0; i < 4; ++i)
		rig.tap(keyOf('\b'));
	EXPECT_EQ(rig.page().getSearchText(), "");
	rig.frameFor(0.6);
	EXPECT_EQ(current->getItems()->size(), 5u);

	// Return closes the keyboard and keeps the text; the strip is back.
	rig.tap(keyOf('b'));
	rig.tap(keyOf('\r'));
	EXPECT_FALSE(rig.page().isKeyboardShown());
	EXPECT_EQ(rig.page().getSearchText(), "b");
	rig.frameFor(0.6);
	EXPECT_EQ(current->getFilterWords(), std::vector<std::string> { "b" });
	ASSERT_EQ(current->getItems()->size(), 1u);
	EXPECT_NE(rig.drawnText(dvs::clr::ubright).find("DefaultGroove-Rig"), std::string::npos);
}


TEST(BrowserPage, DirectoriesAndCrumbsResetTheSearchAndRestoreTheSelection)
{
	Drive drive;
	Started started(driveOptions(drive));
	ASSERT_TRUE(started.ok);
	BrowserRig& rig = started.rig;
	enterDrive(rig);
	MoxelDVSDirItem* usb1 = rig.page().getCurrent();
	MoxelDVSBrowserItem* music = currentItem(rig, musicRow);

	// A search that leaves only Music, then into Music: search, keyboard and scroll are reset.
	rig.tap(searchField);
	rig.tap(keyOf('m'));
	rig.tap(keyOf('\r'));
	rig.frameFor(0.6);
	ASSERT_EQ(usb1->getFilterWords(), std::vector<std::string> { "m" });
	ASSERT_EQ(names(*usb1->getItems()), std::vector<std::string> { "Music" });
	rig.tap(listRow(musicRow));
	ASSERT_EQ(rig.page().getCurrent(), music);
	EXPECT_EQ(rig.page().getSearchText(), "");
	EXPECT_FALSE(rig.page().isKeyboardShown());
	EXPECT_EQ(rig.page().getScroll(), 0.0f);
	ASSERT_TRUE(rig.frameUntil([&] { return listedNow(rig.page().getCurrent()); }));
	rig.frame();
	EXPECT_NE(rig.drawnText(dvs::clr::ubright).find("USB>USB1>Music"), std::string::npos) << rig.drawnText(dvs::clr::ubright);

	// The drive's crumb: back in the drive, unfiltered, Music selected and outlined.
	const float usbCrumb = ImGui::CalcTextSize("USB").x + 35.0f;
	const float separator = ImGui::CalcTextSize(">").x + 17.5f;
	const float usb1Crumb = ImGui::CalcTextSize("USB1").x + 35.0f;
	rig.tap(crumbAt(usbCrumb + separator + usb1Crumb / 2.0f));
	ASSERT_EQ(rig.page().getCurrent(), usb1);
	EXPECT_TRUE(usb1->getFilterWords().empty());
	EXPECT_EQ(rig.page().getListState().mSelection, music);
	rig.frame();
	EXPECT_EQ(usb1->getItems()->size(), 5u);

	// The root's crumb: the drive is the remembered selection there.
	rig.tap(crumbAt(usbCrumb / 2.0f));
	EXPECT_EQ(rig.page().getCurrent(), rig.page().getRoot());
	EXPECT_EQ(rig.page().getListState().mSelection, usb1);
}


TEST(BrowserPage, TheSortSelectorOrdersTheDirectoryShown)
{
	Drive drive;
	Started started(driveOptions(drive));
	ASSERT_TRUE(started.ok);
	BrowserRig& rig = started.rig;
	enterDrive(rig);
	MoxelDVSDirItem* usb1 = rig.page().getCurrent();
	EXPECT_EQ(usb1->getSortType(), ItemSorter::EType::FILE);

	// TRACK, then ARTIST: labels and order by artist here.
	rig.tap(sortSelector);
	EXPECT_EQ(usb1->getSortType(), ItemSorter::EType::ARTIST);
	EXPECT_EQ(rig.page().getListState().mSortType, ItemSorter::EType::ARTIST);
	rig.frame();
	const std::string shown = rig.drawnText(dvs::clr::ubright);
	EXPECT_NE(shown.find("Ann-AlphaSongBob-BetaSong"), std::string::npos) << shown;

	// A directory entered later keeps its own order (by file) under artist labels.
	rig.tap(listRow(musicRow));
	ASSERT_TRUE(rig.frameUntil([&] { return listedNow(rig.page().getCurrent()); }));
	EXPECT_EQ(rig.page().getCurrent()->getSortType(), ItemSorter::EType::FILE);
	rig.frame();
	EXPECT_NE(rig.drawnText(dvs::clr::ubright).find("Cid-DeepCut"), std::string::npos);
}


TEST(BrowserPage, ADriveChangeRebuildsTheTreeAndShowsTheRoot)
{
	Drive drive;
	BrowserRigOptions options = driveOptions(drive);
	const std::string second = drive.scratch.file("USB2");
	options.mDrives.push_back(second);
	Started started(options);
	ASSERT_TRUE(started.ok);
	BrowserRig& rig = started.rig;
	enterDrive(rig);
	MoxelDVSRootItem* before = rig.page().getRoot();
	EXPECT_EQ(before->mDrives.size(), 1u);

	makeDir(second);
	ASSERT_TRUE(rig.mount().refresh());
	MoxelDVSRootItem* after = rig.page().getRoot();
	EXPECT_EQ(after->mDrives, (std::vector<std::string> { drive.drive, second }));
	EXPECT_EQ(rig.page().getCurrent(), after);
	EXPECT_EQ(rig.page().getListState().mSelection, nullptr);
	ASSERT_TRUE(rig.frameUntil([&] { return listedNow(after); }));
	rig.frame();
	const std::string shown = rig.drawnText(dvs::clr::ubright);
	EXPECT_NE(shown.find("USB1USB2"), std::string::npos) << shown;
}


TEST(BrowserPage, WithoutDriveManagementTheRootFolderIsListed)
{
	Drive drive;
	BrowserRigOptions options = driveOptions(drive);
	options.mManageDrives = false;
	options.mRoot = drive.drive;
	Started started(options);
	ASSERT_TRUE(started.ok);
	BrowserRig& rig = started.rig;
	MoxelDVSRootItem* root = rig.page().getRoot();
	EXPECT_FALSE(root->mUseDrives);
	ASSERT_TRUE(rig.frameUntil([&] { return listedNow(root); }));
	EXPECT_EQ(names(*root->getItems()), (std::vector<std::string> { "Music", "Alpha.wav", "Beta.wav", "broken.mp3", "Default.wav" }));
	// A later drive change is none of its business.
	makeDir(drive.scratch.file("USB2"));
	rig.mount().refresh();
	EXPECT_EQ(rig.page().getRoot(), root);
}


// --- A listing that keeps failing ---

namespace
{
	// A real folder whose listing throws "the drive went away" while it has a
	// fault, and lists as any other folder once the fault is gone.
	struct Failing : MoxelDVSDirItem
	{
		// What the folder's listings read and count, shared with them.
		struct Faults
		{
			explicit Faults(int failures) : mFailures(failures) {}
			std::atomic<int> mFailures;
			std::atomic<int> mRuns { 0 };
		};

		struct Listing : MoxelDVSDirListing
		{
			Listing(const std::string& path, MoxelDVSDirItem* parent, std::shared_ptr<Faults> faults) :
				MoxelDVSDirListing(path, parent), mFaults(std::move(faults)) {}
			BrowserItemList resolve() override
			{
				if (mFaults->mRuns++ < mFaults->mFailures.load())
					throw std::runtime_error("the drive went away");
				return MoxelDVSDirListing::resolve();
			}
			const std::shared_ptr<Faults> mFaults;
		};

		Failing(std::string&& path, int failures, std::launch policy = std::launch::async | std::launch::deferred) :
			MoxelDVSDirItem(std::move(path), nullptr), mFaults(std::make_shared<Faults>(failures)),
			mFailures(mFaults->mFailures), mRuns(mFaults->mRuns), mPolicy(policy) {}
		std::launch listingPolicy() const override { return mPolicy; }
		std::shared_ptr<MoxelDVSDirListing> makeListing() override { return std::make_shared<Listing>(mPath, this, mFaults); }

		const std::shared_ptr<Faults> mFaults;
		std::atomic<int>& mFailures;
		std::atomic<int>& mRuns;
		const std::launch mPolicy;
	};

	double secondsSince(std::chrono::steady_clock::time_point start)
	{
		return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	}
}


TEST(BrowserPage, AListingThatThrowsIsLoggedAndListedAgain)
{
	Drive drive;
	Started started(driveOptions(drive));
	ASSERT_TRUE(started.ok);
	BrowserRig& rig = started.rig;
	Failing failing(drive.path("Music"), 2);
	rig.page().makeCurrent(&failing);
	ASSERT_TRUE(rig.frameUntil([&] { return failing.isResolved(); }));
	EXPECT_EQ(failing.mRuns, 3);
	// Two failures with one message: one line.
	EXPECT_EQ(started.log.count(Logger::errorLevel(), "Unable to list directory '" + failing.mPath + "'"), 1);
	EXPECT_EQ(started.log.count(Logger::errorLevel(), "the drive went away"), 1);
	EXPECT_EQ(names(*failing.getItems()), std::vector<std::string> { "Deep.wav" });
	rig.page().makeCurrent(rig.page().getRoot());
}


TEST(BrowserPage, AFolderThatKeepsFailingIsLoggedOnceAndTriedOnceASecond)
{
	Drive drive;
	Started started(driveOptions(drive));
	ASSERT_TRUE(started.ok);
	BrowserRig& rig = started.rig;
	const std::string line = "Unable to list directory '" + drive.path("Music") + "'";

	// Shown for three seconds of frames: a listing a second and one line.
	Failing failing(drive.path("Music"), std::numeric_limits<int>::max());
	rig.page().makeCurrent(&failing);
	const auto start = std::chrono::steady_clock::now();
	rig.frameFor(3.0);
	const double seconds = secondsSince(start);
	EXPECT_GE(failing.mRuns, 1);
	EXPECT_LE(failing.mRuns, 2 + static_cast<int>(seconds));
	EXPECT_EQ(started.log.count(Logger::errorLevel(), line), 1);

	// The fault gone, a retry lists the folder while it is shown.
	failing.mFailures = 0;
	ASSERT_TRUE(rig.frameUntil([&] { return failing.isResolved(); }));
	EXPECT_EQ(names(*failing.getItems()), std::vector<std::string> { "Deep.wav" });
	EXPECT_EQ(started.log.count(Logger::errorLevel(), line), 1);

	// Entering a failing folder again tries it at once: with a deferred
	// listing, in the very frame that shows it. The folder's first failure is
	// logged, the same failure at the second visit is not.
	Failing again(drive.path("Music"), std::numeric_limits<int>::max(), std::launch::deferred);
	rig.page().makeCurrent(&again);
	rig.frame();
	ASSERT_EQ(again.mRuns, 1);
	rig.page().makeCurrent(rig.page().getRoot());
	rig.page().makeCurrent(&again);
	rig.frame();
	EXPECT_EQ(again.mRuns, 2);
	EXPECT_EQ(started.log.count(Logger::errorLevel(), line), 2);
	rig.page().makeCurrent(rig.page().getRoot());
}


TEST(BrowserPage, NowPlayingShowsTheTrackItsTimeAndTempo)
{
	struct Case { const char* mName; double mBPM; const char* mRight; };
	const Case cases[] = {
		{ "with a tempo", 120.0, "120" },
		{ "without a tempo: the elapsed time", 0.0, "00:00" },
	};
	for (const Case& c : cases)
	{
		Drive drive;
		makeTaggedTrack(drive.path("Default.wav"), "Default Groove", "Rig", c.mBPM, 10.0);
		Started started(driveOptions(drive));
		ASSERT_TRUE(started.ok) << c.mName;
		BrowserRig& rig = started.rig;
		rig.frame();
		rig.frame();
		const std::string bright = rig.drawnText(dvs::clr::ubright);
		const std::string medium = rig.drawnText(dvs::clr::umedium);
		EXPECT_NE(bright.find("DefaultGroove-Rig"), std::string::npos) << c.mName << ": " << bright;
		EXPECT_NE(bright.find("-00:10"), std::string::npos) << c.mName << ": " << bright;
		EXPECT_EQ(medium, c.mRight) << c.mName;

		// A tap on the waveform asks for the player page, the settings button for the settings.
		rig.tap(nowPlayingWaveform);
		EXPECT_EQ(started.log.count(Logger::warnLevel(), playerPageMissing), 1) << c.mName;
		rig.tap(settingsButton);
		EXPECT_EQ(started.log.count(Logger::warnLevel(), settingsPageMissing), 1) << c.mName;
	}
}


// --- On the screen ---

namespace
{
	// Pixels that are nearly white (text, highlighted outlines) in a rectangle of the picture.
	int brightPixels(const std::vector<uint8_t>& rgba, int width, int x0, int y0, int x1, int y1)
	{
		int count = 0;
		for (int y = y0; y < y1; ++y)
			for (int x = x0; x < x1; ++x)
			{
				const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
				count += rgba[i] > 200 && rgba[i + 1] > 200 && rgba[i + 2] > 200 ? 1 : 0;
			}
		return count;
	}
}


// Draws the page over the shipped demo drive into a real window and keeps the
// pictures in the build folder (browser-demo-drive.png, browser-house.png,
// browser-search.png).
TEST(BrowserPageScreen, TheDemoDrive)
{
#ifdef __SANITIZE_ADDRESS__
	// SDL's X11 video leaves allocations in libraries it unloads; not ours.
	__lsan::ScopedDisabler thirdParty;
#endif
	XServer server("720x720x24");
	ASSERT_TRUE(server.isRunning()) << server.error();
	const std::string demo = std::string(MOXEL_SOURCE_DIR) + "/data/demo-drive";
	BrowserRigOptions options;
	options.mDrives = { demo };
	options.mRoot = demo;
	options.mTrackDefault = demo + "/House/Warehouse Pulse.flac";
	options.mWindow = true;
	Started started(options);
	ASSERT_TRUE(started.ok);
	BrowserRig& rig = started.rig;
	enterDrive(rig);
	EXPECT_EQ(names(*rig.page().getCurrent()->getItems()), (std::vector<std::string> { "Breaks", "House", "Techno", "Warm Up.mp3" }));

	rig.frame();
	const std::string picture = std::string(MOXEL_BIN_DIR) + "/../browser-demo-drive.png";
	utility::ErrorState error;
	ASSERT_TRUE(rig.screenshot(picture, error)) << error.toString();
	EXPECT_GT(std::filesystem::file_size(picture), 10000u);
	RenderWindow& window = *rig.core().getResourceManager()->findObject<RenderWindow>("Window");
	std::vector<uint8_t> rgba;
	ASSERT_TRUE(window.readPixels(rgba, error)) << error.toString();
	ASSERT_EQ(rgba.size(), 720u * 720u * 4u);
	EXPECT_GT(brightPixels(rgba, 720, 20, 186, 618, 466), 400);		// four rows: folder icons and names
	EXPECT_GT(brightPixels(rgba, 720, 20, 20, 616, 90), 100);		// the crumbs
	EXPECT_GT(brightPixels(rgba, 720, 20, 580, 700, 620), 100);		// the playing track

	// Into House, the playing track's folder, sorted by BPM: the value column shows.
	rig.tap(listRow(1));
	ASSERT_TRUE(rig.frameUntil([&] { return listedNow(rig.page().getCurrent()); }));
	for (int i = 0; i < 4; ++i)
		rig.tap(sortSelector);
	EXPECT_EQ(rig.page().getCurrent()->getSortType(), ItemSorter::EType::BPM);
	rig.frame();
	const std::string shown = rig.drawnText(dvs::clr::ubright);
	EXPECT_NE(shown.find("NightBus-Kettle&Coil122WarehousePulse-LumenDrift124"), std::string::npos) << shown;
	ASSERT_TRUE(rig.screenshot(std::string(MOXEL_BIN_DIR) + "/../browser-house.png", error)) << error.toString();

	// The search keyboard over the strip.
	rig.tap(searchField);
	rig.tap(keyOf('n'));
	rig.tap(keyOf('i'));
	rig.frameFor(0.6);
	EXPECT_EQ(names(*rig.page().getCurrent()->getItems()), std::vector<std::string> { "Night Bus.mp3" });
	ASSERT_TRUE(rig.screenshot(std::string(MOXEL_BIN_DIR) + "/../browser-search.png", error)) << error.toString();
}


TEST(BrowserPage, EveryDemoTrackLoadsWithItsTags)
{
	const std::string demo = std::string(MOXEL_SOURCE_DIR) + "/data/demo-drive";
	BrowserRigOptions options;
	options.mDrives = { demo };
	options.mRoot = demo;
	options.mTrackDefault = demo + "/Warm Up.mp3";
	Started started(options);
	ASSERT_TRUE(started.ok);
	BrowserRig& rig = started.rig;

	std::set<std::string> extensions;
	int tracks = 0;
	for (const auto& entry : std::filesystem::recursive_directory_iterator(demo))
	{
		if (!entry.is_regular_file())
			continue;
		const std::string path = entry.path().string();
		ASSERT_TRUE(MoxelDVSFileItem::supported(path)) << path;
		extensions.insert(entry.path().extension().string());
		++tracks;
		utility::ErrorState error;
		std::unique_ptr<MoxelDVSAudioFile> track = rig.loader().load(path, LoadAudioFileComponentInstance::LoadSettings(), error);
		ASSERT_TRUE(track->isValid()) << path << ": " << error.toString();
		const AudioTag& tag = track->getTag();
		EXPECT_FALSE(tag.mTitle.empty()) << path;
		EXPECT_FALSE(tag.mArtist.empty()) << path;
		EXPECT_FALSE(tag.mGenre.empty()) << path;
		EXPECT_FALSE(tag.mKey.empty()) << path;
		EXPECT_GT(tag.mBPM, 0.0f) << path;
		// The tempo heard agrees with the tag.
		EXPECT_NEAR(track->getEstimatedBPM(), tag.mBPM, 1.0f) << path;
		EXPECT_LE(tag.mTrackLength, 30.5f) << path;
	}
	EXPECT_GE(tracks, 4);
	EXPECT_LE(tracks, 8);
	EXPECT_GE(extensions.size(), 4u);
}


// --- Threads ---

TEST(BrowserPageThreads, TracksParkedFromOtherThreadsReachTheMainThread)
{
	Drive drive;
	Started started(driveOptions(drive));
	ASSERT_TRUE(started.ok);
	BrowserRig& rig = started.rig;
	const std::vector<std::string> paths = { drive.path("Alpha.wav"), drive.path("Beta.wav"), drive.path("broken.mp3") };

	// Workers answer one request of the page's as fast as they can while the
	// main thread takes the tracks over.
	const LoadAudioFileComponentInstance::Callback answer = rig.page().newLoadRequest();
	std::atomic<bool> stop { false };
	std::atomic<int> parked { 0 };
	std::vector<std::thread> workers;
	for (const std::string& path : paths)
	{
		workers.emplace_back([&, path] {
			for (int i = 0; i < 200 && !stop.load(); ++i)
			{
				answer(std::make_unique<MoxelDVSAudioFile>(rig.core(), path));
				parked.fetch_add(1);
			}
		});
	}
	std::set<std::string> seen;
	while (parked.load() < 600)
	{
		rig.frame();
		if (const MoxelDVSAudioFile* held = rig.page().getHeldTrack())
			seen.insert(held->mPath);
	}
	stop = true;
	for (std::thread& worker : workers)
		worker.join();
	rig.frame();
	ASSERT_NE(rig.page().getHeldTrack(), nullptr);
	seen.insert(rig.page().getHeldTrack()->mPath);
	for (const std::string& path : seen)
		EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << path;

	// Through the loader's worker: requests in quick succession, the last one accepted.
	enterDrive(rig);
	for (int row : { alphaRow, betaRow, alphaRow, betaRow })
	{
		holdToLoad(rig, row);
		rig.release(listRow(row));
		rig.frame();
	}
	holdToLoad(rig, alphaRow);
	holdToAccept(rig);
	rig.release(listRow(alphaRow));
	ASSERT_TRUE(rig.frameUntil([&] { return rig.loader().getFile()->mPath == drive.path("Alpha.wav"); }));
}


namespace
{
	// A track that tells on which thread it was destroyed.
	class WatchedTrack : public MoxelDVSAudioFile
	{
	public:
		WatchedTrack(Core& core, const std::string& path, std::promise<std::thread::id>& destroyed) :
			MoxelDVSAudioFile(core, path), mDestroyed(destroyed) {}
		~WatchedTrack() override { mDestroyed.set_value(std::this_thread::get_id()); }

	private:
		std::promise<std::thread::id>& mDestroyed;
	};
}


TEST(BrowserPageThreads, APageGoneBeforeItsLoadFinishesIsNeverCalledBack)
{
	Drive drive;
	// A minute of audio: still decoding when the page goes. It sorts right after Music.
	makeTaggedTrack(drive.path("Again.wav"), "Again", "Play", 120.0, 60.0);
	for (int attempt = 0; attempt < 3; ++attempt)
	{
		Started started(driveOptions(drive));
		ASSERT_TRUE(started.ok);
		BrowserRig& rig = started.rig;
		enterDrive(rig);
		ASSERT_EQ(currentItem(rig, 1)->mName, "Again.wav");
		holdToLoad(rig, 1);
		ASSERT_EQ(started.log.count(Logger::infoLevel(), "Loading tack 'Again.wav'"), 1);
		// The page goes first (it was initialised after the loader), while the
		// load it asked for runs; a sanitizer build sees any use of the page.
		rig.clear();
	}

	// The callback of a request answered after the page has gone, on a thread
	// of its own as by the loader's worker: the track goes there and then.
	std::promise<std::thread::id> destroyed;
	std::future<std::thread::id> destroyedOn = destroyed.get_future();
	Started started(driveOptions(drive));
	ASSERT_TRUE(started.ok);
	BrowserRig& rig = started.rig;
	LoadAudioFileComponentInstance::Callback answer = rig.page().newLoadRequest();
	rig.clear();
	std::thread::id worker;
	std::thread late([&] {
		worker = std::this_thread::get_id();
		answer(std::make_unique<WatchedTrack>(rig.core(), drive.path("Again.wav"), destroyed));
	});
	late.join();
	ASSERT_EQ(destroyedOn.wait_for(std::chrono::seconds(0)), std::future_status::ready);
	EXPECT_EQ(destroyedOn.get(), worker);
}


// --- Stale loads ---

namespace
{
	// Keeps the loader's worker inside a callback of ours from the moment a load
	// of ours is loaded until let go (at the latest when this goes, so that the
	// loader can always stop). Shared with the callback, which may outlive the test.
	struct WorkerHold
	{
		WorkerHold() : gate(letGo.get_future().share()) {}

		void open()
		{
			if (!opened.exchange(true))
				letGo.set_value();
		}

		std::promise<bool> loaded;		// whether our load's track is valid
		std::promise<void> letGo;
		std::shared_future<void> gate;
		std::promise<void> answered;	// our callback is done
		std::atomic<bool> opened { false };
	};

	struct OpenAtExit
	{
		std::shared_ptr<WorkerHold> mHold;
		~OpenAtExit() { mHold->open(); }
	};

	// Queues a load of the path whose track goes to `answer` (when set) once the hold is let go.
	void loadHeld(BrowserRig& rig, const std::string& path, const std::shared_ptr<WorkerHold>& hold,
		LoadAudioFileComponentInstance::Callback answer)
	{
		rig.loader().loadAsync(path, [hold, answer](std::unique_ptr<MoxelDVSAudioFile> track) {
			hold->loaded.set_value(track->isValid());
			hold->gate.wait();
			if (answer)
				answer(std::move(track));
			hold->answered.set_value();
		});
	}

	// A file that is still being copied: it holds no audio yet.
	void copyUnderWay(const std::string& path)
	{
		std::ofstream(path, std::ios::trunc) << std::string(4096, 'x');
	}
}


TEST(BrowserPageThreads, OnlyTheLatestRequestsTrackIsAccepted)
{
	Drive drive;
	const std::string beta = drive.path("Beta.wav");
	const std::string failed = "Unable to load file '" + beta + "'";

	// The track of the first request arrives after the second request was
	// made, before the second one's track.
	{
		Started started(driveOptions(drive));
		ASSERT_TRUE(started.ok);
		BrowserRig& rig = started.rig;
		enterDrive(rig);
		copyUnderWay(beta);

		// The first request's load runs on the loader's worker, which keeps its
		// track until the second request is made.
		auto hold = std::make_shared<WorkerHold>();
		OpenAtExit atExit { hold };
		loadHeld(rig, beta, hold, rig.page().newLoadRequest());
		ASSERT_FALSE(hold->loaded.get_future().get());

		// The copy completes; the user loads the track again and accepts it.
		makeTaggedTrack(beta, "Beta Song", "Bob", 120.0, 30.0);
		holdToLoad(rig, betaRow);
		holdToAccept(rig);
		rig.release(listRow(betaRow));
		hold->open();
		hold->answered.get_future().wait();
		ASSERT_TRUE(rig.frameUntil([&] {
			return rig.loader().getFile()->mPath == beta || !rig.page().getListState().mFailedPath.empty();
		}));
		rig.frame();
		EXPECT_EQ(rig.loader().getFile()->mPath, beta);
		EXPECT_TRUE(rig.loader().getFile()->isValid());
		EXPECT_EQ(rig.page().getListState().mFailedPath, "");
		EXPECT_EQ(started.log.count(Logger::errorLevel(), failed), 0);
		EXPECT_FALSE(rig.drew(rig.icon("FailIcon")));
	}

	// Both tracks arrive between two frames, the first request's last.
	{
		Started started(driveOptions(drive));
		ASSERT_TRUE(started.ok);
		BrowserRig& rig = started.rig;
		enterDrive(rig);
		utility::ErrorState error;
		std::unique_ptr<MoxelDVSAudioFile> good = rig.loader().load(beta, LoadAudioFileComponentInstance::LoadSettings(), error);
		ASSERT_TRUE(good->isValid()) << error.toString();
		copyUnderWay(beta);
		std::unique_ptr<MoxelDVSAudioFile> bad = rig.loader().load(beta, LoadAudioFileComponentInstance::LoadSettings(), error);
		ASSERT_FALSE(bad->isValid());

		// The user accepts the track while the loader's worker is busy with a
		// load of ours; the page's own request waits behind it.
		auto hold = std::make_shared<WorkerHold>();
		OpenAtExit atExit { hold };
		loadHeld(rig, drive.path("Alpha.wav"), hold, nullptr);
		ASSERT_TRUE(hold->loaded.get_future().get());
		holdToLoad(rig, betaRow);
		holdToAccept(rig);
		rig.release(listRow(betaRow));

		// Two newer requests are answered on another thread, the older one last.
		LoadAudioFileComponentInstance::Callback first = rig.page().newLoadRequest();
		LoadAudioFileComponentInstance::Callback second = rig.page().newLoadRequest();
		std::thread worker([&] {
			second(std::move(good));
			first(std::move(bad));
		});
		worker.join();
		rig.frame();
		EXPECT_EQ(rig.loader().getFile()->mPath, beta);
		EXPECT_TRUE(rig.loader().getFile()->isValid());
		EXPECT_EQ(rig.page().getListState().mFailedPath, "");
		EXPECT_EQ(started.log.count(Logger::errorLevel(), failed), 0);
		EXPECT_TRUE(rig.page().getAcceptedPath().empty());
		EXPECT_EQ(started.log.count(Logger::warnLevel(), playerPageMissing), 1);
	}
}


// --- A folder of 50,000 entries ---

TEST(BrowserPageThreads, ADriveChangeWhileAFolderOf50000TracksIsListedDoesNotFreezeThePage)
{
	constexpr int tracks = 50000;
	Drive drive;
	// Hard links to one tagged track; "Big" is the drive's first row.
	linkMany(drive.path("Alpha.wav"), drive.path("Big"), tracks);
	BrowserRigOptions options = driveOptions(drive);
	const std::string second = drive.scratch.file("USB2");
	options.mDrives.push_back(second);
	Started started(options);
	ASSERT_TRUE(started.ok);
	BrowserRig& rig = started.rig;
	enterDrive(rig);

	// Into Big; the drive changes once its listing is surely among the tracks' tags.
	FileOpens opens(drive.path("Big"));
	rig.tap(listRow(0));
	MoxelDVSDirItem* big = rig.page().getCurrent();
	ASSERT_EQ(big->mName, "Big");
	rig.frame();
	ASSERT_TRUE(opens.waitFor(100, 60.0));
	EXPECT_FALSE(big->isResolved());
	makeDir(second);
	const auto start = std::chrono::steady_clock::now();
	ASSERT_TRUE(rig.mount().refresh());
	EXPECT_LT(secondsSince(start), 5.0);

	// The old tree's listing stopped where it was; the page shows the new root.
	EXPECT_FALSE(opens.overflowed());
	EXPECT_LT(opens.count(), tracks);
	MoxelDVSRootItem* root = rig.page().getRoot();
	EXPECT_EQ(rig.page().getCurrent(), root);
	ASSERT_TRUE(rig.frameUntil([&] { return listedNow(root); }));
	rig.frame();
	const std::string shown = rig.drawnText(dvs::clr::ubright);
	EXPECT_NE(shown.find("USB1USB2"), std::string::npos) << shown;
}


// --- A drive whose reads stall ---

// A worn drive whose folder "Music" hangs in the read of a track for five
// minutes; while its listing hangs, a second drive appears. The drive change
// rebuilds the tree without waiting for the listing, the page goes on
// drawing, and the new drive shows and lists (each within a minute: long for
// a busy machine, short of the stall).
TEST(BrowserPageThreads, ADriveAppearingWhileAListingStallsShowsAtOnce)
{
	ScratchDir scratch;
	const std::string worn = scratch.file("worn");
	makeDir(worn + "/Music");
	makeTaggedTrack(worn + "/Music/Alpha.wav", "Alpha Song", "Ann");
	std::filesystem::copy_file(worn + "/Music/Alpha.wav", worn + "/Music/Beta stall.wav");
	makeTaggedTrack(scratch.file("Default.wav"), "Default Groove", "Rig", 120.0, 10.0);
	const std::string mount = scratch.file("USB1");
	const std::string second = scratch.file("USB2");
	BrowserRigOptions options;
	options.mDrives = { mount, second };
	options.mRoot = scratch.path();
	options.mTrackDefault = scratch.file("Default.wav");

	// The page is made before the drive, so that it goes after it: should the
	// page wait for its listings, the drive's end releases the wait.
	std::unique_ptr<Started> started;
	StallDrive::Options stall;
	stall.mStall = std::chrono::minutes(5);
	StallDrive drive(worn, mount, stall);
	if (!drive.available())
		GTEST_SKIP() << drive.reason();
	started = std::make_unique<Started>(options);
	ASSERT_TRUE(started->ok);
	BrowserRig& rig = started->rig;
	enterDrive(rig);
	ASSERT_EQ(rig.page().getCurrent()->mPath, mount);
	rig.tap(listRow(0));
	MoxelDVSDirItem* music = rig.page().getCurrent();
	ASSERT_EQ(music->mName, "Music");
	rig.frame();
	ASSERT_TRUE(waitUntil([&] { return drive.reads("/Music/Beta stall.wav") > 0; }, std::chrono::minutes(1),
		std::chrono::milliseconds(10)));
	EXPECT_FALSE(music->isResolved());

	// The second drive appears: the tree is rebuilt.
	makeDir(second);
	makeTaggedTrack(second + "/Gamma.wav", "Gamma Song", "Gus");
	const auto start = std::chrono::steady_clock::now();
	ASSERT_TRUE(rig.mount().refresh());
	EXPECT_LT(secondsSince(start), 60.0);
	MoxelDVSRootItem* root = rig.page().getRoot();
	EXPECT_EQ(rig.page().getCurrent(), root);
	ASSERT_TRUE(rig.frameUntil([&] { return listedNow(root); }, 60.0));
	rig.frame();
	EXPECT_NE(rig.drawnText(dvs::clr::ubright).find("USB1USB2"), std::string::npos) << rig.drawnText(dvs::clr::ubright);

	// The new drive lists while the worn drive still hangs.
	rig.tap(listRow(1));
	MoxelDVSDirItem* usb2 = rig.page().getCurrent();
	ASSERT_EQ(usb2->mPath, second);
	ASSERT_TRUE(rig.frameUntil([&] { return listedNow(usb2); }, 60.0));
	rig.frame();
	EXPECT_NE(rig.drawnText(dvs::clr::ubright).find("GammaSong"), std::string::npos) << rig.drawnText(dvs::clr::ubright);
}


// --- Folders opened and left in quick succession ---

TEST(BrowserPageThreads, FoldersOpenedAndLeftInQuickSuccessionListOnBoundedThreads)
{
	// A drive of five folder rows, each a link to one folder of 30,000 tracks
	// (hard links to one tagged track): each row is a folder of its own, listed
	// anew and for seconds, so a row left at once leaves its listing unfinished.
	constexpr int tracks = 30000;
	constexpr int folders = 5;
	ScratchDir scratch;
	const std::string source = scratch.file("Alpha.wav");
	makeTaggedTrack(source, "Alpha Song", "Ann");
	linkMany(source, scratch.file("Big"), tracks);
	const std::string usb = scratch.file("USB1");
	makeDir(usb);
	for (int i = 1; i <= folders; ++i)
		std::filesystem::create_directory_symlink(scratch.file("Big"), usb + "/Big " + std::to_string(i));
	makeTaggedTrack(scratch.file("Default.wav"), "Default Groove", "Rig", 120.0, 10.0);
	BrowserRigOptions options;
	options.mDrives = { usb };
	options.mRoot = scratch.path();
	options.mTrackDefault = scratch.file("Default.wav");
	Started started(options);
	ASSERT_TRUE(started.ok);
	BrowserRig& rig = started.rig;
	enterDrive(rig);
	MoxelDVSDirItem* drive = rig.page().getCurrent();
	ASSERT_EQ(drive->getItems()->size(), static_cast<std::size_t>(folders));

	// However fast the folders are opened and left, no more threads list them
	// than one listing may read tags on.
	const int bound = processThreads() + MoxelDVSDirItem::tagReaderLimit();
	int most = 0;
	const float usbCrumb = ImGui::CalcTextSize("USB").x + 35.0f;
	const float separator = ImGui::CalcTextSize(">").x + 17.5f;
	const float usb1Crumb = ImGui::CalcTextSize("USB1").x + 35.0f;
	for (int row = 0; row < folders; ++row)
	{
		rig.tap(listRow(row));
		ASSERT_EQ(rig.page().getCurrent()->mName, "Big " + std::to_string(row + 1));
		rig.frame();
		most = std::max(most, processThreads());
		if (row + 1 < folders)
		{
			rig.tap(crumbAt(usbCrumb + separator + usb1Crumb / 2.0f));
			ASSERT_EQ(rig.page().getCurrent(), drive);
		}
	}

	// The folder shown last lists in full, every track with its tags.
	MoxelDVSDirItem* last = rig.page().getCurrent();
	ASSERT_TRUE(rig.frameUntil([&] {
		most = std::max(most, processThreads());
		return listedNow(last);
	}, 300.0));
	EXPECT_LE(most, bound);
	const std::vector<MoxelDVSBrowserItem*>& rows = *last->getItems();
	ASSERT_EQ(rows.size(), static_cast<std::size_t>(tracks));
	for (const MoxelDVSBrowserItem* row : { rows.front(), rows[tracks / 2], rows.back() })
	{
		const auto* file = rttr::rttr_cast<const MoxelDVSFileItem*>(row);
		ASSERT_NE(file, nullptr) << row->mName;
		EXPECT_EQ(file->mTag.mTitle, "Alpha Song") << row->mName;
		EXPECT_EQ(file->mTag.mArtist, "Ann") << row->mName;
	}
	std::set<std::string> distinct;
	for (const MoxelDVSBrowserItem* row : rows)
		distinct.insert(row->mName);
	EXPECT_EQ(distinct.size(), static_cast<std::size_t>(tracks));
}


TEST(BrowserPageThreads, TheShippedProjectShowsTheDemoDrive)
{
	// The shipped project as it stands, but with the screen on SDL's dummy
	// driver and a screen controller that needs no X display: its pictures and
	// its demo drive and its default track are reached through links beside the
	// copied files.
	ScratchDir dir;
	const std::string data = std::string(MOXEL_SOURCE_DIR) + "/data/";
	const auto copy = [&](const std::string& name, const std::vector<std::pair<std::string, std::string>>& edits)
	{
		std::ifstream stream(data + name);
		std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
		for (const auto& [from, to] : edits)
		{
			const std::size_t at = text.find(from);
			ASSERT_NE(at, std::string::npos) << name << ": " << from;
			text.replace(at, from.size(), to);
		}
		std::ofstream(dir.file(name)) << text;
	};
	copy("app.json", {});
	// Presets, should any be written, stay in the scratch folder.
	copy("config.json", { { "\"VideoDriver\": \"X11\"", "\"VideoDriver\": \"Dummy\"" },
		{ "[ \"/mnt/harvel/presets\", \"$HOME/.moxelpreview\" ]", "[ \"" + dir.file("presets") + "\" ]" } });
	copy("moxelpreview.json", { { "\"Type\": \"skev::DPMSController\",\n\t\t\t\"mID\": \"ScreenController\",\n\t\t\t\"Display\": 0,\n\t\t\t\"Recovery\": 1.0",
		"\"Type\": \"skev::SoftwareScreenController\",\n\t\t\t\"mID\": \"ScreenController\"" } });
	for (const char* folder : { "icons", "mockups", "demo-drive" })
		std::filesystem::create_directory_symlink(data + folder, dir.file(folder));
	std::filesystem::create_symlink(data + "default_track.flac", dir.file("default_track.flac"));

	LogRecorder log;
	Core core;
	utility::ErrorState error;
	ASSERT_TRUE(core.initializeEngine(error, dir.file("app.json"))) << error.toString();
	auto services = core.initializeServices(error);
	ASSERT_NE(services, nullptr) << error.toString();
	// As the application: from the data folder, where the pictures it names lie.
	const std::filesystem::path previous = std::filesystem::current_path();
	std::filesystem::current_path(core.getProjectInfo()->getDataDirectory());
	const bool loaded = core.getResourceManager()->loadFile(core.getProjectInfo()->getDataFile(), error);
	std::filesystem::current_path(previous);
	ASSERT_TRUE(loaded) << error.toString();

	EntityInstance& gui = *core.getResourceManager()->findEntity("GuiEntity");
	auto* page = gui.findComponent<MoxelDVSGuiBrowserComponentInstance>();
	ASSERT_NE(page, nullptr);
	EXPECT_EQ(gui.findComponent<MoxelDVSGuiControlComponentInstance>()->getCurrentWindow(), page);

	// The demo drive is one of the drives, whatever else is mounted.
	const std::string demo = dir.file("demo-drive");
	MoxelDVSRootItem& root = *page->getRoot();
	const std::vector<MoxelDVSBrowserItem*>& drives = listed(root);
	auto found = std::find_if(drives.begin(), drives.end(), [&](const MoxelDVSBrowserItem* item) { return item->mPath == demo; });
	ASSERT_NE(found, drives.end());
	EXPECT_EQ(names(listed(*static_cast<MoxelDVSDirItem*>(*found))),
		(std::vector<std::string> { "Breaks", "House", "Techno", "Warm Up.mp3" }));
	core.getResourceManager()->clear();
}
