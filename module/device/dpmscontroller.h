#pragma once
// Switches an X11 display on and off through `xset` and the display's DPMS
// (display power management) extension. Starting the device switches the
// screen saver, blanking and the DPMS time-outs off, so the display stays
// on until something asks for off; it needs the render service on the X11
// video driver. After a switch-on getState reports off for "Recovery"
// seconds, while the display wakes up. A failing `xset` at a switch is only
// logged. Main thread only; `xset` runs synchronously, each run at most
// xsetLimit: one that hangs is stopped there and counts as failed.

#include "module/device/screencontroller.h"
#include "module/framework/timer.h"
#include "platform/render/renderservice.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace skev
{
	class Core;

	class DPMSController : public ScreenController
	{
		RTTR_ENABLE(ScreenController)
	public:
		// Reads the render service's video driver.
		explicit DPMSController(Core& core);

		// Off while the stored state is off; on only when strictly more than
		// "Recovery" seconds have passed since the last switch-on.
		bool getState() const override;

		// Time one `xset` run gets before it is stopped.
		static constexpr std::chrono::milliseconds xsetLimit { 2000 };

		uint32_t mDisplay = 0;		///< Property: "Display", the X display number (":%d")
		float mRecovery = 1.0f;		///< Property: "Recovery", seconds the display needs to wake

	protected:
		// Checks the driver, allows SDL's screen saver, prepares the display and
		// builds the two switch commands.
		bool onStart(utility::ErrorState& errorState) override;

		// Runs the on or off command.
		void onStateChanged(bool on) override;

	private:
		SteadyTimer mRecoveryTimer;
		std::vector<std::string> mOnCommand;
		std::vector<std::string> mOffCommand;
		EVideoDriver mVideoDriver = EVideoDriver::Default;
		bool mHasRenderService = false;
	};
}
