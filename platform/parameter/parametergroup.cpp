/*
 * Registers parameter groups with reflection under the type name that data files use.
 */
#include "platform/parameter/parametergroup.h"

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	SKEV_REGISTER_GROUP(skev::Parameter, "skev::ParameterGroup", "Parameters saved and restored together as a preset");
}
