/*
 * Loads an ImageFromFile: it checks that the path is a regular file, decodes it with SDL2_image,
 * converts it to RGBA32 and copies the rows tightly packed into the pixel buffer before recording
 * width and height. SurfacePtr owns the surfaces, so each early return frees them.
 */
#include "platform/render/image.h"

#include "module/framework/errorstate.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstring>
#include <memory>
#include <sys/stat.h>

SKEV_MODULE_DESCRIPTION(&skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::Texture2D, "skev::Texture2D");
	SKEV_CLASS(skev::Image, "skev::Image");
	SKEV_CLASS(skev::ImageFromFile, "skev::ImageFromFile")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("ImagePath", &skev::ImageFromFile::mImagePath)(flags(EPropertyMetaData::Required | EPropertyMetaData::FileLink));
}

namespace skev
{
	namespace
	{
		struct SurfaceDeleter
		{
			void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
		};
		using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;
	}

	bool ImageFromFile::init(utility::ErrorState& errorState)
	{
		// SDL would open a FIFO and wait for a writer: look before opening.
		struct stat info;
		// stat follows symbolic links, so a link to a regular file is accepted.
		if (!errorState.check(stat(mImagePath.c_str(), &info) == 0, "Image '%s' doesn't exist", mImagePath.c_str()))
			return false;
		if (!errorState.check(S_ISREG(info.st_mode), "Image '%s' is not a regular file", mImagePath.c_str()))
			return false;

		SurfacePtr loaded(IMG_Load(mImagePath.c_str()));
		if (!errorState.check(loaded != nullptr, "Unable to load image '%s': %s", mImagePath.c_str(), IMG_GetError()))
			return false;

		// RGBA32 lays bytes out as R, G, B, A in memory on any byte order, matching the stored
		// format.
		SurfacePtr rgba(SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_RGBA32, 0));
		if (!errorState.check(rgba != nullptr, "Unable to convert image '%s': %s", mImagePath.c_str(), SDL_GetError()))
			return false;

		// Rows may be padded (pitch): copy them tightly packed.
		const int width = rgba->w;
		const int height = rgba->h;
		// Four bytes per pixel: a 3-pixel row is 12 bytes, copied out of each pitch-spaced source
		// row even when pitch is 16.
		const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
		std::vector<std::uint8_t> pixels(rowBytes * static_cast<std::size_t>(height));
		if (SDL_MUSTLOCK(rgba.get()))
			SDL_LockSurface(rgba.get());
		const auto* source = static_cast<const std::uint8_t*>(rgba->pixels);
		for (int row = 0; row < height; ++row)
			std::memcpy(pixels.data() + rowBytes * static_cast<std::size_t>(row), source + static_cast<std::size_t>(row) * static_cast<std::size_t>(rgba->pitch), rowBytes);
		if (SDL_MUSTLOCK(rgba.get()))
			SDL_UnlockSurface(rgba.get());

		// Members change only here, so a failed init leaves the earlier pixels and size as they
		// were.
		mWidth = width;
		mHeight = height;
		mPixels = std::move(pixels);
		return true;
	}
}
