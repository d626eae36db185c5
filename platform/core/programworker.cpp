#include "platform/core/programworker.h"

#include "platform/core/leftthreads.h"
#include "platform/core/logger.h"
#include "platform/core/syscall.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace skev::utility
{
	namespace
	{
		// The helpers run here answer in a line or two; a program that floods its
		// output is stopped long before it could fill the memory.
		constexpr size_t maxOutput = 64 * 1024;

		// After the kill at the stop: how long the destructor still waits for the thread.
		constexpr std::chrono::milliseconds killedWait { 500 };

		struct Run
		{
			std::vector<std::string> mCommand;
			std::chrono::milliseconds mLimit;
			ProgramWorker::Done mDone;
		};
	}


	struct ProgramWorker::State
	{
		std::mutex mMutex;
		std::condition_variable mWake;		// a run was queued, or stop
		std::condition_variable mIdle;		// a run ended, or the thread did
		std::deque<Run> mWaiting;			// guarded by mMutex
		bool mRunning = false;				// guarded by mMutex: a run is under way
		bool mCalling = false;				// guarded by mMutex: a callback is under way
		bool mStopping = false;				// guarded by mMutex: run no more than the owner's choice allows
		bool mOwnerGone = false;			// guarded by mMutex: no callback, no run, from now on
		bool mThreadStarted = false;		// guarded by mMutex
		bool mThreadEnded = false;			// guarded by mMutex
		bool mLeft = false;					// guarded by mMutex: the owner let the thread go on alone
		std::atomic<bool> mKill { false };	// kills the running program (the stop's bound has passed)
		std::thread mThread;				// the owner's: started under mMutex, joined or left by the destructor
	};


	// It holds the state, not the worker: a thread left at the stop goes on with what it
	// shares and nothing else.
	void ProgramWorker::work(const std::shared_ptr<State>& state)
	{
		std::unique_lock<std::mutex> lock(state->mMutex);
		for (;;)
		{
			state->mWake.wait(lock, [&] { return state->mStopping || !state->mWaiting.empty(); });
			if (state->mWaiting.empty() || state->mOwnerGone)
				break;
			Run run = std::move(state->mWaiting.front());
			state->mWaiting.pop_front();
			state->mRunning = true;
			lock.unlock();

			ProgramAnswer answer;
			try
			{
				answer.mStatus = syscall(run.mCommand, answer.mOutput, RunLimits { run.mLimit, maxOutput, &state->mKill },
					&answer.mStopped);
				answer.mCommand = std::move(run.mCommand);
			}
			catch (const std::exception& exception)
			{
				// No memory for the output, say: the run failed, the worker goes on.
				answer.mStatus = -1;
				answer.mOutput = exception.what();
			}

			lock.lock();
			// The owner waits for a callback that has begun; once it has gone, none begins.
			state->mCalling = run.mDone != nullptr && !state->mOwnerGone;
			if (state->mCalling)
			{
				lock.unlock();
				run.mDone(answer);
				lock.lock();
				state->mCalling = false;
			}
			state->mRunning = false;
			state->mIdle.notify_all();
			lock.unlock();
			run.mDone = nullptr;
			lock.lock();
		}
		state->mThreadEnded = true;
		state->mIdle.notify_all();
	}


	ProgramWorker::ProgramWorker(EAtStop atStop) :
		mAtStop(atStop), mState(std::make_shared<State>())
	{
	}


	ProgramWorker::~ProgramWorker()
	{
		State& state = *mState;
		// Declared before the lock: the runs dropped go outside it, since their callbacks
		// may own what takes locks of their own.
		std::deque<Run> dropped;
		std::deque<Run> droppedLate;
		std::unique_lock<std::mutex> lock(state.mMutex);
		state.mStopping = true;
		if (mAtStop == EAtStop::Drop)
			dropped.swap(state.mWaiting);
		state.mWake.notify_all();
		const auto ended = [&] { return !state.mThreadStarted || state.mThreadEnded; };

		// What runs (and what waits, to finish) gets stopWait; then the running program is killed.
		if (!state.mIdle.wait_for(lock, stopWait, ended))
		{
			droppedLate.swap(state.mWaiting);
			state.mKill = true;
			state.mIdle.wait_for(lock, killedWait, ended);
		}
		// A callback under way may touch the owner: it is waited for to its end.
		state.mIdle.wait(lock, [&] { return ended() || !state.mCalling; });
		const bool stuck = !ended();
		if (stuck)
		{
			// Its program does not die: the thread is left, and calls back no more.
			state.mOwnerGone = true;
			state.mLeft = true;
			countLeftThread();
		}
		lock.unlock();

		if (stuck)
		{
			state.mThread.detach();
			try
			{
				Logger::warn("A program worker is left running: its program has not ended %.1f s after its kill",
					std::chrono::duration<double>(killedWait).count());
			}
			catch (const std::bad_alloc&)
			{
			}
		}
		else if (state.mThread.joinable())
			state.mThread.join();
	}


	bool ProgramWorker::run(std::vector<std::string> command, std::chrono::milliseconds limit, Done done)
	{
		// Declared before the lock: a callback replaced or refused goes outside it, since
		// it may own what takes locks of its own.
		Run entry { std::move(command), limit, std::move(done) };
		Done replaced;
		std::string refusal;
		{
			std::lock_guard<std::mutex> lock(mState->mMutex);
			if (mState->mStopping)
				return false;
			// A thread or a queue entry that cannot be made refuses the run, never throws.
			try
			{
				if (!mState->mThreadStarted)
				{
					mState->mThread = std::thread([state = mState]() mutable {
						work(state);
						bool left = false;
						{
							std::lock_guard<std::mutex> ownLock(state->mMutex);
							left = state->mLeft;
						}
						state.reset();
						if (left)
							uncountLeftThread();
					});
					mState->mThreadStarted = true;
				}
				auto same = std::find_if(mState->mWaiting.begin(), mState->mWaiting.end(),
					[&](const Run& run) { return run.mCommand == entry.mCommand; });
				if (same != mState->mWaiting.end())
				{
					replaced = std::move(same->mDone);
					same->mLimit = limit;
					same->mDone = std::move(entry.mDone);
				}
				else
					mState->mWaiting.push_back(std::move(entry));
				mState->mWake.notify_one();
				return true;
			}
			catch (const std::exception& exception)
			{
				refusal = exception.what();
			}
		}
		try
		{
			Logger::error("Unable to run '%s': %s", commandToString(entry.mCommand).c_str(), refusal.c_str());
		}
		catch (const std::bad_alloc&)
		{
		}
		return false;
	}


	bool ProgramWorker::waitIdle(std::chrono::milliseconds limit)
	{
		std::unique_lock<std::mutex> lock(mState->mMutex);
		return mState->mIdle.wait_for(lock, limit, [this] { return mState->mWaiting.empty() && !mState->mRunning; });
	}
}
