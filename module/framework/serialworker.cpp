#include "module/framework/serialworker.h"

#include <system_error>
#include <vector>

namespace skev::utility
{
	SerialWorker::~SerialWorker()
	{
		std::deque<std::pair<const void*, Job>> unrun;
		{
			std::lock_guard<std::mutex> lock(mMutex);
			mStop = true;
			unrun.swap(mQueue);
			mWake.notify_all();
		}
		unrun.clear();
		if (mThread.joinable())
			mThread.join();
	}


	bool SerialWorker::post(const void* owner, Job job)
	{
		std::lock_guard<std::mutex> lock(mMutex);
		if (mStop)
			return false;
		if (!mThread.joinable())
		{
			try
			{
				mThread = std::thread(&SerialWorker::run, this);
			}
			catch (const std::system_error&)
			{
				// The job, never queued, goes unrun with the argument.
				return false;
			}
		}
		mQueue.emplace_back(owner, std::move(job));
		mWake.notify_one();
		return true;
	}


	int SerialWorker::drop(const void* owner)
	{
		std::vector<Job> dropped;
		{
			std::lock_guard<std::mutex> lock(mMutex);
			for (auto it = mQueue.begin(); it != mQueue.end();)
			{
				if (it->first == owner)
				{
					dropped.push_back(std::move(it->second));
					it = mQueue.erase(it);
				}
				else
					++it;
			}
		}
		// Destroyed outside the lock: a job's destructor may post or drop in turn.
		return static_cast<int>(dropped.size());
	}


	void SerialWorker::withdraw(const void* owner)
	{
		drop(owner);
		std::unique_lock<std::mutex> lock(mMutex);
		// A job withdrawing its own owner would wait for itself.
		if (std::this_thread::get_id() == mThread.get_id())
			return;
		mDone.wait(lock, [&] { return mRunning != owner; });
	}


	void SerialWorker::run() noexcept
	{
		std::unique_lock<std::mutex> lock(mMutex);
		while (true)
		{
			mWake.wait(lock, [this] { return mStop || !mQueue.empty(); });
			if (mStop)
				return;
			Job job = std::move(mQueue.front().second);
			mRunning = mQueue.front().first;
			mQueue.pop_front();

			lock.unlock();
			job();
			// The job's captures go before its owner counts as done with it.
			job = nullptr;
			lock.lock();

			mRunning = nullptr;
			mDone.notify_all();
		}
	}
}
