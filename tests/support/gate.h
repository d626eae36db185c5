#pragma once
// Holds work on other threads until the test opens it, and tells the test how
// many are waiting inside: for tests that must see work running, or queued
// behind work that runs, at a moment they choose.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace skev::test
{
	class Gate
	{
	public:
		// Waits until opened; false when a minute passed first.
		bool pass()
		{
			std::unique_lock<std::mutex> lock(mMutex);
			++mInside;
			mCondition.notify_all();
			const bool opened = mCondition.wait_for(lock, std::chrono::minutes(1), [this] { return mOpen; });
			--mInside;
			return opened;
		}

		// Waits until `count` are inside; false when a minute passed first.
		bool waitForInside(int count = 1)
		{
			std::unique_lock<std::mutex> lock(mMutex);
			return mCondition.wait_for(lock, std::chrono::minutes(1), [&] { return mInside >= count; });
		}

		void open()
		{
			std::lock_guard<std::mutex> lock(mMutex);
			mOpen = true;
			mCondition.notify_all();
		}

	private:
		std::mutex mMutex;
		std::condition_variable mCondition;
		int mInside = 0;
		bool mOpen = false;
	};
}
