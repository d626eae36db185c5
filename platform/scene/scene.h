#pragma once
// A scene (declared in the data file, usually as "Scene"): the entities it
// lists ("Entities") and their children. Its root entity instance has the
// instances of the listed entities as children, so that an input router can
// reach the whole scene from one entity; it is nobody's parent in return.
// Instances are looked up when asked for, so the answers follow the data
// files loaded so far. Main thread only.

#include "platform/core/entity.h"
#include "platform/core/resource.h"
#include "module/framework/objectptr.h"

#include <string>
#include <vector>

namespace skev
{
	class Core;

	class Scene : public Resource
	{
		RTTR_ENABLE(Resource)
	public:
		explicit Scene(Core& core);
		~Scene() override;

		bool init(utility::ErrorState& errorState) override;

		// The instance of the entity named `name` among the listed entities and
		// their descendants; empty when there is none.
		rtti::ObjectPtr<EntityInstance> findEntity(const std::string& name) const;

		// The root entity instance, its children brought up to date.
		EntityInstance& getRootEntity();

		// The instances of the listed entities that exist, in list order.
		std::vector<EntityInstance*> getEntityInstances() const;

		std::vector<rtti::ObjectPtr<Entity>> mEntities;		///< Property: "Entities"

	private:
		Core& mCore;
		EntityInstance mRoot;
	};
}
