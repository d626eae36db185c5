// Reflection of the two colour types, so that data files and parameters can
// hold colours by value.

#include "module/framework/color.h"

#include <rttr/registration>

// Registers BaseColor without constructors or properties. Each RGBA type gets a default
// constructor, a four-component constructor (unsigned char for the 8-bit type, float for the float
// type), and Red, Green, Blue and Alpha properties through its getters and setters. The as_object
// policy makes these constructors yield objects by value rather than heap pointers.
RTTR_REGISTRATION
{
	using namespace rttr;

	registration::class_<skev::BaseColor>("skev::BaseColor");

	registration::class_<skev::RGBAColor8>("skev::RGBAColor8")
		.constructor<>()(policy::ctor::as_object)
		.constructor<unsigned char, unsigned char, unsigned char, unsigned char>()(policy::ctor::as_object)
		.property("Red", &skev::RGBAColor8::getRed, &skev::RGBAColor8::setRed)
		.property("Green", &skev::RGBAColor8::getGreen, &skev::RGBAColor8::setGreen)
		.property("Blue", &skev::RGBAColor8::getBlue, &skev::RGBAColor8::setBlue)
		.property("Alpha", &skev::RGBAColor8::getAlpha, &skev::RGBAColor8::setAlpha);

	registration::class_<skev::RGBAColorFloat>("skev::RGBAColorFloat")
		.constructor<>()(policy::ctor::as_object)
		.constructor<float, float, float, float>()(policy::ctor::as_object)
		.property("Red", &skev::RGBAColorFloat::getRed, &skev::RGBAColorFloat::setRed)
		.property("Green", &skev::RGBAColorFloat::getGreen, &skev::RGBAColorFloat::setGreen)
		.property("Blue", &skev::RGBAColorFloat::getBlue, &skev::RGBAColorFloat::setBlue)
		.property("Alpha", &skev::RGBAColorFloat::getAlpha, &skev::RGBAColorFloat::setAlpha);
}
