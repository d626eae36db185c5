#pragma once
// A data-file group of images, registered as "skev::ImageGroup": the preview
// reads its members in order, anything else finds an image by identifier.

#include "module/framework/group.h"
#include "platform/render/image.h"

namespace skev
{
	using ImageGroup = Group<Image>;
}
