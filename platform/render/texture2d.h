#pragma once
// A two-dimensional picture that the screen can draw: icons, key caps,
// mock-up screens. The pixels are kept in memory as 8-bit RGBA, rows from the
// top; the render layer uploads them to a renderer the first time the
// texture is drawn with it.
//
// Texture coordinates follow OpenGL: v = 0 is the bottom row of the picture
// and v = 1 the top row. So a textured plane shows the picture upright with
// uv (0, 0) at its bottom-left corner, and Dear ImGui shows it upright with
// uv0 = (0, 1) at the top-left and uv1 = (1, 0) at the bottom-right.
// Main thread only.

#include "platform/core/resource.h"

#include <cstdint>
#include <vector>

struct SDL_Renderer;
struct SDL_Texture;

namespace skev
{
	class Texture2D : public Resource
	{
		RTTR_ENABLE(Resource)
	public:
		Texture2D() = default;
		~Texture2D() override;

		int getWidth() const { return mWidth; }
		int getHeight() const { return mHeight; }

		// width × height × 4 bytes, RGBA, rows from the top; empty before init.
		const std::vector<std::uint8_t>& getPixels() const { return mPixels; }

		// The texture on `renderer`, uploaded on first use; null when the
		// texture has no pixels or the renderer refuses it (logged once).
		SDL_Texture* getSDLTexture(SDL_Renderer* renderer);

		// Frees every upload made to `renderer`; the window calls it before it
		// destroys the renderer. A later getSDLTexture uploads again.
		static void releaseUploads(SDL_Renderer* renderer);

	protected:
		// Frees the upload, so that changed pixels are uploaded on next use.
		void releaseUpload();

		int mWidth = 0;
		int mHeight = 0;
		std::vector<std::uint8_t> mPixels;

	private:
		SDL_Renderer* mRenderer = nullptr;
		SDL_Texture* mTexture = nullptr;
		bool mUploadFailed = false;
	};
}
