// The built application from outside: a copy of the executable, its
// libraries and the shipped project in a scratch folder, run on an X server
// of its own with the null audio backend, no drives, a log directory of the
// test's own and a recording `xset` first on PATH. It starts and shows the
// deck, key 63 (F6, sent with xdotool) shows the statistics overlay, SIGTERM
// ends it with exit code 0, and it leaves its log file. Start-up failures end
// it with exit code 1 (the data file is missing) or 2 (no log directory).
//
// Screenshots: `xwd -root` of the X server, made a PNG by ImageMagick and
// read back through the framework's image loader.

#include "tests/support/audiofixtures.h"
#include "tests/support/displayfixtures.h"

#include "module/framework/fileutils.h"
#include "platform/core/syscall.h"
#include "platform/render/image.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace skev;
using namespace skev::test;

namespace
{
	std::string readText(const std::string& path)
	{
		std::ifstream stream(path);
		return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
	}

	// Replaces the first `from` in the file; fails the test when it is not there.
	void patch(const std::string& path, const std::string& from, const std::string& to)
	{
		std::string text = readText(path);
		const std::size_t at = text.find(from);
		ASSERT_NE(at, std::string::npos) << path << " has no " << from;
		text.replace(at, from.size(), to);
		std::ofstream(path, std::ios::trunc) << text;
	}

	bool copyFile(const std::string& from, const std::string& to)
	{
		std::string output;
		return utility::syscall({ "cp", "-r", from, to }, output) == 0;
	}

	// The application installed in a scratch folder, and its runs.
	class Installation
	{
	public:
		Installation()
		{
			const std::string bin = MOXEL_BIN_DIR;
			const std::string data = std::string(MOXEL_SOURCE_DIR) + "/data";
			mkdir(mScratch.file("app").c_str(), 0755);
			mkdir(mScratch.file("logs").c_str(), 0755);
			mkdir(mScratch.file("home").c_str(), 0755);
			mkdir(mScratch.file("tools").c_str(), 0755);
			EXPECT_TRUE(copyFile(bin + "/moxelpreview", app("moxelpreview")));
			EXPECT_TRUE(copyFile(bin + "/lib", app("lib")));
			for (const char* name : { "app.json", "config.json", "moxelpreview.json", "default_track.flac", "icons", "mockups" })
				EXPECT_TRUE(copyFile(data + "/" + name, app(name))) << name;
			// The device's sound card and drives stay out of the test.
			patch(app("config.json"), "\"Backend\": \"auto\"", "\"Backend\": \"null\"");
			patch(app("config.json"), "\"MountTable\": \"/proc/self/mountinfo\"", "\"MountTable\": \"\"");

			// xset: every call recorded, then the real one.
			const std::string xset = mScratch.file("tools/xset");
			std::ofstream(xset) << "#!/bin/sh\necho \"$*\" >> \"" << mScratch.file("xset.calls") << "\"\nPATH=${PATH#*:} exec xset \"$@\"\n";
			chmod(xset.c_str(), 0755);
		}

		~Installation()
		{
			if (mPid > 0)
			{
				kill(mPid, SIGKILL);
				waitpid(mPid, nullptr, 0);
			}
		}

		std::string app(const std::string& name) const { return mScratch.file("app/" + name); }
		std::string logs() const { return mScratch.file("logs"); }

		// The screen controller drives the test's own display.
		void useDisplay(int display)
		{
			patch(app("moxelpreview.json"), "\"Display\": 0", "\"Display\": " + std::to_string(display));
		}

		// Starts the application; its output goes to a file.
		void start(const std::string& logDirectory)
		{
			const char* path = std::getenv("PATH");
			const char* asan = std::getenv("ASAN_OPTIONS");
			const std::map<std::string, std::string> overrides = {
				{ "PATH", mScratch.file("tools") + ":" + (path != nullptr ? path : "") },
				{ "HOME", mScratch.file("home") },
				{ "MOXEL_TEST_LOG_DIR", logDirectory },
				// The child is built like the test: without leak checks, because
				// SDL's X11 video keeps allocations of libraries it unloads.
				{ "ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0" },
			};
			// Everything is prepared before the fork: the child only redirects and executes.
			std::vector<std::string> environment;
			for (char** entry = environ; *entry != nullptr; ++entry)
			{
				const std::string text = *entry;
				if (overrides.count(text.substr(0, text.find('='))) == 0)
					environment.push_back(text);
			}
			for (const auto& variable : overrides)
				environment.push_back(variable.first + "=" + variable.second);
			std::vector<char*> envp;
			for (std::string& text : environment)
				envp.push_back(&text[0]);
			envp.push_back(nullptr);
			std::string executable = app("moxelpreview");
			char* argv[] = { executable.data(), nullptr };
			const int out = open(mScratch.file("output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
			ASSERT_GE(out, 0);

			mPid = fork();
			if (mPid == 0)
			{
				dup2(out, STDOUT_FILENO);
				dup2(out, STDERR_FILENO);
				execve(executable.c_str(), argv, envp.data());
				_exit(127);
			}
			close(out);
		}

		void start() { start(logs()); }

		// The exit code once the application has ended within the time; -1 when
		// it has not (or ended by a signal).
		int wait(std::chrono::seconds limit)
		{
			const auto end = std::chrono::steady_clock::now() + limit;
			while (std::chrono::steady_clock::now() < end)
			{
				int status = 0;
				if (waitpid(mPid, &status, WNOHANG) == mPid)
				{
					mPid = -1;
					return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
				}
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
			}
			return -1;
		}

		bool running() const { return mPid > 0 && kill(mPid, 0) == 0; }
		void signal(int number) const { kill(mPid, number); }

		std::string output() const { return readText(mScratch.file("output.txt")); }
		std::string xsetCalls() const { return readText(mScratch.file("xset.calls")); }

		// The log files in the log directory.
		std::vector<std::string> logFiles() const
		{
			std::vector<std::string> entries;
			utility::listDir(logs().c_str(), entries, true);
			return entries;
		}

		// The whole X screen as RGBA pixels (empty when it can't be taken).
		std::vector<uint8_t> screenshot(const std::string& name, int& width)
		{
			const std::string xwd = mScratch.file(name + ".xwd");
			const std::string png = mScratch.file(name + ".png");
			std::string output;
			if (utility::syscall({ "xwd", "-root", "-silent", "-out", xwd }, output) != 0 ||
				utility::syscall({ "/usr/bin/convert-im6.q16", "xwd:" + xwd, "png:" + png }, output) != 0)
				return {};
			ImageFromFile image;
			image.mImagePath = png;
			utility::ErrorState error;
			if (!image.init(error))
				return {};
			width = image.getWidth();
			return image.getPixels();
		}

		ScratchDir mScratch;

	private:
		pid_t mPid = -1;
	};

	// Pixels of a colour within a tolerance, inside the columns [left, right) of the rows [top, bottom).
	int countPixelsIn(const std::vector<uint8_t>& rgba, int width, int left, int top, int right, int bottom, int r, int g, int b,
		int tolerance)
	{
		int count = 0;
		for (int y = top; y < bottom; ++y)
			for (int x = left; x < right && x < width; ++x)
			{
				const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
				if (at + 3 < rgba.size() && std::abs(rgba[at] - r) <= tolerance && std::abs(rgba[at + 1] - g) <= tolerance &&
					std::abs(rgba[at + 2] - b) <= tolerance)
					++count;
			}
		return count;
	}

	// Pixels of a colour within a tolerance, inside the rows [top, bottom).
	int countPixels(const std::vector<uint8_t>& rgba, int width, int top, int bottom, int r, int g, int b, int tolerance)
	{
		return countPixelsIn(rgba, width, 0, top, width, bottom, r, g, b, tolerance);
	}

	// A touch: the pointer moves there, presses and lets go.
	bool tap(int x, int y)
	{
		std::string output;
		return utility::syscall({ "xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1" }, output) == 0;
	}

	// Takes screenshots until the condition holds for one, for at most the time given.
	template<typename CONDITION>
	std::vector<uint8_t> screenshotUntil(Installation& installation, const std::string& name, std::chrono::seconds limit,
		CONDITION condition)
	{
		const auto end = std::chrono::steady_clock::now() + limit;
		std::vector<uint8_t> pixels;
		int width = 0;
		while (std::chrono::steady_clock::now() < end && installation.running())
		{
			pixels = installation.screenshot(name, width);
			if (width == 720 && condition(pixels))
				break;
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
		}
		return pixels;
	}
}


TEST(MoxelPreview, StartsShowsTheDeckAndItsOverlayAndStopsOnSigterm)
{
	XServer server("720x720x24");
	ASSERT_TRUE(server.isRunning()) << server.error();
	Installation installation;
	installation.useDisplay(server.display());
	installation.start();

	// The deck: white text and outlines over the dark panel.
	std::vector<uint8_t> deck;
	int width = 0;
	for (int i = 0; i < 600 && installation.running(); ++i)
	{
		deck = installation.screenshot("deck", width);
		if (countPixels(deck, width, 0, 720, 255, 255, 255, 10) > 2000)
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	ASSERT_TRUE(installation.running()) << installation.output();
	ASSERT_EQ(width, 720);
	EXPECT_GT(countPixels(deck, width, 0, 720, 255, 255, 255, 10), 2000) << installation.output();
	EXPECT_EQ(countPixels(deck, width, 0, 720, 255, 0, 0, 40), 0);

	// F6: the overlay's timecode line shows in red at the top.
	std::string output;
	ASSERT_EQ(utility::syscall({ "xdotool", "key", "F6" }, output), 0) << output;
	std::vector<uint8_t> overlay;
	for (int i = 0; i < 100; ++i)
	{
		overlay = installation.screenshot("overlay", width);
		if (countPixels(overlay, width, 0, 260, 255, 0, 0, 40) > 100)
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	EXPECT_GT(countPixels(overlay, width, 0, 260, 255, 0, 0, 40), 100);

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
	Installation installation;
	installation.useDisplay(server.display());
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
	Installation installation;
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
	Installation installation;
	installation.useDisplay(server.display());
	const std::string preset = installation.mScratch.file("home/.moxelpreview/Settings/dvs_preferences.json");

	// The outline of a chosen cell is white, the others grey: the top edge of
	// a cell of the control speed row (y 122.5) or of the input source row (y 385).
	const auto chosen = [](const std::vector<uint8_t>& pixels, int left, int right, int top) {
		return countPixelsIn(pixels, 720, left, top - 3, right, top + 4, 255, 255, 255, 10) > 100;
	};
	const auto showsSettings = [&](const std::vector<uint8_t>& pixels) {
		// The labels of the rows, white on the left half, and one chosen cell
		// in each of the control speed and input source rows.
		const int speeds = int(chosen(pixels, 285, 415, 122)) + int(chosen(pixels, 425, 555, 122)) + int(chosen(pixels, 565, 695, 122));
		const int sources = int(chosen(pixels, 285, 485, 385)) + int(chosen(pixels, 495, 695, 385));
		return countPixelsIn(pixels, 720, 20, 140, 260, 620, 255, 255, 255, 10) > 300 && speeds == 1 && sources == 1;
	};
	const auto openSettings = [&](const std::string& name) {
		// The browser first, then its settings button at the top right.
		screenshotUntil(installation, name + "-browser", std::chrono::seconds(60), [](const std::vector<uint8_t>& pixels) {
			return countPixels(pixels, 720, 0, 720, 255, 255, 255, 10) > 2000;
		});
		// A tap before the application takes input is lost: tap again then,
		// but never on the settings page, where the close button lies there.
		std::vector<uint8_t> pixels;
		for (int attempt = 0; attempt < 3 && installation.running() && !showsSettings(pixels); ++attempt)
		{
			EXPECT_TRUE(tap(664, 55));
			pixels = screenshotUntil(installation, name, std::chrono::seconds(15), showsSettings);
		}
		return pixels;
	};

	installation.start();
	std::vector<uint8_t> first = openSettings("settings-first");
	ASSERT_TRUE(installation.running()) << installation.output();
	ASSERT_TRUE(showsSettings(first)) << installation.output();
	EXPECT_TRUE(chosen(first, 285, 415, 122));		// 33 RPM, as the data file has it
	EXPECT_FALSE(chosen(first, 425, 555, 122));
	EXPECT_TRUE(chosen(first, 495, 695, 385));		// Line
	EXPECT_FALSE(utility::fileExists(preset));

	// 45 RPM: saved once the settings were left alone for a while.
	ASSERT_TRUE(tap(489, 157));
	for (int i = 0; i < 200 && !utility::fileExists(preset); ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	ASSERT_TRUE(utility::fileExists(preset)) << installation.output();
	EXPECT_NE(readText(preset).find("45 RPM"), std::string::npos) << readText(preset);

	// Phono, and the application stopped at once: the stop saves it.
	ASSERT_TRUE(tap(384, 420));
	screenshotUntil(installation, "settings-phono", std::chrono::seconds(20), [&](const std::vector<uint8_t>& pixels) {
		return chosen(pixels, 285, 485, 385);
	});
	installation.signal(SIGTERM);
	ASSERT_EQ(installation.wait(std::chrono::seconds(30)), 0) << installation.output();
	EXPECT_NE(readText(preset).find("Phono"), std::string::npos) << readText(preset);

	// The next start shows and uses both.
	installation.start();
	std::vector<uint8_t> second = openSettings("settings-second");
	ASSERT_TRUE(showsSettings(second)) << installation.output();
	EXPECT_FALSE(chosen(second, 285, 415, 122));
	EXPECT_TRUE(chosen(second, 425, 555, 122));		// 45 RPM
	EXPECT_TRUE(chosen(second, 285, 485, 385));		// Phono
	EXPECT_FALSE(chosen(second, 495, 695, 385));
	installation.signal(SIGTERM);
	EXPECT_EQ(installation.wait(std::chrono::seconds(30)), 0) << installation.output();
}
