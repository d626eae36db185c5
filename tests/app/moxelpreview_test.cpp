// The built application from outside (the installation of
// tests/support/appinstallation.h), run on an X server of its own. It starts
// and shows the deck, key 63 (F6, sent with xdotool) shows the statistics
// overlay, SIGTERM ends it with exit code 0, and it leaves its log file.
// Start-up failures end it with exit code 1 (the data file is missing) or 2
// (no log directory). An update found at start is installed only after the
// running build has loaded its own data. Helper programs that never return
// (stand-ins first on PATH) hold up neither the frames nor the stop, and
// SIGTERM during start-up stops it cleanly. A load that hangs in a read of a
// drive with a bad sector does not hold the stop, which saves the settings.
// The stop lets an update being moved into place, and a save of the settings
// on a slow medium, finish.

#include "tests/support/appinstallation.h"
#include "tests/support/displayfixtures.h"
#include "tests/support/hangingprograms.h"
#include "tests/support/stalldrive.h"
#include "tests/support/waituntil.h"

#include "module/framework/fileutils.h"
#include "platform/core/syscall.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace skev;
using namespace skev::test;

namespace
{
	// --- The settings page, read and touched from outside ---

	// The outline of a chosen cell is white, the others grey: the top edge of
	// a cell of the control speed row (y 122.5) or of the input source row (y 385).
	bool chosen(const std::vector<uint8_t>& pixels, int left, int right, int top)
	{
		return countPixelsIn(pixels, 720, left, top - 3, right, top + 4, 255, 255, 255, 10) > 100;
	}

	bool phonoChosen(const std::vector<uint8_t>& pixels) { return chosen(pixels, 285, 485, 385); }
	bool lineChosen(const std::vector<uint8_t>& pixels) { return chosen(pixels, 495, 695, 385); }

	// The labels of the rows, white on the left half, and one chosen cell in
	// the input source row.
	bool showsSettings(const std::vector<uint8_t>& pixels)
	{
		return countPixelsIn(pixels, 720, 20, 140, 260, 620, 255, 255, 255, 10) > 300 &&
			int(phonoChosen(pixels)) + int(lineChosen(pixels)) == 1;
	}

	// Taps the browser's settings button until the page that `shown` tells
	// shows; returns the last screenshot. A tap before the application takes
	// input is lost: it taps again then, but never on the settings page, where
	// the close button lies there. A tap that was taken shows well within the
	// half minute.
	template<typename SHOWN>
	std::vector<uint8_t> openSettings(AppInstallation& installation, const std::string& name, SHOWN shown)
	{
		std::vector<uint8_t> pixels;
		for (int attempt = 0; attempt < 3 && installation.running() && !shown(pixels); ++attempt)
		{
			EXPECT_TRUE(tap(664, 55));
			pixels = screenshotUntil(installation, name, std::chrono::seconds(30), shown);
		}
		return pixels;
	}

	// Taps Phono; returns the screenshot that shows it chosen, or the last one.
	std::vector<uint8_t> choosePhono(AppInstallation& installation, const std::string& name)
	{
		EXPECT_TRUE(tap(384, 420));
		return screenshotUntil(installation, name, std::chrono::seconds(30), phonoChosen);
	}
}

TEST(MoxelPreview, StartsShowsTheDeckAndItsOverlayAndStopsOnSigterm)
{
	XServer server("720x720x24");
	ASSERT_TRUE(server.isRunning()) << server.error();
	AppInstallation installation;
	ASSERT_TRUE(installation.useDisplay(server.display()));
	installation.start();

	// The deck: white text and outlines over the dark panel.
	const std::vector<uint8_t> deck = screenshotUntil(installation, "deck", std::chrono::seconds(90),
		[](const std::vector<uint8_t>& pixels) { return countPixels(pixels, 720, 0, 720, 255, 255, 255, 10) > 2000; });
	ASSERT_TRUE(installation.running()) << installation.output();
	ASSERT_EQ(deck.size(), 720u * 720u * 4u);
	EXPECT_GT(countPixels(deck, 720, 0, 720, 255, 255, 255, 10), 2000) << installation.output();
	EXPECT_EQ(countPixels(deck, 720, 0, 720, 255, 0, 0, 40), 0);

	// F6: the overlay's timecode line shows in red at the top.
	std::string output;
	ASSERT_EQ(utility::syscall({ "xdotool", "key", "F6" }, output), 0) << output;
	const std::vector<uint8_t> overlay = screenshotUntil(installation, "overlay", std::chrono::seconds(30),
		[](const std::vector<uint8_t>& pixels) { return countPixels(pixels, 720, 0, 260, 255, 0, 0, 40) > 100; });
	EXPECT_GT(countPixels(overlay, 720, 0, 260, 255, 0, 0, 40), 100);

	installation.signal(SIGTERM);
	EXPECT_EQ(installation.wait(std::chrono::seconds(30)), 0) << installation.output();

	const std::vector<std::string> logs = installation.logFiles();
	ASSERT_EQ(logs.size(), 1u);
	EXPECT_NE(logs[0].find("/moxeldvs_"), std::string::npos);
	const std::string log = readText(logs[0]);
	EXPECT_NE(log.find("info: Logging to directory: " + installation.logs()), std::string::npos) << log;
	EXPECT_NE(log.find("info: Loading data: moxelpreview.json"), std::string::npos) << log;

	// The screen controller switched the screen saver, blanking and the DPMS time-outs off.
	const std::string display = "-display :" + std::to_string(server.display());
	const std::string calls = installation.xsetCalls();
	for (const std::string& call : { display + " s off", display + " s noblank", display + " dpms 0 0 0" })
		EXPECT_NE(calls.find(call), std::string::npos) << call << " in " << calls;
}


TEST(MoxelPreview, AMissingDataFileEndsWithExitCodeOneAfterPruningOldLogs)
{
	XServer server("720x720x24");
	ASSERT_TRUE(server.isRunning()) << server.error();
	AppInstallation installation;
	ASSERT_TRUE(installation.useDisplay(server.display()));
	std::remove(installation.app("moxelpreview.json").c_str());

	// One log a day old and more, one an hour old.
	const std::string old = installation.logs() + "/moxeldvs_old.log";
	const std::string recent = installation.logs() + "/moxeldvs_recent.log";
	std::ofstream(old) << "old";
	std::ofstream(recent) << "recent";
	const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
	const timespec oldTimes[2] = { { static_cast<time_t>(now - 26 * 3600), 0 }, { static_cast<time_t>(now - 26 * 3600), 0 } };
	const timespec recentTimes[2] = { { static_cast<time_t>(now - 3600), 0 }, { static_cast<time_t>(now - 3600), 0 } };
	ASSERT_EQ(utimensat(AT_FDCWD, old.c_str(), oldTimes, 0), 0);
	ASSERT_EQ(utimensat(AT_FDCWD, recent.c_str(), recentTimes, 0), 0);

	installation.start();
	EXPECT_EQ(installation.wait(std::chrono::seconds(60)), 1) << installation.output();
	EXPECT_FALSE(utility::fileExists(old));
	EXPECT_TRUE(utility::fileExists(recent));

	std::string log;
	for (const std::string& file : installation.logFiles())
		if (file != recent)
			log = readText(file);
	EXPECT_NE(log.find("fatal: error: Failed to load data: moxelpreview.json:"), std::string::npos) << log;
}


TEST(MoxelPreview, NoLogDirectoryEndsWithExitCodeTwo)
{
	AppInstallation installation;
	const std::string file = installation.mScratch.file("file");
	std::ofstream(file) << "a file, no folder";
	installation.start(file + "/logs");
	EXPECT_EQ(installation.wait(std::chrono::seconds(30)), 2) << installation.output();
	const std::string output = installation.output();
	EXPECT_NE(output.find("warn: Unable to create log directory '" + file + "/logs'"), std::string::npos) << output;
	EXPECT_NE(output.find("fatal: No valid log directory found"), std::string::npos) << output;
}


TEST(MoxelPreview, ASettingChangedOnThePageSurvivesARestart)
{
	XServer server("720x720x24");
	ASSERT_TRUE(server.isRunning()) << server.error();
	AppInstallation installation;
	ASSERT_TRUE(installation.useDisplay(server.display()));
	const std::string preset = installation.mScratch.file("home/.moxelpreview/Settings/dvs_preferences.json");

	// The page with one chosen cell in each of the control speed and input source rows.
	const auto showsBothRows = [](const std::vector<uint8_t>& pixels) {
		const int speeds = int(chosen(pixels, 285, 415, 122)) + int(chosen(pixels, 425, 555, 122)) + int(chosen(pixels, 565, 695, 122));
		return showsSettings(pixels) && speeds == 1;
	};
	const auto openBoth = [&](const std::string& name) {
		// The browser first, then its settings button at the top right.
		screenshotUntil(installation, name + "-browser", std::chrono::seconds(60), [](const std::vector<uint8_t>& pixels) {
			return countPixels(pixels, 720, 0, 720, 255, 255, 255, 10) > 2000;
		});
		return openSettings(installation, name, showsBothRows);
	};

	installation.start();
	std::vector<uint8_t> first = openBoth("settings-first");
	ASSERT_TRUE(installation.running()) << installation.output();
	ASSERT_TRUE(showsBothRows(first)) << installation.output();
	EXPECT_TRUE(chosen(first, 285, 415, 122));		// 33 RPM, as the data file has it
	EXPECT_FALSE(chosen(first, 425, 555, 122));
	EXPECT_TRUE(chosen(first, 495, 695, 385));		// Line
	EXPECT_FALSE(utility::fileExists(preset));

	// 45 RPM: saved once the settings were left alone for a while (the file
	// is renamed into place whole).
	ASSERT_TRUE(tap(489, 157));
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (!utility::fileExists(preset) && std::chrono::steady_clock::now() < end && installation.running())
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	ASSERT_TRUE(utility::fileExists(preset)) << installation.output();
	EXPECT_NE(readText(preset).find("45 RPM"), std::string::npos) << readText(preset);

	// Phono, and the application stopped as soon as the page shows it: the stop saves it.
	ASSERT_TRUE(phonoChosen(choosePhono(installation, "settings-phono"))) << "the tap on Phono did not show" << installation.output();
	installation.signal(SIGTERM);
	ASSERT_EQ(installation.wait(std::chrono::seconds(30)), 0) << installation.output();
	EXPECT_NE(readText(preset).find("Phono"), std::string::npos) << readText(preset);

	// The next start shows and uses both.
	installation.start();
	std::vector<uint8_t> second = openBoth("settings-second");
	ASSERT_TRUE(showsBothRows(second)) << installation.output();
	EXPECT_FALSE(chosen(second, 285, 415, 122));
	EXPECT_TRUE(chosen(second, 425, 555, 122));		// 45 RPM
	EXPECT_TRUE(chosen(second, 285, 485, 385));		// Phono
	EXPECT_FALSE(chosen(second, 495, 695, 385));
	installation.signal(SIGTERM);
	EXPECT_EQ(installation.wait(std::chrono::seconds(30)), 0) << installation.output();
}


// --- An update installed at start ---
//
// The new build on the drive is one the running build cannot use: its data
// file holds an object type the running build does not know, and it has no
// default track. Its executable is a stand-in that notes when it is started.
// The running build must still start with its own data, install the update
// (blue) and leave the new build to run at the next start.

namespace
{
	// The new build 2.0, packed as the update archive on the drive; its
	// executable notes each start of it in `started`.
	void putUpdateOnDrive(AppInstallation& installation, const std::string& drive, const std::string& started)
	{
		const std::string build = installation.mScratch.file("work/moxelpreview-2.0");
		ASSERT_EQ(mkdir(installation.mScratch.file("work").c_str(), 0755), 0);
		ASSERT_EQ(mkdir(build.c_str(), 0755), 0);
		const std::string project = readText(installation.app("app.json"));
		writeText(build + "/app.json", project);
		ASSERT_TRUE(patchFile(build + "/app.json", "\"Version\": \"0.1.0\"", "\"Version\": \"2.0.0\""));
		writeText(build + "/moxelpreview.json", "{ \"Objects\": [ { \"Type\": \"skev::TrackHistory\", \"mID\": \"History\" } ] }\n");
		writeText(build + "/moxelpreview", "#!/bin/sh\necho 2.0 >> \"" + started + "\"\n");
		ASSERT_EQ(chmod((build + "/moxelpreview").c_str(), 0755), 0);
		ASSERT_EQ(mkdir(drive.c_str(), 0755), 0);
		ASSERT_EQ(mkdir((drive + "/zumbrel-moxel").c_str(), 0755), 0);
		std::string output;
		ASSERT_EQ(utility::syscall({ "tar", "-cjf", drive + "/zumbrel-moxel/moxelpreview-2.0.tar.bz2", "-C",
			installation.mScratch.file("work"), "moxelpreview-2.0" }, output), 0) << output;
	}
}


TEST(MoxelPreview, AnUpdateInstalledAtStartLeavesTheRunningBuildItsOwnData)
{
	XServer server("720x720x24");
	ASSERT_TRUE(server.isRunning()) << server.error();
	AppInstallation installation;
	ASSERT_TRUE(installation.useDisplay(server.display()));
	const std::string drive = installation.mScratch.file("drive");
	ASSERT_TRUE(installation.useDrive(drive));
	ASSERT_TRUE(installation.useUpdateStorage(installation.mScratch.file("update")));
	const std::string started = installation.mScratch.file("started-2.0");
	ASSERT_NO_FATAL_FAILURE(putUpdateOnDrive(installation, drive, started));

	installation.start();
	const std::vector<uint8_t> shown = screenshotUntil(installation, "installed", std::chrono::seconds(60),
		[](const std::vector<uint8_t>& pixels) { return countPixels(pixels, 720, 0, 720, 41, 88, 255, 8) > 720 * 720 * 9 / 10; });
	ASSERT_TRUE(installation.running()) << installation.output() << installation.latestLog();
	EXPECT_GT(countPixels(shown, 720, 0, 720, 41, 88, 255, 8), 720 * 720 * 9 / 10) << installation.latestLog();
	installation.signal(SIGTERM);
	EXPECT_EQ(installation.wait(std::chrono::seconds(30)), 0) << installation.output();

	const std::string log = installation.latestLog();
	EXPECT_NE(log.find("info: Loading data: moxelpreview.json"), std::string::npos) << log;
	EXPECT_NE(log.find("info: Application update complete!"), std::string::npos) << log;
	EXPECT_EQ(log.find("fatal:"), std::string::npos) << log;
	EXPECT_EQ(log.find("Failed to load"), std::string::npos) << log;
	EXPECT_NE(readText(installation.mScratch.file("moxelpreview_backup/moxelpreview.json")).find("\"skev::RenderWindow\""),
		std::string::npos);
	EXPECT_FALSE(utility::fileExists(started));

	// The next start runs the new build.
	installation.start();
	EXPECT_EQ(installation.wait(std::chrono::seconds(30)), 0) << installation.output();
	EXPECT_EQ(readText(started), "2.0\n");
}


// --- A drive of junk files ---

// A drive folder holding files of 8 GiB (sparse) of zeros named as MP3s
// beside a real track: SIGTERM while the folder is being listed ends the
// application within seconds, with exit code 0.
TEST(MoxelPreview, StopsOnSigtermWhileADriveOfJunkFilesIsListed)
{
	XServer server("720x720x24");
	ASSERT_TRUE(server.isRunning()) << server.error();
	AppInstallation installation;
	ASSERT_TRUE(installation.useDisplay(server.display()));
	const std::string drive = installation.mScratch.file("JUNK");
	ASSERT_EQ(mkdir(drive.c_str(), 0755), 0);
	utility::ErrorState error;
	ASSERT_TRUE(writeAudioFile(drive + "/Track.wav", makeSine(440.0, 44100, 2.0), 1, 44100, error)) << error.toString();
	for (int i = 0; i < 8; ++i)
		ASSERT_TRUE(writeSparseFile(drive + "/junk " + std::to_string(i) + ".mp3", "", 8ull << 30, error)) << error.toString();
	ASSERT_TRUE(installation.useDrive(drive));
	installation.start();

	// The browser with the drive as its one row, then a tap on it: the row's
	// label goes (the listing runs, or has shown the drive's files).
	const auto label = [](const std::vector<uint8_t>& pixels) {
		return countPixelsIn(pixels, 720, 30, 196, 250, 246, 255, 255, 255, 10);
	};
	const std::vector<uint8_t> root = screenshotUntil(installation, "junk-root", std::chrono::seconds(60), [&](const std::vector<uint8_t>& pixels) {
		return countPixels(pixels, 720, 567, 576, 255, 255, 255, 10) > 1000 && label(pixels) > 40;
	});
	ASSERT_TRUE(installation.running()) << installation.output();
	ASSERT_GT(label(root), 40) << "the browser did not show the drive";
	const auto opened = [&](const std::vector<uint8_t>& pixels) {
		if (pixels.size() != root.size())
			return false;
		int changed = 0;
		for (int y = 196; y < 246; ++y)
			for (int x = 30; x < 250; ++x)
			{
				const std::size_t at = (static_cast<std::size_t>(y) * 720 + static_cast<std::size_t>(x)) * 4;
				changed += pixels[at] != root[at] || pixels[at + 1] != root[at + 1] || pixels[at + 2] != root[at + 2] ? 1 : 0;
			}
		return changed > 40;
	};
	// A tap before the application takes input is lost: tap again then.
	bool listing = false;
	for (int attempt = 0; attempt < 3 && installation.running() && !listing; ++attempt)
	{
		ASSERT_TRUE(tap(200, 221));
		listing = opened(screenshotUntil(installation, "junk-drive", std::chrono::seconds(10), opened));
	}
	ASSERT_TRUE(listing) << "tapping the drive did not open it\n" << installation.output();

	installation.signal(SIGTERM);
	EXPECT_EQ(installation.wait(std::chrono::seconds(15)), 0) << installation.output();
}


// --- Helper programs that never return ---

namespace
{
	// A stand-in first on the installation's PATH.
	void addTool(AppInstallation& installation, const std::string& name, const std::string& script)
	{
		const std::string path = installation.mScratch.file("tools/" + name);
		writeText(path, "#!/bin/sh\n" + script);
		chmod(path.c_str(), 0755);
	}

	// How wide the shipped font (DejaVu Sans, 24 pixels) sets a line of text.
	float textWidth(const std::string& text)
	{
		ImGuiContext* previous = ImGui::GetCurrentContext();
		ImGuiContext* context = ImGui::CreateContext();
		ImGui::SetCurrentContext(context);
		ImGuiIO& io = ImGui::GetIO();
		ImFont* font = io.Fonts->AddFontFromFileTTF("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 24.0f);
		unsigned char* pixels = nullptr;
		int width = 0;
		int height = 0;
		io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
		const float size = font != nullptr ? font->CalcTextSizeA(24.0f, FLT_MAX, 0.0f, text.c_str()).x : 0.0f;
		ImGui::DestroyContext(context);
		ImGui::SetCurrentContext(previous);
		return size;
	}

	// The columns from the window's left padding to the last white pixel of the
	// overlay's line `line` (0 the version, 2 the temperature): 28 pixels a line from y 8.
	int lineExtent(const std::vector<uint8_t>& pixels, int line)
	{
		int right = -1;
		for (int x = 8; x < 720; ++x)
			if (countPixelsIn(pixels, 720, x, 8 + 28 * line, x + 1, 36 + 28 * line, 255, 255, 255, 10) > 0)
				right = x;
		return right < 0 ? 0 : right - 8 + 1;
	}

	bool showsOverlay(const std::vector<uint8_t>& pixels) { return countPixels(pixels, 720, 0, 260, 255, 0, 0, 40) > 100; }
}


TEST(MoxelPreview, HelperProgramsThatNeverReturnHoldUpNeitherTheFramesNorTheStop)
{
	XServer server("720x720x24");
	ASSERT_TRUE(server.isRunning()) << server.error();
	AppInstallation installation;
	ASSERT_TRUE(installation.useDisplay(server.display()));
	// The board tool and sync never return, a helper of each holding their output.
	const std::string pids = installation.mScratch.file("stand-in.pids");
	HangingLeftovers leftovers(pids);
	addTool(installation, "vcgencmd", hangingScript(pids));
	addTool(installation, "sync", hangingScript(pids));
	installation.start();

	// The first frame, while the board tools hang.
	const std::vector<uint8_t> deck = screenshotUntil(installation, "hung-deck", std::chrono::seconds(90),
		[](const std::vector<uint8_t>& pixels) { return countPixels(pixels, 720, 0, 720, 255, 255, 255, 10) > 2000; });
	const auto firstFrame = std::chrono::steady_clock::now();
	ASSERT_TRUE(installation.running()) << installation.output();
	ASSERT_GT(countPixels(deck, 720, 0, 720, 255, 255, 255, 10), 2000) << installation.output();

	// Both readings asked for at start are stopped at their limit.
	const auto stopped = [](const std::string& reading) {
		return "warn: Statistics: no answer from 'vcgencmd " + reading + "': Stopped 'vcgencmd': no exit within 2.0 s";
	};
	const auto logged = [&](const std::string& text) {
		const auto found = [&] { return installation.latestLog().find(text) != std::string::npos; };
		waitUntil([&] { return found() || !installation.running(); }, std::chrono::seconds(60), std::chrono::milliseconds(100));
		return found();
	};
	EXPECT_TRUE(logged(stopped("measure_temp"))) << installation.latestLog();
	EXPECT_TRUE(logged(stopped("get_throttled"))) << installation.latestLog();

	// F6 once the readings are due again: the overlay shows and the tools are
	// asked anew, and hang anew, one after the other (a round of two runs every
	// 10 s). Every frame draws a new frame rate, so a screen unlike the one
	// before is a frame drawn; frames must be drawn while a round hangs (a
	// frame that waited for both tools would draw nothing until both are
	// stopped, 2 s each). A change counts when a stand-in of one round ran
	// before the screen before it and one of the same round after it.
	std::this_thread::sleep_until(firstFrame + std::chrono::seconds(12));
	const std::size_t runsBefore = pidsIn(pids).size();
	const auto hangingRounds = [&] {
		const std::vector<pid_t> all = pidsIn(pids);
		std::set<std::size_t> rounds;
		for (std::size_t i = runsBefore; i < all.size(); ++i)
			if (!processEnded(all[i]))
				rounds.insert((i - runsBefore) / 4);	// two pids a run, two runs a round
		return rounds;
	};
	ASSERT_TRUE(key("F6"));
	std::vector<uint8_t> previous;
	std::set<std::size_t> hangingBeforePrevious;
	std::vector<uint8_t> overlay;
	int framesWhileHung = 0;
	waitUntil([&] {
		const std::set<std::size_t> hangingBefore = hangingRounds();
		int width = 0;
		std::vector<uint8_t> pixels = installation.screenshot("hung-overlay", width);
		if (width != 720)
			return !installation.running();
		const std::set<std::size_t> hangingAfter = hangingRounds();
		const bool hungThrough = std::any_of(hangingAfter.begin(), hangingAfter.end(),
			[&](std::size_t round) { return hangingBeforePrevious.count(round) > 0; });
		if (showsOverlay(pixels))
		{
			overlay = pixels;
			if (!previous.empty() && pixels != previous && hungThrough)
				++framesWhileHung;
		}
		previous = std::move(pixels);
		hangingBeforePrevious = hangingBefore;
		return framesWhileHung >= 2 || !installation.running();
	}, std::chrono::minutes(2));
	ASSERT_TRUE(showsOverlay(overlay)) << "F6 did not show the overlay\n" << installation.output();
	EXPECT_GE(pidsIn(pids).size(), runsBefore + 2) << "the readings were not asked for again";
	EXPECT_GE(framesWhileHung, 2) << "no frames were drawn while the board tools hung\n" << installation.latestLog();

	// Once stopped, the readings read "Not Supported": the lines are as wide as
	// the font sets that, short of the last glyph's right side bearing (a
	// pixel or three). Any other reading would be tens of pixels off.
	EXPECT_TRUE(allEnded(pidsIn(pids), std::chrono::seconds(30)));
	const std::vector<uint8_t> shown = screenshotUntil(installation, "hung-readings", std::chrono::seconds(30), showsOverlay);
	EXPECT_NEAR(lineExtent(shown, 2), textWidth("Temperature: Not Supported") - 3.0f, 3.0f);
	EXPECT_NEAR(lineExtent(shown, 3), textWidth("Throttled: Not Supported") - 3.0f, 3.0f);

	// F6 again, then a setting changed on the settings page is saved though sync hangs.
	ASSERT_TRUE(key("F6"));
	screenshotUntil(installation, "hung-closed", std::chrono::seconds(30), [](const std::vector<uint8_t>& p) { return !showsOverlay(p); });
	const std::string preset = installation.mScratch.file("home/.moxelpreview/Settings/dvs_preferences.json");
	const auto showsSettings = [](const std::vector<uint8_t>& p) { return countPixelsIn(p, 720, 20, 140, 260, 620, 255, 255, 255, 10) > 300; };
	std::vector<uint8_t> settings;
	for (int attempt = 0; attempt < 3 && installation.running() && !showsSettings(settings); ++attempt)
	{
		EXPECT_TRUE(tap(664, 55));
		settings = screenshotUntil(installation, "hung-settings", std::chrono::seconds(30), showsSettings);
	}
	ASSERT_TRUE(showsSettings(settings)) << installation.output();
	const std::size_t runsBeforeSave = pidsIn(pids).size();
	ASSERT_TRUE(tap(489, 157));		// 45 RPM
	waitUntil([&] { return (utility::fileExists(preset) && pidsIn(pids).size() >= runsBeforeSave + 2) || !installation.running(); },
		std::chrono::seconds(60), std::chrono::milliseconds(100));
	ASSERT_TRUE(utility::fileExists(preset)) << installation.output();
	EXPECT_NE(readText(preset).find("45 RPM"), std::string::npos) << readText(preset);
	EXPECT_GE(pidsIn(pids).size(), runsBeforeSave + 2) << "sync did not run";

	// SIGTERM while sync hangs: a clean stop within seconds, no stand-in left running.
	installation.signal(SIGTERM);
	EXPECT_EQ(installation.wait(std::chrono::seconds(30)), 0) << installation.output();
	EXPECT_TRUE(allEnded(pidsIn(pids), std::chrono::seconds(30)));
	// The stop gave the last sync its bound, then stopped it.
	EXPECT_NE(installation.latestLog().find("Unable to execute 'sync " + preset + "', response: Stopped 'sync': asked to stop"),
		std::string::npos) << installation.latestLog();
}


TEST(MoxelPreview, SigtermDuringStartUpStopsItCleanly)
{
	XServer server("720x720x24");
	ASSERT_TRUE(server.isRunning()) << server.error();
	AppInstallation installation;
	ASSERT_TRUE(installation.useDisplay(server.display()));
	// The mixer that sets the capture gain at start never returns.
	const std::string pids = installation.mScratch.file("stand-in.pids");
	HangingLeftovers leftovers(pids);
	addTool(installation, "amixer", hangingScript(pids));
	installation.start();

	waitUntil([&] { return pidsIn(pids).size() >= 2 || !installation.running(); }, std::chrono::seconds(90), std::chrono::milliseconds(20));
	ASSERT_EQ(pidsIn(pids).size(), 2u) << installation.output();
	installation.signal(SIGTERM);
	EXPECT_EQ(installation.wait(std::chrono::seconds(30)), 0) << installation.output();
	const std::string log = installation.latestLog();
	EXPECT_NE(log.find("info: Stop signal received"), std::string::npos) << log;
	EXPECT_NE(log.find("Stopped 'amixer': no exit within 2.0 s"), std::string::npos) << log;
	EXPECT_TRUE(allEnded(pidsIn(pids), std::chrono::seconds(30)));
}


// --- A drive with a bad sector ---

// The one track of a drive whose reads past the track's header hang (a bad
// sector the drive retries for ever) is held to load; a setting is changed
// and the application is told to stop. It saves the settings and ends
// within seconds, leaving the read that does not return. (A thread held in a
// read of this FUSE drive cannot leave the kernel before the read ends, so
// the ended process is reaped, with its exit code, once the drive goes; the
// stop's last log line, written as it ends, tells when it ended.)
TEST(MoxelPreview, StopsWithinSecondsWithTheSettingsSavedWhileALoadHangsInARead)
{
	XServer server("720x720x24");
	ASSERT_TRUE(server.isRunning()) << server.error();
	AppInstallation installation;
	ASSERT_TRUE(installation.useDisplay(server.display()));
	const std::string source = installation.mScratch.file("usb");
	ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
	utility::ErrorState error;
	ASSERT_TRUE(writeAudioFile(source + "/Worn stall.wav", makeSine(440.0, 44100, 10.0), 1, 44100, error)) << error.toString();
	StallDrive::Options options;
	options.mBadOffset = 256 * 1024;
	// Goes before the installation, which waits for the process when it goes.
	StallDrive drive(source, installation.mScratch.file("drive"), options);
	if (!drive.available())
		GTEST_SKIP() << drive.reason();
	ASSERT_TRUE(installation.useDrive(drive.mountPoint()));
	const std::string preset = installation.mScratch.file("home/.moxelpreview/Settings/dvs_preferences.json");
	installation.start();

	// The browser with the drive as its one row; a tap lists the drive: its track in that row.
	const auto label = [](const std::vector<uint8_t>& pixels) { return countPixelsIn(pixels, 720, 30, 196, 250, 246, 255, 255, 255, 10); };
	const std::vector<uint8_t> root = screenshotUntil(installation, "stall-root", std::chrono::seconds(60), [&](const std::vector<uint8_t>& pixels) {
		return countPixels(pixels, 720, 567, 576, 255, 255, 255, 10) > 1000 && label(pixels) > 40;
	});
	ASSERT_TRUE(installation.running()) << installation.output();
	ASSERT_GT(label(root), 40) << "the browser did not show the drive";
	const auto listed = [&](const std::vector<uint8_t>& pixels) {
		return pixels.size() == root.size() && label(pixels) > 40 && pixels != root && drive.reads("/Worn stall.wav") > 0;
	};
	bool shown = false;
	for (int attempt = 0; attempt < 3 && installation.running() && !shown; ++attempt)
	{
		ASSERT_TRUE(tap(200, 221));
		shown = listed(screenshotUntil(installation, "stall-drive", std::chrono::seconds(20), listed));
	}
	ASSERT_TRUE(shown) << "tapping the drive did not list its track\n" << installation.output();

	// Held: the row's load reads the header, then hangs in the bad sector.
	ASSERT_TRUE(press(200, 221));
	waitUntil([&] { return drive.readsReaching("/Worn stall.wav", options.mBadOffset) > 0 || !installation.running(); },
		std::chrono::seconds(60), std::chrono::milliseconds(20));
	ASSERT_TRUE(release());
	ASSERT_GT(drive.readsReaching("/Worn stall.wav", options.mBadOffset), 0) << installation.latestLog();

	// Phono on the settings page, just before the stop: only the stop saves it.
	ASSERT_TRUE(showsSettings(openSettings(installation, "stall-settings", showsSettings))) << installation.output();
	ASSERT_TRUE(phonoChosen(choosePhono(installation, "stall-phono"))) << "the tap on Phono did not show";

	ASSERT_TRUE(installation.running());
	installation.signal(SIGTERM);
	const auto signalled = std::chrono::steady_clock::now();
	waitUntil([&] { return installation.mainThreadEnded(); }, std::chrono::seconds(30), std::chrono::milliseconds(20));
	const auto took = std::chrono::steady_clock::now() - signalled;
	EXPECT_TRUE(installation.mainThreadEnded());
	EXPECT_LT(took, std::chrono::seconds(8));
	// It ended on its own (leaving the load), or its watchdog ended a teardown still
	// going at the bound (a slow build on a busy machine).
	const std::string log = installation.latestLog();
	EXPECT_TRUE(log.find("Stopped, leaving 1 thread(s) stuck in reads that do not return") != std::string::npos ||
		log.find("warn: The stop is still waiting after 3.0 s") != std::string::npos) << log;
	EXPECT_NE(log.find("Leaving the load of '" + drive.mountPoint() + "/Worn stall.wav' running"), std::string::npos) << log;
	EXPECT_NE(readText(preset).find("Phono"), std::string::npos) << readText(preset);

	// The drive goes: the read fails, and the process is reaped with its exit code.
	drive.unmount();
	EXPECT_EQ(installation.wait(std::chrono::seconds(30)), 0) << installation.output();
}


// --- What the stop lets finish ---
//
// The stop ends the process within its bound, but never in the middle of the
// installation of an update or of a save of the settings: cut there, the
// device would have no application to start, or lose the change.

// The update found at start is moved into place onto a slow medium (every
// move takes seconds, as across file systems onto an SD card). SIGTERM comes
// as the first move begins: the stop waits for the whole sequence, so a whole
// application is in place, the new one, with the old one as its backup.
TEST(MoxelPreview, ASigtermDuringTheInstallationOfAnUpdateWaitsForIt)
{
	XServer server("720x720x24");
	ASSERT_TRUE(server.isRunning()) << server.error();
	AppInstallation installation;
	ASSERT_TRUE(installation.useDisplay(server.display()));
	const std::string drive = installation.mScratch.file("drive");
	ASSERT_TRUE(installation.useDrive(drive));
	ASSERT_TRUE(installation.useUpdateStorage(installation.mScratch.file("update")));
	const std::string started = installation.mScratch.file("started-2.0");
	ASSERT_NO_FATAL_FAILURE(putUpdateOnDrive(installation, drive, started));
	const std::string oldExecutable = readText(installation.app("moxelpreview"));

	// Each move takes 4 s, longer than the stop's bound of 3 s; every sync is noted.
	const std::string moving = installation.mScratch.file("moving");
	const std::string syncs = installation.mScratch.file("syncs");
	addTool(installation, "mv", "echo \"$*\" >> \"" + moving + "\"\nsleep 4\nPATH=${PATH#*:} exec mv \"$@\"\n");
	addTool(installation, "sync", "echo \"sync:$*\" >> \"" + syncs + "\"\nPATH=${PATH#*:} exec sync \"$@\"\n");

	installation.start();
	waitUntil([&] { return utility::fileExists(moving) || !installation.running(); }, std::chrono::seconds(120),
		std::chrono::milliseconds(10));
	ASSERT_TRUE(utility::fileExists(moving)) << installation.output() << installation.latestLog();
	ASSERT_TRUE(installation.running());
	installation.signal(SIGTERM);
	EXPECT_EQ(installation.wait(std::chrono::seconds(120)), 0) << installation.output();

	// The new build whole in place, the old one whole beside it.
	EXPECT_TRUE(readText(installation.app("moxelpreview")) == "#!/bin/sh\necho 2.0 >> \"" + started + "\"\n")
		<< "the new build's executable is not in place";
	EXPECT_NE(readText(installation.app("app.json")).find("\"Version\": \"2.0.0\""), std::string::npos);
	EXPECT_TRUE(readText(installation.mScratch.file("moxelpreview_backup/moxelpreview")) == oldExecutable)
		<< "the old build's executable is not in the backup";
	EXPECT_NE(readText(installation.mScratch.file("moxelpreview_backup/app.json")).find("\"Version\": \"0.1.0\""),
		std::string::npos);
	const std::string log = installation.latestLog();
	EXPECT_NE(log.find("info: The stop waits for this work to finish: installing the application update"), std::string::npos) << log;
	EXPECT_NE(log.find("info: Application update complete!"), std::string::npos) << log;
	EXPECT_EQ(log.find("Unable to move"), std::string::npos) << log;
	EXPECT_EQ(log.find("CRITICAL"), std::string::npos) << log;
	// The file systems were synchronised after the moves (the sync of the update takes no path).
	EXPECT_NE(("\n" + readText(syncs)).find("\nsync:\n"), std::string::npos) << readText(syncs);
}


// A setting changed just before SIGTERM is saved by the stop, on a medium
// whose every flush takes 3.5 s (the preset and its folder: 7 s, beyond the
// stop's bound): the change is kept whole, no temporary file is left, and
// the stop ends with exit code 0.
TEST(MoxelPreview, ASettingChangedJustBeforeSigtermIsSavedOnASlowMedium)
{
	XServer server("720x720x24");
	ASSERT_TRUE(server.isRunning()) << server.error();
	AppInstallation installation;
	ASSERT_TRUE(installation.useDisplay(server.display()));
	const std::string presets = installation.mScratch.file("home/.moxelpreview/Settings");
	installation.setEnvironment("LD_PRELOAD", std::string(MOXEL_BIN_DIR) + "/libslowflush.so");
	installation.setEnvironment("MOXEL_SLOW_FLUSH_PATH", installation.home() + "/.moxelpreview");
	installation.setEnvironment("MOXEL_SLOW_FLUSH_MS", "3500");

	installation.start();
	screenshotUntil(installation, "slow-browser", std::chrono::seconds(60), [](const std::vector<uint8_t>& pixels) {
		return countPixels(pixels, 720, 0, 720, 255, 255, 255, 10) > 2000;
	});
	const std::vector<uint8_t> settings = openSettings(installation, "slow-settings", showsSettings);
	ASSERT_TRUE(showsSettings(settings)) << installation.output();
	ASSERT_TRUE(lineChosen(settings)) << "Line, as the data file has it";

	// Phono, and the stop as soon as the page shows it.
	ASSERT_TRUE(phonoChosen(choosePhono(installation, "slow-phono"))) << "the tap on Phono did not show";
	installation.signal(SIGTERM);
	EXPECT_EQ(installation.wait(std::chrono::seconds(120)), 0) << installation.output();

	EXPECT_NE(readText(presets + "/dvs_preferences.json").find("Phono"), std::string::npos) << installation.latestLog();
	std::vector<std::string> left;
	for (const auto& entry : std::filesystem::directory_iterator(presets))
		left.push_back(entry.path().filename().string());
	EXPECT_EQ(left, std::vector<std::string> { "dvs_preferences.json" });
	// The bound passed during the save, which the stop let finish.
	EXPECT_NE(installation.latestLog().find("warn: The stop is past its bound of 3.0 s and waits on until this work has finished: saving the settings"),
		std::string::npos) << installation.latestLog();
}
