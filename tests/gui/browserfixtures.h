#pragma once
// Fixtures of the browser model tests: empty files and folders made in a
// scratch folder, a folder of many entries, a count of the files opened in a
// folder, a count of the process's threads, and a wait for a directory's
// listing through its own bounded getItems. Log lines are recorded with
// tests/support/logrecorder.h.

#include "tests/support/logrecorder.h"
#include "module/gui/moxeldvsbrowseritems.h"
#include "platform/core/logger.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skev::test
{
	// Creates an empty file (and no folders).
	void touch(const std::string& path);

	// Creates the folder and its parents.
	void makeDir(const std::string& path);

	// Fills the folder (made with its parents) with `count` hard links to one
	// file, named "track <n>" with the file's extension: a folder of thousands
	// of tracks that costs no disk and takes a second to make.
	void linkMany(const std::string& file, const std::string& folder, int count);

	// Counts the opens of files in one folder (not of the folder itself) while
	// it lives, through inotify: what a listing really read, seen from outside.
	// A thread of its own keeps the kernel's bounded queue of events (16,384 by
	// default) drained; should it overflow all the same, overflowed says so.
	class FileOpens
	{
	public:
		explicit FileOpens(const std::string& folder);
		~FileOpens();
		FileOpens(const FileOpens&) = delete;
		FileOpens& operator=(const FileOpens&) = delete;

		// The opens seen up to now (all that were queued by the time of the call).
		int count();

		// Whether opens were lost to a full queue.
		bool overflowed();

		// Polls until at least `opens` were seen, at most `seconds` of real time; whether they were.
		bool waitFor(int opens, double seconds);

	private:
		void drain();	// with mMutex held

		int mDescriptor = -1;
		std::mutex mMutex;
		int mCount = 0;				// guarded by mMutex
		bool mOverflowed = false;	// guarded by mMutex
		std::atomic<bool> mStop { false };
		std::thread mDrainer;
	};

	// The threads of this process: the fewest of a few counts of /proc/self/task
	// taken 2 ms apart, so that a thread already on its way out is not counted.
	int processThreads();

	// Calls getItems until the listing is taken over, for at most a few minutes
	// of real time; fails the test when it never is.
	std::vector<MoxelDVSBrowserItem*>& listed(MoxelDVSDirItem& directory);

	// The items' names in view order.
	std::vector<std::string> names(const std::vector<MoxelDVSBrowserItem*>& view);
	std::vector<std::string> names(const BrowserItemList& children);
}
