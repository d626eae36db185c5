/*
 * Links a screen controller to pointer input and Dear ImGui. init connects the pointer's released
 * signal to a slot that asks for the screen to be on, update passes each frame's time to the
 * controller, and getState reads its state. requestState drops the requests that a disabled
 * controller or an unchanged requested state would ignore, then sets ImGui's NoMouse flag to match
 * before it asks the controller.
 */
#include "module/device/screencontrolcomponent.h"

#include "module/skevmoxelpreview.h"

#include "platform/core/entity.h"
#include "platform/core/logger.h"
#include "module/framework/errorstate.h"

#include <imgui.h>

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::ScreenControlComponent, "skev::ScreenControlComponent")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Controller", &skev::ScreenControlComponent::mController)(flags(1u))
		.property("PointerInput", &skev::ScreenControlComponent::mPointerInput)(flags(1u));
	SKEV_CLASS(skev::ScreenControlComponentInstance, "skev::ScreenControlComponentInstance")
		.constructor<skev::EntityInstance&, skev::Component&>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	ScreenControlComponentInstance::ScreenControlComponentInstance(EntityInstance& entity, Component& resource) :
		ComponentInstance(entity, resource),
		mReleaseSlot([this](const PointerReleaseEvent& event) { onRelease(event); }),
		mPointerInput(this, &ScreenControlComponent::mPointerInput)
	{
	}


	bool ScreenControlComponentInstance::init(utility::ErrorState& errorState)
	{
		mController = getComponent<ScreenControlComponent>()->mController.get();
		if (!errorState.check(static_cast<bool>(mPointerInput), "Screen control '%s' has no pointer input", getComponent()->mID.c_str()))
			return false;
		mPointerInput->released.connect(mReleaseSlot);
		return true;
	}


	void ScreenControlComponentInstance::update(double deltaTime)
	{
		mController->update(deltaTime);
	}


	bool ScreenControlComponentInstance::getState() const
	{
		return mController->getState();
	}


	void ScreenControlComponentInstance::onRelease(const PointerReleaseEvent&)
	{
		setState(true);
	}


	void ScreenControlComponentInstance::requestState(bool on)
	{
		// Compares with the requested state, so once the first tap has switched the screen on,
		// each further tap returns here.
		if (!mController->isEnabled() || on == mController->getRequestedState())
			return;
		Logger::info("Turning screen '%s'", on ? "on" : "off");
		// GetIO needs a current context; without one only the controller is asked.
		if (ImGui::GetCurrentContext() != nullptr)
		{
			ImGuiIO& io = ImGui::GetIO();
			if (on)
				io.ConfigFlags &= ~ImGuiConfigFlags_NoMouse;
			else
				io.ConfigFlags |= ImGuiConfigFlags_NoMouse;
		}
		mController->requestState(on);
	}
}
