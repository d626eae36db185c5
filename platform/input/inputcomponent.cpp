/*
 * Registers the input component types for reflection and hands each routed pointer event to the
 * one signal of a PointerInputComponentInstance that matches its kind.
 */
#include "platform/input/inputcomponent.h"
#include "platform/core/entity.h"

#include "platform/rtti/rtti.h"

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev;
	// Only the pointer component and its instance get constructors registered; the instance's
	// takes its entity and resource.
	SKEV_CLASS(InputComponent, "skev::InputComponent");
	SKEV_CLASS(InputComponentInstance, "skev::InputComponentInstance");
	SKEV_CLASS(PointerInputComponent, "skev::PointerInputComponent")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr);
	SKEV_CLASS(PointerInputComponentInstance, "skev::PointerInputComponentInstance")
		.constructor<EntityInstance&, Component&>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	void PointerInputComponentInstance::trigger(const InputEvent& event)
	{
		const rttr::type type = event.get_type();
		// Types are tested with is_derived_from, so subclasses of these events reach the same
		// signal; any other event triggers nothing.
		if (type.is_derived_from<PointerPressEvent>())
			pressed.trigger(static_cast<const PointerPressEvent&>(event));
		else if (type.is_derived_from<PointerReleaseEvent>())
			released.trigger(static_cast<const PointerReleaseEvent&>(event));
		else if (type.is_derived_from<PointerMoveEvent>())
			moved.trigger(static_cast<const PointerMoveEvent&>(event));
	}
}
