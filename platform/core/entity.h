#pragma once
// An entity lists its components (and child entities); the resource manager
// makes one instance of every entity of a data file, with one instance of
// each of its components.

#include "platform/core/component.h"
#include "module/framework/objectptr.h"

#include <vector>

namespace skev
{
	class Core;

	class Entity : public Resource
	{
		RTTR_ENABLE(Resource)
	public:
		std::vector<rtti::ObjectPtr<Component>> mComponents;	///< Property: "Components"
		std::vector<rtti::ObjectPtr<Entity>> mChildren;			///< Property: "Children"
	};

	class EntityInstance : public rtti::Object
	{
		RTTR_ENABLE(rtti::Object)
	public:
		EntityInstance(Core& core, Entity* entity);

		Core* getCore() const { return mCore; }
		Entity* getEntity() const { return mEntity; }

		// The first component instance whose type is `type` or derived from it; null when absent.
		ComponentInstance* getComponent(const rttr::type& type) const;

		template<typename T>
		T* findComponent() const { return static_cast<T*>(getComponent(rttr::type::get<T>())); }

		template<typename T>
		T* getComponent() const { return findComponent<T>(); }

		const std::vector<ComponentInstance*>& getComponents() const { return mComponents; }
		const std::vector<EntityInstance*>& getChildren() const { return mChildren; }
		EntityInstance* getParent() const { return mParent; }

	private:
		friend class ResourceManager;
		friend class Scene;		// gives its root instance the scene's entities as children
		Core* mCore;
		Entity* mEntity;
		EntityInstance* mParent = nullptr;
		std::vector<ComponentInstance*> mComponents;	// owned by the resource manager
		std::vector<EntityInstance*> mChildren;
	};
}
