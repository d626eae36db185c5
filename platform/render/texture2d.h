#pragma once
// A two-dimensional picture that the screen can draw: icons, key caps,
// mock-up screens. The pixels are kept in memory as 8-bit RGBA, rows from the
// top; the render layer uploads them to the display the first time the
// texture is drawn. Main thread only.

#include "platform/core/resource.h"

#include <cstdint>
#include <vector>

namespace skev
{
	class Texture2D : public Resource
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
}
