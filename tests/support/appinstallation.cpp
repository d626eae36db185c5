/*
 * Installs a copy of the built executable, its libraries and data files into a ScratchDir, edits
 * the copied JSON with plain text replacement, then runs it as a child process and watches it from
 * outside. The constructor blanks the backend, mount table and presets settings; the use* methods
 * then edit the copied text further, so they must run before start, and each one only works while
 * the text it looks for is still there. After start, wait, running, signal and mainThreadEnded all
 * act on mPid. output, the logs and screenshots are read back from files in the scratch folder.
 */
#include "tests/support/appinstallation.h"

#include "module/framework/fileutils.h"
#include "platform/core/syscall.h"
#include "platform/render/image.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace skev::test
{
	namespace
	{
		bool copyInto(const std::string& from, const std::string& to)
		{
			std::string output;
			// cp -r copies a single file and a whole folder alike; only its exit status counts,
			// and the output it prints is discarded.
			return utility::syscall({ "cp", "-r", from, to }, output) == 0;
		}

		bool xdotool(const std::vector<std::string>& arguments)
		{
			// No display is named, so xdotool acts on the one the inherited DISPLAY variable
			// names.
			std::vector<std::string> argv = { "xdotool" };
			argv.insert(argv.end(), arguments.begin(), arguments.end());
			std::string output;
			return utility::syscall(argv, output) == 0;
		}
	}


	bool patchFile(const std::string& path, const std::string& from, const std::string& to)
	{
		std::string text = readText(path);
		// Only the first match is replaced, so calling this twice with the same `from` rewrites
		// the first and then the second occurrence.
		const std::size_t at = text.find(from);
		if (at == std::string::npos)
			return false;
		text.replace(at, from.size(), to);
		// The whole file is rewritten; the result is the stream's state after the text went out.
		std::ofstream stream(path, std::ios::trunc);
		stream << text;
		return static_cast<bool>(stream);
	}


	// --- Installation ---

	AppInstallation::AppInstallation()
	{
		const std::string bin = MOXEL_BIN_DIR;
		const std::string data = std::string(MOXEL_SOURCE_DIR) + "/data";
		// mkdir results are ignored, so a folder that already exists is no error; a failure shows
		// up later when the copy into it fails.
		for (const char* folder : { "app", "logs", "home", "tools" })
			mkdir(mScratch.file(folder).c_str(), 0755);
		bool copied = copyInto(bin + "/moxelpreview", app("moxelpreview")) && copyInto(bin + "/lib", app("lib"));
		// The copy comes before `&& copied`, so every file is still copied after an earlier one
		// failed, and the error is raised once at the end.
		for (const char* name : { "app.json", "config.json", "moxelpreview.json", "default_track.flac", "icons", "mockups" })
			copied = copyInto(data + "/" + name, app(name)) && copied;
		// The device's sound card, drives and data partition stay out of the
		// test: presets go to the scratch HOME.
		const bool patched = patchFile(app("config.json"), "\"Backend\": \"auto\"", "\"Backend\": \"null\"") &&
			patchFile(app("config.json"), "\"MountTable\": \"/proc/self/mountinfo\"", "\"MountTable\": \"\"") &&
			patchFile(app("config.json"), "\"/mnt/harvel/presets\", ", "");
		if (!copied || !patched)
			throw std::runtime_error("unable to install the application in " + mScratch.path());

		// xset: every call recorded, then the real one.
		const std::string xset = mScratch.file("tools/xset");
		// `${PATH#*:}` drops the first PATH entry, which start makes this tools folder, so the
		// exec finds the real xset rather than this script again.
		std::ofstream(xset) << "#!/bin/sh\necho \"$*\" >> \"" << mScratch.file("xset.calls") << "\"\nPATH=${PATH#*:} exec xset \"$@\"\n";
		chmod(xset.c_str(), 0755);
	}


	AppInstallation::~AppInstallation()
	{
		if (mPid > 0)
		{
			// SIGKILL and then waitpid, so a child still running at the end of a test neither
			// outlives it nor stays a zombie.
			kill(mPid, SIGKILL);
			waitpid(mPid, nullptr, 0);
		}
	}


	bool AppInstallation::useDisplay(int display)
	{
		// Works once: a second call finds no `"Display": 0` any more and returns false.
		return patchFile(app("moxelpreview.json"), "\"Display\": 0", "\"Display\": " + std::to_string(display));
	}


	bool AppInstallation::useDrive(const std::string& folder)
	{
		return patchFile(app("config.json"), "\"Directories\": [ \"demo-drive\" ]", "\"Directories\": [ \"" + folder + "\" ]");
	}


	// The first replacement undoes the constructor's blank MountTable, so this must run after the
	// constructor and at most once.
	bool AppInstallation::useMountRoot(const std::string& folder)
	{
		// The mount service's root comes first in the file, the browser's second.
		return patchFile(app("config.json"), "\"MountTable\": \"\"", "\"MountTable\": \"/proc/self/mountinfo\"") &&
			patchFile(app("config.json"), "\"Root\": \"/mnt\"", "\"Root\": \"" + folder + "\"") &&
			patchFile(app("config.json"), "\"Root\": \"/mnt\"", "\"Root\": \"" + folder + "\"");
	}


	bool AppInstallation::writeOutputTo(const std::string& wav)
	{
		return patchFile(app("config.json"), "\"NullOutputFile\": \"\"", "\"NullOutputFile\": \"" + wav + "\"");
	}


	bool AppInstallation::useUpdateStorage(const std::string& folder)
	{
		return patchFile(app("config.json"), "\"UpdateStoragePath\": \"/tmp/harvel/update\"", "\"UpdateStoragePath\": \"" + folder + "\"");
	}


	void AppInstallation::start(const std::string& logDirectory)
	{
		const char* path = std::getenv("PATH");
		// Each override replaces the inherited variable of the same name instead of being added
		// beside it.
		const char* asan = std::getenv("ASAN_OPTIONS");
		std::map<std::string, std::string> overrides = mEnvironment;
		overrides["PATH"] = mScratch.file("tools") + ":" + (path != nullptr ? path : "");
		overrides["HOME"] = home();
		overrides["MOXEL_TEST_LOG_DIR"] = logDirectory;
		// The child is built like the test: without leak checks, because
		// SDL's X11 video keeps allocations of libraries it unloads. A library
		// the test preloads comes before the sanitizer's runtime.
		overrides["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0" +
			(mEnvironment.count("LD_PRELOAD") != 0 ? ":verify_asan_link_order=0" : "");
		// Everything is prepared before the fork: the child only redirects and executes.
		std::vector<std::string> environment;
		// Inherited variables are copied unless an override has the same name, so each name ends
		// up exactly once; for example, PATH=/usr/bin becomes PATH=<scratch>/tools:/usr/bin.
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
		// O_CLOEXEC closes this descriptor at exec; the dup2 copies made for stdout and stderr do
		// not carry the flag, so they stay open. When open fails, nothing starts and mPid keeps
		// its old value.
		const int out = open(mScratch.file("output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		if (out < 0)
			return;

		// A failed fork sets mPid to -1, so the other methods see no child.
		mPid = fork();
		if (mPid == 0)
		{
			dup2(out, STDOUT_FILENO);
			dup2(out, STDERR_FILENO);
			execve(executable.c_str(), argv, envp.data());
			// Only reached when execve failed; wait then returns 127.
			_exit(127);
		}
		close(out);
	}


	int AppInstallation::wait(std::chrono::seconds limit)
	{
		// Polls every 20 ms with WNOHANG; once the child is reaped, mPid becomes -1, so later
		// calls return -1 straight away.
		const auto end = std::chrono::steady_clock::now() + limit;
		while (mPid > 0 && std::chrono::steady_clock::now() < end)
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


	bool AppInstallation::running() const
	{
		if (mPid <= 0)
			return false;
		// A child that has ended but not been reaped is no longer running.
		siginfo_t info {};
		// WNOWAIT leaves an ended child unreaped, so wait or the destructor can still collect its
		// status; si_pid stays 0 while it runs.
		return waitid(P_PID, static_cast<id_t>(mPid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
	}


	void AppInstallation::signal(int number) const
	{
		if (mPid > 0)
			kill(mPid, number);
	}


	bool AppInstallation::mainThreadEnded() const
	{
		if (mPid <= 0)
			return true;
		// The state letter comes two characters after the last ')'; rfind is used because the
		// command name in parentheses may itself hold ')'. A file that can't be read gives empty
		// text, no ')' and so true.
		const std::string stat = readText("/proc/" + std::to_string(mPid) + "/stat");
		const std::size_t close = stat.rfind(')');
		return close == std::string::npos || (close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X'));
	}


	std::string AppInstallation::output() const { return readText(mScratch.file("output.txt")); }
	std::string AppInstallation::xsetCalls() const { return readText(mScratch.file("xset.calls")); }


	std::vector<std::string> AppInstallation::logFiles() const
	{
		std::vector<std::string> entries;
		utility::listDir(logs().c_str(), entries, true);
		// The names carry the start time, so their order is the order of the runs.
		std::sort(entries.begin(), entries.end());
		return entries;
	}


	std::string AppInstallation::latestLog() const
	{
		const std::vector<std::string> files = logFiles();
		// Empty when there is no log file yet.
		return files.empty() ? std::string() : readText(files.back());
	}


	std::vector<uint8_t> AppInstallation::screenshot(const std::string& name, int& width)
	{
		const std::string xwd = mScratch.file(name + ".xwd");
		const std::string png = mScratch.file(name + ".png");
		std::string output;
		// `width` is left unchanged when this returns empty.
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


	// --- Pixels and input ---

	int countPixelsIn(const std::vector<uint8_t>& rgba, int width, int left, int top, int right, int bottom, int r, int g, int b,
		int tolerance)
	{
		int count = 0;
		for (int y = top; y < bottom; ++y)
			for (int x = std::max(left, 0); x < right && x < width; ++x)
			{
				// Four bytes per pixel, row-major: with width 720, pixel (10, 2) starts at (2 *
				// 720 + 10) * 4 = 5800. The fourth byte is only checked for bounds; its value is
				// never compared.
				const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
				// Negative rows and pixels past the end of the buffer are skipped, and columns are
				// clamped to [0, width), so bounds outside the image only shrink the area counted.
				if (y >= 0 && at + 3 < rgba.size() && std::abs(rgba[at] - r) <= tolerance && std::abs(rgba[at + 1] - g) <= tolerance &&
					std::abs(rgba[at + 2] - b) <= tolerance)
					++count;
			}
		return count;
	}


	int countPixels(const std::vector<uint8_t>& rgba, int width, int top, int bottom, int r, int g, int b, int tolerance)
	{
		return countPixelsIn(rgba, width, 0, top, width, bottom, r, g, b, tolerance);
	}


	// Each call is one xdotool run; the result is whether it exited with 0.
	bool tap(int x, int y) { return xdotool({ "mousemove", std::to_string(x), std::to_string(y), "click", "1" }); }
	bool press(int x, int y) { return xdotool({ "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1" }); }
	bool release() { return xdotool({ "mouseup", "1" }); }
	bool key(const std::string& name) { return xdotool({ "key", name }); }
}
