/*
 * Defines the descriptor that the framework core looks for in this library, and checks at compile
 * time that each field sits at the offset the core reads.
 */
#include "module/skevmoxelpreview.h"

#include <cstddef>

// The core reads the descriptor by offset; its layout must never move.
static_assert(sizeof(skev::ModuleDescriptor) == 32, "module descriptor must be 32 bytes");
static_assert(offsetof(skev::ModuleDescriptor, mAPIVersion) == 0, "descriptor version at 0");
static_assert(offsetof(skev::ModuleDescriptor, mPadding) == 4, "padding at 4");
static_assert(offsetof(skev::ModuleDescriptor, mID) == 8, "module name at 8");
static_assert(offsetof(skev::ModuleDescriptor, mVersion) == 16, "module version at 16");
static_assert(offsetof(skev::ModuleDescriptor, mService) == 24, "service type name at 24");

// Fields in order are descriptor version 1, padding 0, module name, module version and service
// type name; extern "C" keeps the symbol name unmangled.
extern "C" SKEVMOXELPREVIEW_API const skev::ModuleDescriptor skevmoxelpreview_mod_descriptor =
{
	1,
	0,
	"skevmoxelpreview",
	"0.1.0",
	"skev::MoxelPreviewService"
};
