#pragma once
// Input routers decide which entities' input components get an event.

#include "platform/input/inputevent.h"

#include <vector>

namespace skev
{
	class EntityInstance;
	using EntityInstanceList = std::vector<EntityInstance*>;

	class InputRouter
	{
	public:
		virtual ~InputRouter() = default;

		// Hands the event to the input components of `entities`, as the router sees fit.
		virtual void routeEvent(const InputEvent& event, const EntityInstanceList& entities) = 0;
	};

	// Hands every event to every input component of the entities, in list and
	// component order; with `recursive`, of their child entities as well,
	// depth first, a parent before its children.
	class DefaultInputRouter : public InputRouter
	{
	public:
		explicit DefaultInputRouter(bool recursive = false) : mRecursive(recursive) {}

		void routeEvent(const InputEvent& event, const EntityInstanceList& entities) override;

	private:
		void routeToEntity(const InputEvent& event, EntityInstance& entity);
		bool mRecursive;
	};
}
