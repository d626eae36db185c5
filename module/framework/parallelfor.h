#pragma once
// A loop over a range of indices spread over the calling thread and a few
// helper threads started for the loop, with a process-wide cap on how many
// helpers all such loops run at once.
//
// Aims:
// - Each index is run at most once, and the indices are handed out in rising
//   order: stopped early, a loop has run about a prefix of the range.
// - No helper outlives the call: every helper is joined before parallelFor
//   returns or throws, so a task may use whatever the caller owns.
// - A loop asks its budget for helpers and gives them back when they are
//   joined: several loops running at once share the budget instead of each
//   taking its own. A loop that gets no helper runs on the calling thread.
// - A helper that cannot be started is done without; the loop still runs all.
// - The first exception a task throws stops the loop (no further index is
//   started) and is rethrown on the calling thread once all are joined.
//
// Costs: one thread start and join per helper per loop, one atomic increment
// per index. Meant for tasks that cost far more than a thread start (files
// to open and read), not for fine-grained arithmetic.
//
// Threads: parallelFor runs on any thread; the task and the stop test run on
// the calling thread and on the helpers, several at once. ThreadBudget is safe
// on any thread.

#include <atomic>
#include <cstddef>
#include <functional>

namespace skev::utility
{
	// A count of helper threads that may run at the same time.
	class ThreadBudget
	{
	public:
		// Up to `threads` helpers at once; none when threads is 0 or less.
		explicit ThreadBudget(int threads);
		ThreadBudget(const ThreadBudget&) = delete;
		ThreadBudget& operator=(const ThreadBudget&) = delete;

		// Takes up to `wanted` helpers; returns how many were taken (0 when none are free).
		int take(int wanted);

		// Gives back helpers taken before.
		void give(int threads);

		// Helpers free at the moment.
		int available() const { return mFree.load(std::memory_order_relaxed); }

	private:
		std::atomic<int> mFree;
	};

	// Calls task(index) for the indices 0 to count - 1 on the calling thread and
	// on at most threads - 1 helpers taken from the budget (never more helpers
	// than indices beyond the first). Before each index every thread asks
	// `stopped`; once it answers true, no further index is started. Returns once
	// all threads are joined; rethrows the first exception a task threw.
	void parallelFor(std::size_t count, int threads, ThreadBudget& budget,
		const std::function<bool()>& stopped, const std::function<void(std::size_t)>& task);
}
