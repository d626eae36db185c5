/*
 * Tests utility::parallelFor and the ThreadBudget it borrows helper threads from. A budget hands
 * out at most what it holds and gets it back with give. parallelFor runs the task once per index
 * in [0, count), on the caller plus as many helpers as it could take. Stop is asked before each
 * task, and a thrown exception is passed back to the caller. With one thread the indices run in
 * order on the caller. In every case shown, the helpers are back in the budget when the loop
 * returns, whether it ended normally or by a throw.
 */
#include "module/framework/parallelfor.h"

#include "tests/support/gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using skev::utility::parallelFor;
using skev::utility::ThreadBudget;
using skev::test::Gate;

namespace
{
	// A stop predicate that never ends the loop, so every index runs.
	bool never() { return false; }

}

// --- Budget ---

TEST(ParallelFor, TheBudgetGivesWhatItHasAndTakesItBack)
{
	ThreadBudget budget(3);
	EXPECT_EQ(budget.take(2), 2);
	// One of the three is left after taking two, so a request for five gets one.
	EXPECT_EQ(budget.take(5), 1);
	EXPECT_EQ(budget.take(1), 0);
	EXPECT_EQ(budget.available(), 0);
	budget.give(3);
	// Negative and zero requests get nothing and leave the count alone.
	EXPECT_EQ(budget.take(-1), 0);
	EXPECT_EQ(budget.take(0), 0);
	EXPECT_EQ(budget.available(), 3);

	// A negative start holds nothing, so every take gets 0.
	ThreadBudget none(-2);
	EXPECT_EQ(none.take(4), 0);
}

// --- One thread ---

TEST(ParallelFor, OnOneThreadTheIndicesRunInOrderOnTheCaller)
{
	ThreadBudget budget(4);
	const std::thread::id caller = std::this_thread::get_id();
	std::vector<std::size_t> seen;
	// With threads set to 1 there is no room for helpers, so the budget stays at 4.
	parallelFor(6, 1, budget, never, [&](std::size_t index) {
		EXPECT_EQ(std::this_thread::get_id(), caller);
		seen.push_back(index);
	});
	EXPECT_EQ(seen, (std::vector<std::size_t>{ 0, 1, 2, 3, 4, 5 }));
	EXPECT_EQ(budget.available(), 4);

	// Nothing to do: the task is never called.
	parallelFor(0, 4, budget, never, [&](std::size_t) { ADD_FAILURE() << "called for an empty range"; });
	EXPECT_EQ(budget.available(), 4);
}


TEST(ParallelFor, OnOneThreadAThrowingTaskStopsTheLoopAtOnce)
{
	// With an empty budget even a four-thread request runs on the caller alone. The indices
	// therefore run in order, and the throw at index 3 ends the loop before index 4.
	ThreadBudget budget(0);
	std::vector<std::size_t> seen;
	try
	{
		parallelFor(10, 4, budget, never, [&](std::size_t index) {
			seen.push_back(index);
			if (index == 3)
				throw std::runtime_error("tag read failed: 100% %s");
		});
		ADD_FAILURE() << "nothing thrown";
	}
	catch (const std::runtime_error& error)
	{
		// The message comes back untouched, percent signs included.
		EXPECT_STREQ(error.what(), "tag read failed: 100% %s");
	}
	EXPECT_EQ(seen, (std::vector<std::size_t>{ 0, 1, 2, 3 }));

	// Whatever is thrown comes through as it was thrown.
	EXPECT_THROW(parallelFor(3, 1, budget, never, [](std::size_t) { throw 42; }), int);
}


TEST(ParallelFor, OnOneThreadTheLoopStopsWhenAskedTo)
{
	ThreadBudget budget(0);
	std::vector<std::size_t> seen;
	// Stop is asked before each index. After four pushes it answers true, so index 4 never runs.
	parallelFor(10, 1, budget, [&] { return seen.size() == 4; }, [&](std::size_t index) { seen.push_back(index); });
	EXPECT_EQ(seen, (std::vector<std::size_t>{ 0, 1, 2, 3 }));
}

// --- Several threads ---

TEST(ParallelForThreads, EveryIndexRunsOnceOnAtMostTheThreadsAsked)
{
	// The cases include fewer indices than threads, an empty budget, and threads set to 0.
	struct Case { std::size_t count; int threads; int budget; };
	const Case cases[] = {
		{ 1, 4, 3 }, { 2, 4, 3 }, { 7, 2, 3 }, { 1000, 4, 3 }, { 1000, 8, 3 }, { 1000, 4, 0 }, { 500, 0, 3 },
	};
	for (const Case& c : cases)
	{
		ThreadBudget budget(c.budget);
		std::vector<std::atomic<int>> runs(c.count);
		std::mutex mutex;
		std::set<std::thread::id> threads;
		parallelFor(c.count, c.threads, budget, never, [&](std::size_t index) {
			runs[index].fetch_add(1);
			std::lock_guard<std::mutex> lock(mutex);
			threads.insert(std::this_thread::get_id());
		});
		for (std::size_t i = 0; i < c.count; ++i)
			EXPECT_EQ(runs[i].load(), 1) << "index " << i << " of " << c.count;
		// The bound is the caller plus at most budget helpers, capped by the threads asked and
		// never below one. For threads 8 and budget 3 that is 4; for threads 0 it is 1. The next
		// line also caps it by the number of indices.
		const auto most = static_cast<std::size_t>(std::max(1, std::min(c.threads, c.budget + 1)));
		EXPECT_LE(threads.size(), std::min(most, c.count)) << c.count << " indices, " << c.threads << " threads";
		EXPECT_EQ(budget.available(), c.budget) << "helpers not given back";
	}
}


TEST(ParallelForThreads, TheHelpersRunAtTheSameTimeAsTheCaller)
{
	// Each of the three tasks waits for the other two: only three threads at
	// once get through.
	ThreadBudget budget(2);
	Gate gate;
	std::atomic<int> arrived { 0 };
	// The gate is opened only once three tasks are inside at once, which needs the caller and both
	// helpers running together.
	std::thread opener([&] {
		gate.waitForInside(3);
		gate.open();
	});
	std::set<std::thread::id> threads;
	std::mutex mutex;
	parallelFor(3, 3, budget, never, [&](std::size_t) {
		{
			std::lock_guard<std::mutex> lock(mutex);
			threads.insert(std::this_thread::get_id());
		}
		++arrived;
		EXPECT_TRUE(gate.pass()) << "the tasks did not run at the same time";
	});
	opener.join();
	EXPECT_EQ(arrived.load(), 3);
	EXPECT_EQ(threads.size(), 3u);
	// The caller itself is one of the three threads.
	EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);
	EXPECT_EQ(budget.available(), 2);
}


TEST(ParallelForThreads, LoopsRunningAtOnceShareTheBudget)
{
	// A first loop holds both helpers of the budget while a second runs: the
	// second gets none and runs on its own thread alone.
	ThreadBudget budget(2);
	Gate gate;
	std::thread first([&] {
		parallelFor(3, 3, budget, never, [&](std::size_t) { EXPECT_TRUE(gate.pass()); });
	});
	// Once all three of the first loop's tasks are inside the gate, both helpers are held and the
	// budget reads 0.
	ASSERT_TRUE(gate.waitForInside(3));
	EXPECT_EQ(budget.available(), 0);

	std::set<std::thread::id> threads;
	std::vector<std::size_t> seen;
	// There is nothing left to take, so all 50 indices run on this thread. That is why the set and
	// vector here need no lock.
	parallelFor(50, 3, budget, never, [&](std::size_t index) {
		threads.insert(std::this_thread::get_id());
		seen.push_back(index);
	});
	EXPECT_EQ(threads, (std::set<std::thread::id>{ std::this_thread::get_id() }));
	EXPECT_EQ(seen.size(), 50u);

	// Opening the gate lets the first loop finish and give its two helpers back.
	gate.open();
	first.join();
	EXPECT_EQ(budget.available(), 2);
}


TEST(ParallelForThreads, AStoppedLoopHasRunAPrefixAndNoMore)
{
	// Stopped after ten tasks have started: every thread may have begun one more
	// before it asked again, none begins one after.
	constexpr int threads = 4;
	ThreadBudget budget(threads - 1);
	std::vector<std::atomic<int>> runs(10000);
	std::atomic<int> started { 0 };
	parallelFor(runs.size(), threads, budget, [&] { return started.load() >= 10; }, [&](std::size_t index) {
		++started;
		runs[index].fetch_add(1);
		std::this_thread::sleep_for(std::chrono::microseconds(100));
	});
	const int total = started.load();
	EXPECT_GE(total, 10);
	// Each of the four threads may have passed its stop check just before started reached 10, so
	// at most 10 + 3 = 13 tasks begin. Exactly the indices below that total must have run, once
	// each.
	EXPECT_LE(total, 10 + threads - 1);
	for (std::size_t i = 0; i < runs.size(); ++i)
		EXPECT_EQ(runs[i].load(), static_cast<int>(i) < total ? 1 : 0) << "index " << i;
	EXPECT_EQ(budget.available(), threads - 1);
}


TEST(ParallelForThreads, AThrowingTaskStopsTheOthersAndReachesTheCaller)
{
	// Index 20 throws (on whichever thread takes it); the loop ends long before
	// the range would (two seconds of tasks), with the exception on the calling
	// thread and the helpers given back.
	constexpr int threads = 4;
	constexpr int count = 20000;
	ThreadBudget budget(threads - 1);
	std::atomic<int> started { 0 };
	try
	{
		parallelFor(count, threads, budget, never, [&](std::size_t index) {
			++started;
			if (index == 20)
				throw std::runtime_error("drive went away");
			// The full range is 20000 × 0.4 ms = 8 s of sleep, about two seconds over four
			// threads. A started count below count shows that the others stopped early.
			std::this_thread::sleep_for(std::chrono::microseconds(400));
		});
		ADD_FAILURE() << "nothing thrown";
	}
	catch (const std::runtime_error& error)
	{
		EXPECT_STREQ(error.what(), "drive went away");
	}
	EXPECT_LT(started.load(), count);
	// The helpers are returned even though the loop ended with a throw.
	EXPECT_EQ(budget.available(), threads - 1);
}
