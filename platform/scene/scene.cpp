/*
 * Registers Scene with its Entities list and registers the scene service, then implements both. A
 * scene adds itself to the SceneService in init when the core has one, and removes itself in its
 * destructor, so the service lists the scenes initialised and not yet destroyed. Entity instances
 * are resolved through the resource manager on every call, and the root entity's children are
 * refreshed from them each time the root is requested.
 */
#include "platform/scene/scene.h"
#include "platform/scene/sceneservice.h"

#include "platform/core/core.h"

#include <algorithm>
#include <functional>

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	// Unique: each entity may appear in Entities at most once.
	SKEV_CLASS(skev::Scene, "skev::Scene")
		.constructor<skev::Core&>()(rttr::policy::ctor::as_raw_ptr)
		.property("Entities", &skev::Scene::mEntities)(flags(EPropertyMetaData::Unique));

	SKEV_CLASS(skev::SceneServiceConfiguration, "skev::SceneServiceConfiguration")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr);
	SKEV_CLASS(skev::SceneService, "skev::SceneService")
		.constructor<skev::ServiceConfiguration*>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	// --- Scene ---

	Scene::Scene(Core& core) : mCore(core), mRoot(core, nullptr)
	{
		mRoot.mID = "SceneRoot";
	}


	Scene::~Scene()
	{
		// Without a scene service there is nothing to remove.
		if (auto* service = static_cast<SceneService*>(mCore.findService(rttr::type::get<SceneService>())))
			service->removeScene(*this);
	}


	bool Scene::init(utility::ErrorState&)
	{
		if (auto* service = static_cast<SceneService*>(mCore.findService(rttr::type::get<SceneService>())))
			service->addScene(*this);
		return true;
	}


	std::vector<EntityInstance*> Scene::getEntityInstances() const
	{
		std::vector<EntityInstance*> instances;
		ResourceManager* resources = mCore.getResourceManager();
		if (resources == nullptr)
			return instances;
		for (const rtti::ObjectPtr<Entity>& entity : mEntities)
			if (EntityInstance* instance = resources->findEntity(entity->mID).get())
				instances.push_back(instance);
		return instances;
	}


	rtti::ObjectPtr<EntityInstance> Scene::findEntity(const std::string& name) const
	{
		// Depth-first, each parent before its children; std::function lets the lambda call itself.
		// The first match in list order wins.
		std::function<EntityInstance*(EntityInstance*)> search = [&](EntityInstance* entity) -> EntityInstance*
		{
			if (entity->mID == name)
				return entity;
			for (EntityInstance* child : entity->getChildren())
				if (EntityInstance* found = search(child))
					return found;
			return nullptr;
		};
		for (EntityInstance* instance : getEntityInstances())
			if (EntityInstance* found = search(instance))
				return rtti::ObjectPtr<EntityInstance>(found);
		return rtti::ObjectPtr<EntityInstance>();
	}


	EntityInstance& Scene::getRootEntity()
	{
		// Replaced on every call, so the children follow whichever instances exist now.
		mRoot.mChildren = getEntityInstances();
		return mRoot;
	}


	// --- Scene service ---

	rttr::type SceneServiceConfiguration::getServiceType() const
	{
		return rttr::type::get<SceneService>();
	}


	SceneService::SceneService(ServiceConfiguration* configuration) : Service(configuration)
	{
	}


	void SceneService::addScene(Scene& scene)
	{
		mScenes.push_back(&scene);
	}


	void SceneService::removeScene(Scene& scene)
	{
		// Erases every entry for this scene, and does nothing if the scene was never added.
		mScenes.erase(std::remove(mScenes.begin(), mScenes.end(), &scene), mScenes.end());
	}
}
