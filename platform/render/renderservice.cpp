/*
 * Runs SDL's video subsystem and the frame loop for every window. init picks the SDL driver from
 * the configured enum through a name table, starts video, and reads back the driver SDL actually
 * chose. Windows register themselves through addWindow and removeWindow. Each frame,
 * beginRecording collects the windows that were drawn, and endFrame presents those windows and
 * empties the list. renderObjects builds one view-projection per call and filters the components
 * by visibility and mask.
 */
#include "platform/render/renderservice.h"
#include "platform/render/cameracomponent.h"
#include "platform/render/irendertarget.h"
#include "platform/render/renderablemeshcomponent.h"
#include "platform/render/renderwindow.h"

#include "platform/core/logger.h"
#include "module/framework/errorstate.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	rttr::registration::enumeration<skev::EVideoDriver>("skev::EVideoDriver")(
		rttr::value("Default", skev::EVideoDriver::Default),
		rttr::value("Wayland", skev::EVideoDriver::Wayland),
		rttr::value("X11", skev::EVideoDriver::X11),
		rttr::value("KMSDRM", skev::EVideoDriver::KMSDRM),
		rttr::value("Offscreen", skev::EVideoDriver::Offscreen),
		rttr::value("Dummy", skev::EVideoDriver::Dummy));

	SKEV_CLASS(skev::RenderServiceConfiguration, "skev::RenderServiceConfiguration")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("VideoDriver", &skev::RenderServiceConfiguration::mVideoDriver)(flags(EPropertyMetaData::Default));

	SKEV_CLASS(skev::RenderService, "skev::RenderService")
		.constructor<skev::ServiceConfiguration*>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	namespace
	{
		struct DriverName
		{
			EVideoDriver mDriver;
			const char* mName;		// ours
			const char* mSDLName;	// SDL's
		};

		// Maps each enum value to its data-file name and to SDL's driver name; Default has no SDL
		// name, so no driver hint is set for it.
		const DriverName driverNames[] = {
			{ EVideoDriver::Default, "Default", nullptr },
			{ EVideoDriver::Wayland, "Wayland", "wayland" },
			{ EVideoDriver::X11, "X11", "x11" },
			{ EVideoDriver::KMSDRM, "KMSDRM", "KMSDRM" },
			{ EVideoDriver::Offscreen, "Offscreen", "offscreen" },
			{ EVideoDriver::Dummy, "Dummy", "dummy" },
		};
	}


	std::string toString(EVideoDriver driver)
	{
		for (const DriverName& entry : driverNames)
			if (entry.mDriver == driver)
				return entry.mName;
		// Reached only for a value that has no row in the table.
		return "Unknown";
	}


	rttr::type RenderServiceConfiguration::getServiceType() const
	{
		return rttr::type::get<RenderService>();
	}


	RenderService::RenderService(ServiceConfiguration* configuration) : Service(configuration)
	{
		// Without a RenderServiceConfiguration the service keeps the Default driver.
		if (auto* config = getConfiguration<RenderServiceConfiguration>())
			mVideoDriver = config->mVideoDriver;
	}


	RenderService::~RenderService()
	{
		// Because shutdown checks mVideoStarted, calling it again after an explicit shutdown does
		// nothing.
		shutdown();
	}


	bool RenderService::init(utility::ErrorState& errorState)
	{
		const char* sdlName = nullptr;
		for (const DriverName& entry : driverNames)
			if (entry.mDriver == mVideoDriver)
				sdlName = entry.mSDLName;

		// The event handler owns SIGINT and SIGTERM.
		SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
		// The hints are set before SDL_InitSubSystem because SDL reads them when the subsystem
		// starts.
		if (sdlName != nullptr)
			SDL_SetHint(SDL_HINT_VIDEODRIVER, sdlName);
		if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
		{
			errorState.addError("Unable to start the '%s' video driver: %s", toString(mVideoDriver).c_str(), SDL_GetError());
			return false;
		}
		mVideoStarted = true;

		// The name SDL reports is matched back to the enum, so getVideoDriver names the driver SDL
		// chose under Default; a name missing from the table leaves the configured value in place.
		const char* current = SDL_GetCurrentVideoDriver();
		for (const DriverName& entry : driverNames)
			if (entry.mSDLName != nullptr && current != nullptr && std::strcmp(entry.mSDLName, current) == 0)
				mVideoDriver = entry.mDriver;
		Logger::info("Video driver: %s (%s)", toString(mVideoDriver).c_str(), current != nullptr ? current : "none");
		return true;
	}


	void RenderService::shutdown()
	{
		if (!mVideoStarted)
			return;
		mVideoStarted = false;
		SDL_QuitSubSystem(SDL_INIT_VIDEO);
	}


	void RenderService::beginFrame()
	{
		// Drops any window left over from a frame that was not ended.
		mRecorded.clear();
	}


	bool RenderService::beginRecording(RenderWindow& window)
	{
		if (window.getRenderer() == nullptr)
			return false;
		// A window is recorded once per frame, however often it is begun, so endFrame presents it
		// only once.
		if (std::find(mRecorded.begin(), mRecorded.end(), &window) == mRecorded.end())
			mRecorded.push_back(&window);
		return true;
	}


	void RenderService::endRecording()
	{
	}


	void RenderService::endFrame()
	{
		// Windows are presented in the order they were first recorded in this frame.
		for (RenderWindow* window : mRecorded)
			window->present();
		mRecorded.clear();
	}


	void RenderService::renderObjects(IRenderTarget& target, CameraComponentInstance& camera,
									  const std::vector<RenderableComponentInstance*>& components, RenderMask mask)
	{
		// The projection uses the target's current buffer size, so it follows resizes; it is
		// computed once and shared by every component in the call.
		const glm::mat4 viewProjection = camera.getProjectionMatrix(target.getBufferSize()) * camera.getViewMatrix();
		for (RenderableComponentInstance* component : components)
		{
			// A component is drawn only if it shares a mask bit: with mask 0b10, a component whose
			// mask is 1 is skipped.
			if (component == nullptr || !component->isVisible() || (component->getRenderMask() & mask) == 0)
				continue;
			component->draw(target, viewProjection);
		}
	}


	void RenderService::addEvent(WindowEventPtr event)
	{
		if (event == nullptr)
			return;
		// The event's window id is looked up among the registered windows; an id that matches none
		// drops the event.
		if (RenderWindow* window = findWindow(event->mWindow))
			window->eventReceived.trigger(*event);
	}


	RenderWindow* RenderService::findWindow(int number) const
	{
		for (RenderWindow* window : mWindows)
			if (window->getNumber() == number)
				return window;
		return nullptr;
	}


	void RenderService::addWindow(RenderWindow& window)
	{
		// Windows are appended, which keeps getWindows in creation order.
		mWindows.push_back(&window);
		windowAdded.trigger(window);
	}


	void RenderService::removeWindow(RenderWindow& window)
	{
		// The signal fires while the window is still listed. It is then also erased from mRecorded
		// so endFrame cannot present a window that is going away.
		windowRemoved.trigger(window);
		mWindows.erase(std::remove(mWindows.begin(), mWindows.end(), &window), mWindows.end());
		mRecorded.erase(std::remove(mRecorded.begin(), mRecorded.end(), &window), mRecorded.end());
	}
}
