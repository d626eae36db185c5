#include "module/framework/serialworker.h"

#include <algorithm>
#include <system_error>

namespace skev::utility
{
	// --- Worker ---

	// What the worker and its thread share: the thread keeps it alive for as long
	// as it runs, so a worker may go while a job of its is stuck.
	struct SerialWorker::State
	{
		std::mutex mMutex;
		std::condition_variable mWake;			// the thread: a job or the stop
		std::condition_variable mIdle;			// finish: the running job ended
		std::deque<std::pair<const void*, Job>> mQueue;	// guarded by mMutex
		bool mRunning = false;					// a job runs; guarded by mMutex
		bool mStop = false;						// guarded by mMutex
		bool mLeft = false;						// finish left the thread; guarded by mMutex
		LeftTally mTally;						// fixed
	};


	SerialWorker::SerialWorker() :
		SerialWorker(LeftTally())
	{
	}


	SerialWorker::SerialWorker(LeftTally tally) :
		mState(std::make_shared<State>())
	{
		mState->mTally = tally;
	}


	SerialWorker::~SerialWorker()
	{
		finish(Clock::time_point::max());
	}


	bool SerialWorker::post(const void* owner, Job job)
	{
		State& state = *mState;
		std::lock_guard<std::mutex> lock(state.mMutex);
		if (state.mStop)
			return false;
		if (!mThread.joinable())
		{
			try
			{
				mThread = std::thread(&SerialWorker::run, mState);
			}
			catch (const std::system_error&)
			{
				// The job, never queued, goes unrun with the argument.
				return false;
			}
		}
		state.mQueue.emplace_back(owner, std::move(job));
		state.mWake.notify_one();
		return true;
	}


	int SerialWorker::drop(const void* owner)
	{
		std::vector<Job> dropped;
		{
			std::lock_guard<std::mutex> lock(mState->mMutex);
			auto& queue = mState->mQueue;
			for (auto it = queue.begin(); it != queue.end();)
			{
				if (it->first == owner)
				{
					dropped.push_back(std::move(it->second));
					it = queue.erase(it);
				}
				else
					++it;
			}
		}
		// Destroyed outside the lock: a job's destructor may post or drop in turn.
		return static_cast<int>(dropped.size());
	}


	int SerialWorker::load() const
	{
		std::lock_guard<std::mutex> lock(mState->mMutex);
		return static_cast<int>(mState->mQueue.size()) + (mState->mRunning ? 1 : 0);
	}


	void SerialWorker::close()
	{
		std::deque<std::pair<const void*, Job>> unrun;
		{
			std::lock_guard<std::mutex> lock(mState->mMutex);
			mState->mStop = true;
			unrun.swap(mState->mQueue);
			mState->mWake.notify_all();
		}
		unrun.clear();
	}


	bool SerialWorker::finish(Clock::time_point deadline)
	{
		close();
		// Never started, joined, or left to end a stuck job before: nothing to wait for.
		if (!mThread.joinable())
			return !mLeft;
		bool ended = true;
		{
			State& state = *mState;
			std::unique_lock<std::mutex> lock(state.mMutex);
			if (deadline == Clock::time_point::max())
				state.mIdle.wait(lock, [&] { return !state.mRunning; });
			else
				ended = state.mIdle.wait_until(lock, deadline, [&] { return !state.mRunning; });
			if (!ended)
			{
				// Counted under the lock, so the thread cannot count itself out first.
				state.mLeft = true;
				if (state.mTally.mCount != nullptr)
					state.mTally.mCount();
			}
		}
		if (ended)
		{
			// Stopped and idle: the thread only has to notice.
			mThread.join();
			return true;
		}
		mThread.detach();
		mLeft = true;
		return false;
	}


	void SerialWorker::run(std::shared_ptr<State> shared) noexcept
	{
		State& state = *shared;
		std::unique_lock<std::mutex> lock(state.mMutex);
		while (true)
		{
			state.mWake.wait(lock, [&] { return state.mStop || !state.mQueue.empty(); });
			if (state.mStop)
			{
				const bool left = state.mLeft;
				void (*uncount)() = state.mTally.mUncount;
				lock.unlock();
				// The last act of a left thread: nothing of the worker is touched after it.
				shared.reset();
				if (left && uncount != nullptr)
					uncount();
				return;
			}
			Job job = std::move(state.mQueue.front().second);
			state.mQueue.pop_front();
			state.mRunning = true;

			lock.unlock();
			job();
			// The job's captures go before it counts as ended.
			job = nullptr;
			lock.lock();

			state.mRunning = false;
			state.mIdle.notify_all();
		}
	}

	// --- Workers by key ---

	SerialWorkers::SerialWorkers(int limit, std::chrono::milliseconds stopWait, SerialWorker::LeftTally tally) :
		mLimit(std::max(limit, 1)),
		mStopWait(stopWait),
		mTally(tally)
	{
	}


	SerialWorkers::~SerialWorkers()
	{
		finish();
	}


	int SerialWorkers::finish()
	{
		std::vector<Entry> entries;
		{
			std::lock_guard<std::mutex> lock(mMutex);
			entries.swap(mEntries);
		}
		// All stop at once, then share one deadline: a stuck job costs the wait once.
		for (Entry& entry : entries)
			entry.mWorker->close();
		const SerialWorker::Clock::time_point deadline = SerialWorker::Clock::now() + mStopWait;
		int left = 0;
		for (Entry& entry : entries)
			left += entry.mWorker->finish(deadline) ? 0 : 1;
		return left;
	}


	bool SerialWorkers::post(const std::string& key, const void* owner, Job job)
	{
		std::lock_guard<std::mutex> lock(mMutex);
		auto found = std::find_if(mEntries.begin(), mEntries.end(), [&](const Entry& entry) { return entry.mKey == key; });
		if (found != mEntries.end())
			return found->mWorker->post(owner, std::move(job));

		// Room for a new key: idle workers go (nothing can be posted to them meanwhile).
		if (static_cast<int>(mEntries.size()) >= mLimit)
			mEntries.erase(std::remove_if(mEntries.begin(), mEntries.end(), [](const Entry& entry) { return entry.mWorker->load() == 0; }),
				mEntries.end());

		if (static_cast<int>(mEntries.size()) >= mLimit)
		{
			// Every worker is busy: the key waits behind the fewest jobs.
			auto least = std::min_element(mEntries.begin(), mEntries.end(), [](const Entry& a, const Entry& b) {
				return a.mWorker->load() < b.mWorker->load();
			});
			return least->mWorker->post(owner, std::move(job));
		}

		mEntries.push_back({ key, std::make_unique<SerialWorker>(mTally) });
		if (mEntries.back().mWorker->post(owner, std::move(job)))
			return true;
		mEntries.pop_back();
		return false;
	}


	int SerialWorkers::drop(const void* owner)
	{
		std::lock_guard<std::mutex> lock(mMutex);
		int dropped = 0;
		for (Entry& entry : mEntries)
			dropped += entry.mWorker->drop(owner);
		return dropped;
	}


	int SerialWorkers::workers() const
	{
		std::lock_guard<std::mutex> lock(mMutex);
		return static_cast<int>(mEntries.size());
	}


	int SerialWorkers::busy() const
	{
		std::lock_guard<std::mutex> lock(mMutex);
		return static_cast<int>(std::count_if(mEntries.begin(), mEntries.end(), [](const Entry& entry) { return entry.mWorker->load() > 0; }));
	}
}
