#include "resourcemanager.h"

#include <framework/errorstate.h>

namespace skev
{
	struct ResourceManager::LoadState
	{
	};

	ResourceManager::ResourceManager(Core& core) : mCore(core), mFactory(core)
	{
	}

	ResourceManager::~ResourceManager()
	{
		clear();
	}

	bool ResourceManager::loadFile(const std::string& filename, utility::ErrorState& errorState)
	{
		errorState.addError("unable to load '%s'", filename.c_str());
		return false;
	}

	rtti::Object* ResourceManager::find(const std::string& id) const
	{
		auto it = mObjectsByID.find(id);
		return it == mObjectsByID.end() ? nullptr : it->second;
	}

	rtti::ObjectPtr<rtti::Object> ResourceManager::findObject(const std::string& id) const
	{
		return rtti::ObjectPtr<rtti::Object>(find(id));
	}

	rtti::ObjectPtr<EntityInstance> ResourceManager::findEntity(const std::string& name) const
	{
		auto it = mEntitiesByName.find(name);
		return it == mEntitiesByName.end() ? rtti::ObjectPtr<EntityInstance>() : rtti::ObjectPtr<EntityInstance>(it->second);
	}

	void ResourceManager::watchDirectory(const std::string& directory)
	{
		mWatchedDirectories.push_back(directory);
	}

	void ResourceManager::update(double deltaTime)
	{
		for (ComponentInstance* instance : mComponentInstanceOrder)
			instance->update(deltaTime);
	}

	void ResourceManager::tearDown(LoadState&)
	{
	}

	void ResourceManager::clear()
	{
		mComponentInstanceOrder.clear();
		mEntityInstances.clear();
		mEntitiesByName.clear();
		mObjectsByID.clear();
		mOwnedComponentInstances.clear();
		mOwnedEntityInstances.clear();
		mStartedDevices.clear();
		mResources.clear();
	}
}
