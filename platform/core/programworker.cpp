#include "platform/core/programworker.h"

#include "platform/core/syscall.h"

#include <algorithm>

namespace skev::utility
{
	// The helpers run here answer in a line or two; a program that floods its
	// output is stopped long before it could fill the memory.
	static constexpr size_t maxOutput = 64 * 1024;


	ProgramWorker::ProgramWorker(EAtStop atStop) :
		mAtStop(atStop)
	{
	}


	ProgramWorker::~ProgramWorker()
	{
		std::deque<Run> dropped;
		{
			std::lock_guard<std::mutex> lock(mMutex);
			mStopping = true;
			if (mAtStop == EAtStop::Drop)
				dropped.swap(mWaiting);
			mWake.notify_all();
		}
		if (mThread.joinable())
			mThread.join();
	}


	void ProgramWorker::run(std::vector<std::string> command, std::chrono::milliseconds limit, Done done)
	{
		Run replaced { {}, limit, nullptr };
		{
			std::lock_guard<std::mutex> lock(mMutex);
			if (mStopping)
				return;
			auto same = std::find_if(mWaiting.begin(), mWaiting.end(), [&](const Run& run) { return run.mCommand == command; });
			if (same != mWaiting.end())
			{
				std::swap(replaced.mDone, same->mDone);
				same->mLimit = limit;
				same->mDone = std::move(done);
			}
			else
				mWaiting.push_back(Run { std::move(command), limit, std::move(done) });
			if (!mThread.joinable())
				mThread = std::thread([this] { work(); });
			mWake.notify_one();
		}
		// The replaced callback goes here, outside the lock: it may own what takes locks of its own.
	}


	bool ProgramWorker::waitIdle(std::chrono::milliseconds limit)
	{
		std::unique_lock<std::mutex> lock(mMutex);
		return mIdle.wait_for(lock, limit, [this] { return mWaiting.empty() && !mRunning; });
	}


	void ProgramWorker::work()
	{
		std::unique_lock<std::mutex> lock(mMutex);
		for (;;)
		{
			mWake.wait(lock, [this] { return mStopping || !mWaiting.empty(); });
			if (mWaiting.empty())
				return;
			Run run = std::move(mWaiting.front());
			mWaiting.pop_front();
			mRunning = true;
			lock.unlock();

			ProgramAnswer answer;
			answer.mStatus = syscall(run.mCommand, answer.mOutput, RunLimits { run.mLimit, maxOutput }, &answer.mStopped);
			answer.mCommand = std::move(run.mCommand);
			if (run.mDone)
				run.mDone(answer);
			run.mDone = nullptr;

			lock.lock();
			mRunning = false;
			mIdle.notify_all();
		}
	}
}
