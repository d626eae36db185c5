// Tasks of fixed capacity: what they hold, and that the held callable lives
// exactly as long as one task holds it.

#include "platform/audio/fixedtask.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

using skev::audio::FixedTask;

namespace
{
	// Counts the live copies of itself through a shared counter.
	struct Counted
	{
		explicit Counted(int* live) : mLive(live) { ++*mLive; }
		Counted(Counted&& other) noexcept : mLive(other.mLive) { ++*mLive; }
		Counted(const Counted&) = delete;
		~Counted() { --*mLive; }
		int* mLive;
	};

	struct ThrowingMove
	{
		ThrowingMove() = default;
		ThrowingMove(ThrowingMove&&) noexcept(false) {}
		void operator()() {}
	};

	using Big = std::array<char, FixedTask::capacity + 1>;
	auto bigLambda = [big = Big{}]() { (void)big; };
	auto fullLambda = [a = std::array<char, FixedTask::capacity>{}]() { (void)a; };
	auto pointerLambda = [p = static_cast<int*>(nullptr)]() { (void)p; };
}

// What a task holds is decided at compile time.
static_assert(FixedTask::holds<decltype(pointerLambda)>);
static_assert(FixedTask::holds<decltype(fullLambda)>);
static_assert(!FixedTask::holds<decltype(bigLambda)>, "one byte over the capacity");
static_assert(!FixedTask::holds<ThrowingMove>, "a move that may throw");
static_assert(!FixedTask::holds<std::string>, "not callable");

TEST(FixedTask, RunsMovesAndDestroysItsCallableOnce)
{
	int live = 0;
	int runs = 0;
	{
		FixedTask task([counted = Counted(&live), &runs]() { ++runs; });
		EXPECT_EQ(live, 1);
		task();
		EXPECT_EQ(runs, 1);

		// A move takes the callable along and leaves the source empty.
		FixedTask moved(std::move(task));
		EXPECT_EQ(live, 1);
		EXPECT_FALSE(task);
		task();	// an empty task does nothing
		moved();
		EXPECT_EQ(runs, 2);

		// Move assignment destroys what the target held.
		FixedTask other([counted = Counted(&live)]() {});
		EXPECT_EQ(live, 2);
		other = std::move(moved);
		EXPECT_EQ(live, 1);
		other();
		EXPECT_EQ(runs, 3);

		other.reset();
		EXPECT_EQ(live, 0);
		EXPECT_FALSE(other);
	}
	EXPECT_EQ(live, 0);
}

TEST(FixedTask, CarriesAMoveOnlyCapture)
{
	auto value = std::make_unique<int>(41);
	int seen = 0;
	FixedTask task([value = std::move(value), &seen]() { seen = *value + 1; });
	FixedTask moved(std::move(task));
	moved();
	EXPECT_EQ(seen, 42);
}
