/*
 * Tests Signal and Slot: the order of a raise, empty functions, delivery by value or by reference,
 * signals with no argument, how both sides track connections when either is destroyed or
 * disconnected, signals chained to signals, and connecting during a raise. Each test builds local
 * signals and slots whose lambdas capture counters or vectors by reference, raises, and checks
 * what ran.
 */
#include "module/framework/signalslot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

using skev::Signal;
using skev::Slot;

// Pins that neither Signal nor Slot can be copied or moved, for the one-argument, empty and void
// forms alike.
static_assert(!std::is_copy_constructible_v<Signal<int>> && !std::is_move_constructible_v<Signal<int>>);
static_assert(!std::is_copy_assignable_v<Signal<int>> && !std::is_move_assignable_v<Signal<int>>);
static_assert(!std::is_copy_constructible_v<Slot<int>> && !std::is_move_constructible_v<Slot<int>>);
static_assert(!std::is_copy_assignable_v<Slot<int>> && !std::is_move_assignable_v<Slot<int>>);
static_assert(!std::is_copy_constructible_v<Signal<>> && !std::is_move_constructible_v<Slot<>>);
static_assert(!std::is_copy_constructible_v<Signal<void>> && !std::is_move_constructible_v<Slot<void>>);

namespace
{
	// Counts its copies so that tests can tell by-value from by-reference delivery.
	struct Tracked
	{
		int value = 0;
		// The counter is shared by every copy of a Tracked, so copies made inside the signal show
		// up on the original's counter.
		std::shared_ptr<int> copies = std::make_shared<int>(0);
		Tracked() = default;
		// Only copy construction counts; copy assignment shares the pointer without counting.
		Tracked(const Tracked& other) : value(other.value), copies(other.copies) { ++*copies; }
		Tracked& operator=(const Tracked&) = default;
	};
}


// Slots run in the order they were connected, duplicates included, and plain functions passed to
// connect run after all slots: the listener was connected first yet runs last.
TEST(SignalSlot, RaisesInConnectionOrderThenListeners)
{
	std::vector<std::string> calls;
	Signal<int> signal;
	signal.trigger(1);		// nothing connected: nothing happens

	Slot<int> first([&](int v) { calls.push_back("first" + std::to_string(v)); });
	Slot<int> second([&](int v) { calls.push_back("second" + std::to_string(v)); });
	signal.connect([&](int v) { calls.push_back("listener" + std::to_string(v)); });
	signal.connect(first);
	signal.connect(second);
	signal.connect(first);	// twice: runs twice
	signal(7);
	EXPECT_EQ(calls, (std::vector<std::string>{ "first7", "second7", "first7", "listener7" }));
	// first was connected twice, so it holds two connections.
	EXPECT_EQ(first.getConnectionCount(), 2u);
}


TEST(SignalSlot, EmptyFunctions)
{
	Signal<int> signal;
	Slot<int> empty;
	signal.connect(empty);
	EXPECT_NO_THROW(signal.trigger(1));		// an empty slot is skipped

	int called = 0;
	// Setting the function of a slot that is already connected takes effect without reconnecting
	// it.
	empty.setFunction([&](int) { ++called; });
	signal.trigger(1);
	EXPECT_EQ(called, 1);

	// A listener built from an empty std::function is not skipped: calling it throws
	// std::bad_function_call out of trigger.
	signal.connect(std::function<void(int)>());
	EXPECT_THROW(signal.trigger(1), std::bad_function_call);
}


TEST(SignalSlot, ValueAndReferenceDelivery)
{
	Tracked original;
	original.value = 5;

	Signal<Tracked> byValue;
	// Each slot gets its own copy, so setting 99 here changes neither b's copy nor the original.
	Slot<Tracked> a([&](Tracked t) { EXPECT_EQ(t.value, 5); t.value = 99; });
	Slot<Tracked> b([&](Tracked t) { EXPECT_EQ(t.value, 5); });	// a's change is not visible here
	byValue.connect(a);
	byValue.connect(b);
	*original.copies = 0;
	byValue.trigger(original);
	// One copy per slot at least; the bound is a minimum so that extra copies inside trigger do
	// not fail the test.
	EXPECT_GE(*original.copies, 2);
	EXPECT_EQ(original.value, 5);

	Signal<const Tracked&> byReference;
	const Tracked* firstSeen = nullptr;
	const Tracked* secondSeen = nullptr;
	Slot<const Tracked&> c([&](const Tracked& t) { firstSeen = &t; });
	byReference.connect(c);
	byReference.connect([&](const Tracked& t) { secondSeen = &t; });
	*original.copies = 0;
	// With a reference type every slot and listener sees the very object passed in, so no copy is
	// made.
	byReference.trigger(original);
	EXPECT_EQ(firstSeen, &original);
	EXPECT_EQ(secondSeen, &original);
	EXPECT_EQ(*original.copies, 0);
}


TEST(SignalSlot, ValuelessSignal)
{
	int slotCalls = 0;
	int listenerCalls = 0;
	Signal<> changed;
	Slot<> slot([&] { ++slotCalls; });
	changed.connect(slot);
	changed.connect([&] { ++listenerCalls; });
	changed.trigger();
	// Calling the signal as a function raises it just as trigger does.
	changed();
	EXPECT_EQ(slotCalls, 2);
	EXPECT_EQ(listenerCalls, 2);

	// Signal<void> behaves as Signal<>, taking no argument.
	Signal<void> alsoValueless;
	Slot<void> other([&] { slotCalls += 10; });
	alsoValueless.connect(other);
	alsoValueless.trigger();
	// 2 calls from the raises above plus 10 from this one gives 12.
	EXPECT_EQ(slotCalls, 12);
}


TEST(SignalSlot, SlotDestroyedFirstLeavesSignalClean)
{
	Signal<int> signal;
	int calls = 0;
	{
		Slot<int> slot([&](int) { ++calls; });
		// Connected twice so that the slot's destruction must remove two records, not just one.
		signal.connect(slot);
		signal.connect(slot);
		signal.trigger(1);
		EXPECT_EQ(calls, 2);
	}
	// Under the address sanitizer a stale record would be a use after free here.
	signal.trigger(1);
	EXPECT_EQ(calls, 2);

	// The signal can take new slots afterwards.
	Slot<int> later([&](int) { calls += 10; });
	signal.connect(later);
	signal.trigger(1);
	EXPECT_EQ(calls, 12);
}


TEST(SignalSlot, SignalDestroyedFirstLeavesSlotClean)
{
	int calls = 0;
	Slot<int> slot([&](int) { ++calls; });
	Signal<int> survivor;
	{
		auto doomed = std::make_unique<Signal<int>>();
		doomed->connect(slot);
		survivor.connect(slot);
		doomed->connect(slot);
		// Two connections to doomed plus one to survivor give 3; destroying doomed removes its
		// two, leaving 1.
		EXPECT_EQ(slot.getConnectionCount(), 3u);
	}
	EXPECT_EQ(slot.getConnectionCount(), 1u);
	survivor.trigger(1);
	EXPECT_EQ(calls, 1);
	// The slot's destruction at the end of the test touches only the survivor.
}


TEST(SignalSlot, DisconnectRemovesBothSides)
{
	Signal<int> a;
	Signal<int> b;
	int calls = 0;
	Slot<int> slot([&](int) { ++calls; });
	a.connect(slot);
	b.connect(slot);
	a.connect(slot);
	// One disconnect removes the slot from every signal, including both records on a.
	slot.disconnect();
	EXPECT_EQ(slot.getConnectionCount(), 0u);
	a.trigger(1);
	b.trigger(1);
	EXPECT_EQ(calls, 0);

	// Reconnecting after a disconnect works.
	b.connect(slot);
	b.trigger(1);
	EXPECT_EQ(calls, 1);
}


TEST(SignalSlot, ChainedSignals)
{
	std::vector<int> received;
	Slot<int> slot([&](int v) { received.push_back(v); });
	auto source = std::make_unique<Signal<int>>();
	auto forwarder = std::make_unique<Signal<int>>();
	// A signal connected to another signal forwards each raise to it; the forwarder can also be
	// raised on its own, giving 3 then 4.
	source->connect(*forwarder);
	forwarder->connect(slot);
	source->trigger(3);
	forwarder->trigger(4);
	EXPECT_EQ(received, (std::vector<int>{ 3, 4 }));

	// Destroying the receiving end of the chain unlinks it from the source.
	forwarder.reset();
	source->trigger(5);
	EXPECT_EQ(received, (std::vector<int>{ 3, 4 }));

	// And destroying the source unlinks it from the receiver.
	auto receiver = std::make_unique<Signal<int>>();
	source->connect(*receiver);
	receiver->connect(slot);
	source.reset();
	receiver->trigger(6);
	EXPECT_EQ(received, (std::vector<int>{ 3, 4, 6 }));
}


TEST(SignalSlot, ConnectingDuringRaiseWaitsForNextRaise)
{
	Signal<int> signal;
	int lateCalls = 0;
	Slot<int> late([&](int) { ++lateCalls; });
	bool connected = false;
	// The connector adds late during the first raise, but that raise does not reach it: late first
	// runs on the second raise.
	Slot<int> connector([&](int) { if (!connected) { connected = true; signal.connect(late); } });
	signal.connect(connector);
	signal.trigger(1);
	EXPECT_EQ(lateCalls, 0);
	signal.trigger(1);
	EXPECT_EQ(lateCalls, 1);
}
