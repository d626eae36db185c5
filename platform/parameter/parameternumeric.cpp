/*
 * Makes the float parameter known to reflection, so data files and presets can build it.
 */
#include "platform/parameter/parameternumeric.h"

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	// These property names are the keys that presets and data files hold for each field.
	SKEV_CLASS(skev::ParameterFloat, "skev::ParameterFloat")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Value", &skev::ParameterFloat::mValue)(flags(EPropertyMetaData::Default))
		.property("Minimum", &skev::ParameterFloat::mMinimum)(flags(EPropertyMetaData::Default))
		.property("Maximum", &skev::ParameterFloat::mMaximum)(flags(EPropertyMetaData::Default));
}
