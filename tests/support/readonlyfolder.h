#pragma once
// A folder made read-only while the fixture lives, for tests of writes that
// fail. Permissions do not stop root, so as root the folder gets the
// immutable attribute instead (needs a file system that has it and the
// right to set it). Whether writes really fail is tried, not assumed:
// holds() is false, with the reason in why(), when neither way worked, and
// the test skips that case.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace skev::test
{
	class ReadOnlyFolder
	{
	public:
		explicit ReadOnlyFolder(const std::string& path) : mPath(path)
		{
			if (geteuid() != 0)
				mChanged = chmod(mPath.c_str(), 0555) == 0;
			else
				mChanged = setImmutable(true);
			if (!mChanged)
			{
				mWhy = "cannot make '" + mPath + "' read-only: " + std::strerror(errno);
				return;
			}
			const std::string probe = mPath + "/.probe";
			const int descriptor = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
			if (descriptor >= 0)
			{
				close(descriptor);
				unlink(probe.c_str());
				mWhy = "'" + mPath + "' still takes new files";
				return;
			}
			mHolds = true;
		}

		~ReadOnlyFolder() { release(); }
		ReadOnlyFolder(const ReadOnlyFolder&) = delete;
		ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

		// Whether new files cannot be made in the folder.
		bool holds() const { return mHolds; }
		const std::string& why() const { return mWhy; }

		// Makes the folder writable again.
		void release()
		{
			if (!mChanged)
				return;
			if (geteuid() != 0)
				chmod(mPath.c_str(), 0755);
			else
				setImmutable(false);
			mChanged = false;
			mHolds = false;
		}

	private:
		bool setImmutable(bool immutable)
		{
			const int descriptor = open(mPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
			if (descriptor < 0)
				return false;
			int flags = 0;
			bool ok = ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
			if (ok)
			{
				flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
				ok = ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
			}
			const int error = errno;
			close(descriptor);
			errno = error;
			return ok;
		}

		std::string mPath;
		bool mChanged = false;
		bool mHolds = false;
		std::string mWhy;
	};
}
