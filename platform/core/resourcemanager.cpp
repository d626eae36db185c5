/*
 * Loads each data file as one all-or-nothing step. The file's objects are read, ordered after the
 * objects they link to, initialised in that order, and then the devices are started. Each entity
 * gets one instance with one instance per listed component; children and component slots are
 * linked, and the component instances are initialised in link order. A LoadState holds everything
 * made so far. Only full success commits it into the manager's maps and owning lists; otherwise
 * tearDown undoes it in reverse, as clear does for everything committed. Objects of earlier files
 * are reached through find.
 */
#include "platform/core/resourcemanager.h"

#include "platform/core/core.h"
#include "platform/core/logger.h"
#include "module/framework/errorstate.h"
#include "platform/rtti/rttiutilities.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

// Sections:
//   --- Ordering ---     init order from the links
//   --- Loading ---      read, order, init, start, commit
//   --- Entities ---     instances, children, component links, init
//   --- Teardown ---
//   --- Queries ---

namespace skev
{
	// What one load has created so far, for teardown on failure.
	struct ResourceManager::LoadState
	{
		// Owns every object of the file. Once orderResources has run, this is the init order, and
		// teardown pops from the back so objects go last-initialised first.
		std::vector<std::unique_ptr<rtti::Object>> mResources;			// init order once sorted
		// Only objects whose init succeeded, in that order; the object that failed gets no
		// onDestroy.
		std::vector<rtti::Object*> mInitialized;
		std::vector<Device*> mStartedDevices;
		std::vector<std::unique_ptr<EntityInstance>> mEntityInstances;
		std::vector<std::unique_ptr<ComponentInstance>> mComponentInstances;
		std::vector<ComponentInstance*> mInitializedInstances;
	};

	namespace
	{
		// --- Ordering ---

		// Depth-first order: every node after the nodes it depends on, file
		// order otherwise. A link back into the current path (a cycle) is
		// passed over: both ends are initialised in file order.
		template<typename Node>
		std::vector<Node*> dependencyOrder(const std::vector<Node*>& nodes, const std::function<std::vector<Node*>(Node*)>& dependencies)
		{
			// Links to nodes outside this set, such as objects of files loaded earlier, are not
			// followed.
			std::unordered_set<Node*> members(nodes.begin(), nodes.end());
			std::unordered_set<Node*> done;
			// Nodes on the current path: meeting one again returns at once, so a cycle cannot
			// recurse forever.
			std::unordered_set<Node*> visiting;
			std::vector<Node*> order;
			std::function<void(Node*)> visit = [&](Node* node)
			{
				if (done.count(node) != 0 || visiting.count(node) != 0)
					return;
				visiting.insert(node);
				for (Node* dependency : dependencies(node))
					if (members.count(dependency) != 0)
						visit(dependency);
				visiting.erase(node);
				done.insert(node);
				// A node is appended only after all its dependencies: with nodes [A, B] and A
				// linking to B, visiting A visits B first and the order is [B, A].
				order.push_back(node);
			};
			// Every node is visited from the input order, so each appears exactly once and nodes
			// without links keep their input order.
			for (Node* node : nodes)
				visit(node);
			return order;
		}

		std::string typeName(const rtti::Object& object)
		{
			return object.get_type().get_name().to_string();
		}
	}

	ResourceManager::ResourceManager(Core& core) : mCore(core), mFactory(core)
	{
	}

	ResourceManager::~ResourceManager()
	{
		clear();
	}

	// --- Loading ---

	bool ResourceManager::loadFile(const std::string& filename, utility::ErrorState& errorState)
	{
		// Services hear of every load, failed ones included: postResourcesLoaded comes after a
		// failed load has been torn down.
		for (Service* service : mCore.getServices())
			service->preResourcesLoaded();

		LoadState state;
		bool ok = load(filename, state, errorState);
		// Only this file's objects are undone; files committed before stay as they were.
		if (!ok)
			tearDown(state);

		for (Service* service : mCore.getServices())
			service->postResourcesLoaded();
		return ok;
	}

	bool ResourceManager::load(const std::string& filename, LoadState& state, utility::ErrorState& errorState)
	{
		rtti::DeserializeResult result;
		if (!readResources(filename, result, errorState))
			return false;
		orderResources(result, state);
		// Entities are instantiated only after every resource is initialised and every device
		// started.
		if (!initResources(filename, state, errorState) || !instantiateEntities(filename, state, errorState))
			return false;
		commit(state);
		return true;
	}

	bool ResourceManager::readResources(const std::string& filename, rtti::DeserializeResult& result, utility::ErrorState& errorState)
	{
		// The lookup given to the reader answers an ID with a committed object of an earlier file,
		// or with null.
		auto external = [this](const std::string& id) { return find(id); };
		if (!rtti::readJSONFile(filename, rtti::EPropertyValidationMode::DisallowMissingProperties, mFactory, result, errorState, external))
			return false;

		// Only resources come from data files: instances are made here.
		for (auto& object : result.mReadObjects)
		{
			if (!errorState.check(object->get_type().is_derived_from<Resource>(), "%s: object '%s' of type %s cannot be declared in a data file",
								  filename.c_str(), object->mID.c_str(), typeName(*object).c_str()))
				return false;
		}

		// Each component belongs to the one entity that lists it.
		for (auto& object : result.mReadObjects)
		{
			if (!object->get_type().is_derived_from<Entity>())
				continue;
			auto* entity = static_cast<Entity*>(object.get());
			for (const rtti::ObjectPtr<Component>& component : entity->mComponents)
			{
				// A component listed twice by the same entity passes; a second entity listing it
				// ends the read.
				if (component->mEntity != nullptr && component->mEntity != entity)
				{
					errorState.addError("%s: component '%s' is listed by entities '%s' and '%s'", filename.c_str(),
										component->mID.c_str(), component->mEntity->mID.c_str(), entity->mID.c_str());
					return false;
				}
				component->mEntity = entity;
			}
		}
		return true;
	}

	void ResourceManager::orderResources(rtti::DeserializeResult& result, LoadState& state)
	{
		std::vector<rtti::Object*> objects;
		for (auto& object : result.mReadObjects)
			objects.push_back(object.get());
		// An object depends on every object it links to.
		std::vector<rtti::Object*> order = dependencyOrder<rtti::Object>(objects, [](rtti::Object* object)
		{
			std::vector<rtti::Object*> links;
			rtti::visitObjectLinks(*object, [&](rtti::Object* target) { links.push_back(target); });
			return links;
		});
		// Each read object is moved out once, in init order, leaving null pointers behind in the
		// read result.
		std::unordered_map<rtti::Object*, std::unique_ptr<rtti::Object>*> owners;
		for (auto& object : result.mReadObjects)
			owners[object.get()] = &object;
		for (rtti::Object* object : order)
			state.mResources.push_back(std::move(*owners[object]));
	}

	bool ResourceManager::initResources(const std::string& filename, LoadState& state, utility::ErrorState& errorState)
	{
		for (auto& object : state.mResources)
		{
			// The first failure stops the init; the objects after it are never initialised.
			if (!object->init(errorState))
			{
				errorState.addError("%s: failed to initialise '%s' (%s)", filename.c_str(), object->mID.c_str(), typeName(*object).c_str());
				return false;
			}
			state.mInitialized.push_back(object.get());
		}

		// Devices start only once every object is initialised, in init order; a failed start
		// leaves the later devices unstarted.
		for (auto& object : state.mResources)
		{
			if (!object->get_type().is_derived_from<Device>())
				continue;
			auto* device = static_cast<Device*>(object.get());
			if (!device->start(errorState))
			{
				errorState.addError("%s: failed to start device '%s' (%s)", filename.c_str(), device->mID.c_str(), typeName(*device).c_str());
				return false;
			}
			state.mStartedDevices.push_back(device);
		}
		return true;
	}

	void ResourceManager::commit(LoadState& state)
	{
		// A later file's object whose ID is already committed replaces the earlier one in the
		// lookup, while both stay owned.
		for (auto& object : state.mResources)
			mObjectsByID[object->mID] = object.get();
		for (auto& instance : state.mEntityInstances)
		{
			mEntitiesByName[instance->mID] = instance.get();
			mEntityInstances.push_back(instance.get());
		}
		for (ComponentInstance* instance : state.mInitializedInstances)
			mComponentInstanceOrder.push_back(instance);
		// Ownership moves to the manager last; the raw pointers recorded above stay valid, since
		// only the owning pointers move.
		std::move(state.mResources.begin(), state.mResources.end(), std::back_inserter(mResources));
		mInitializedResources.insert(mInitializedResources.end(), state.mInitialized.begin(), state.mInitialized.end());
		mStartedDevices.insert(mStartedDevices.end(), state.mStartedDevices.begin(), state.mStartedDevices.end());
		std::move(state.mEntityInstances.begin(), state.mEntityInstances.end(), std::back_inserter(mOwnedEntityInstances));
		std::move(state.mComponentInstances.begin(), state.mComponentInstances.end(), std::back_inserter(mOwnedComponentInstances));
		// Leaves the caller's LoadState holding nothing.
		state = LoadState();
	}

	// --- Entities ---

	// What instantiating the entities of one file builds up before init.
	struct ResourceManager::EntityBuild
	{
		std::vector<Entity*> mEntities;												// file order
		// Maps each entity of this file to its instance; entities of earlier files are absent.
		std::unordered_map<Entity*, EntityInstance*> mInstanceOf;
		std::unordered_map<rtti::Object*, ComponentInstance*> mComponentInstanceOf;
		// Edges that put a linked-to instance's init before the init of the instance that links to
		// it.
		std::unordered_map<ComponentInstance*, std::vector<ComponentInstance*>> mLinked;	// instance -> instances it links to
	};

	bool ResourceManager::instantiateEntities(const std::string& filename, LoadState& state, utility::ErrorState& errorState)
	{
		EntityBuild build;
		// mResources is in init order, which puts children first: take the entities in that order.
		for (auto& object : state.mResources)
			if (object->get_type().is_derived_from<Entity>())
				build.mEntities.push_back(static_cast<Entity*>(object.get()));

		// Every instance of the file exists before any linking, so linkChildren and linkComponents
		// can find all of them.
		for (Entity* entity : build.mEntities)
			if (!createEntityInstance(filename, *entity, build, state, errorState))
				return false;
		// Children are linked before component slots, and no component instance is initialised
		// until every slot is written.
		return linkChildren(filename, build, errorState) && linkComponents(filename, build, state, errorState) &&
			initComponentInstances(filename, build, state, errorState);
	}

	bool ResourceManager::createEntityInstance(const std::string& filename, Entity& entity, EntityBuild& build, LoadState& state,
											   utility::ErrorState& errorState)
	{
		// Made first because each component instance is constructed with it.
		auto instance = std::make_unique<EntityInstance>(mCore, &entity);
		build.mInstanceOf[&entity] = instance.get();

		std::vector<rttr::type> present;
		for (const rtti::ObjectPtr<Component>& component : entity.mComponents)
			present.push_back(component->get_type());

		for (const rtti::ObjectPtr<Component>& component : entity.mComponents)
		{
			std::vector<rttr::type> needed;
			component->getDependentComponents(needed);
			for (const rttr::type& type : needed)
			{
				// A need is met by any listed component of that type or derived from it: a
				// component needing Base is satisfied when the entity lists one of type Derived.
				bool found = std::any_of(present.begin(), present.end(), [&](const rttr::type& t) { return t.is_derived_from(type); });
				if (!found)
				{
					errorState.addError("%s: entity '%s': component '%s' needs a component of type %s", filename.c_str(),
										entity.mID.c_str(), component->mID.c_str(), type.get_name().to_string().c_str());
					return false;
				}
			}

			ComponentInstance* componentInstance = createComponentInstance(filename, *instance, *component, errorState);
			if (componentInstance == nullptr)
				return false;
			// Owned by the load state at once, so a later failure destroys it in tearDown.
			state.mComponentInstances.emplace_back(componentInstance);
			instance->mComponents.push_back(componentInstance);
			build.mComponentInstanceOf[component.get()] = componentInstance;
		}
		// On an earlier return the entity instance is destroyed here, while the component
		// instances already made stay in state for tearDown.
		state.mEntityInstances.push_back(std::move(instance));
		return true;
	}

	ComponentInstance* ResourceManager::createComponentInstance(const std::string& filename, EntityInstance& entityInstance, Component& component,
																utility::ErrorState& errorState)
	{
		rttr::type instanceType = component.getInstanceType();
		// The instance type needs a constructor taking exactly (EntityInstance&, Component&).
		rttr::constructor constructor = instanceType.get_constructor({ rttr::type::get<EntityInstance&>(), rttr::type::get<Component&>() });
		if (!constructor.is_valid())
		{
			errorState.addError("%s: component '%s': instance type %s has no constructor (skev::EntityInstance&, skev::Component&)",
								filename.c_str(), component.mID.c_str(), instanceType.get_name().to_string().c_str());
			return nullptr;
		}

		MissingServiceRecorder recorder;
		rttr::variant made = constructor.invoke(entityInstance, component);
		bool converted = false;
		rtti::Object* object = made.convert<rtti::Object*>(&converted);
		if (!converted || object == nullptr)
		{
			errorState.addError("%s: unable to create the instance of component '%s'", filename.c_str(), component.mID.c_str());
			return nullptr;
		}
		// Owned from here on, so each later return destroys the object.
		std::unique_ptr<rtti::Object> owned(object);
		// Anything the recorder collected while the constructor ran refuses the instance.
		if (!recorder.getMissing().empty())
		{
			errorState.addError("%s: component '%s' (%s) needs the service %s, which the project lacks", filename.c_str(),
								component.mID.c_str(), typeName(component).c_str(), recorder.describe().c_str());
			return nullptr;
		}
		auto* instance = static_cast<ComponentInstance*>(owned.release());
		instance->mID = component.mID;
		return instance;
	}

	bool ResourceManager::linkChildren(const std::string& filename, EntityBuild& build, utility::ErrorState& errorState)
	{
		for (Entity* entity : build.mEntities)
		{
			EntityInstance* parent = build.mInstanceOf[entity];
			for (const rtti::ObjectPtr<Entity>& child : entity->mChildren)
			{
				auto found = build.mInstanceOf.find(child.get());
				if (found == build.mInstanceOf.end())
					continue;	// an entity of an earlier file keeps its place
				EntityInstance* childInstance = found->second;
				// A second parent is refused: when A and B both list C, whichever lists it second
				// fails.
				if (childInstance->mParent != nullptr)
				{
					errorState.addError("%s: entity '%s' is a child of two entities", filename.c_str(), child->mID.c_str());
					return false;
				}
				// Every instance has one parent at most, so the way up ends; a
				// child met on it would close a cycle.
				for (EntityInstance* ancestor = parent; ancestor != nullptr; ancestor = ancestor->mParent)
				{
					// Example: A lists B and B lists A. The first of them processed becomes the
					// other's parent. The second then walks up from itself, meets its would-be
					// child on the way, and fails.
					if (ancestor != childInstance)
						continue;
					// Meeting the child at the very first step means the entity lists itself.
					if (childInstance == parent)
						errorState.addError("%s: entity '%s' is its own child", filename.c_str(), entity->mID.c_str());
					else
						errorState.addError("%s: entity '%s' is a child of '%s' and one of its ancestors", filename.c_str(),
											child->mID.c_str(), entity->mID.c_str());
					return false;
				}
				childInstance->mParent = parent;
				parent->mChildren.push_back(childInstance);
			}
		}
		return true;
	}

	bool ResourceManager::linkComponents(const std::string& filename, EntityBuild& build, LoadState& state, utility::ErrorState& errorState)
	{
		// Every slot is written before any init.
		auto findInstance = [&](rtti::Object* component) -> ComponentInstance*
		{
			auto it = build.mComponentInstanceOf.find(component);
			if (it != build.mComponentInstanceOf.end())
				return it->second;
			for (ComponentInstance* instance : mComponentInstanceOrder)
				if (instance->getComponent() == component)
					return instance;
			return nullptr;
		};
		for (auto& owned : state.mComponentInstances)
		{
			ComponentInstance* instance = owned.get();
			for (auto& entry : instance->getComponentLinkMap())
			{
				if (entry.first == nullptr)
					continue;	// an empty optional link leaves its slot null
				ComponentInstance* target = findInstance(entry.first);
				// A link to a component that no entity lists, in this file or an earlier one,
				// fails the load.
				if (target == nullptr)
				{
					errorState.addError("%s: component '%s' links to component '%s', which no entity lists", filename.c_str(),
										instance->getComponent()->mID.c_str(), entry.first->mID.c_str());
					return false;
				}
				for (const ComponentInstance::LinkSlot& slot : entry.second)
					*slot.mSlot = target;
				// Edges to instances of earlier files are ignored when ordering, since those lie
				// outside this file's set.
				build.mLinked[instance].push_back(target);
			}
		}
		return true;
	}

	bool ResourceManager::initComponentInstances(const std::string& filename, EntityBuild& build, LoadState& state,
												 utility::ErrorState& errorState)
	{
		std::vector<ComponentInstance*> instances;
		for (auto& owned : state.mComponentInstances)
			instances.push_back(owned.get());
		// Instances are initialised after the instances they link to; unlinked ones keep creation
		// order.
		std::vector<ComponentInstance*> order = dependencyOrder<ComponentInstance>(instances, [&](ComponentInstance* instance)
		{
			return build.mLinked[instance];
		});
		for (ComponentInstance* instance : order)
		{
			// The first failure stops the init; instances after it stay uninitialised and get no
			// onDestroy.
			if (!instance->init(errorState))
			{
				errorState.addError("%s: failed to initialise the instance of component '%s' (%s)", filename.c_str(),
									instance->getComponent()->mID.c_str(), typeName(*instance).c_str());
				return false;
			}
			state.mInitializedInstances.push_back(instance);
		}
		return true;
	}

	// --- Teardown ---

	void ResourceManager::tearDown(LoadState& state)
	{
		// Every onDestroy runs before any instance is destroyed, so an instance's onDestroy can
		// still reach the instances it links to.
		for (auto it = state.mInitializedInstances.rbegin(); it != state.mInitializedInstances.rend(); ++it)
			(*it)->onDestroy();
		// Instances go in reverse init order, those never initialised first.
		std::unordered_set<ComponentInstance*> initialized(state.mInitializedInstances.begin(), state.mInitializedInstances.end());
		// Within that group, reverse creation order; the initialised ones keep their owners for
		// the next loop.
		for (auto it = state.mComponentInstances.rbegin(); it != state.mComponentInstances.rend(); ++it)
			if (initialized.count(it->get()) == 0)
				it->reset();
		// Then the initialised ones, last-initialised first, each found among the owners by a
		// linear search.
		for (auto it = state.mInitializedInstances.rbegin(); it != state.mInitializedInstances.rend(); ++it)
			for (auto& owned : state.mComponentInstances)
				if (owned.get() == *it)
					owned.reset();
		// Entity instances go only after every component instance, since component instances point
		// to them.
		state.mComponentInstances.clear();
		state.mEntityInstances.clear();

		// Devices stop in reverse start order, before any resource's onDestroy and before any
		// resource is destroyed.
		for (auto it = state.mStartedDevices.rbegin(); it != state.mStartedDevices.rend(); ++it)
			(*it)->stop();
		for (auto it = state.mInitialized.rbegin(); it != state.mInitialized.rend(); ++it)
			(*it)->onDestroy();
		// Popping destroys the resources last-initialised first, an order that vector::clear does
		// not promise.
		while (!state.mResources.empty())
			state.mResources.pop_back();
		state = LoadState();
	}

	void ResourceManager::clear()
	{
		LoadState all;
		// Committed instances were all initialised, so teardown treats them as initialised, in
		// init order.
		for (ComponentInstance* instance : mComponentInstanceOrder)
			all.mInitializedInstances.push_back(instance);
		all.mComponentInstances = std::move(mOwnedComponentInstances);
		all.mEntityInstances = std::move(mOwnedEntityInstances);
		all.mStartedDevices = std::move(mStartedDevices);
		all.mInitialized = std::move(mInitializedResources);
		all.mResources = std::move(mResources);

		// The manager is emptied before tearDown, so find and findEntity return nothing while
		// objects are being destroyed.
		mComponentInstanceOrder.clear();
		mEntityInstances.clear();
		mEntitiesByName.clear();
		mObjectsByID.clear();
		mOwnedComponentInstances.clear();
		mOwnedEntityInstances.clear();
		mStartedDevices.clear();
		mInitializedResources.clear();
		mResources.clear();
		tearDown(all);
	}

	// --- Queries ---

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
		// Returns an empty pointer for an unknown name.
		return it == mEntitiesByName.end() ? rtti::ObjectPtr<EntityInstance>() : rtti::ObjectPtr<EntityInstance>(it->second);
	}

	void ResourceManager::watchDirectory(const std::string& directory)
	{
		// A directory already watched is not added again.
		if (std::find(mWatchedDirectories.begin(), mWatchedDirectories.end(), directory) == mWatchedDirectories.end())
			mWatchedDirectories.push_back(directory);
	}

	void ResourceManager::update(double deltaTime)
	{
		// Committed instances update in load order, and within one file in init order.
		for (ComponentInstance* instance : mComponentInstanceOrder)
			instance->update(deltaTime);
	}
}
