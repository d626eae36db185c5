#pragma once
// The module's descriptor: the exported data object by which the framework
// core recognises this library once it is loaded, and learns the name of
// the module's service type. Its layout is fixed (see the checks in
// skevmoxelpreview.cpp): version 1, padding, then the module name, the
// module version and the service type name.

#include "platform/rtti/rtti.h"

#define SKEVMOXELPREVIEW_API __attribute__((visibility("default")))

extern "C" SKEVMOXELPREVIEW_API const skev::ModuleDescriptor skevmoxelpreview_mod_descriptor;
