/*
 * Uploads a texture's in-memory RGBA pixels to an SDL renderer on demand and keeps a shared list
 * of textures that currently hold an upload, so all uploads tied to one renderer can be freed
 * together. getSDLTexture caches one upload per texture and replaces it when asked for a different
 * renderer. releaseUpload frees that upload and removes the texture from the list, and the
 * destructor relies on it so no freed texture stays listed.
 */
#include "platform/render/texture2d.h"

#include "platform/core/logger.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace skev
{
	namespace
	{
		// Textures that hold an upload, so a renderer about to be destroyed can
		// take its uploads back. Main thread only, like every texture.
		std::vector<Texture2D*>& uploaded()
		{
			static std::vector<Texture2D*> textures;
			return textures;
		}
	}


	Texture2D::~Texture2D()
	{
		releaseUpload();
	}


	SDL_Texture* Texture2D::getSDLTexture(SDL_Renderer* renderer)
	{
		if (renderer == nullptr)
			return nullptr;
		// A texture holds at most one upload; asking with another renderer frees the old one
		// before uploading again.
		if (mTexture != nullptr && mRenderer == renderer)
			return mTexture;
		releaseUpload();
		// The pixel buffer must match the size exactly: a 2 × 2 texture needs 16 bytes. Anything
		// else, including an empty buffer before init, gives null without a log line.
		if (mWidth <= 0 || mHeight <= 0 || mPixels.size() != static_cast<std::size_t>(mWidth) * static_cast<std::size_t>(mHeight) * 4)
			return nullptr;

		SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, mWidth, mHeight);
		if (texture == nullptr)
		{
			// The flag stops a renderer that keeps refusing from logging on every draw; a later
			// successful upload clears it.
			if (!mUploadFailed)
				Logger::error("Unable to upload texture '%s' (%d x %d): %s", mID.c_str(), mWidth, mHeight, SDL_GetError());
			mUploadFailed = true;
			return nullptr;
		}

		// v = 0 is the picture's bottom row: upload the rows bottom first.
		const std::size_t rowBytes = static_cast<std::size_t>(mWidth) * 4;
		std::vector<std::uint8_t> flipped(mPixels.size());
		// Row r of mPixels lands at row height − 1 − r: with height 3, row 0 goes to row 2, row 2
		// goes to row 0, and row 1 stays.
		for (int row = 0; row < mHeight; ++row)
			std::memcpy(flipped.data() + rowBytes * static_cast<std::size_t>(mHeight - 1 - row),
						mPixels.data() + rowBytes * static_cast<std::size_t>(row), rowBytes);
		SDL_UpdateTexture(texture, nullptr, flipped.data(), static_cast<int>(rowBytes));
		SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);

		mTexture = texture;
		mRenderer = renderer;
		mUploadFailed = false;
		uploaded().push_back(this);
		return mTexture;
	}


	void Texture2D::releaseUpload()
	{
		if (mTexture == nullptr)
			return;
		SDL_DestroyTexture(mTexture);
		mTexture = nullptr;
		mRenderer = nullptr;
		std::vector<Texture2D*>& textures = uploaded();
		textures.erase(std::remove(textures.begin(), textures.end(), this), textures.end());
	}


	void Texture2D::releaseUploads(SDL_Renderer* renderer)
	{
		// Iterates over a copy because releaseUpload erases entries from the shared list, which
		// would invalidate iteration over the list itself.
		std::vector<Texture2D*> textures = uploaded();
		for (Texture2D* texture : textures)
			if (texture->mRenderer == renderer)
				texture->releaseUpload();
	}
}
