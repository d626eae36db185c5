/*
 * Registers the parameter base classes with RTTR and gives Parameter a value check that accepts
 * every value.
 */
#include "platform/parameter/parameter.h"

#include "module/framework/errorstate.h"

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	SKEV_CLASS(skev::Parameter, "skev::Parameter");
	SKEV_CLASS(skev::ParameterEnumBase, "skev::ParameterEnumBase");
}

namespace skev
{
	bool Parameter::checkValue(utility::ErrorState&) const
	{
		return true;
	}
}
