/*
 * Base screen controller: start and stop call onStart and onStop only when enabled, and
 * requestState stores a changed state, lets the subclass switch the display, then raises
 * stateChanged. A disabled controller starts successfully and ignores requests.
 */
#include "module/device/screencontroller.h"

#include "module/skevmoxelpreview.h"

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::ScreenController, "skev::ScreenController")
		.property("Enabled", &skev::ScreenController::mEnabled)(flags(0u));
	SKEV_CLASS(skev::SoftwareScreenController, "skev::SoftwareScreenController")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	bool ScreenController::start(utility::ErrorState& errorState)
	{
		if (!mEnabled)
			return true;
		return onStart(errorState);
	}


	void ScreenController::stop()
	{
		if (mEnabled)
			onStop();
	}


	void ScreenController::update(double)
	{
	}


	bool ScreenController::onStart(utility::ErrorState&)
	{
		return true;
	}


	void ScreenController::requestState(bool on)
	{
		if (!mEnabled || on == mState)
			return;
		mState = on;
		// The subclass switches before listeners hear of the change.
		onStateChanged(on);
		stateChanged.trigger(on);
	}
}
