/*
 * Owns one SDL window, its renderer and an offscreen picture texture of the configured size. Every
 * frame is drawn into the picture between beginRendering and endRendering. present then scales the
 * picture letterboxed onto the window. readPixels and savePNG read that same picture back. init
 * registers the window with the render service only after every SDL object exists, and destroy
 * unregisters it and releases everything, in reverse order.
 */
#include "platform/render/renderwindow.h"
#include "platform/render/renderservice.h"
#include "platform/render/texture2d.h"

#include "platform/core/core.h"
#include "platform/core/logger.h"
#include "module/framework/errorstate.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cmath>
#include <memory>

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::RenderWindow, "skev::RenderWindow")
		.constructor<skev::Core&>()(rttr::policy::ctor::as_raw_ptr)
		.property("Width", &skev::RenderWindow::mWidth)(flags(EPropertyMetaData::Default))
		.property("Height", &skev::RenderWindow::mHeight)(flags(EPropertyMetaData::Default))
		.property("Title", &skev::RenderWindow::mTitle)(flags(EPropertyMetaData::Default))
		.property("ClearColor", &skev::RenderWindow::mClearColor)(flags(EPropertyMetaData::Default));
}

namespace skev
{
	namespace
	{
		Uint8 toByte(float value)
		{
			const float clamped = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
			return static_cast<Uint8>(std::lround(clamped * 255.0f));
		}

		// Windows larger than this are refused: a typo in the data file must not exhaust memory.
		constexpr int maxWindowSize = 16384;
	}


	RenderWindow::RenderWindow(Core& core)
	{
		// The service may be absent; init reports that case instead of the constructor.
		mService = static_cast<RenderService*>(core.findService(rttr::type::get<RenderService>()));
	}


	RenderWindow::~RenderWindow()
	{
		destroy();
	}


	bool RenderWindow::init(utility::ErrorState& errorState)
	{
		if (!errorState.check(mService != nullptr, "Window '%s': the render service is not running (add the module \"skevrender\" to the project)", mID.c_str()))
			return false;
		// Both sides must lie between 1 and maxWindowSize; 0 x 600 or 20000 x 100 is refused.
		if (!errorState.check(mWidth > 0 && mHeight > 0 && mWidth <= maxWindowSize && mHeight <= maxWindowSize,
							  "Window '%s': invalid size %d x %d", mID.c_str(), mWidth, mHeight))
			return false;

		mWindow = SDL_CreateWindow(mTitle.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, mWidth, mHeight, SDL_WINDOW_RESIZABLE);
		if (!errorState.check(mWindow != nullptr, "Window '%s': unable to create the window: %s", mID.c_str(), SDL_GetError()))
			return false;

		// The first renderer that can draw into a texture: OpenGL where there is one, else software.
		mRenderer = SDL_CreateRenderer(mWindow, -1, SDL_RENDERER_TARGETTEXTURE);
		if (mRenderer == nullptr)
			mRenderer = SDL_CreateRenderer(mWindow, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
		if (!errorState.check(mRenderer != nullptr, "Window '%s': unable to create a renderer: %s", mID.c_str(), SDL_GetError()))
		{
			// destroy releases the window and renderer created so far. The window is not yet
			// registered, so removeWindow is not called.
			destroy();
			return false;
		}

		// The picture is drawn at the logical size into a texture and shown
		// letterboxed; the logical size also makes SDL report pointer
		// coordinates in the picture's pixels.
		mPicture = SDL_CreateTexture(mRenderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, mWidth, mHeight);
		if (!errorState.check(mPicture != nullptr, "Window '%s': unable to create its picture: %s", mID.c_str(), SDL_GetError()))
		{
			destroy();
			return false;
		}
		// Linear filtering smooths the picture when present scales it to a window of another size.
		SDL_SetTextureScaleMode(mPicture, SDL_ScaleModeLinear);
		// SDL_RenderSetLogicalSize makes SDL scale and letterbox the picture in present, and makes
		// it report pointer positions in picture pixels.
		if (!errorState.check(SDL_RenderSetLogicalSize(mRenderer, mWidth, mHeight) == 0, "Window '%s': unable to set its logical size: %s",
							  mID.c_str(), SDL_GetError()))
		{
			destroy();
			return false;
		}

		SDL_RendererInfo info;
		if (SDL_GetRendererInfo(mRenderer, &info) == 0)
			Logger::info("Window '%s': %d x %d, %s renderer", mID.c_str(), mWidth, mHeight, info.name);

		// Registration comes last, so the service only ever sees windows that can be drawn.
		mService->addWindow(*this);
		mRegistered = true;
		return true;
	}


	void RenderWindow::destroy()
	{
		if (mRegistered && mService != nullptr)
			mService->removeWindow(*this);
		mRegistered = false;
		// The renderer is handed to Texture2D::releaseUploads while it still exists, before the
		// picture and the renderer are destroyed.
		if (mRenderer != nullptr)
			Texture2D::releaseUploads(mRenderer);
		if (mPicture != nullptr)
			SDL_DestroyTexture(mPicture);
		if (mRenderer != nullptr)
			SDL_DestroyRenderer(mRenderer);
		if (mWindow != nullptr)
			SDL_DestroyWindow(mWindow);
		// The handles are reset, so the destructor's call after an explicit destroy, or after a
		// failed init, does nothing.
		mPicture = nullptr;
		mRenderer = nullptr;
		mWindow = nullptr;
	}


	int RenderWindow::getNumber() const
	{
		// A window that was never created or has been destroyed reports 0.
		return mWindow != nullptr ? static_cast<int>(SDL_GetWindowID(mWindow)) : 0;
	}


	void RenderWindow::setFullscreen(bool fullscreen)
	{
		if (mWindow == nullptr)
			return;
		// Desktop full screen keeps the display mode and covers the screen; a failure is only
		// logged and leaves the window as it was.
		if (SDL_SetWindowFullscreen(mWindow, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0)
			Logger::warn("Window '%s': unable to switch full screen %s: %s", mID.c_str(), fullscreen ? "on" : "off", SDL_GetError());
	}


	bool RenderWindow::isFullscreen() const
	{
		// SDL_WINDOW_FULLSCREEN_DESKTOP includes the SDL_WINDOW_FULLSCREEN bit, so both kinds of
		// full screen report true.
		return mWindow != nullptr && (SDL_GetWindowFlags(mWindow) & SDL_WINDOW_FULLSCREEN) != 0;
	}


	// Returns the window's own size in screen units, which can differ from the picture's Width and
	// Height after a resize; it is (0, 0) without a window.
	glm::ivec2 RenderWindow::getWindowSize() const
	{
		glm::ivec2 size(0, 0);
		if (mWindow != nullptr)
			SDL_GetWindowSize(mWindow, &size.x, &size.y);
		return size;
	}


	void RenderWindow::beginRendering()
	{
		if (mRenderer == nullptr)
			return;
		SDL_SetRenderTarget(mRenderer, mPicture);
		// With blending off, the clear writes the clear colour's alpha straight into the picture.
		SDL_SetRenderDrawBlendMode(mRenderer, SDL_BLENDMODE_NONE);
		SDL_SetRenderDrawColor(mRenderer, toByte(mClearColor.getRed()), toByte(mClearColor.getGreen()),
							   toByte(mClearColor.getBlue()), toByte(mClearColor.getAlpha()));
		SDL_RenderClear(mRenderer);
	}


	void RenderWindow::endRendering()
	{
	}


	void RenderWindow::present()
	{
		if (mRenderer == nullptr)
			return;
		SDL_SetRenderTarget(mRenderer, nullptr);
		// The black clear fills the letterbox bars around the picture.
		SDL_SetRenderDrawColor(mRenderer, 0, 0, 0, 255);
		SDL_RenderClear(mRenderer);
		// Copying without blending shows the picture's pixels as they are, so a translucent clear
		// colour is not mixed with the black.
		SDL_SetTextureBlendMode(mPicture, SDL_BLENDMODE_NONE);
		SDL_RenderCopy(mRenderer, mPicture, nullptr, nullptr);
		SDL_RenderPresent(mRenderer);
	}


	bool RenderWindow::readPixels(std::vector<std::uint8_t>& rgba, utility::ErrorState& errorState)
	{
		if (!errorState.check(mRenderer != nullptr, "Window '%s' has no renderer", mID.c_str()))
			return false;
		// The current render target is restored afterwards, so the picture can also be read in the
		// middle of a frame.
		SDL_Texture* previous = SDL_GetRenderTarget(mRenderer);
		SDL_SetRenderTarget(mRenderer, mPicture);
		// Four bytes per pixel, rows tightly packed: an 800 x 600 picture needs 1,920,000 bytes,
		// with a pitch of 3,200.
		std::vector<std::uint8_t> pixels(static_cast<std::size_t>(mWidth) * static_cast<std::size_t>(mHeight) * 4);
		const int result = SDL_RenderReadPixels(mRenderer, nullptr, SDL_PIXELFORMAT_RGBA32, pixels.data(), mWidth * 4);
		SDL_SetRenderTarget(mRenderer, previous);
		if (!errorState.check(result == 0, "Window '%s': unable to read its picture: %s", mID.c_str(), SDL_GetError()))
			return false;
		// `rgba` is replaced only on success; on failure it keeps its old contents.
		rgba = std::move(pixels);
		return true;
	}


	bool RenderWindow::savePNG(const std::string& path, utility::ErrorState& errorState)
	{
		std::vector<std::uint8_t> pixels;
		if (!readPixels(pixels, errorState))
			return false;
		struct SurfaceDeleter { void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); } };
		// The surface uses the pixel vector's memory without copying it. pixels is declared first,
		// so it is destroyed after the surface, and the unique_ptr frees the surface on every
		// return.
		std::unique_ptr<SDL_Surface, SurfaceDeleter> surface(SDL_CreateRGBSurfaceWithFormatFrom(
			pixels.data(), mWidth, mHeight, 32, mWidth * 4, SDL_PIXELFORMAT_RGBA32));
		if (!errorState.check(surface != nullptr, "Unable to make a picture of window '%s': %s", mID.c_str(), SDL_GetError()))
			return false;
		return errorState.check(IMG_SavePNG(surface.get(), path.c_str()) == 0, "Unable to write '%s': %s", path.c_str(), IMG_GetError());
	}
}
