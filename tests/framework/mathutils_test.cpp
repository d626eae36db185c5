/*
 * Checks skev::math::equal and skev::math::lerp against tables of cases. The equal cases require a
 * tolerance of one float step: neighbours one nextafter away pass, two steps fail, and NaN never
 * passes. Infinity does not equal itself but does match the largest finite float when it comes
 * first. The lerp cases cover plain numbers, an unclamped t, and a channel-by-channel mix of two
 * float colours.
 */
#include "module/framework/mathutils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using skev::math::equal;

TEST(MathEqual, WithinOneUnitInTheLastPlace)
{
	const float inf = std::numeric_limits<float>::infinity();
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float denormal = std::numeric_limits<float>::denorm_min();
	// These are the neighbours one step either side of 1.0. Stepping once more from them gives the
	// two-step cases, which must fail.
	const float above = std::nextafter(1.0f, 2.0f);
	const float below = std::nextafter(1.0f, 0.0f);

	struct Case { float a; float b; bool expected; const char* what; };
	const Case cases[] = {
		{ 1.0f, 1.0f, true, "same value" },
		{ 1.0f, above, true, "next float above" },
		{ 1.0f, below, true, "next float below" },
		{ 1.0f, std::nextafter(above, 2.0f), false, "two steps above" },
		{ 1.0f, std::nextafter(below, 0.0f), false, "two steps below" },
		{ 0.0f, -0.0f, true, "signed zeros" },
		{ 0.0f, denormal, true, "smallest denormal" },
		{ 0.0f, -denormal, true, "smallest negative denormal" },
		{ 0.0f, 2.0f * denormal, false, "twice the smallest denormal" },
		{ nan, 1.0f, false, "NaN left" },
		{ 1.0f, nan, false, "NaN right" },
		{ nan, nan, false, "NaN both" },
		{ inf, inf, false, "infinity never equals infinity" },
		{ inf, FLT_MAX, true, "infinity's lower bound is the largest float" },
		{ FLT_MAX, inf, false, "bounds never pass the largest float" },
		{ -inf, -FLT_MAX, true, "negative infinity" },
		{ 120.0f, 120.00001f, true, "tempo noise" },
		{ 120.0f, 120.0001f, false, "a real difference" },
	};
	for (const Case& c : cases)
		EXPECT_EQ(equal<float>(c.a, c.b), c.expected) << c.what;

	// The one-step rule holds at double precision too. 1e-12 is about 4500 steps of roughly
	// 2.2e-16 away from 1.0, so that case fails.
	EXPECT_TRUE(equal<double>(1.0, std::nextafter(1.0, 2.0)));
	EXPECT_FALSE(equal<double>(1.0, 1.0 + 1e-12));
}

TEST(MathLerp, NumbersAndFloatColours)
{
	// Worked through: 83 + (230 - 83) * 0.25 = 83 + 36.75 = 119.75.
	EXPECT_FLOAT_EQ(skev::math::lerp(83.0f, 230.0f, 0.25f), 119.75f);
	EXPECT_FLOAT_EQ(skev::math::lerp(2.0f, 4.0f, 1.5f), 5.0f);	// t is not clamped

	const skev::RGBAColorFloat orange(1.0f, 128.0f / 255.0f, 0.0f, 1.0f);
	const skev::RGBAColorFloat red(1.0f, 0.0f, 0.0f, 0.5f);
	struct Case { float t; skev::RGBAColorFloat expected; };
	// At t 0.5, green goes halfway from 128/255 to 0, giving 64/255, and alpha goes from 1 to 0.5,
	// giving 0.75. Red and blue are the same at both ends.
	const Case cases[] = {
		{ 0.0f, orange },
		{ 1.0f, red },
		{ 0.5f, skev::RGBAColorFloat(1.0f, 64.0f / 255.0f, 0.0f, 0.75f) },
	};
	for (const Case& c : cases)
	{
		const skev::RGBAColorFloat mixed = skev::math::lerp(orange, red, c.t);
		for (int channel = 0; channel < 4; ++channel)
			EXPECT_FLOAT_EQ(mixed.getValue(channel), c.expected.getValue(channel)) << "t " << c.t << " channel " << channel;
	}
}
