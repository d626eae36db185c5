/*
 * Registers ParameterIVec2 with RTTI under its type name, with a default constructor and the
 * Value, Clamp, Minimum and Maximum properties that data files and presets read and write.
 */
#include "platform/parameter/parametervec.h"

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::ParameterIVec2, "skev::ParameterIVec2")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Value", &skev::ParameterIVec2::mValue)(flags(EPropertyMetaData::Default))
		.property("Clamp", &skev::ParameterIVec2::mClamp)(flags(EPropertyMetaData::Default))
		.property("Minimum", &skev::ParameterIVec2::mMinimum)(flags(EPropertyMetaData::Default))
		.property("Maximum", &skev::ParameterIVec2::mMaximum)(flags(EPropertyMetaData::Default));
}
