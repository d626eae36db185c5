#include "module/framework/serialworker.h"

#include "tests/support/gate.h"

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


TEST(SerialWorkerThreads, WithdrawWaitsOnlyForTheOwnersRunningJob)
{
	SerialWorker worker;
	Gate gate;
	Fate queued;
	ASSERT_TRUE(worker.post(&ownerA, [&gate] { gate.pass(); }));
	ASSERT_TRUE(gate.waitForInside());
	ASSERT_TRUE(worker.post(&ownerB, witnessed(queued)));

	// Another owner's job runs: B's queued job is taken back, and nothing is waited for.
	worker.withdraw(&ownerB);
	EXPECT_FALSE(queued.mRan);
	EXPECT_EQ(queued.mDestroyed.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);

	// A's job runs: withdrawing A waits until it ends.
	std::atomic<bool> returned { false };
	std::thread withdrawing([&] {
		worker.withdraw(&ownerA);
		returned = true;
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_FALSE(returned);
	gate.open();
	withdrawing.join();
	EXPECT_TRUE(returned);
}


TEST(SerialWorkerThreads, AJobMayWithdrawItsOwnOwner)
{
	SerialWorker worker;
	Fate later;
	std::promise<void> done;
	ASSERT_TRUE(worker.post(&ownerA, [&] {
		ASSERT_TRUE(worker.post(&ownerA, witnessed(later)));
		worker.withdraw(&ownerA);
		done.set_value();
	}));
	ASSERT_EQ(done.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
	EXPECT_EQ(later.mDestroyed.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
	EXPECT_FALSE(later.mRan);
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
