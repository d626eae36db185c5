#pragma once
// A data-file group of decoded audio files, registered as "skev::AudioFileGroup".

#include "platform/audio/audiofileresource.h"
#include "module/framework/group.h"

namespace skev
{
	using AudioFileGroup = Group<audio::AudioFileResource>;
}
