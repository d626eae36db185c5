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
//   A killed program that the system does not let die (a sync held in
//   uninterruptible I/O) is given up after syscall's killGrace, so the runs
//   queued behind it still run.
// - Stopping (the destructor) is bounded by stopWait: what runs and what
//   waits (Finish) gets that long in all, what waits is dropped (Drop) at
//   once; past it the running program is killed, what still waits is
//   dropped, and the destructor waits killGrace more at most. A thread still
//   busy then (its program does not die) is left to end on its own: it
//   calls no callback again, runs nothing more, and touches nothing of the
//   owner; it is counted in leftthreads.h until it ends.
// - The thread starts with the first run: a worker never asked costs none.
//   When no thread can be started (the system is out of threads or memory),
//   the run is refused and logged, its callback destroyed unrun; the next
//   run tries again.
//
// Threads: run and waitIdle from any thread; the callbacks run on the worker
// thread, one at a time, never after the destructor has returned. An owner
// whose callbacks touch its own members declares the worker after them, so
// that the worker stops before they go.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace skev::utility
{
	// What one run gave.
	struct ProgramAnswer
	{
		std::vector<std::string> mCommand;
		int mStatus = -1;			// the wait status, as syscall returns it (0 = success)
		std::string mOutput;		// output without trailing line breaks; after a stop, its last line says why
		bool mStopped = false;		// killed at its time limit, or at the worker's stop
	};


	class ProgramWorker
	{
	public:
		// What the destructor does with runs that have not started.
		enum class EAtStop
		{
			Drop,		// drops them: their answers would go unseen
			Finish		// runs them, within stopWait in all
		};

		// The longest the destructor lets runs go on before it kills what runs.
		static constexpr std::chrono::milliseconds stopWait { 1000 };

		// Worker thread: the answer of one run.
		using Done = std::function<void(const ProgramAnswer&)>;

		explicit ProgramWorker(EAtStop atStop);
		~ProgramWorker();

		ProgramWorker(const ProgramWorker&) = delete;
		ProgramWorker& operator=(const ProgramWorker&) = delete;

		// Any thread: queues `command` with its time limit; `done` (may be empty)
		// receives the answer on the worker thread. Replaces a run of the same
		// command that has not started yet (whose callback is then not called).
		// False, with the refusal logged and `done` destroyed unrun, when the
		// worker's thread cannot be started or the worker is stopping.
		bool run(std::vector<std::string> command, std::chrono::milliseconds limit, Done done);

		// Any thread: waits until nothing runs or waits, at most `limit`; true
		// when idle by then.
		bool waitIdle(std::chrono::milliseconds limit);

	private:
		// What the worker's thread shares with the owner; a thread left at the
		// stop keeps it alive.
		struct State;

		// The worker's thread, with what it shares and nothing else.
		static void work(const std::shared_ptr<State>& state);

		const EAtStop mAtStop;
		std::shared_ptr<State> mState;
	};
}
