/*
 * Registers the group of images as "skev::ImageGroup" under this module's description, so data
 * files can declare it.
 */
#include "module/audio/imagegroup.h"

#include "module/skevmoxelpreview.h"

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	SKEV_REGISTER_GROUP(skev::Image, "skev::ImageGroup", "Groups together a set of 'skev::Image' objects")
}
