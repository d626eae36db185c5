// A worn USB stick beside good ones, in the built application driven from
// outside only, as in endtoend_test.cpp: taps and keys through xdotool,
// screenshots, the output WAV, the log and the preset file.
//
// The drives are mount points below the installation's drive root, found in
// the kernel's mount table as on the device. The worn one is served through
// FUSE (tests/support/stalldrive.h): listing its "stall" folder and reading
// its track past the bad sector hang for as long as the drive is there, as a
// stick that retries a sector, or a hung mount, does. The good ones are
// served the same way without bad names.
//
// One session: the person opens the worn stick's folder and gives up on it,
// opens the good stick, holds the worn track and gives up on it, holds a good
// track and listens; a stick is plugged in meanwhile; then a setting is
// changed and the device is stopped. What hangs must hold only itself: the
// good stick lists, the good track loads and plays, the screen keeps drawing
// through the drive change, and the stop ends the process within seconds
// with the setting saved.
//
// Pictures of the screens are left in <build>/e2e/ as stalled-*.png.

#include "tests/e2e/devicesession.h"
#include "tests/e2e/outputanalysis.h"
#include "tests/support/appinstallation.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/displayfixtures.h"
#include "tests/support/stalldrive.h"
#include "tests/support/waituntil.h"

#include "module/framework/fileutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace skev;
using namespace skev::test;

namespace fs = std::filesystem;

namespace
{
	using Clock = std::chrono::steady_clock;

	constexpr int kRate = 44100;
	// The good track's tone: nothing else the device holds sounds at it.
	constexpr double kGoodTone = 1250.0;
	// The worn track's bytes past this one lie on the bad sector: its header
	// reads, its audio does not.
	constexpr long long kBadOffset = 256 * 1024;

	// --- Where things are on the 720 x 720 screen ---

	// Browser (the rest in devicesession.h)
	constexpr int kDrivesX = 55, kDrivesY = 55;		// the breadcrumb's first crumb, "USB": the drives
	// Settings: the input source row's Phono cell
	constexpr int kPhonoX = 384, kPhonoY = 420;

	// --- What the screen shows ---

	// Whether the browser's list row shows a label: white text in its left part,
	// clear of the loading dots in the middle of the list.
	bool labelled(const Pixels& p, int row) { return whiteIn(p, 30, 196 + 70 * row, 290, 246 + 70 * row, 40); }

	// The browser's list with labels in exactly its first `rows` rows.
	bool listsRows(const Pixels& p, int rows)
	{
		if (!showsBrowser(p))
			return false;
		for (int row = 0; row < 5; ++row)
			if (labelled(p, row) != (row < rows))
				return false;
		return true;
	}

	int labelledRows(const Pixels& p)
	{
		int rows = 0;
		for (int row = 0; row < 5; ++row)
			rows += labelled(p, row) ? 1 : 0;
		return rows;
	}

	// The list's loading state: no rows, and the three dots in its middle, one
	// of them bright (they brighten in turn, so a screen may catch all three dim).
	bool showsLoading(const Pixels& p) { return showsBrowser(p) && labelledRows(p) == 0 && lightIn(p, 300, 312, 340, 412) >= 20; }

	// The outline of a chosen settings cell is white: the top edge of a cell of the input source row.
	bool chosen(const Pixels& p, int left, int right, int top)
	{
		return countPixelsIn(p, 720, left, top - 3, right, top + 4, 255, 255, 255, 10) > 100;
	}
	bool phonoChosen(const Pixels& p) { return chosen(p, 285, 485, 385); }

	// The row labels on the left, and one chosen cell in the input source row.
	bool showsSettings(const Pixels& p)
	{
		return !showsPlayer(p) && whiteIn(p, 20, 140, 260, 620, 300) && int(chosen(p, 285, 485, 385)) + int(chosen(p, 495, 695, 385)) == 1;
	}

	std::string text(Clock::duration duration)
	{
		return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) + " ms";
	}

	// --- The session ---

	class StalledDrive : public DeviceSession
	{
	protected:
		StalledDrive() : DeviceSession("stalled-") {}

		void SetUp() override
		{
			DeviceSession::SetUp();
			if (HasFatalFailure())
				return;
			mDrives = mInstallation.mScratch.file("media");
			ASSERT_TRUE(mInstallation.useMountRoot(mDrives));
			ASSERT_EQ(mkdir(mDrives.c_str(), 0755), 0);

			// The worn stick: a folder whose listing hangs and a track whose audio
			// lies past the bad sector; both hang for as long as the drive is there.
			const std::string worn = source("worn");
			fs::create_directories(worn + "/Worn stall folder");
			writeTrack(worn + "/Worn stall.wav", makeSine(440.0, kRate, 20.0));
			StallDrive::Options options;
			options.mBadOffset = kBadOffset;
			mWorn = std::make_unique<StallDrive>(worn, mDrives + "/WORN", options);
			if (!mWorn->available())
				GTEST_SKIP() << mWorn->reason();

			// The good stick: two tracks, the first one the tone listened for.
			const std::string good = source("good");
			writeTrack(good + "/Bright Tone.wav", toChannels(makeSine(kGoodTone, kRate, 60.0), 2), 2);
			writeTrack(good + "/Calm Tone.wav", makeSine(330.0, kRate, 5.0));
			mGood = std::make_unique<StallDrive>(good, mDrives + "/GOOD");
			ASSERT_TRUE(mGood->available()) << mGood->reason();
		}

		std::string source(const std::string& name)
		{
			const std::string folder = mInstallation.mScratch.file("source-" + name);
			fs::create_directories(folder);
			return folder;
		}

		static void writeTrack(const std::string& path, const std::vector<float>& frames, int channels = 1)
		{
			utility::ErrorState error;
			ASSERT_TRUE(writeAudioFile(path, frames, channels, kRate, error)) << error.toString();
		}

		std::string mDrives;
		// The drives go before the session's installation, which ends the reads
		// still hanging, so that the application can be ended and its folder removed.
		std::unique_ptr<StallDrive> mWorn;
		std::unique_ptr<StallDrive> mGood;
		std::unique_ptr<StallDrive> mNew;
	};
}


TEST_F(StalledDrive, HoldsOnlyItsOwnListingAndLoadWhileTheScreenTheOtherDrivesAndTheStopGoOn)
{
	mInstallation.start();
	const std::string wornTrack = "/Worn stall.wav";
	const std::string wornFolder = "/Worn stall folder";

	// --- The drives, GOOD then WORN ---
	Pixels shown;
	ASSERT_TRUE(waitForScreen("drives", [](const Pixels& p) { return listsRows(p, 2); }, &shown, std::chrono::seconds(90)))
		<< "the browser did not show the two drives; rows shown: " << labelledRows(shown) << seen("drives") << "\n"
		<< mInstallation.output();

	// --- Take the deck off the record, so that a track picked plays at once ---
	// A tap before the application takes input is lost: tap again then.
	bool player = false;
	for (int attempt = 0; attempt < 3 && !player && mInstallation.running(); ++attempt)
	{
		ASSERT_TRUE(touch(kNowPlayingX, kNowPlayingY));
		player = waitForScreen("player-record", [](const Pixels& p) { return showsPlayer(p) && showsTimecodeSymbol(p); }, nullptr,
			std::chrono::seconds(20));
	}
	ASSERT_TRUE(player) << "tapping the waveform did not open the player under timecode control" << seen("player-record");
	// Held past 0.6 s the play button switches timecode control off.
	ASSERT_TRUE(press(kPlayX, kPlayY));
	const bool direct = waitForScreen("player-direct", [](const Pixels& p) { return showsPlayer(p) && !showsTimecodeSymbol(p); });
	ASSERT_TRUE(letGo());
	ASSERT_TRUE(direct) << "holding play did not switch timecode control off" << seen("player-direct");
	ASSERT_TRUE(sync());
	ASSERT_TRUE(touch(kPlayerWaveX, kPlayerWaveY));
	ASSERT_TRUE(waitForScreen("drives-again", [](const Pixels& p) { return listsRows(p, 2); }))
		<< "tapping the deck's waveform did not return to the drives" << seen("drives-again");

	// --- The worn drive's folder: its listing hangs, the list shows its loading state ---
	ASSERT_TRUE(touch(kRowX, rowY(1)));
	ASSERT_TRUE(waitForScreen("worn", [&](const Pixels& p) { return listsRows(p, 2) && mWorn->reads(wornTrack) > 0; }, &shown))
		<< "tapping WORN did not list its folder and track; rows shown: " << labelledRows(shown) << seen("worn");
	ASSERT_TRUE(touch(kRowX, rowY(0)));
	EXPECT_TRUE(waitForScreen("worn-folder", [&](const Pixels& p) { return showsLoading(p) && mWorn->listings(wornFolder) > 0; }, &shown))
		<< "opening the worn folder did not show the list loading while the drive hangs in its listing; listings asked for: "
		<< mWorn->listings(wornFolder) << ", rows shown: " << labelledRows(shown) << seen("worn-folder");

	// --- Given up: the good drive lists at once (its listing does not queue behind the hung one) ---
	ASSERT_TRUE(touch(kDrivesX, kDrivesY));
	ASSERT_TRUE(waitForScreen("drives-back", [](const Pixels& p) { return listsRows(p, 2); }, &shown))
		<< "the breadcrumb did not lead back to the drives while the worn folder hangs; rows shown: " << labelledRows(shown)
		<< seen("drives-back");
	ASSERT_TRUE(touch(kRowX, rowY(0)));
	const auto goodOpened = Clock::now();
	// The bound is against a listing that waits for the hung one, which hangs as long as the drive is there.
	EXPECT_TRUE(waitForScreen("good", [&](const Pixels& p) { return listsRows(p, 2); }, &shown, std::chrono::seconds(60)))
		<< "GOOD did not list its two tracks while the worn folder's listing hangs (the list still "
		<< (showsLoading(shown) ? "loading" : "showing " + std::to_string(labelledRows(shown)) + " rows") << ")" << seen("good");
	const auto goodListed = Clock::now() - goodOpened;
	ASSERT_GT(mGood->reads("/Bright Tone.wav"), 0) << "GOOD was never listed";

	// --- The worn track: its load reads the header, then hangs in the bad sector ---
	ASSERT_TRUE(touch(kDrivesX, kDrivesY));
	ASSERT_TRUE(waitForScreen("drives-third", [](const Pixels& p) { return listsRows(p, 2); })) << seen("drives-third");
	ASSERT_TRUE(touch(kRowX, rowY(1)));
	ASSERT_TRUE(waitForScreen("worn-again", [](const Pixels& p) { return listsRows(p, 2); }, &shown))
		<< "WORN, listed before, did not show its folder and track again" << seen("worn-again");
	ASSERT_TRUE(press(kRowX, rowY(1)));
	waitUntil([&] { return mWorn->readsReaching(wornTrack, kBadOffset) > 0 || !mInstallation.running(); }, std::chrono::seconds(30),
		std::chrono::milliseconds(20));
	ASSERT_TRUE(letGo());
	ASSERT_GT(mWorn->readsReaching(wornTrack, kBadOffset), 0)
		<< "holding the worn track did not read into its bad sector:\n" << mInstallation.latestLog();
	int width = 0;
	mInstallation.screenshot("worn-held", width);
	keep("worn-held");

	// --- Given up: a good track loads and plays at once (its load does not queue behind the hung one) ---
	ASSERT_TRUE(touch(kDrivesX, kDrivesY));
	ASSERT_TRUE(waitForScreen("drives-fourth", [](const Pixels& p) { return listsRows(p, 2); })) << seen("drives-fourth");
	ASSERT_TRUE(touch(kRowX, rowY(0)));
	Pixels before;
	ASSERT_TRUE(waitForScreen("good-again", [](const Pixels& p) { return listsRows(p, 2); }, &before)) << seen("good-again");
	const double picked = now();
	ASSERT_TRUE(press(kRowX, rowY(0)));
	const auto held = Clock::now();
	const bool accepted = waitForLog("User accepted track 'Bright Tone.wav'");
	ASSERT_TRUE(letGo());
	ASSERT_TRUE(accepted) << "holding the good track did not accept it; the log:\n" << mInstallation.latestLog();
	// The accepted track opens the player once it has loaded.
	EXPECT_TRUE(waitForScreen("player", showsPlayer, nullptr, std::chrono::seconds(60)))
		<< "the good track did not load while the worn track's load hangs (the browser kept "
		   "waiting for it)" << seen("player") << "\n" << mInstallation.latestLog();
	OutputAudio audio;
	double toneAt = -1.0;
	const auto playing = [&] {
		std::string error;
		if (!readOutput(mOutput, audio, error))
			return false;
		const std::size_t window = kRate / 10;
		for (std::size_t at = static_cast<std::size_t>(picked * kRate); at + window <= audio.mRight.size(); at += window / 2)
			if (std::abs(toneFrequency(audio.mRight, at, window, kRate) - kGoodTone) < 0.02 * kGoodTone)
			{
				toneAt = static_cast<double>(at) / kRate;
				return audio.seconds() >= toneAt + 1.0;
			}
		return false;
	};
	EXPECT_TRUE(waitUntil([&] { return playing() || !mInstallation.running(); }, std::chrono::seconds(60), std::chrono::milliseconds(100)) &&
		toneAt >= 0.0)
		<< "the speaker did not give the good track while the worn track's load hangs";
	const auto heard = Clock::now() - held;
	EXPECT_EQ(mInstallation.latestLog().find("Unable to load file"), std::string::npos) << mInstallation.latestLog();

	// --- A stick is plugged in while the worn listing and load still hang ---
	// The player's playhead and clock move while the track plays: each frame
	// drawn shows a screen unlike the last. The main thread notes the drive
	// change in the log and then rebuilds the browser's tree, whose hung
	// listing must be let go, not waited for; so screens that go on changing
	// after the log says so were drawn past the rebuild (three changes, should
	// the first screen after the note still be on its way to the display).
	const std::string fresh = source("new");
	writeTrack(fresh + "/Fresh Tone.wav", makeSine(550.0, kRate, 5.0));
	ASSERT_TRUE(waitForScreen("player-playing", showsPlayer)) << seen("player-playing");
	const auto plugged = Clock::now();
	mNew = std::make_unique<StallDrive>(fresh, mDrives + "/NEW");
	ASSERT_TRUE(mNew->available()) << mNew->reason();
	const std::string changed = "Drives changed, 3 drive(s) mounted";
	ASSERT_TRUE(waitForLog(changed, 1, std::chrono::seconds(60)))
		<< "the device did not notice the drive plugged in:\n" << mInstallation.latestLog();
	const auto noticed = Clock::now() - plugged;
	Pixels previous;
	int changes = 0;
	auto lastChange = Clock::now();
	Clock::duration longestStill {};
	waitUntil([&] {
		int width = 0;
		Pixels pixels = mInstallation.screenshot("plugged", width);
		const auto at = Clock::now();
		if (width != 720)
			return !mInstallation.running();
		if (!previous.empty() && pixels != previous)
		{
			++changes;
			lastChange = at;
		}
		longestStill = std::max(longestStill, at - lastChange);
		previous = std::move(pixels);
		return changes >= 3 || !mInstallation.running();
	}, std::chrono::seconds(60));
	keep("plugged");
	EXPECT_GE(changes, 3) << "the screen stood still after the drive change (no frames drawn; " << changes
						  << " changes seen)" << seen("plugged");
	EXPECT_TRUE(showsPlayer(previous)) << "the player did not stay on screen through the drive change" << seen("plugged");

	// The browser shows the three drives, and the new one lists at once.
	ASSERT_TRUE(touch(kPlayerWaveX, kPlayerWaveY));
	EXPECT_TRUE(waitForScreen("drives-plugged", [](const Pixels& p) { return listsRows(p, 3); }, &shown, std::chrono::seconds(60)))
		<< "the browser did not show the three drives after NEW was plugged in; rows shown: " << labelledRows(shown)
		<< seen("drives-plugged");
	EXPECT_GT(countChanged(before, shown, 20, 585, 500, 620), 100)
		<< "the now-playing line did not change from the default track to the good one" << seen("drives-plugged");
	ASSERT_TRUE(touch(kRowX, rowY(1)));
	EXPECT_TRUE(waitForScreen("new", [&](const Pixels& p) { return listsRows(p, 1) && mNew->reads("/Fresh Tone.wav") > 0; }, &shown,
		std::chrono::seconds(60)))
		<< "NEW did not list its track; rows shown: " << labelledRows(shown) << seen("new");

	// --- Phono on the settings page, then the stop ---
	Pixels settings;
	for (int attempt = 0; attempt < 3 && mInstallation.running() && !showsSettings(settings); ++attempt)
	{
		ASSERT_TRUE(touch(kSettingsX, kSettingsY));
		waitForScreen("settings", showsSettings, &settings);
	}
	ASSERT_TRUE(showsSettings(settings)) << "the settings button did not open the settings page" << seen("settings");
	ASSERT_FALSE(phonoChosen(settings)) << "Phono was chosen before the tap" << seen("settings");
	ASSERT_TRUE(touch(kPhonoX, kPhonoY));
	ASSERT_TRUE(waitForScreen("phono", phonoChosen)) << "the tap on Phono did not show" << seen("phono");

	// The stop does not wait for the hung listing and load: the main thread ends
	// within seconds, the setting saved, the log telling what was left.
	ASSERT_TRUE(mInstallation.running());
	mInstallation.signal(SIGTERM);
	const auto signalled = Clock::now();
	waitUntil([&] { return mInstallation.mainThreadEnded(); }, std::chrono::seconds(30), std::chrono::milliseconds(20));
	const auto stopped = Clock::now() - signalled;
	EXPECT_TRUE(mInstallation.mainThreadEnded()) << "SIGTERM did not end the application within 30 s:\n" << mInstallation.latestLog();
	EXPECT_LT(stopped, std::chrono::seconds(8)) << "the stop took " << text(stopped);
	const std::string preset = mInstallation.mScratch.file("home/.moxelpreview/Settings/dvs_preferences.json");
	EXPECT_NE(readText(preset).find("Phono"), std::string::npos) << "the stop did not save Phono: " << readText(preset);
	const std::string log = mInstallation.latestLog();
	EXPECT_NE(log.find("Leaving the load of '" + mWorn->mountPoint() + wornTrack + "' running"), std::string::npos) << log;
	// It ended on its own, leaving the load and the listing, or its watchdog
	// ended a teardown still waiting at the bound.
	EXPECT_TRUE(log.find("Stopped, leaving 2 thread(s) stuck in reads that do not return") != std::string::npos ||
		log.find("warn: The stop is still waiting after 3.0 s") != std::string::npos) << log;

	// The drives go: the hung reads fail, and the process is reaped with its exit code.
	mNew->unmount();
	mGood->unmount();
	mWorn->unmount();
	EXPECT_EQ(mInstallation.wait(std::chrono::seconds(30)), 0) << mInstallation.output();

	std::cout << "GOOD listed " << text(goodListed) << " after the tap, the good track heard " << text(heard)
			  << " after the hold began, the drive change noticed " << text(noticed) << " after the plug, the longest still screen "
			  << text(longestStill) << " before " << changes << " changes, the stop " << text(stopped)
			  << (log.find("The stop is still waiting") != std::string::npos ? " (ended by its watchdog)" : " (ended on its own)")
			  << std::endl;
}
