/*
 * Registers the core types with the reflection system and gives the base classes their default
 * behaviour. The hooks do nothing, and start and init succeed, so a subclass that overrides none
 * of them passes every stage of a load. EntityInstance looks up components by type, matching
 * derived types too.
 */
#include "platform/core/resource.h"
#include "platform/core/component.h"
#include "platform/core/entity.h"
#include "platform/core/service.h"

#include "module/framework/errorstate.h"

SKEV_MODULE_DESCRIPTION(&skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::Resource, "skev::Resource");
	SKEV_CLASS(skev::Device, "skev::Device");
	SKEV_CLASS(skev::Component, "skev::Component");
	SKEV_CLASS(skev::ComponentInstance, "skev::ComponentInstance");
	// Only Entity is registered here with a constructor and properties: its components carry the
	// Embedded flag and its children the Unique flag.
	SKEV_CLASS(skev::Entity, "skev::Entity")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Components", &skev::Entity::mComponents)(flags(EPropertyMetaData::Embedded))
		.property("Children", &skev::Entity::mChildren)(flags(EPropertyMetaData::Unique));
	SKEV_CLASS(skev::EntityInstance, "skev::EntityInstance");
	SKEV_CLASS(skev::ServiceConfiguration, "skev::ServiceConfiguration");
	SKEV_CLASS(skev::Service, "skev::Service");
}

namespace skev
{
	// --- Resource, Device ---

	Resource::~Resource() = default;

	// A device without a start of its own never stops a load.
	bool Device::start(utility::ErrorState&)
	{
		return true;
	}

	// --- Component, ComponentInstance ---

	void Component::getDependentComponents(std::vector<rttr::type>&) const
	{
	}

	ComponentInstance::ComponentInstance(EntityInstance& entityInstance, Component& resource) :
		mEntityInstance(&entityInstance), mResource(&resource)
	{
	}

	ComponentInstance::~ComponentInstance() = default;

	void ComponentInstance::update(double)
	{
	}

	// Slots are grouped by target. Two members linking to the same component share one entry, and
	// the resource manager writes all of that entry's slots once the component's instance exists.
	void ComponentInstance::addToComponentLinkMap(rtti::Object* target, const std::string& path, ComponentInstance** slot)
	{
		mComponentLinkMap[target].push_back({ slot, path });
	}

	// --- EntityInstance ---

	EntityInstance::EntityInstance(Core& core, Entity* entity) : mCore(&core), mEntity(entity)
	{
		// An instance made with a null entity takes no ID from it.
		if (entity != nullptr)
			mID = entity->mID;
	}

	// The first match in listing order wins. Asking for a base type also finds derived ones, so
	// when two components derive from it, only the one listed first is returned.
	ComponentInstance* EntityInstance::getComponent(const rttr::type& type) const
	{
		for (ComponentInstance* instance : mComponents)
			if (instance->get_type().is_derived_from(type))
				return instance;
		return nullptr;
	}

	// --- Service ---

	Service::Service(ServiceConfiguration* configuration) : mConfiguration(configuration)
	{
	}

	Service::~Service() = default;

	void Service::registerObjectCreators(rtti::Factory&) {}
	void Service::getDependentServices(std::vector<rttr::type>&) {}
	void Service::created() {}
	// The default init succeeds, so a service without its own init never fails at this stage.
	bool Service::init(utility::ErrorState&) { return true; }
	void Service::preUpdate(double) {}
	void Service::update(double) {}
	void Service::postUpdate(double) {}
	void Service::preShutdown() {}
	void Service::shutdown() {}
	void Service::preResourcesLoaded() {}
	void Service::postResourcesLoaded() {}
}
