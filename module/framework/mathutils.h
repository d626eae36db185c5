#pragma once
// Small numeric helpers shared by the tempo logic and the pages.

#include "module/framework/color.h"

#include <cfloat>
#include <cmath>

namespace skev::math
{
	// Equality within one unit in the last place of a, bounds included. The
	// bounds never pass the largest finite value, so infinity equals nothing
	// and NaN on either side is never equal.
	template <typename T>
	bool equal(T a, T b);

	template <>
	inline bool equal<float>(float a, float b)
	{
		const float lower = std::nextafter(a, -FLT_MAX);
		const float upper = std::nextafter(a, FLT_MAX);
		return lower <= b && b <= upper;
	}

	template <>
	inline bool equal<double>(double a, double b)
	{
		const double lower = std::nextafter(a, -DBL_MAX);
		const double upper = std::nextafter(a, DBL_MAX);
		return lower <= b && b <= upper;
	}
}

namespace skev::math
{
	// Linear interpolation from a (t = 0) to b (t = 1); t is not clamped.
	template <typename T>
	T lerp(const T& a, const T& b, float t)
	{
		return a + (b - a) * t;
	}

	// Channel by channel, alpha included (level meter colours).
	inline RGBAColorFloat lerp(const RGBAColorFloat& a, const RGBAColorFloat& b, float t)
	{
		RGBAColorFloat result;
		for (int channel = 0; channel < 4; ++channel)
			result.setValue(channel, lerp(a.getValue(channel), b.getValue(channel), t));
		return result;
	}
}
