#pragma once
// Pictures the pages and the preview show (icons, mock-up screens).
//
// An Image holds its pixels in memory as 8-bit RGBA, rows from the top;
// ImageFromFile reads them with SDL2_image when it is initialised. Only
// regular files are opened, so a named pipe or a device never blocks the
// load; an unreadable or undecodable file fails init with a message naming
// the path. Uploading the pixels to a texture is the render layer's job.
// Main thread only.

#include "platform/core/resource.h"

#include <cstdint>
#include <string>
#include <vector>

namespace skev
{
	class Image : public Resource
	{
		RTTR_ENABLE(Resource)
	public:
		int getWidth() const { return mWidth; }
		int getHeight() const { return mHeight; }

		// width × height × 4 bytes, RGBA, rows from the top; empty before init.
		const std::vector<std::uint8_t>& getPixels() const { return mPixels; }

	protected:
		int mWidth = 0;
		int mHeight = 0;
		std::vector<std::uint8_t> mPixels;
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
