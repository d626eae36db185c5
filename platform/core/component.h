#pragma once
// Components are the resources an entity lists; each gets one instance per
// entity instance, of the type that getInstanceType names. An instance
// registers the slots of its component links while it is constructed; the
// resource manager writes every slot before any instance's init runs, and
// initialises an instance after the instances it links to.

#include "platform/core/resource.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace skev
{
	class ComponentInstance;
	class Entity;
	class EntityInstance;

	namespace rtti
	{
		// The reflected type of T, resolved where the call is instantiated
		// (so a component may name an instance class declared after it).
		template<typename T>
		rttr::type typeOf() { return rttr::type::get<T>(); }
	}

	class Component : public Resource
	{
		RTTR_ENABLE(Resource)
	public:
		// Component types that must sit on the same entity; none by default.
		virtual void getDependentComponents(std::vector<rttr::type>& components) const;

		// The reflected type of this component's instance class.
		virtual rttr::type getInstanceType() const = 0;

		// The entity that lists this component (set by the loader), or null.
		Entity* getEntity() const { return mEntity; }

	private:
		friend class ResourceManager;
		Entity* mEntity = nullptr;
	};

	class ComponentInstance : public rtti::Object
	{
		RTTR_ENABLE(rtti::Object)
	public:
		ComponentInstance(EntityInstance& entityInstance, Component& resource);
		~ComponentInstance() override;

		// Called every frame by the core (main thread); nothing by default.
		virtual void update(double deltaTime);

		EntityInstance* getEntityInstance() const { return mEntityInstance; }
		Component* getComponent() const { return mResource; }

		// The component resource as T; T must be the resource's class or a base of it.
		template<typename T>
		T* getComponent() const { return static_cast<T*>(mResource); }

		// Registers a slot that receives the instance of the component `target`
		// (as written `path` in the data file) before init runs. A null target
		// (an empty link) leaves the slot null.
		void addToComponentLinkMap(rtti::Object* target, const std::string& path, ComponentInstance** slot);

		// One registered slot.
		struct LinkSlot
		{
			ComponentInstance** mSlot = nullptr;
			std::string mPath;
		};
		using LinkMap = std::unordered_map<rtti::Object*, std::vector<LinkSlot>>;
		const LinkMap& getComponentLinkMap() const { return mComponentLinkMap; }

	private:
		EntityInstance* mEntityInstance;
		Component* mResource;
		LinkMap mComponentLinkMap;
	};
}

// Declares, inside a component class, its instance class: the alias
// InstanceType (read by ComponentInstancePtr) and getInstanceType.
#define SKEV_DECLARE_COMPONENT(InstanceClass)									\
public:																			\
	using InstanceType = InstanceClass;											\
	rttr::type getInstanceType() const override { return skev::rtti::typeOf<InstanceClass>(); }
