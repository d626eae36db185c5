#pragma once
// Connects the screen controller with touch input and the GUI: any pointer
// release on the linked pointer input component wakes the screen, and the
// settings page's sleep button switches it off through setState. While the
// screen is off Dear ImGui ignores the mouse (ImGuiConfigFlags_NoMouse), so
// the touch that wakes the screen presses nothing; switching it on gives the
// mouse back. A controller that is disabled ignores every request, and so
// does this component: the mouse flag stays as it is and nothing is logged,
// so the GUI never goes dead. Main thread only.

#include "module/device/screencontroller.h"

#include "platform/core/component.h"
#include "platform/input/inputcomponent.h"
#include "module/framework/componentptr.h"
#include "module/framework/objectptr.h"
#include "module/framework/signalslot.h"

namespace skev
{
	class ScreenControlComponentInstance;

	class ScreenControlComponent : public Component
	{
		RTTR_ENABLE(Component)
		SKEV_DECLARE_COMPONENT(ScreenControlComponentInstance)
	public:
		rtti::ObjectPtr<ScreenController> mController;			///< Property: "Controller"
		ComponentPtr<PointerInputComponent> mPointerInput;		///< Property: "PointerInput"
	};

	class ScreenControlComponentInstance : public ComponentInstance
	{
		RTTR_ENABLE(ComponentInstance)
	public:
		ScreenControlComponentInstance(EntityInstance& entity, Component& resource);

		// Takes the controller and listens to the pointer's releases.
		bool init(utility::ErrorState& errorState) override;

		// Lets the controller update.
		void update(double deltaTime) override;

		// Switches the screen on or off; the same as requestState.
		void setState(bool on) { requestState(on); }

		// Does nothing when the controller is disabled or already holds the
		// state; else logs, sets or clears ImGui's NoMouse flag and asks the controller.
		void requestState(bool on);

		// The controller's state (including a DPMS controller's recovery time).
		bool getState() const;

		// Wakes the screen; the event's content is not read.
		void onRelease(const PointerReleaseEvent& event);

	private:
		ScreenController* mController = nullptr;
		Slot<const PointerReleaseEvent&> mReleaseSlot;
		ComponentInstancePtr<PointerInputComponent> mPointerInput;
	};
}
