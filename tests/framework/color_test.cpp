/*
 * Checks the two colour types of the framework: their channel layout and raw data access,
 * conversion between byte and float channels with clamping and rounding, and their registration
 * with RTTR under namespaced names with four named properties.
 */
#include "module/framework/color.h"

#include <gtest/gtest.h>

#include <rttr/type>

using skev::RGBAColor8;
using skev::RGBAColorFloat;

TEST(Color, ChannelsAndData)
{
	// Alpha 128 is read back through getData(3) below and red 41 is overwritten through
	// getData(0), so getData must hand out the channel's own storage, not a copy.
	RGBAColor8 colour(41, 88, 255, 128);
	EXPECT_EQ(colour.getNumberOfChannels(), 4);
	EXPECT_EQ(colour.getValueSize(), 1);
	EXPECT_FALSE(colour.isPointer());
	EXPECT_EQ(colour.getValueType(), rttr::type::get<unsigned char>());
	EXPECT_EQ(*static_cast<const unsigned char*>(colour.getData(3)), 128);
	// The cast picks the const getValues overload, so the address compared is that of the stored
	// array.
	EXPECT_EQ(colour.getData(3), &static_cast<const RGBAColor8&>(colour).getValues()[3]);
	*static_cast<unsigned char*>(colour.getData(0)) = 7;
	EXPECT_EQ(colour.getRed(), 7);

	RGBAColorFloat f(0.25f, 0.5f, 0.75f, 1.0f);
	EXPECT_EQ(f.getValueSize(), 4);
	EXPECT_EQ(f.getValueType(), rttr::type::get<float>());
	EXPECT_EQ(*static_cast<const float*>(f.getData(2)), 0.75f);
	f.setAlpha(0.0f);
	EXPECT_EQ(f.getAlpha(), 0.0f);

	EXPECT_EQ(RGBAColor8(), RGBAColor8(0, 0, 0, 0));
}


TEST(Color, Conversion)
{
	struct Case { RGBAColor8 byte; RGBAColorFloat asFloat; };
	// Each byte maps to byte / 255 as a float, e.g. 128 to about 0.502, and converting that float
	// back must give the same byte.
	const Case cases[] = {
		{ { 0, 0, 0, 0 }, { 0.0f, 0.0f, 0.0f, 0.0f } },
		{ { 255, 255, 255, 255 }, { 1.0f, 1.0f, 1.0f, 1.0f } },
		{ { 42, 42, 42, 255 }, { 42 / 255.0f, 42 / 255.0f, 42 / 255.0f, 1.0f } },
		{ { 255, 128, 0, 255 }, { 1.0f, 128 / 255.0f, 0.0f, 1.0f } },
	};
	for (const Case& c : cases)
	{
		const RGBAColorFloat f = c.byte.convert<RGBAColorFloat>();
		for (int i = 0; i < 4; ++i)
			EXPECT_FLOAT_EQ(f.getValue(i), c.asFloat.getValue(i)) << i;
		// And back without loss.
		EXPECT_EQ(f.convert<RGBAColor8>(), c.byte);
	}

	// Out-of-range and NaN floats are clamped; halves round to nearest.
	RGBAColorFloat wild(-0.5f, 2.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f);
	// Ones in every channel show that each channel gets written: -0.5 clamps to 0, 2.0 to 255, NaN
	// becomes 0, and 0.5 times 255, which is 127.5, rounds to 128.
	RGBAColor8 target(1, 1, 1, 1);
	skev::BaseColor::convertColor(wild, target);
	EXPECT_EQ(target, RGBAColor8(0, 255, 0, 128));

	// Same types copy.
	RGBAColor8 copy;
	RGBAColor8(1, 2, 3, 4).convert(copy);
	EXPECT_EQ(copy, RGBAColor8(1, 2, 3, 4));
}


TEST(Color, Reflection)
{
	struct Case { const char* name; rttr::type type; };
	const Case cases[] = {
		{ "skev::RGBAColor8", rttr::type::get<RGBAColor8>() },
		{ "skev::RGBAColorFloat", rttr::type::get<RGBAColorFloat>() },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const rttr::type type = rttr::type::get_by_name(c.name);
		ASSERT_TRUE(type.is_valid());
		EXPECT_EQ(type, c.type);
		EXPECT_TRUE(type.is_derived_from(rttr::type::get<skev::BaseColor>()));
		for (const char* property : { "Red", "Green", "Blue", "Alpha" })
			EXPECT_TRUE(type.get_property(property).is_valid()) << property;
	}

	// A created colour starts with all channels zero, so only Green differs after the property is
	// set.
	rttr::variant value = rttr::type::get<RGBAColor8>().create();
	ASSERT_TRUE(value.is_valid());
	const rttr::type type = value.get_type();
	EXPECT_TRUE(type.get_property("Green").set_value(value, static_cast<unsigned char>(200)));
	EXPECT_EQ(type.get_property("Green").get_value(value).get_value<unsigned char>(), 200);
	EXPECT_EQ(value.get_value<RGBAColor8>(), RGBAColor8(0, 200, 0, 0));

	// Through the base, a colour reports its most derived type.
	const skev::BaseColor& base = value.get_value<RGBAColor8>();
	EXPECT_EQ(base.get_type(), rttr::type::get<RGBAColor8>());
}
