#pragma once
// Components that receive the input an input router hands to their entity.
// PointerInputComponentInstance turns pointer events into three signals;
// receivers run at once, on the main thread, while the input service routes
// the frame's events (InputService::processWindowEvents).

#include "platform/core/component.h"
#include "platform/input/inputevent.h"
#include "module/framework/signalslot.h"

namespace skev
{
	class InputComponentInstance;
	class PointerInputComponentInstance;

	class InputComponent : public Component
	{
		RTTR_ENABLE(Component)
	};

	class InputComponentInstance : public ComponentInstance
	{
		RTTR_ENABLE(ComponentInstance)
	public:
		using ComponentInstance::ComponentInstance;

		// Handles one routed event; events of kinds it does not take are ignored.
		virtual void trigger(const InputEvent& event) = 0;
	};

	// Registered as "skev::PointerInputComponent"; no properties.
	class PointerInputComponent : public InputComponent
	{
		RTTR_ENABLE(InputComponent)
		SKEV_DECLARE_COMPONENT(PointerInputComponentInstance)
	};

	class PointerInputComponentInstance : public InputComponentInstance
	{
		RTTR_ENABLE(InputComponentInstance)
	public:
		PointerInputComponentInstance(EntityInstance& entity, Component& resource) : InputComponentInstance(entity, resource) {}

		void trigger(const InputEvent& event) override;

		Signal<const PointerPressEvent&> pressed;
		Signal<const PointerMoveEvent&> moved;
		Signal<const PointerReleaseEvent&> released;
	};
}
