/*
 * Filesystem and process helpers for the browser tests: file and folder makers, a hard-link
 * filler, an inotify counter of file opens, a thread count read from /proc, and a bounded wait on
 * a directory's listing. FileOpens starts a thread in its constructor that polls the inotify
 * descriptor every 10 ms and drains events under mMutex. count and overflowed also drain under the
 * same lock, so a caller sees every event already queued at the time of the call. The destructor
 * stops and joins that thread before it closes the descriptor.
 */
#include "tests/gui/browserfixtures.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace skev::test
{
	void touch(const std::string& path)
	{
		// Opening with truncation also empties an existing file; a failed open is a non-fatal test
		// failure naming the path.
		std::ofstream stream(path, std::ios::binary | std::ios::trunc);
		EXPECT_TRUE(stream.is_open()) << path;
	}


	void makeDir(const std::string& path)
	{
		std::error_code error;
		// The error_code overload reports failure through error instead of throwing, and a folder
		// that already exists is not an error.
		std::filesystem::create_directories(path, error);
		EXPECT_FALSE(error) << path << ": " << error.message();
	}


	void linkMany(const std::string& file, const std::string& folder, int count)
	{
		makeDir(folder);
		// extension() keeps the dot, so "a/b.mp3" gives ".mp3" and the names come out as "track
		// 0.mp3", "track 1.mp3" and so on.
		const std::string extension = std::filesystem::path(file).extension().string();
		for (int i = 0; i < count; ++i)
		{
			const std::string name = folder + "/track " + std::to_string(i) + extension;
			// Each link shares the one file's data; the first failure, such as an existing name or
			// a folder on another filesystem, ends the loop.
			if (link(file.c_str(), name.c_str()) != 0)
			{
				ADD_FAILURE() << name << ": " << std::strerror(errno);
				return;
			}
		}
	}


	FileOpens::FileOpens(const std::string& folder) :
		mDescriptor(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
	{
		// On failure the watch and the thread are skipped, and mDescriptor stays negative, so
		// drain and the destructor leave it alone.
		EXPECT_GE(mDescriptor, 0) << std::strerror(errno);
		if (mDescriptor < 0)
			return;
		// A watch on a folder with IN_OPEN reports opens of the folder itself as well as of its
		// entries; drain tells them apart.
		EXPECT_GE(inotify_add_watch(mDescriptor, folder.c_str(), IN_OPEN), 0) << folder << ": " << std::strerror(errno);
		// The thread captures this, so it must be joined before the members it uses are destroyed,
		// which the destructor does first.
		mDrainer = std::thread([this] {
			pollfd events { mDescriptor, POLLIN, 0 };
			while (!mStop.load())
			{
				// The 10 ms timeout bounds how long the loop takes to notice mStop; a timeout or a
				// poll error just goes round again.
				if (poll(&events, 1, 10) > 0)
				{
					std::lock_guard<std::mutex> lock(mMutex);
					drain();
				}
			}
		});
	}


	FileOpens::~FileOpens()
	{
		// With mStop set first, the thread leaves within one poll timeout, so the join returns.
		mStop = true;
		if (mDrainer.joinable())
			mDrainer.join();
		// The descriptor is closed only after the join, so the thread is no longer polling it.
		if (mDescriptor >= 0)
			close(mDescriptor);
	}


	int FileOpens::count()
	{
		std::lock_guard<std::mutex> lock(mMutex);
		drain();
		return mCount;
	}


	bool FileOpens::overflowed()
	{
		std::lock_guard<std::mutex> lock(mMutex);
		drain();
		return mOverflowed;
	}


	bool FileOpens::waitFor(int opens, double seconds)
	{
		const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
		// Each pass drains under the lock and sees opens queued since the last pass; the 1 ms
		// sleep keeps the loop from spinning.
		while (count() < opens)
		{
			if (std::chrono::steady_clock::now() > end)
				return false;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return true;
	}


	void FileOpens::drain()
	{
		if (mDescriptor < 0)
			return;
		// Aligned for inotify_event so each event can be read where it lies in the buffer.
		alignas(inotify_event) char buffer[64 * 1024];
		while (true)
		{
			// Because the descriptor is non-blocking, read returns -1 once the queue is empty,
			// which ends the drain.
			const ssize_t got = read(mDescriptor, buffer, sizeof(buffer));
			if (got <= 0)
				return;
			for (ssize_t at = 0; at < got;)
			{
				const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
				// An overflow event names no file and only marks that events were dropped.
				// Otherwise len > 0 keeps events that carry a name, meaning entries inside the
				// folder rather than the watched folder, and IN_ISDIR drops opens of subfolders.
				if ((event->mask & IN_Q_OVERFLOW) != 0)
					mOverflowed = true;
				else if ((event->mask & IN_OPEN) != 0 && (event->mask & IN_ISDIR) == 0 && event->len > 0)
					++mCount;
				// Each record is the fixed header followed by len bytes of name, so this steps to
				// the next event.
				at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
			}
		}
	}


	int processThreads()
	{
		int fewest = -1;
		for (int sample = 0; sample < 5; ++sample)
		{
			if (sample > 0)
				std::this_thread::sleep_for(std::chrono::milliseconds(2));
			int count = 0;
			// Each entry of /proc/self/task is one thread of this process.
			for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
			{
				(void)entry;
				++count;
			}
			// fewest starts at -1, meaning no sample yet, and later samples can only lower it:
			// counts 9, 8, 9, 9, 9 give 8.
			fewest = fewest < 0 ? count : std::min(fewest, count);
		}
		return fewest;
	}


	std::vector<MoxelDVSBrowserItem*>& listed(MoxelDVSDirItem& directory)
	{
		static std::vector<MoxelDVSBrowserItem*> none;
		// A running listing is waited for 33 ms per call; a failed one answers at
		// once until its retry is due, so the calls are spaced out then.
		const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
		// getItems returning no view means the listing has not been taken over yet.
		while (std::chrono::steady_clock::now() < end)
		{
			if (std::vector<MoxelDVSBrowserItem*>* view = directory.getItems())
				return *view;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		ADD_FAILURE() << "'" << directory.mPath << "' was never listed";
		// The shared static is emptied so a caller gets an empty list even if an earlier timeout's
		// caller added to it through the returned reference.
		none.clear();
		return none;
	}


	std::vector<std::string> names(const std::vector<MoxelDVSBrowserItem*>& view)
	{
		std::vector<std::string> found;
		for (const MoxelDVSBrowserItem* item : view)
			found.push_back(item->mName);
		return found;
	}


	std::vector<std::string> names(const BrowserItemList& children)
	{
		std::vector<std::string> found;
		for (const std::unique_ptr<MoxelDVSBrowserItem>& item : children)
			found.push_back(item->mName);
		return found;
	}
}
