#pragma once
// The render service: SDL's video subsystem, the windows, and the frame.
//
// A frame as the application draws it (main thread only):
//   beginFrame();
//   if (beginRecording(window)) {
//       window.beginRendering();           // clears to the clear colour
//       renderObjects(window, camera, meshes);
//       ... the GUI service's draw() ...
//       window.endRendering();
//       endRecording();
//   }
//   endFrame();                            // shows every recorded window
//
// The video driver is chosen by the configuration ("VideoDriver"); with
// "Default" SDL picks one and getVideoDriver tells which it picked once the
// service is initialised. SDL's own SIGINT/SIGTERM handlers are switched off:
// the application's event handler owns those signals.

#include "platform/core/service.h"
#include "platform/input/windowevent.h"
#include "module/framework/signalslot.h"

#include <cstdint>
#include <string>
#include <vector>

namespace skev
{
	class CameraComponentInstance;
	class IRenderTarget;
	class RenderableComponentInstance;
	class RenderService;
	class RenderWindow;

	// SDL video drivers; value 2 is X11.
	enum class EVideoDriver : uint8_t
	{
		Default = 0,	///< SDL's choice
		Wayland = 1,
		X11 = 2,
		KMSDRM = 3,
		Offscreen = 4,	///< no display: windows draw into memory (headless runs and tests)
		Dummy = 5		///< no display, software rendering only
	};

	// The driver's name as the data file writes it ("Default", "Wayland", "X11", ...).
	std::string toString(EVideoDriver driver);

	// Bits that select renderable components; renderObjects draws those that share a bit with its mask.
	using RenderMask = uint64_t;
	constexpr RenderMask allRenderMask = ~RenderMask(0);

	class RenderServiceConfiguration : public ServiceConfiguration
	{
		RTTR_ENABLE(ServiceConfiguration)
	public:
		rttr::type getServiceType() const override;

		EVideoDriver mVideoDriver = EVideoDriver::Default;	///< Property: "VideoDriver"
	};

	class RenderService : public Service
	{
		RTTR_ENABLE(Service)
	public:
		explicit RenderService(ServiceConfiguration* configuration);
		~RenderService() override;

		// Starts SDL's video subsystem with the configured driver.
		bool init(utility::ErrorState& errorState) override;
		void shutdown() override;

		// The video driver: the configured one, or after init the one in use.
		EVideoDriver getVideoDriver() const { return mVideoDriver; }

		void beginFrame();

		// Starts drawing into `window` for this frame; false when it cannot be drawn (no renderer).
		bool beginRecording(RenderWindow& window);
		void endRecording();

		// Shows every window recorded in this frame.
		void endFrame();

		// Draws the renderable components whose mask shares a bit with `mask`,
		// in list order, through `camera` into `target` (inside its render pass).
		void renderObjects(IRenderTarget& target, CameraComponentInstance& camera,
						   const std::vector<RenderableComponentInstance*>& components, RenderMask mask = allRenderMask);

		// Hands a window event to its window (RenderWindow::eventReceived); events for unknown windows are dropped.
		void addEvent(WindowEventPtr event);

		// The windows, in creation order.
		const std::vector<RenderWindow*>& getWindows() const { return mWindows; }

		// The window with SDL's window id `number`, or null.
		RenderWindow* findWindow(int number) const;

		// Raised when a window has been created and before one is destroyed.
		Signal<RenderWindow&> windowAdded;
		Signal<RenderWindow&> windowRemoved;

	private:
		friend class RenderWindow;
		void addWindow(RenderWindow& window);
		void removeWindow(RenderWindow& window);

		EVideoDriver mVideoDriver = EVideoDriver::Default;
		bool mVideoStarted = false;
		std::vector<RenderWindow*> mWindows;
		std::vector<RenderWindow*> mRecorded;
	};
}
