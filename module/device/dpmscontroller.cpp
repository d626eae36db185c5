/*
 * Controls an X11 display's power state by running xset from an argument vector, never through a
 * shell. The constructor records whether a render service exists and which video driver it uses.
 * onStart rejects any driver but X11 and allows SDL's screen saver. It then runs three xset calls
 * that switch off the screen saver, blanking and the DPMS time-outs, and builds the on and off
 * commands only after all three succeed. onStateChanged runs one of those commands, and each
 * switch-on restarts the timer that getState uses to report off while the display wakes.
 */
#include "module/device/dpmscontroller.h"

#include "module/skevmoxelpreview.h"

#include "platform/core/core.h"
#include "platform/core/logger.h"
#include "platform/core/syscall.h"
#include "module/framework/errorstate.h"

#include <SDL.h>

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::DPMSController, "skev::DPMSController")
		.constructor<skev::Core&>()(rttr::policy::ctor::as_raw_ptr)
		.property("Display", &skev::DPMSController::mDisplay)(flags(0u))
		.property("Recovery", &skev::DPMSController::mRecovery)(flags(0u));
}

namespace skev
{
	namespace
	{
		// Runs xset within its limit; a stop at the limit is logged, and its
		// status (signal 9) counts as a failure.
		int runXset(const std::vector<std::string>& argv)
		{
			bool stopped = false;
			// runCommand sets stopped when it ended the run at the limit; the status is returned
			// as it is, and callers only compare it with 0.
			const int result = utility::runCommand(argv, utility::RunLimits { DPMSController::xsetLimit, 0 }, &stopped);
			if (stopped)
				Logger::error("Stopped '%s': no exit within %.1f s", utility::commandToString(argv).c_str(),
					std::chrono::duration<double>(DPMSController::xsetLimit).count());
			return result;
		}

		// "xset -display :<display> <arguments...>", as an argument vector.
		std::vector<std::string> xset(uint32_t display, std::initializer_list<const char*> arguments)
		{
			// Display 0 gives ":0", so a switch-off becomes "xset -display :0 dpms force off".
			std::vector<std::string> argv = { "xset", "-display", ":" + std::to_string(display) };
			argv.insert(argv.end(), arguments.begin(), arguments.end());
			return argv;
		}
	}


	DPMSController::DPMSController(Core& core)
	{
		if (auto* render = static_cast<RenderService*>(core.findService(rttr::type::get<RenderService>())))
		{
			mVideoDriver = render->getVideoDriver();
			mHasRenderService = true;
		}
	}


	bool DPMSController::onStart(utility::ErrorState& errorState)
	{
		// Names the driver for the error message; without a render service mVideoDriver still
		// holds its default, so "none" is shown instead.
		const std::string actual = mHasRenderService ? toString(mVideoDriver) : std::string("none");
		if (!errorState.check(mHasRenderService && mVideoDriver == EVideoDriver::X11, "Detected incompatible '%s' video driver, requires '%s'",
							  actual.c_str(), toString(EVideoDriver::X11).c_str()))
			return false;

		if (!errorState.check(SDL_SetHintWithPriority("SDL_VIDEO_ALLOW_SCREENSAVER", "1", SDL_HINT_OVERRIDE) == SDL_TRUE,
							  "Unable to turn on SDL video blanking"))
			return false;
		// SDL reads the hint when its video starts, which the render service
		// did before any device: allow the screen saver now as well, or SDL
		// keeps resetting it and wakes the display.
		if (SDL_WasInit(SDL_INIT_VIDEO) != 0)
			SDL_EnableScreenSaver();

		// Each step ends start-up on a non-zero status, so no later step runs after a failure, and
		// the switch commands are left empty.
		int result = runXset(xset(mDisplay, { "s", "off" }));
		if (!errorState.check(result == 0, "Unable to turn off screensaver, error code: %d", result))
			return false;
		result = runXset(xset(mDisplay, { "s", "noblank" }));
		if (!errorState.check(result == 0, "Unable to disable screen blanking, error code: %d", result))
			return false;
		result = runXset(xset(mDisplay, { "dpms", "0", "0", "0" }));
		if (!errorState.check(result == 0, "Unable to turn on digital power management (dpms), error code: %d", result))
			return false;

		mOnCommand = xset(mDisplay, { "dpms", "force", "on" });
		mOffCommand = xset(mDisplay, { "dpms", "force", "off" });
		return true;
	}


	void DPMSController::onStateChanged(bool on)
	{
		const int result = runXset(on ? mOnCommand : mOffCommand);
		if (result != 0)
			Logger::error("Failed to turn screen %s, error code: %d", on ? "On" : "Off", result);
		// Only a switch-on restarts the timer; after a switch-off getState reports off anyway,
		// because the stored state is off.
		if (on)
			mRecoveryTimer.restart();
	}


	bool DPMSController::getState() const
	{
		if (!ScreenController::getState())
			return false;
		// With Recovery 1.0, a check 0.5 s after a switch-on gives false and a check at 1.2 s
		// gives true.
		return mRecoveryTimer.getElapsedTime() > static_cast<double>(mRecovery);
	}
}
