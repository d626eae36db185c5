/*
 * Delivers an event to every input component of the given entities and, when the router is
 * recursive, to those of their descendants.
 */
#include "platform/input/inputrouter.h"
#include "platform/input/inputcomponent.h"

#include "platform/core/entity.h"

namespace skev
{
	void DefaultInputRouter::routeEvent(const InputEvent& event, const EntityInstanceList& entities)
	{
		// Null entries in the list are skipped.
		for (EntityInstance* entity : entities)
			if (entity != nullptr)
				routeToEntity(event, *entity);
	}


	void DefaultInputRouter::routeToEntity(const InputEvent& event, EntityInstance& entity)
	{
		// Only components whose reflected type derives from InputComponentInstance receive the
		// event.
		for (ComponentInstance* component : entity.getComponents())
			if (component->get_type().is_derived_from<InputComponentInstance>())
				static_cast<InputComponentInstance*>(component)->trigger(event);
		if (!mRecursive)
			return;
		for (EntityInstance* child : entity.getChildren())
			routeToEntity(event, *child);
	}
}
