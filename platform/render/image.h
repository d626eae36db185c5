#pragma once
// Pictures the pages and the preview show (icons, mock-up screens).
//
// An Image holds its pixels in memory as 8-bit RGBA, rows from the top;
// ImageFromFile reads them with SDL2_image when it is initialised. Only
// regular files are opened, so a named pipe or a device never blocks the
// load; an unreadable or undecodable file fails init with a message naming
// the path. Images are textures: the render layer uploads them when drawn.
// Main thread only.

#include "platform/render/texture2d.h"

#include <string>

namespace skev
{
	class Image : public Texture2D
	{
		RTTR_ENABLE(Texture2D)
	};

	class ImageFromFile : public Image
	{
		RTTR_ENABLE(Image)
	public:
		// Reads and decodes "ImagePath" (png, bmp, jpg, … whatever SDL2_image reads).
		bool init(utility::ErrorState& errorState) override;

		std::string mImagePath;		///< Property: "ImagePath"
	};
}
