#pragma once
// A drive with bad sectors for tests: a folder served through the stallfs
// program (tests/support/stallfs), whose reads of some files hang or fail
// with EIO, as a worn USB stick's do (see stallfs.c for which, by name).
//
// Mounting needs FUSE (/dev/fuse and fusermount3); where the machine has
// none, available() is false and reason() says why, so a test can skip.
// The destructor kills the server, which fails every read still hanging on
// the drive at once, and waits until the folder is unmounted.

#include <chrono>
#include <string>

#include <sys/types.h>

namespace skev::test
{
	class StallDrive
	{
	public:
		struct Options
		{
			std::chrono::seconds mStall { 3600 };	// how long a hanging read hangs
			long long mBadOffset = 0;				// reads past this byte misbehave
		};

		// Serves `folder` at `mountPoint` (made when missing).
		StallDrive(const std::string& folder, const std::string& mountPoint, Options options);
		StallDrive(const std::string& folder, const std::string& mountPoint) : StallDrive(folder, mountPoint, Options()) {}
		~StallDrive();
		StallDrive(const StallDrive&) = delete;
		StallDrive& operator=(const StallDrive&) = delete;

		bool available() const { return mMounted; }
		const std::string& reason() const { return mReason; }
		const std::string& mountPoint() const { return mMountPoint; }

		// The file the drive notes each read and listing in as it begins, before
		// it hangs or fails: one line each, "read <path> <offset> <size>" or
		// "list <path>". For a program that waits until a read has begun.
		const std::string& logFile() const { return mLog; }

		// How many reads (or listings) of the entry at `path` below the mount
		// point ("/a.mp3", say) the drive has served or is serving.
		int reads(const std::string& path) const;
		int listings(const std::string& path) const;

		// How many of those reads began at or past the byte `offset`: with the
		// bad offset there, how often the bad region itself was asked for.
		int readsFrom(const std::string& path, long long offset) const;

		// Kills the server now: hanging reads fail, the folder is unmounted.
		void unmount();

		// How many reads of the entry asked for a byte at or past `offset`: with a
		// "stall" file's bad offset there, how many hang (one that begins before
		// the bad region hangs as well).
		int readsReaching(const std::string& path, long long offset) const;

	private:
		int count(const std::string& kind, const std::string& path) const;

		std::string mMountPoint;
		std::string mLog;
		std::string mErrors;
		std::string mReason;
		pid_t mServer = -1;
		bool mMounted = false;
	};

	// Whether the path is a mount point in this process's mount table.
	bool isMountPoint(const std::string& path);
}
