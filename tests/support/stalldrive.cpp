/*
 * Runs the stallfs program in a forked child, handing it the stall time, bad offset and log path
 * through its environment and sending its output to a ".err" file. The constructor waits until the
 * mount point shows in the mount table or the child exits. unmount() kills the server, then waits
 * for the folder to come off, with a lazy fusermount3 unmount as the fallback. The counting
 * methods reread the whole log from its start on each call.
 */
#include "tests/support/stalldrive.h"

#include "tests/support/waituntil.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace skev::test
{
	namespace
	{
		// The program built beside the tests; empty when this build has none.
		std::string serverProgram()
		{
#ifdef MOXEL_BIN_DIR
			// MOXEL_BIN_DIR is defined by the build; the program must also be executable here, or
			// the drive reports itself unavailable.
			const std::string path = std::string(MOXEL_BIN_DIR) + "/stallfs";
			if (::access(path.c_str(), X_OK) == 0)
				return path;
#endif
			return {};
		}

		// The mount table's fields keep spaces and the like as octal escapes.
		std::string unescapeMountField(const std::string& field)
		{
			std::string out;
			for (std::size_t i = 0; i < field.size(); ++i)
			{
				// A backslash and three octal digits make one byte: "a\040b" gives strtol("040",
				// 8) = 32, a space, so "a b".
				if (field[i] == '\\' && i + 3 < field.size())
				{
					out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
					i += 3;
				}
				else
					out += field[i];
			}
			return out;
		}
	}


	bool isMountPoint(const std::string& path)
	{
		std::ifstream table("/proc/self/mountinfo");
		std::string line;
		while (std::getline(table, line))
		{
			std::istringstream fields(line);
			std::string id, parent, device, root, point;
			// The fifth field of a mountinfo line is the mount point; the match is exact, so
			// "/mnt/x/" does not match "/mnt/x".
			if (fields >> id >> parent >> device >> root >> point && unescapeMountField(point) == path)
				return true;
		}
		return false;
	}


	StallDrive::StallDrive(const std::string& folder, const std::string& mountPoint, Options options) :
		mMountPoint(mountPoint),
		mLog(mountPoint + ".log"),
		mErrors(mountPoint + ".err")
	{
		const std::string program = serverProgram();
		if (program.empty())
		{
			mReason = "this build has no stallfs (libfuse3 was not found)";
			return;
		}
		if (::access("/dev/fuse", R_OK | W_OK) != 0)
		{
			mReason = "no usable /dev/fuse";
			return;
		}
		::mkdir(mountPoint.c_str(), 0755);
		::unlink(mLog.c_str());

		// stallfs reads these from its environment when it starts.
		const std::string seconds = std::to_string(options.mStall.count());
		const std::string offset = std::to_string(options.mBadOffset);
		mServer = ::fork();
		if (mServer == 0)
		{
			::setenv("STALLFS_SECONDS", seconds.c_str(), 1);
			::setenv("STALLFS_BAD_OFFSET", offset.c_str(), 1);
			::setenv("STALLFS_LOG", mLog.c_str(), 1);
			// What the server says goes to a file of its own, read when it fails.
			const int output = ::open(mErrors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			// When the file cannot be opened, the server's output stays on the test's own streams.
			if (output >= 0)
			{
				::dup2(output, STDOUT_FILENO);
				::dup2(output, STDERR_FILENO);
			}
			::execl(program.c_str(), program.c_str(), folder.c_str(), mountPoint.c_str(), "-f", "-o", "auto_unmount",
				static_cast<char*>(nullptr));
			::_exit(127);
		}
		if (mServer < 0)
		{
			mReason = std::string("cannot start stallfs: ") + std::strerror(errno);
			return;
		}
		int status = 0;
		// A server that exits early is reaped here and ends the wait at once; the "mServer > 0"
		// test below then turns that into a failure.
		mMounted = waitUntil([&] {
			if (::waitpid(mServer, &status, WNOHANG) == mServer)
			{
				mServer = -1;
				return true;
			}
			return isMountPoint(mountPoint);
		}, std::chrono::seconds(20), std::chrono::milliseconds(10)) && mServer > 0;
		if (!mMounted)
		{
			// The ".err" file holds what the server printed.
			std::ifstream errors(mErrors);
			std::string said((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
			mReason = "stallfs could not mount " + mountPoint + " (FUSE refused here): " + said;
		}
	}


	StallDrive::~StallDrive()
	{
		// The server goes first: killing it fails hanging reads and unmounts, and rmdir below
		// fails on a folder still mounted.
		unmount();
		::unlink(mLog.c_str());
		::unlink(mErrors.c_str());
		::rmdir(mMountPoint.c_str());
	}


	void StallDrive::unmount()
	{
		if (mServer > 0)
		{
			::kill(mServer, SIGKILL);
			::waitpid(mServer, nullptr, 0);
			mServer = -1;
		}
		if (mMounted)
		{
			// auto_unmount's helper unmounts once the server has gone; a lazy
			// unmount covers a helper that has not yet.
			if (!waitUntil([&] { return !isMountPoint(mMountPoint); }, std::chrono::seconds(5), std::chrono::milliseconds(10)))
			{
				// Lazy unmount detaches the folder even while it is busy; a failed exec ends the
				// child with 127, which is ignored.
				const pid_t helper = ::fork();
				if (helper == 0)
				{
					::execlp("fusermount3", "fusermount3", "-u", "-z", mMountPoint.c_str(), static_cast<char*>(nullptr));
					::_exit(127);
				}
				if (helper > 0)
					::waitpid(helper, nullptr, 0);
			}
			// Cleared even when neither unmount worked, so a second call does not wait again.
			mMounted = false;
		}
	}


	int StallDrive::readsReaching(const std::string& path, long long offset) const
	{
		std::ifstream log(mLog);
		std::string line;
		int found = 0;
		const std::string prefix = "read " + path + " ";
		while (std::getline(log, line))
		{
			// "read <path> <offset> <size>"
			if (line.compare(0, prefix.size(), prefix) != 0)
				continue;
			char* end = nullptr;
			const long long at = std::strtoll(line.c_str() + prefix.size(), &end, 10);
			// The read reaches past `offset` when its end does: at 0 with size 4096 counts for
			// offset 4000, at 0 with size 4000 does not.
			if (at + std::strtoll(end, nullptr, 10) > offset)
				++found;
		}
		return found;
	}


	int StallDrive::count(const std::string& kind, const std::string& path) const
	{
		std::ifstream log(mLog);
		std::string line;
		int found = 0;
		const std::string prefix = kind + " " + path;
		while (std::getline(log, line))
		{
			// The path must be followed by a space or the line's end, so counting "/a" skips "read
			// /a.mp3 ..." lines.
			if (line.compare(0, prefix.size(), prefix) == 0 && (line.size() == prefix.size() || line[prefix.size()] == ' '))
				++found;
		}
		return found;
	}


	int StallDrive::reads(const std::string& path) const { return count("read", path); }
	int StallDrive::listings(const std::string& path) const { return count("list", path); }


	int StallDrive::readsFrom(const std::string& path, long long offset) const
	{
		std::ifstream log(mLog);
		std::string line;
		int found = 0;
		const std::string prefix = "read " + path + " ";
		while (std::getline(log, line))
		{
			// "read <path> <offset> <size>"
			if (line.compare(0, prefix.size(), prefix) == 0 && std::strtoll(line.c_str() + prefix.size(), nullptr, 10) >= offset)
				++found;
		}
		return found;
	}
}
