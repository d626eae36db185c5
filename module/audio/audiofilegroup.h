#pragma once
// A data-file group of decoded audio files, registered as "skev::AudioFileGroup".

#include <audio/audiofileresource.h>
#include <framework/group.h>

namespace skev
{
	using AudioFileGroup = Group<audio::AudioFileResource>;
}
