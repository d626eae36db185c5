#pragma once
// SerialWorker: one long-lived thread that runs jobs one at a time, in the
// order they were queued. Each job names its owner, who can take back its
// jobs not yet started.
// SerialWorkers: one such worker per key (a drive, say), under a cap, so that
// a job that hangs holds only the jobs of its own key.
//
// Aims:
// - One thread per worker, however many jobs are queued or however many
//   owners have left theirs behind.
// - An owner can always leave at once: drop takes its queued jobs back unrun.
//   A running job of the owner goes on (the owner is expected to have told
//   it to stop) and nobody waits for it: whatever the job uses, it owns or
//   shares, never borrows from the owner.
// - A job that is dropped or never run is destroyed, never called: whoever
//   waits for its answer learns it through the job's destruction (a
//   packaged task's broken promise, say).
// - The thread starts with the first job. Going, a worker destroys the jobs
//   still queued unrun and waits for the running one until a deadline (by
//   default for as long as it takes), then joins the thread. A job still
//   running at the deadline (stuck in a read that never returns) is left to
//   end on its own thread, which keeps the worker's shared state alive until
//   then: whoever destroys the worker (the process's end, say) does not wait
//   for it, and nothing the thread touches is freed under it. A worker given
//   a tally counts such a thread in it when it leaves it, and the thread
//   counts itself out as its last act (the process's end asks the tally
//   whether a thread may still wake).
// - SerialWorkers: the jobs of one key run on one worker, one at a time, in
//   their order; the jobs of different keys run on different workers, so a
//   key whose job hangs holds back only that key's jobs. At most `limit`
//   workers (threads) exist: when a new key finds none free, idle workers
//   of other keys go (joined at once: they wait for nothing); when every
//   worker is busy, the new key's job shares the least busy one. Going (or
//   at finish), the set waits at most its stop wait in all for the running
//   jobs.
//
// Costs: a lock and a wake per job; a drop scans the queue (of every worker,
// for the set). A worker that goes joins its idle thread.
//
// Threads: every call is safe on any thread, except that finish (and the
// destructor) is never called from one of the worker's own jobs. Jobs run on
// the worker's thread, one at a time, and must not throw; a job's destructor
// must not call back into the set that runs it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace skev::utility
{
	class SerialWorker
	{
	public:
		using Job = std::function<void()>;
		using Clock = std::chrono::steady_clock;

		// Where threads left to end a stuck job are counted: `count` when one is
		// left (on the thread that leaves it), `uncount` as that thread's last
		// act. Both any thread; null counts nothing.
		struct LeftTally
		{
			void (*mCount)() = nullptr;
			void (*mUncount)() = nullptr;
		};

		SerialWorker();
		explicit SerialWorker(LeftTally tally);

		// finish, without a deadline.
		~SerialWorker();

		SerialWorker(const SerialWorker&) = delete;
		SerialWorker& operator=(const SerialWorker&) = delete;

		// Queues a job of `owner` (any address but null) behind the others; starts
		// the thread on first use. False when the worker is closed or the thread
		// cannot be started: the job is destroyed unrun.
		bool post(const void* owner, Job job);

		// Takes the owner's queued jobs back and destroys them here, unrun; a running
		// job of the owner goes on. Returns how many were dropped.
		int drop(const void* owner);

		// The jobs queued and running now.
		int load() const;

		// Takes no more jobs and destroys the queued ones here, unrun; the running
		// job goes on.
		void close();

		// close, then waits until `deadline` for the running job. True when it ended
		// (or none ran): the thread is joined. False when it still runs: the thread
		// is left to end it on its own and then goes; later calls wait no more.
		// The worker's owner, never one of its jobs.
		bool finish(Clock::time_point deadline);

	private:
		struct State;
		static void run(std::shared_ptr<State> state) noexcept;

		std::shared_ptr<State> mState;	// shared with the thread
		std::thread mThread;			// started under the state's mutex
		bool mLeft = false;				// finish left the thread to end a stuck job
	};


	class SerialWorkers
	{
	public:
		using Job = SerialWorker::Job;

		// At most `limit` workers (at least one). Going, waits at most `stopWait`
		// in all for the jobs that run; threads left are counted in `tally`.
		SerialWorkers(int limit, std::chrono::milliseconds stopWait, SerialWorker::LeftTally tally = {});
		~SerialWorkers();
		SerialWorkers(const SerialWorkers&) = delete;
		SerialWorkers& operator=(const SerialWorkers&) = delete;

		// Queues a job of `owner` (any address but null) on the worker of `key`
		// (one is made for a new key, or shared when the cap is reached). False when
		// no thread can be started: the job is destroyed unrun.
		bool post(const std::string& key, const void* owner, Job job);

		// Takes the owner's queued jobs back from every worker and destroys them
		// here, unrun. Returns how many were dropped.
		int drop(const void* owner);

		// The workers there are now.
		int workers() const;

		// The workers with a job queued or running now.
		int busy() const;

		// Every worker goes as the destructor has them go: the queued jobs are
		// destroyed unrun, the running ones get at most the stop wait in all, and
		// the threads of those still stuck are left (and counted). Returns how many
		// were left. Later posts make new workers. Never from one of the jobs.
		int finish();

	private:
		struct Entry
		{
			std::string mKey;
			std::unique_ptr<SerialWorker> mWorker;
		};

		mutable std::mutex mMutex;
		std::vector<Entry> mEntries;	// guarded by mMutex
		const int mLimit;
		const std::chrono::milliseconds mStopWait;
		const SerialWorker::LeftTally mTally;
	};
}
