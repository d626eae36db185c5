#pragma once
// Runs external programs off the caller's thread: a thread of its own runs
// one program at a time, each within its time limit, and hands each answer
// to the callback given with the run. The main thread queues a run and goes
// on with its frame, so a program that hangs (a board tool whose firmware
// mailbox sticks, a sync on a stalled medium) costs it nothing.
//
// Aims:
// - One program at a time, in the order queued. A run queued while the same
//   command still waits to start takes that run's place: a program that
//   hangs does not pile up runs behind it.
// - Every run ends within its limit: past it the program is killed with its
//   process group (syscall's RunLimits), and its answer says so. Output
//   past 64 KiB stops it too: the helpers run here answer in a line or two.
// - Stopping (the destructor) leaves the running program its limit, then
//   runs what still waits (Finish) or drops it (Drop), and joins the thread.
//   So it takes at most the limits of the runs it lets run.
// - The thread starts with the first run: a worker never asked costs none.
//
// Threads: run and waitIdle from any thread; the callbacks run on the worker
// thread, one at a time. An owner whose callbacks touch its own members
// declares the worker after them, so that it is joined before they go.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skev::utility
{
	// What one run gave.
	struct ProgramAnswer
	{
		std::vector<std::string> mCommand;
		int mStatus = -1;			// the wait status, as syscall returns it (0 = success)
		std::string mOutput;		// output without trailing line breaks; after a stop, its last line says why
		bool mStopped = false;		// killed at its time limit
	};


	class ProgramWorker
	{
	public:
		// What the destructor does with runs that have not started.
		enum class EAtStop
		{
			Drop,		// drops them: their answers would go unseen
			Finish		// runs them, each within its limit
		};

		// Worker thread: the answer of one run.
		using Done = std::function<void(const ProgramAnswer&)>;

		explicit ProgramWorker(EAtStop atStop);
		~ProgramWorker();

		ProgramWorker(const ProgramWorker&) = delete;
		ProgramWorker& operator=(const ProgramWorker&) = delete;

		// Any thread: queues `command` with its time limit; `done` (may be empty)
		// receives the answer on the worker thread. Replaces a run of the same
		// command that has not started yet (whose callback is then not called).
		void run(std::vector<std::string> command, std::chrono::milliseconds limit, Done done);

		// Any thread: waits until nothing runs or waits, at most `limit`; true
		// when idle by then.
		bool waitIdle(std::chrono::milliseconds limit);

	private:
		struct Run
		{
			std::vector<std::string> mCommand;
			std::chrono::milliseconds mLimit;
			Done mDone;
		};

		void work();

		const EAtStop mAtStop;
		std::mutex mMutex;
		std::condition_variable mWake;		// a run was queued, or stop
		std::condition_variable mIdle;		// a run ended
		std::deque<Run> mWaiting;			// guarded by mMutex
		bool mRunning = false;				// guarded by mMutex: a run is under way
		bool mStopping = false;				// guarded by mMutex
		std::thread mThread;				// started under mMutex by the first run
	};
}
