#include "platform/math/smoothoperator.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

using skev::math::SmoothOperator;
using skev::math::smooth;

namespace
{
	// Steps a smoother at 60 frames per second for the given time; returns the values seen.
	std::vector<float> run(SmoothOperator<float>& smoother, float target, float seconds)
	{
		std::vector<float> values;
		const double dt = 1.0 / 60.0;
		for (int i = 0; i < static_cast<int>(seconds * 60.0f); ++i)
			values.push_back(smoother.update(target, dt));
		return values;
	}
}


TEST(SmoothOperator, ApproachesTargetWithoutOvershoot)
{
	struct Case { float start; float target; float smoothTime; };
	const Case cases[] = { { 0.0f, 1.0f, 0.15f }, { 1.0f, 0.2f, 0.15f }, { 1.0f, 1.3f, 0.33f }, { 0.0f, -5.0f, 0.05f } };
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.start << " -> " << c.target << " in " << c.smoothTime);
		SmoothOperator<float> smoother(c.start, c.smoothTime, FLT_MAX);
		smoother.init();
		const std::vector<float> values = run(smoother, c.target, 10.0f * c.smoothTime);
		const float distance = std::abs(c.target - c.start);
		float previous = c.start;
		for (float v : values)
		{
			// Monotonic towards the target, never past it.
			EXPECT_LE(std::abs(c.target - v), std::abs(c.target - previous) + 1e-6f);
			EXPECT_LE(std::abs(v - c.start), distance + 1e-6f);
			previous = v;
		}
		// Not a jump: after one frame it has moved only part of the way.
		EXPECT_GT(std::abs(c.target - values.front()), 0.2f * distance);
		// After the smoothing time most of the way is covered, after ten nearly all.
		const size_t oneTime = static_cast<size_t>(c.smoothTime * 60.0f);
		EXPECT_LT(std::abs(c.target - values[oneTime]), 0.6f * distance);
		EXPECT_NEAR(values.back(), c.target, 0.01f * distance);
	}
}


TEST(SmoothOperator, SpeedIsLimited)
{
	SmoothOperator<float> smoother(0.0f, 0.1f, 2.0f);	// at most 2 units per second
	const std::vector<float> values = run(smoother, 100.0f, 1.0f);
	float previous = 0.0f;
	for (float v : values)
	{
		EXPECT_LE(v - previous, 2.0f / 60.0f + 1e-4f);
		previous = v;
	}
	EXPECT_GT(values.back(), 1.5f);
	EXPECT_LT(values.back(), 2.1f);
}


TEST(SmoothOperator, SetValueJumpsAndStops)
{
	// A level meter: rises show at once, falls decay.
	SmoothOperator<float> meter(0.0f, 0.15f, FLT_MAX);
	meter.update(0.2f, 1.0 / 60.0);
	meter.setValue(0.9f);
	EXPECT_EQ(meter.getValue(), 0.9f);
	EXPECT_EQ(meter.getVelocity(), 0.0f);
	const float next = meter.update(0.2f, 1.0 / 60.0);
	EXPECT_LT(next, 0.9f);
	EXPECT_GT(next, 0.5f);
}


TEST(SmoothOperator, DegenerateSteps)
{
	float value = 3.0f;
	float velocity = 1.0f;
	smooth(value, 5.0f, velocity, 0.0f, 0.1f, FLT_MAX);		// no time: no change
	EXPECT_EQ(value, 3.0f);
	EXPECT_EQ(velocity, 1.0f);
	smooth(value, 5.0f, velocity, -1.0f, 0.1f, FLT_MAX);
	EXPECT_EQ(value, 3.0f);
	smooth(value, 5.0f, velocity, 0.016f, 0.0f, FLT_MAX);	// no smoothing time: snap
	EXPECT_EQ(value, 5.0f);
	EXPECT_EQ(velocity, 0.0f);

	// A huge time step lands on the target, not beyond it.
	value = 0.0f;
	velocity = 0.0f;
	smooth(value, 1.0f, velocity, 1000.0f, 0.15f, FLT_MAX);
	EXPECT_NEAR(value, 1.0f, 1e-5f);

	// Copies carry the whole state (the loader builds its slots from a prototype).
	SmoothOperator<float> prototype(1.0f, 0.05f, 0.35f);
	prototype.init();
	std::vector<SmoothOperator<float>> slots(4, prototype);
	EXPECT_EQ(slots[3].getValue(), 1.0f);
	EXPECT_EQ(slots[3].getSmoothTime(), 0.05f);
	EXPECT_EQ(slots[3].getMaxSpeed(), 0.35f);
}
