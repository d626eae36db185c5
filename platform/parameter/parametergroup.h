#pragma once
// The parameter group: parameters saved and restored together as a preset,
// registered as "skev::ParameterGroup". findObject looks up the group's own
// members by identifier (module/framework/group.h).

#include "module/framework/group.h"
#include "platform/parameter/parameter.h"

namespace skev
{
	using ParameterGroup = Group<Parameter>;
}
