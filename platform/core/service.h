#pragma once
// Services are the long-lived engines of the framework (audio, rendering,
// drives, the application module's own). The core creates each from its
// configuration, initialises dependencies first, calls the per-frame hooks
// in that order and shuts them down in reverse, after every resource and
// component instance is gone. All hooks run on the main thread.

#include "platform/rtti/object.h"

#include <vector>

namespace skev
{
	class Core;
	class Service;

	namespace rtti { class Factory; }
	namespace utility { class ErrorState; }

	class ServiceConfiguration : public rtti::Object
	{
		RTTR_ENABLE(rtti::Object)
	public:
		// The reflected type of the service this configuration creates.
		virtual rttr::type getServiceType() const = 0;
	};

	class Service
	{
		RTTR_ENABLE()
	public:
		explicit Service(ServiceConfiguration* configuration);
		virtual ~Service();
		Service(const Service&) = delete;
		Service& operator=(const Service&) = delete;

		Core& getCore() const { return *mCore; }

		// The core that created the service; null for a service made on its own.
		Core* findCore() const { return mCore; }

		ServiceConfiguration* getConfiguration() const { return mConfiguration; }

		// The configuration as T; null when there is none or it is of another type.
		template<typename T>
		T* getConfiguration() const
		{
			if (mConfiguration == nullptr || !mConfiguration->get_type().is_derived_from(rttr::type::get<T>()))
				return nullptr;
			return static_cast<T*>(mConfiguration);
		}

		// Lets the service add object creators to the resource manager's factory.
		virtual void registerObjectCreators(rtti::Factory& factory);

		// Services that must be created and initialised before this one.
		virtual void getDependentServices(std::vector<rttr::type>& dependencies);

		// After every service is constructed, before any init.
		virtual void created();

		virtual bool init(utility::ErrorState& errorState);
		virtual void preUpdate(double deltaTime);
		virtual void update(double deltaTime);
		virtual void postUpdate(double deltaTime);

		// Before the resources are destroyed.
		virtual void preShutdown();

		// After the resources are destroyed, in reverse order of init.
		virtual void shutdown();

		virtual void preResourcesLoaded();
		virtual void postResourcesLoaded();

	private:
		friend class Core;
		Core* mCore = nullptr;
		ServiceConfiguration* mConfiguration;
	};
}
