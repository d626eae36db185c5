#pragma once
// Loads data files: creates every object, resolves the links, initialises
// the objects after what they link to (file order otherwise), starts the
// devices, then makes one instance of every entity with its component
// instances and initialises those the same way. An entity may not be its
// own child or ancestor, and an object whose construction needs a service
// the project lacks fails the load with a message naming both. Everything a
// load created is torn down again when it fails. Destruction runs in reverse: component
// instances, devices stopped, resources, each in reverse init order.
// Main thread only.

#include "platform/core/entity.h"
#include "platform/rtti/factory.h"
#include "platform/rtti/jsonreader.h"
#include "module/framework/objectptr.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace skev
{
	class Core;
	namespace utility { class ErrorState; }

	class ResourceManager
	{
	public:
		explicit ResourceManager(Core& core);
		~ResourceManager();
		ResourceManager(const ResourceManager&) = delete;
		ResourceManager& operator=(const ResourceManager&) = delete;

		// Loads a data file; its objects join those already loaded and may link to them.
		bool loadFile(const std::string& filename, utility::ErrorState& errorState);

		// The loaded object (resource, entity instance or component instance) with this identifier; empty when absent.
		rtti::ObjectPtr<rtti::Object> findObject(const std::string& id) const;

		// Typed look-up: empty when absent or of another type.
		template<typename T>
		rtti::ObjectPtr<T> findObject(const std::string& id) const
		{
			rtti::Object* object = find(id);
			if (object == nullptr || !object->get_type().is_derived_from(rttr::type::get<T>()))
				return nullptr;
			return rtti::ObjectPtr<T>(static_cast<T*>(object));
		}

		// The instance of the entity with this identifier; empty when absent.
		rtti::ObjectPtr<EntityInstance> findEntity(const std::string& name) const;

		// Entity instances in creation order; those without parent are roots.
		const std::vector<EntityInstance*>& getEntities() const { return mEntityInstances; }

		// Records a directory of data files (no reloading is done).
		void watchDirectory(const std::string& directory);
		const std::vector<std::string>& getWatchedDirectories() const { return mWatchedDirectories; }

		rtti::Factory& getFactory() { return mFactory; }

		// Calls update on every component instance, in init order.
		void update(double deltaTime);

		// Destroys everything loaded, in reverse order.
		void clear();

	private:
		struct LoadState;
		struct EntityBuild;
		rtti::Object* find(const std::string& id) const;

		// Loading, stage by stage; a failed stage leaves `state` for tearDown.
		bool load(const std::string& filename, LoadState& state, utility::ErrorState& errorState);
		bool readResources(const std::string& filename, rtti::DeserializeResult& result, utility::ErrorState& errorState);
		void orderResources(rtti::DeserializeResult& result, LoadState& state);
		bool initResources(const std::string& filename, LoadState& state, utility::ErrorState& errorState);
		void commit(LoadState& state);

		// Entity instances and their component instances, stage by stage.
		bool instantiateEntities(const std::string& filename, LoadState& state, utility::ErrorState& errorState);
		bool createEntityInstance(const std::string& filename, Entity& entity, EntityBuild& build, LoadState& state, utility::ErrorState& errorState);
		ComponentInstance* createComponentInstance(const std::string& filename, EntityInstance& entityInstance, Component& component,
												   utility::ErrorState& errorState);
		bool linkChildren(const std::string& filename, EntityBuild& build, utility::ErrorState& errorState);
		bool linkComponents(const std::string& filename, EntityBuild& build, LoadState& state, utility::ErrorState& errorState);
		bool initComponentInstances(const std::string& filename, EntityBuild& build, LoadState& state, utility::ErrorState& errorState);

		void tearDown(LoadState& state);

		Core& mCore;
		rtti::Factory mFactory;
		std::vector<std::string> mWatchedDirectories;

		// Everything loaded, in init order per kind; owned here.
		std::vector<std::unique_ptr<rtti::Object>> mResources;
		std::vector<rtti::Object*> mInitializedResources;
		std::vector<Device*> mStartedDevices;
		std::vector<std::unique_ptr<EntityInstance>> mOwnedEntityInstances;
		std::vector<std::unique_ptr<ComponentInstance>> mOwnedComponentInstances;
		std::vector<EntityInstance*> mEntityInstances;
		std::vector<ComponentInstance*> mComponentInstanceOrder;
		std::unordered_map<std::string, rtti::Object*> mObjectsByID;
		std::unordered_map<std::string, EntityInstance*> mEntitiesByName;
	};
}
