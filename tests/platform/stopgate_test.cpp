// The stop gate: work that belongs to the stop is always held, work that must
// not begin during the stop is refused once it has begun, and a wait for the
// gate returns once the last hold has gone, from whichever thread it goes.

#include "platform/core/stopgate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using skev::StopGate;

TEST(StopGate, HoldsWhatMayStillBeginAndNamesIt)
{
	struct Case
	{
		const char* mName;
		bool mStopping;
		bool mBeforeStop;		// asked with enterBeforeStop, else enter
		bool mHeld;
	};
	const Case cases[] = {
		{ "the stop's own work, before the stop", false, false, true },
		{ "the stop's own work, during the stop", true, false, true },
		{ "work that must not begin in the stop, before it", false, true, true },
		{ "work that must not begin in the stop, during it", true, true, false },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.mName);
		StopGate gate;
		if (c.mStopping)
		{
			EXPECT_EQ(gate.beginStop(), "");
		}
		EXPECT_EQ(gate.isStopping(), c.mStopping);
		StopGate::Hold hold = c.mBeforeStop ? gate.enterBeforeStop("installing") : gate.enter("saving");
		EXPECT_EQ(static_cast<bool>(hold), c.mHeld);
		EXPECT_EQ(gate.describeHeld(), c.mHeld ? (c.mBeforeStop ? "installing" : "saving") : "");
		hold.release();
		EXPECT_FALSE(hold);
		EXPECT_EQ(gate.describeHeld(), "");
	}
}


TEST(StopGate, AStopThatBeginsDuringWorkNamesItAndTheHoldsLastTheirOwners)
{
	StopGate gate;
	StopGate::Hold saving = gate.enter("saving the settings");
	StopGate::Hold installing = gate.enterBeforeStop("installing the application update");
	EXPECT_EQ(gate.beginStop(), "saving the settings, installing the application update");
	EXPECT_FALSE(gate.enterBeforeStop("installing the application update"));

	// A hold moved on is released once, by its last owner.
	StopGate::Hold moved = std::move(installing);
	EXPECT_FALSE(installing);
	installing.release();
	EXPECT_EQ(gate.describeHeld(), "saving the settings, installing the application update");
	moved = StopGate::Hold();
	EXPECT_EQ(gate.describeHeld(), "saving the settings");
	{
		StopGate::Hold again = std::move(saving);
	}
	EXPECT_EQ(gate.describeHeld(), "");
}


TEST(StopGateThreads, AWaitReturnsOnceTheLastHoldHasGone)
{
	StopGate gate;
	gate.waitUntilFree();		// nothing held: at once

	StopGate::Hold first = gate.enter("first");
	StopGate::Hold second = gate.enter("second");
	std::atomic<bool> started { false };
	std::atomic<bool> returned { false };
	std::thread waiter([&] {
		started = true;
		gate.waitUntilFree();
		returned = true;
	});
	while (!started)
		std::this_thread::yield();
	std::thread([&] { first.release(); }).join();
	EXPECT_FALSE(returned) << "returned while a hold was left";
	std::thread([&] { second.release(); }).join();
	waiter.join();
	EXPECT_TRUE(returned);
}
