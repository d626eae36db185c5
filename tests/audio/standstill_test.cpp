// The one rule for a record or deck standing still, at its threshold: both
// sides, either direction, the single-precision threshold that float speeds
// carry, and a reading that is not a number.

#include "module/audio/standstill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using skev::audio::standsStill;


TEST(StandStill, AtMostAHundredthEitherWayStandsStill)
{
	const double justAbove = std::nextafter(0.01, 1.0);
	const float justAboveFloat = std::nextafter(0.01f, 1.0f);
	struct Case { const char* mName; double mSpeed; bool mStill; };
	const Case cases[] = {
		{ "stopped", 0.0, true },
		{ "creeping forwards", 0.005, true },
		{ "creeping backwards", -0.005, true },
		{ "exactly the threshold", 0.01, true },
		{ "exactly the threshold backwards", -0.01, true },
		{ "the float threshold", static_cast<double>(0.01f), true },
		{ "the float threshold backwards", static_cast<double>(-0.01f), true },
		{ "just above", justAbove, false },
		{ "just above backwards", -justAbove, false },
		{ "the next float above", static_cast<double>(justAboveFloat), false },
		{ "the next float above backwards", static_cast<double>(-justAboveFloat), false },
		{ "playing", 1.0, false },
		{ "scratching backwards", -1.0, false },
		{ "no reading", std::numeric_limits<double>::quiet_NaN(), true },
	};
	for (const Case& c : cases)
		EXPECT_EQ(standsStill(c.mSpeed), c.mStill) << c.mName << " " << c.mSpeed;
}
