#pragma once
// The built application as a person meets it, driven from outside: a copy
// of the executable, its libraries and the shipped project in a scratch
// folder, run as a child process with the null audio backend, no mounted
// drives, a log directory and a HOME of its own and a recording `xset`
// first on PATH. Its project can be pointed at a display, a drive folder,
// an output WAV and an update work folder before it starts.
//
// Seeing and touching it: screenshots of the whole X screen (`xwd -root`,
// made a PNG by ImageMagick and read back through the framework's image
// loader), pointer and keys through xdotool on the display that DISPLAY
// names (the test's XServer sets it).

#include "tests/support/audiofixtures.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace skev::test
{
	// Replaces the first `from` in the file; false when it is not there.
	bool patchFile(const std::string& path, const std::string& from, const std::string& to);

	class AppInstallation
	{
	public:
		AppInstallation();
		~AppInstallation();
		AppInstallation(const AppInstallation&) = delete;
		AppInstallation& operator=(const AppInstallation&) = delete;

		// A file of the installed project (the folder that holds the executable).
		std::string app(const std::string& name) const { return mScratch.file("app/" + name); }
		std::string logs() const { return mScratch.file("logs"); }
		std::string home() const { return mScratch.file("home"); }

		// The screen controller drives this display.
		bool useDisplay(int display);
		// The mount service lists this folder as its one drive.
		bool useDrive(const std::string& folder);
		// The drives are the mount points below this folder, read from the
		// kernel's mount table as on the device (it is the browser's root too).
		bool useMountRoot(const std::string& folder);
		// The null backend writes the device output into this WAV file.
		bool writeOutputTo(const std::string& wav);
		// The updater extracts archives below this folder.
		bool useUpdateStorage(const std::string& folder);
		// An environment variable of the application's, from its next start on.
		void setEnvironment(const std::string& name, const std::string& value) { mEnvironment[name] = value; }

		// Starts the application; its terminal output goes to a file.
		void start(const std::string& logDirectory);
		void start() { start(logs()); }

		// The exit code once the application has ended within the time; -1
		// when it has not (or ended by a signal).
		int wait(std::chrono::seconds limit);

		bool running() const;
		void signal(int number) const;
		// Whether the application's main thread has ended: the process is gone,
		// or is a zombie waiting only for threads of its own that the kernel
		// holds in a read (of a drive that hangs) before it can be reaped.
		bool mainThreadEnded() const;

		// What the application printed on its terminal.
		std::string output() const;
		// Every `xset` call, one line of arguments each.
		std::string xsetCalls() const;

		// The log files in the log directory, oldest first.
		std::vector<std::string> logFiles() const;
		// The newest log file's text (the running or last run's).
		std::string latestLog() const;

		// The whole X screen as RGBA pixels, also kept as <scratch>/<name>.png;
		// empty when it can't be taken.
		std::vector<uint8_t> screenshot(const std::string& name, int& width);

		ScratchDir mScratch;

	private:
		pid_t mPid = -1;
		std::map<std::string, std::string> mEnvironment;
	};

	// Pixels of a colour within a tolerance, inside the columns [left, right) of the rows [top, bottom).
	int countPixelsIn(const std::vector<uint8_t>& rgba, int width, int left, int top, int right, int bottom, int r, int g, int b,
		int tolerance);

	// Pixels of a colour within a tolerance, inside the rows [top, bottom).
	int countPixels(const std::vector<uint8_t>& rgba, int width, int top, int bottom, int r, int g, int b, int tolerance);

	// A touch: the pointer moves there, presses and lets go.
	bool tap(int x, int y);
	// The pointer moves there and presses, or lets go where it is.
	bool press(int x, int y);
	bool release();
	// A key by its X name ("F6").
	bool key(const std::string& name);

	// Takes screenshots until the condition holds for one of the full 720 x 720
	// screen, for at most the time given or until the application ends.
	template<typename CONDITION>
	std::vector<uint8_t> screenshotUntil(AppInstallation& installation, const std::string& name, std::chrono::seconds limit,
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
