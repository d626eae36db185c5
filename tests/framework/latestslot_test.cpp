#include "module/framework/latestslot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using skev::LatestSlot;

namespace
{
	// A value that notes where it was destroyed.
	struct Noted
	{
		Noted(int value, std::vector<int>& gone) : mValue(value), mGone(gone) {}
		~Noted() { mGone.push_back(mValue); }

		int mValue;
		std::vector<int>& mGone;
	};

	using Value = std::unique_ptr<Noted>;

	// Runs a script of steps separated by ";" against a fresh slot, on one thread:
	//   put V [for R] [refused]   put V (for round R); whether it was left
	//   round R                   newRound returns R
	//   clear, close
	//   take V | take none        what take brings
	//   wait V | wait none        what waitAndTake brings (never blocks in a script)
	//   gone V... | gone none     the values the slot destroyed since the last "gone"
	//   superseded | current      the flag
	// Values taken stay alive until the end, so "gone" sees only what the slot dropped.
	void run(const std::string& script)
	{
		LatestSlot<Value> slot;
		std::vector<int> gone;
		std::vector<Value> kept;
		std::stringstream steps(script);
		std::string step;
		while (std::getline(steps, step, ';'))
		{
			SCOPED_TRACE(step);
			std::stringstream words(step);
			std::string verb;
			words >> verb;
			if (verb == "put")
			{
				int value = 0;
				words >> value;
				std::string word;
				std::int64_t round = -1;
				bool refused = false;
				while (words >> word)
				{
					if (word == "for")
						words >> round;
					else
						refused = word == "refused";
				}
				auto noted = std::make_unique<Noted>(value, gone);
				const bool left = round < 0 ? slot.put(std::move(noted)) : slot.put(std::move(noted), static_cast<std::uint64_t>(round));
				EXPECT_EQ(left, !refused);
			}
			else if (verb == "round")
			{
				std::uint64_t expected = 0;
				words >> expected;
				EXPECT_EQ(slot.newRound(), expected);
			}
			else if (verb == "clear")
			{
				slot.clear();
			}
			else if (verb == "close")
			{
				slot.close();
			}
			else if (verb == "take" || verb == "wait")
			{
				std::string expected;
				words >> expected;
				Value out;
				const bool took = verb == "take" ? slot.take(out) : slot.waitAndTake(out);
				EXPECT_EQ(took, expected != "none");
				EXPECT_EQ(out != nullptr, took);
				if (took && out != nullptr)
				{
					EXPECT_EQ(std::to_string(out->mValue), expected);
				}
				kept.push_back(std::move(out));
			}
			else if (verb == "gone")
			{
				std::vector<int> expected;
				int value = 0;
				while (words >> value)
					expected.push_back(value);
				EXPECT_EQ(gone, expected);
				gone.clear();
			}
			else if (verb == "superseded" || verb == "current")
			{
				EXPECT_EQ(slot.superseded().load(), verb == "superseded");
			}
			else
			{
				ADD_FAILURE() << "unknown step";
			}
		}
	}
}


TEST(LatestSlot, Scripts)
{
	struct Case
	{
		const char* mName;
		const char* mScript;
	};
	const Case cases[] = {
		{ "an empty slot gives nothing", "take none; current; gone none" },
		{ "a value is taken once", "put 1; superseded; take 1; current; take none; gone none" },
		{ "the newest value wins; the replaced ones go at once",
			"put 1; put 2; gone 1; put 3; gone 2; take 3; take none; gone none" },
		{ "a put after a take supersedes it until the next take",
			"put 1; take 1; current; put 2; superseded; take 2; current" },
		{ "clear drops the waiting value and supersedes the taken one",
			"put 1; take 1; put 2; clear; gone 2; superseded; take none; superseded" },
		{ "clear of an empty slot still supersedes", "put 1; take 1; clear; gone none; superseded" },
		{ "a new round drops the waiting value; plain puts go to the current round",
			"put 1 for 0; round 1; gone 1; superseded; take none; put 2; take 2" },
		{ "a value for an earlier round is refused at once",
			"round 1; put 1 for 0 refused; gone 1; take none; put 2 for 1; take 2" },
		{ "an older round's answer cannot push out the current one",
			"round 1; round 2; put 1 for 2; put 2 for 1 refused; gone 2; take 1" },
		{ "a round's answer may be replaced by a newer one of the same round",
			"round 1; put 1 for 1; put 2 for 1; gone 1; take 2" },
		{ "a waiting value is taken by wait at once", "put 1; wait 1; current; take none" },
		{ "close drops the waiting value and refuses every put",
			"put 1; take 1; put 2; close; gone 2; superseded; take none; wait none; put 3 refused; put 4 for 0 refused; gone 3 4" },
		{ "close wins over a value put before it", "put 1; close; wait none; take none; gone 1" },
	};
	for (const Case& test : cases)
	{
		SCOPED_TRACE(test.mName);
		run(test.mScript);
	}
}


// Values the slot replaces, refuses or drops are destroyed outside its lock:
// a destructor that uses the slot again would otherwise deadlock (and ctest's
// timeout would fail the test).
TEST(LatestSlot, AValueTheSlotDropsGoesOutsideItsLock)
{
	struct Reentrant
	{
		LatestSlot<std::shared_ptr<Reentrant>>* mSlot = nullptr;
		int* mGone = nullptr;
		~Reentrant()
		{
			mSlot->clear();
			++*mGone;
		}
	};
	LatestSlot<std::shared_ptr<Reentrant>> slot;
	int gone = 0;
	auto reentrant = [&] {
		auto value = std::make_shared<Reentrant>();
		value->mSlot = &slot;
		value->mGone = &gone;
		return value;
	};

	slot.put(reentrant());
	slot.put(reentrant());		// replaces the first, whose destructor clears the second
	slot.put(reentrant());
	slot.clear();
	slot.put(reentrant());
	slot.newRound();
	slot.put(reentrant(), 0);	// refused
	slot.put(reentrant());
	slot.close();
	slot.put(reentrant());		// refused
	EXPECT_EQ(gone, 7);
}


// --- Threads ---

// A writer puts rising numbers as fast as it can while a reader takes: the
// reader sees them rising, the values it does not take go on the writer, and
// once the writer is done, a reader whose flag is down holds the last value.
TEST(LatestSlotThreads, AWriterAndAReaderMeetAtTheNewestValue)
{
	struct Counted
	{
		int mValue;
		std::thread::id mWriter;
		std::atomic<int>& mElsewhere;
		bool mTaken = false;
		~Counted()
		{
			if (!mTaken && std::this_thread::get_id() != mWriter)
				mElsewhere.fetch_add(1);
		}
	};

	constexpr int count = 20000;
	std::atomic<int> elsewhere { 0 };
	LatestSlot<std::unique_ptr<Counted>> slot;
	std::atomic<bool> written { false };
	std::thread writer([&] {
		for (int value = 1; value <= count; ++value)
			slot.put(std::unique_ptr<Counted>(new Counted{ value, std::this_thread::get_id(), elsewhere }));
		written = true;
	});

	int last = 0;
	int taken = 0;
	bool rising = true;
	while (true)
	{
		const bool done = written.load();
		std::unique_ptr<Counted> value;
		if (slot.take(value))
		{
			value->mTaken = true;
			rising = rising && value->mValue > last;
			last = value->mValue;
			++taken;
		}
		// Once the writer is done, the flag down means nothing came after the last take.
		if (done && !slot.superseded())
			break;
	}
	writer.join();

	EXPECT_TRUE(rising);
	EXPECT_EQ(last, count);
	EXPECT_GE(taken, 1);
	EXPECT_EQ(elsewhere.load(), 0);
}


// A put racing a take: once both are over, a value still waiting always
// shows as superseded, so a reader that polls the flag never misses it.
TEST(LatestSlotThreads, APutRacingATakeIsNeverMissed)
{
	int missed = 0;
	int raced = 0;
	for (int trial = 0; trial < 500; ++trial)
	{
		LatestSlot<int> slot;
		slot.put(1);
		std::atomic<int> ready { 0 };
		auto together = [&ready] {
			ready.fetch_add(1);
			while (ready.load() < 2)
				std::this_thread::yield();
		};
		std::thread reader([&] {
			together();
			int value = 0;
			slot.take(value);
		});
		std::thread writer([&] {
			together();
			slot.put(2);
		});
		reader.join();
		writer.join();

		const bool flagged = slot.superseded();
		int value = 0;
		if (slot.take(value))
		{
			++raced;
			missed += flagged ? 0 : 1;
		}
	}
	EXPECT_EQ(missed, 0) << "of " << raced << " values left waiting";
}


// A reader waiting for a value wakes for a put, and for the close.
TEST(LatestSlotThreads, AWaitingReaderWakesForAValueAndForTheClose)
{
	LatestSlot<int> slot;
	std::promise<void> waiting;
	auto reader = std::async(std::launch::async, [&] {
		std::vector<int> seen;
		int value = 0;
		waiting.set_value();
		while (slot.waitAndTake(value))
			seen.push_back(value);
		return seen;
	});
	waiting.get_future().wait();
	slot.put(7);
	// Closed once the reader has taken the value (or after a minute without).
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
	while (slot.superseded() && std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	slot.close();

	ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
	EXPECT_EQ(reader.get(), std::vector<int>{ 7 });
}


// Answers for rounds race with new rounds: once a round has begun, no answer
// to an earlier one is ever taken.
TEST(LatestSlotThreads, NoAnswerOfAnEarlierRoundIsTakenAfterANewOne)
{
	LatestSlot<std::uint64_t> slot;
	std::atomic<std::uint64_t> asked { 0 };
	std::atomic<bool> stop { false };
	std::thread answerer([&] {
		while (!stop)
		{
			const std::uint64_t round = asked.load();
			slot.put(round, round);
		}
	});

	int stale = 0;
	int answered = 0;
	for (int i = 0; i < 2000; ++i)
	{
		const std::uint64_t round = slot.newRound();
		asked = round;
		std::uint64_t answer = 0;
		// An answer for this round arrives soon; any answer taken must be for it.
		while (!slot.take(answer))
			std::this_thread::yield();
		stale += answer != round ? 1 : 0;
		++answered;
	}
	stop = true;
	answerer.join();

	EXPECT_EQ(stale, 0);
	EXPECT_EQ(answered, 2000);
}
