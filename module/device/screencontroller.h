#pragma once
// Screen controllers keep the display's on/off state, switch the physical
// display when the state changes and announce every accepted change through
// stateChanged. The data file declares one, "ScreenController"; the screen
// control component is the only one that asks for changes, and the
// application's frame-rate throttle follows the signal.
//
// ScreenController is the abstract base; SoftwareScreenController only keeps
// the state; DPMSController (dpmscontroller.h) switches an X11 display.
// With "Enabled" false a controller never switches anything and ignores
// every request. Main thread only.

#include "platform/core/resource.h"
#include "module/framework/signalslot.h"

namespace skev
{
	class ScreenController : public Device
	{
		RTTR_ENABLE(Device)
	public:
		// True when "Enabled" is false; else onStart.
		bool start(utility::ErrorState& errorState) override;

		// onStop, when enabled.
		void stop() override;

		// The display state (true = on).
		virtual bool getState() const { return mState; }

		// Called every frame by the screen control component; nothing by default.
		virtual void update(double deltaTime);

		// Asks for a display state. Ignored when disabled or when it equals the
		// stored state; else stores it, switches the display (onStateChanged) and
		// raises stateChanged with it, whatever the switch's outcome.
		void requestState(bool on);

		// The last accepted request (true at construction), not delayed by any recovery time.
		bool getRequestedState() const { return mState; }

		bool isEnabled() const { return mEnabled; }

		// Raised with the new state after every accepted change.
		Signal<bool> stateChanged;

		bool mEnabled = true;		///< Property: "Enabled"

	protected:
		// Switches the display to `on`.
		virtual void onStateChanged(bool on) = 0;
		virtual bool onStart(utility::ErrorState& errorState);
		virtual void onStop() {}

	private:
		bool mState = true;
	};


	// Keeps the state and the signal; switches nothing.
	class SoftwareScreenController : public ScreenController
	{
		RTTR_ENABLE(ScreenController)
	protected:
		void onStateChanged(bool) override {}
	};
}
