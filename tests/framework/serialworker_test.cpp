#include "module/framework/serialworker.h"

#include "tests/support/gate.h"
#include "tests/support/waituntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using skev::utility::SerialWorker;
using skev::utility::SerialWorkers;
using skev::test::Gate;

namespace
{
	// What became of one job: whether it ran, and on which thread it was destroyed.
	struct Fate
	{
		std::atomic<bool> mRan { false };
		std::promise<std::thread::id> mDestroyed;
	};

	// Tells its fate when the job holding it goes.
	struct Witness
	{
		explicit Witness(Fate& fate) : mFate(fate) {}
		~Witness() { mFate.mDestroyed.set_value(std::this_thread::get_id()); }
		Fate& mFate;
	};

	SerialWorker::Job witnessed(Fate& fate)
	{
		auto witness = std::make_shared<Witness>(fate);
		return [witness] { witness->mFate.mRan = true; };
	}

	// Two owners: only their addresses count.
	char ownerA;
	char ownerB;

	bool ready(std::future<std::thread::id>& future, std::chrono::seconds limit = std::chrono::seconds(0))
	{
		return future.wait_for(limit) == std::future_status::ready;
	}

	// A job that waits at its gate, then marks its fate.
	SerialWorker::Job held(Gate& gate, Fate& fate)
	{
		auto witness = std::make_shared<Witness>(fate);
		return [&gate, witness] {
			gate.pass();
			witness->mFate.mRan = true;
		};
	}
}


TEST(SerialWorkerThreads, RunsTheJobsOneAtATimeInTheirOrderOnOneThread)
{
	SerialWorker worker;
	std::mutex mutex;
	std::vector<int> order;
	std::set<std::thread::id> threads;
	std::atomic<int> inside { 0 };
	std::atomic<int> mostInside { 0 };
	std::promise<void> last;
	constexpr int jobs = 200;
	for (int i = 0; i < jobs; ++i)
	{
		ASSERT_TRUE(worker.post(i % 2 == 0 ? &ownerA : &ownerB, [&, i] {
			const int now = ++inside;
			int most = mostInside.load();
			while (now > most && !mostInside.compare_exchange_weak(most, now))
				continue;
			{
				std::lock_guard<std::mutex> lock(mutex);
				order.push_back(i);
				threads.insert(std::this_thread::get_id());
			}
			std::this_thread::yield();
			--inside;
			if (i == jobs - 1)
				last.set_value();
		}));
	}
	ASSERT_EQ(last.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);

	std::lock_guard<std::mutex> lock(mutex);
	ASSERT_EQ(order.size(), static_cast<std::size_t>(jobs));
	for (int i = 0; i < jobs; ++i)
		EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
	EXPECT_EQ(mostInside.load(), 1);
	ASSERT_EQ(threads.size(), 1u);
	EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}


TEST(SerialWorkerThreads, DropTakesBackAnOwnersQueuedJobsUnrunOnTheCallingThread)
{
	SerialWorker worker;
	Gate gate;
	Fate running, firstOfA, ofB, secondOfA;
	auto witness = std::make_shared<Witness>(running);
	ASSERT_TRUE(worker.post(&ownerA, [&gate, witness] { witness->mFate.mRan = true; gate.pass(); }));
	ASSERT_TRUE(gate.waitForInside());
	ASSERT_TRUE(worker.post(&ownerA, witnessed(firstOfA)));
	ASSERT_TRUE(worker.post(&ownerB, witnessed(ofB)));
	ASSERT_TRUE(worker.post(&ownerA, witnessed(secondOfA)));
	witness.reset();

	EXPECT_EQ(worker.drop(&ownerA), 2);
	for (Fate* fate : { &firstOfA, &secondOfA })
	{
		std::future<std::thread::id> destroyed = fate->mDestroyed.get_future();
		ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(0)), std::future_status::ready);
		EXPECT_EQ(destroyed.get(), std::this_thread::get_id());
	}
	EXPECT_EQ(worker.drop(&ownerA), 0);

	// The running job of the owner goes on, and the other owner's job runs after it.
	gate.open();
	std::future<std::thread::id> ranB = ofB.mDestroyed.get_future();
	ASSERT_EQ(ranB.wait_for(std::chrono::minutes(1)), std::future_status::ready);
	EXPECT_TRUE(running.mRan);
	EXPECT_TRUE(ofB.mRan);
	EXPECT_NE(ranB.get(), std::this_thread::get_id());
	EXPECT_FALSE(firstOfA.mRan);
	EXPECT_FALSE(secondOfA.mRan);
}


TEST(SerialWorkerThreads, GoingDestroysTheQueuedJobsUnrunAndWaitsForTheRunningOne)
{
	Gate gate;
	Fate running, queued;
	auto worker = std::make_unique<SerialWorker>();
	auto witness = std::make_shared<Witness>(running);
	ASSERT_TRUE(worker->post(&ownerA, [&gate, witness] { gate.pass(); witness->mFate.mRan = true; }));
	witness.reset();
	ASSERT_TRUE(gate.waitForInside());
	ASSERT_TRUE(worker->post(&ownerB, witnessed(queued)));

	std::thread opener([&] {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		gate.open();
	});
	worker.reset();
	opener.join();
	EXPECT_TRUE(running.mRan);
	EXPECT_FALSE(queued.mRan);
	EXPECT_EQ(queued.mDestroyed.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
	EXPECT_EQ(running.mDestroyed.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
}


TEST(SerialWorkerThreads, FinishingLeavesAJobStuckPastTheDeadlineToEndOnItsOwnThread)
{
	// A job that ends before the deadline: the thread is joined.
	{
		SerialWorker worker;
		Fate quick;
		ASSERT_TRUE(worker.post(&ownerA, witnessed(quick)));
		std::future<std::thread::id> destroyed = quick.mDestroyed.get_future();
		ASSERT_TRUE(ready(destroyed, std::chrono::seconds(60)));
		EXPECT_TRUE(worker.finish(SerialWorker::Clock::now() + std::chrono::minutes(1)));
		EXPECT_TRUE(quick.mRan);
		EXPECT_FALSE(worker.post(&ownerA, [] {}));
	}

	// A job held at its gate cannot end before the deadline: finish gives up on
	// it, the queued job goes unrun, and the worker goes at once.
	Gate gate;
	Fate stuck, queued;
	auto worker = std::make_unique<SerialWorker>();
	ASSERT_TRUE(worker->post(&ownerA, held(gate, stuck)));
	ASSERT_TRUE(gate.waitForInside());
	ASSERT_TRUE(worker->post(&ownerB, witnessed(queued)));
	EXPECT_FALSE(worker->finish(SerialWorker::Clock::now() + std::chrono::milliseconds(20)));
	std::future<std::thread::id> queuedGone = queued.mDestroyed.get_future();
	ASSERT_TRUE(ready(queuedGone));
	EXPECT_EQ(queuedGone.get(), std::this_thread::get_id());
	EXPECT_FALSE(queued.mRan);
	worker.reset();

	// Let go, the job still ends whole, and its captures go on its own thread.
	std::future<std::thread::id> stuckGone = stuck.mDestroyed.get_future();
	EXPECT_FALSE(ready(stuckGone));
	gate.open();
	ASSERT_TRUE(ready(stuckGone, std::chrono::seconds(60)));
	EXPECT_TRUE(stuck.mRan);
	EXPECT_NE(stuckGone.get(), std::this_thread::get_id());
}

// --- Workers by key ---

TEST(SerialWorkerThreads, AKeyWhoseJobHangsHoldsOnlyItsOwnJobs)
{
	// The fates go after the set, which waits for the jobs that hold them.
	Gate gate;
	Fate hanging, behind, other;
	SerialWorkers workers(4, std::chrono::minutes(1));
	ASSERT_TRUE(workers.post("/media/stalled", &ownerA, held(gate, hanging)));
	ASSERT_TRUE(gate.waitForInside());
	ASSERT_TRUE(workers.post("/media/stalled", &ownerB, witnessed(behind)));
	ASSERT_TRUE(workers.post("/media/good", &ownerB, witnessed(other)));

	// The other key's job runs while the first key's hangs; the first key's
	// next job waits behind it.
	std::future<std::thread::id> otherDone = other.mDestroyed.get_future();
	ASSERT_TRUE(ready(otherDone, std::chrono::seconds(60)));
	EXPECT_TRUE(other.mRan);
	EXPECT_FALSE(behind.mRan);
	EXPECT_EQ(workers.workers(), 2);

	gate.open();
	std::future<std::thread::id> behindDone = behind.mDestroyed.get_future();
	ASSERT_TRUE(ready(behindDone, std::chrono::seconds(60)));
	EXPECT_TRUE(hanging.mRan);
	EXPECT_TRUE(behind.mRan);
}


TEST(SerialWorkerThreads, AtTheCapIdleWorkersGoAndBusyOnesAreShared)
{
	Gate first, second;
	Fate held1, held2, idle, shared;
	SerialWorkers workers(2, std::chrono::minutes(1));

	// One busy worker, one idle: a new key takes the idle one's place.
	ASSERT_TRUE(workers.post("a", &ownerA, held(first, held1)));
	ASSERT_TRUE(first.waitForInside());
	ASSERT_TRUE(workers.post("b", &ownerA, witnessed(idle)));
	ASSERT_TRUE(skev::test::waitUntil([&] { return workers.busy() == 1; }));
	EXPECT_TRUE(idle.mRan);
	EXPECT_EQ(workers.workers(), 2);
	ASSERT_TRUE(workers.post("c", &ownerA, held(second, held2)));
	ASSERT_TRUE(second.waitForInside());
	EXPECT_EQ(workers.workers(), 2);
	EXPECT_EQ(workers.busy(), 2);

	// Both busy: a new key waits behind one of them, and no thread is added.
	ASSERT_TRUE(workers.post("d", &ownerB, witnessed(shared)));
	EXPECT_EQ(workers.workers(), 2);
	EXPECT_FALSE(shared.mRan);
	first.open();
	second.open();
	for (Fate* fate : { &held1, &held2, &shared })
	{
		std::future<std::thread::id> done = fate->mDestroyed.get_future();
		ASSERT_TRUE(ready(done, std::chrono::seconds(60)));
		EXPECT_TRUE(fate->mRan);
	}
}


TEST(SerialWorkerThreads, DropTakesAnOwnersQueuedJobsFromEveryKey)
{
	Gate gate;
	Fate a, b, onA, onB, kept;
	SerialWorkers workers(4, std::chrono::minutes(1));
	ASSERT_TRUE(workers.post("a", &ownerA, held(gate, a)));
	ASSERT_TRUE(workers.post("b", &ownerA, held(gate, b)));
	ASSERT_TRUE(gate.waitForInside(2));
	ASSERT_TRUE(workers.post("a", &ownerB, witnessed(onA)));
	ASSERT_TRUE(workers.post("b", &ownerB, witnessed(onB)));
	ASSERT_TRUE(workers.post("b", &ownerA, witnessed(kept)));

	EXPECT_EQ(workers.drop(&ownerB), 2);
	for (Fate* fate : { &onA, &onB })
	{
		std::future<std::thread::id> destroyed = fate->mDestroyed.get_future();
		ASSERT_TRUE(ready(destroyed));
		EXPECT_EQ(destroyed.get(), std::this_thread::get_id());
		EXPECT_FALSE(fate->mRan);
	}
	gate.open();
	std::future<std::thread::id> keptDone = kept.mDestroyed.get_future();
	ASSERT_TRUE(ready(keptDone, std::chrono::seconds(60)));
	EXPECT_TRUE(kept.mRan);
}


TEST(SerialWorkerThreads, TheSetGoesWithoutWaitingForAStuckJob)
{
	// One key's job hangs until the test lets it go, another key's is idle;
	// the set goes on another thread, so that a set that waited for the job
	// fails the test instead of hanging it.
	Gate gate;
	Fate stuck, queued;
	auto workers = std::make_unique<SerialWorkers>(4, std::chrono::milliseconds(20));
	ASSERT_TRUE(workers->post("stalled", &ownerA, held(gate, stuck)));
	ASSERT_TRUE(workers->post("good", &ownerA, [] {}));
	ASSERT_TRUE(gate.waitForInside());
	ASSERT_TRUE(workers->post("stalled", &ownerB, witnessed(queued)));

	std::promise<void> gone;
	std::thread going([&] {
		workers.reset();
		gone.set_value();
	});
	const bool wentAlone = gone.get_future().wait_for(std::chrono::minutes(1)) == std::future_status::ready;
	gate.open();
	going.join();
	EXPECT_TRUE(wentAlone);

	// The queued job went unrun; the stuck one ends whole on its own thread.
	std::future<std::thread::id> queuedGone = queued.mDestroyed.get_future();
	ASSERT_TRUE(ready(queuedGone));
	EXPECT_FALSE(queued.mRan);
	std::future<std::thread::id> stuckGone = stuck.mDestroyed.get_future();
	ASSERT_TRUE(ready(stuckGone, std::chrono::seconds(60)));
	EXPECT_TRUE(stuck.mRan);
}


namespace
{
	std::atomic<int> tallied { 0 };
	void countOne() { tallied.fetch_add(1); }
	void uncountOne() { tallied.fetch_sub(1); }
}


TEST(SerialWorkerThreads, FinishCountsTheThreadsItLeavesUntilTheyEnd)
{
	// The process's end asks the tally whether a thread may still wake: a
	// stuck job's thread is counted from the moment it is left until it ends;
	// a job that ends in time leaves nothing counted, and the set takes work
	// again after finishing.
	Gate gate;
	Fate stuck;
	SerialWorkers workers(4, std::chrono::milliseconds(50), { &countOne, &uncountOne });
	ASSERT_TRUE(workers.post("stalled", &ownerA, held(gate, stuck)));
	ASSERT_TRUE(workers.post("good", &ownerA, [] {}));
	ASSERT_TRUE(gate.waitForInside());

	EXPECT_EQ(workers.finish(), 1);
	EXPECT_EQ(tallied.load(), 1);
	EXPECT_EQ(workers.workers(), 0);

	gate.open();
	std::future<std::thread::id> stuckGone = stuck.mDestroyed.get_future();
	ASSERT_TRUE(ready(stuckGone, std::chrono::seconds(60)));
	EXPECT_TRUE(skev::test::waitUntil([] { return tallied.load() == 0; }));

	std::promise<void> ran;
	ASSERT_TRUE(workers.post("stalled", &ownerA, [&ran] { ran.set_value(); }));
	EXPECT_EQ(ran.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
	EXPECT_EQ(workers.finish(), 0);
	EXPECT_EQ(tallied.load(), 0);
}
