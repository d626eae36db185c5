#pragma once
// One long-lived thread that runs jobs one at a time, in the order they were
// queued. Each job names its owner, who can take back its jobs not yet started
// and wait out the one running.
//
// Aims:
// - One thread, however many jobs are queued or however many owners have
//   left theirs behind.
// - An owner can always leave at once: drop takes its queued jobs back
//   unrun; withdraw also waits for its running job, which the owner is
//   expected to have told to stop.
// - A job that is dropped or never run is destroyed, never called: whoever
//   waits for its answer learns it through the job's destruction (a
//   packaged task's broken promise, say).
// - The thread starts with the first job. The destructor destroys the jobs
//   still queued unrun, waits for the running one and joins the thread.
//
// Costs: a lock and a wake per job; a drop scans the queue.
//
// Threads: every call is safe on any thread, except that withdraw never waits
// for a job from inside that job (called on the worker's own thread it does
// not wait). Jobs run on the worker's thread, one at a time, and must not
// throw.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace skev::utility
{
	class SerialWorker
	{
	public:
		using Job = std::function<void()>;

		SerialWorker() = default;
		~SerialWorker();
		SerialWorker(const SerialWorker&) = delete;
		SerialWorker& operator=(const SerialWorker&) = delete;

		// Queues a job of `owner` (any address but null) behind the others; starts
		// the thread on first use. False when the thread cannot be started: the job
		// is destroyed unrun.
		bool post(const void* owner, Job job);

		// Takes the owner's queued jobs back and destroys them here, unrun; a running
		// job of the owner goes on. Returns how many were dropped.
		int drop(const void* owner);

		// drop, then waits until no job of the owner runs.
		void withdraw(const void* owner);

	private:
		void run() noexcept;

		std::mutex mMutex;
		std::condition_variable mWake;			// the worker: a job or the stop
		std::condition_variable mDone;			// withdraw: the running job ended
		std::deque<std::pair<const void*, Job>> mQueue;	// guarded by mMutex
		const void* mRunning = nullptr;			// the running job's owner; guarded by mMutex
		bool mStop = false;						// guarded by mMutex
		std::thread mThread;					// started under mMutex
	};
}
