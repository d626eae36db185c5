#pragma once
// The render window (declared in the data file as "Window"): an SDL window
// with its renderer. Everything is drawn at the window's logical size
// ("Width" × "Height") into a texture of that size, which is shown
// letterboxed, centred and scaled to fit, on whatever display size the window
// has (full screen included); pointer coordinates arrive in the same logical
// pixels. The drawn picture can be read back (tests, screenshots).
// Needs the render service. Main thread only.

#include "platform/core/resource.h"
#include "platform/input/windowevent.h"
#include "platform/render/irendertarget.h"
#include "module/framework/signalslot.h"

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;
struct SDL_Texture;

namespace skev
{
	class Core;
	class RenderService;

	class RenderWindow : public Resource, public IRenderTarget
	{
		RTTR_ENABLE(Resource)
	public:
		explicit RenderWindow(Core& core);
		~RenderWindow() override;

		// Creates the window, its renderer and its picture.
		bool init(utility::ErrorState& errorState) override;

		// SDL's id of the window (the window number of its events); 0 before init.
		int getNumber() const;

		// Full screen at the display's size (the picture stays letterboxed) or back to a window.
		void setFullscreen(bool fullscreen);
		bool isFullscreen() const;

		// The window's size on the display, in screen pixels.
		glm::ivec2 getWindowSize() const;

		// --- IRenderTarget ---
		glm::ivec2 getBufferSize() const override { return { mWidth, mHeight }; }
		const RGBAColorFloat& getClearColor() const override { return mClearColor; }
		void setClearColor(const RGBAColorFloat& color) override { mClearColor = color; }
		void beginRendering() override;
		void endRendering() override;
		SDL_Renderer* getRenderer() const override { return mRenderer; }

		// Shows the drawn picture (the render service's endFrame calls it).
		void present();

		// The picture drawn so far: Width × Height × 4 bytes, RGBA, rows from the top.
		bool readPixels(std::vector<std::uint8_t>& rgba, utility::ErrorState& errorState);

		// Writes the picture drawn so far to a PNG file.
		bool savePNG(const std::string& path, utility::ErrorState& errorState);

		SDL_Window* getSDLWindow() const { return mWindow; }

		// Raised by the render service for every event of this window.
		Signal<const WindowEvent&> eventReceived;

		int mWidth = 720;							///< Property: "Width", logical width in pixels
		int mHeight = 720;							///< Property: "Height", logical height in pixels
		std::string mTitle;							///< Property: "Title"
		RGBAColorFloat mClearColor = { 0.0f, 0.0f, 0.0f, 1.0f };	///< Property: "ClearColor"

	private:
		void destroy();

		RenderService* mService = nullptr;
		SDL_Window* mWindow = nullptr;
		SDL_Renderer* mRenderer = nullptr;
		SDL_Texture* mPicture = nullptr;
		bool mRegistered = false;
	};
}
