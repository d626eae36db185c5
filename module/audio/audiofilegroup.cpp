/*
 * Registers the reflected group type that gathers audio file resources as "skev::AudioFileGroup".
 */
#include "module/audio/audiofilegroup.h"

#include "module/skevmoxelpreview.h"

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	SKEV_REGISTER_GROUP(skev::audio::AudioFileResource, "skev::AudioFileGroup", "Groups together a set of 'audio::AudioFileResource' objects")
}
