#include "module/framework/timer.h"

#include <gtest/gtest.h>

#include <thread>

using skev::SteadyTimer;

TEST(Timer, StartsAtTheClocksZero)
{
	SteadyTimer timer;
	EXPECT_EQ(timer.getStartTime().time_since_epoch().count(), 0);
	// Read before any start, the timer tells the clock's own reading.
	const double sinceEpoch = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
	EXPECT_GE(timer.getElapsedTime(), sinceEpoch);
}


TEST(Timer, MeasuresFromEachRestart)
{
	SteadyTimer timer;
	timer.start();
	const double first = timer.getElapsedTime();
	EXPECT_GE(first, 0.0);
	EXPECT_LT(first, 1.0);

	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	const double later = timer.getElapsedTime();
	EXPECT_GE(later, 0.02);
	EXPECT_GE(timer.getElapsedTimeFloat(), 0.02f);
	EXPECT_GE(timer.getMillis(), 20);
	EXPECT_GE(timer.getNanos(), 20000000);

	timer.restart();
	EXPECT_LT(timer.getElapsedTime(), later);

	// A start set in the past is measured from there.
	timer.setStartTime(std::chrono::steady_clock::now() - std::chrono::seconds(3));
	EXPECT_GE(timer.getElapsedTime(), 3.0);
}
