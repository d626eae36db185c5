/*
 * Brings the framework up in stages. initializeEngine reads the project file, and loadModules
 * resolves each named module either from the built-in table or from a shared library beside the
 * executable and its exported descriptor. initializeServices gathers the configurations and the
 * requested service types, and createService builds each service once with its dependencies first,
 * so the init order is recorded. update drives the services and the resource manager each frame.
 * shutdownServices unwinds in reverse init order.
 */
#include "platform/core/core.h"

#include "platform/core/logger.h"
#include "module/framework/errorstate.h"
#include "platform/rtti/jsonreader.h"

#include <algorithm>
#include <dlfcn.h>
#include <unistd.h>
#include <functional>
#include <unordered_map>
#include <unordered_set>

namespace skev
{
	namespace
	{
		// Framework modules built into the framework library: their names in the
		// project file's "Modules" and the services they contribute.
		struct BuiltinModule
		{
			const char* mID;
			const char* mService;
		};

		// A null mService means the module contributes no service; requestServiceTypes skips it.
		const BuiltinModule builtinModules[] = {
			{ "skevcore", nullptr },
			{ "skevrtti", nullptr },
			{ "skevmath", nullptr },
			{ "skevcolor", nullptr },
			{ "skevaudio", "skev::audio::AudioService" },
			{ "skevxwax", nullptr },
			{ "skevparameter", "skev::ParameterService" },
			{ "skevmount", "skev::MountService" },
			{ "skevrender", "skev::RenderService" },
			{ "skevscene", "skev::SceneService" },
			{ "skevinput", "skev::InputService" },
			{ "skevimgui", "skev::IMGuiService" },
			{ "skevapp", nullptr },
			{ "skevcameracontrol", nullptr },
		};

		// The directory of the running executable, from the /proc/self/exe link; "." when the link
		// cannot be read or holds no slash. Example: /opt/app/bin/player gives /opt/app/bin.
		std::string executableDirectory()
		{
			char buffer[4096];
			ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
			if (length <= 0)
				return ".";
			std::string path(buffer, static_cast<std::size_t>(length));
			std::size_t slash = path.find_last_of('/');
			return slash == std::string::npos ? "." : path.substr(0, slash);
		}

		// The configuration type whose getServiceType names `serviceType`, or an invalid type.
		rttr::type findConfigurationType(const rttr::type& serviceType)
		{
			// Constructs each derived configuration class that has a default constructor just to
			// ask its service type, deleting it afterwards through the unique_ptr; the first match
			// wins.
			for (const rttr::type& type : rttr::type::get<ServiceConfiguration>().get_derived_classes())
			{
				rttr::constructor constructor = type.get_constructor();
				if (!constructor.is_valid())
					continue;
				rttr::variant created = constructor.invoke();
				bool ok = false;
				rtti::Object* object = created.convert<rtti::Object*>(&ok);
				if (!ok || object == nullptr)
					continue;
				std::unique_ptr<rtti::Object> owned(object);
				if (static_cast<ServiceConfiguration*>(object)->getServiceType() == serviceType)
					return type;
			}
			return rttr::type::get<void>();
		}
	}

	// --- Missing services ---

	// The innermost recorder of this thread; null outside any.
	static thread_local MissingServiceRecorder* currentRecorder = nullptr;

	// Recorders form a per-thread stack through mOuter: each new one becomes current and its
	// destructor restores the one before, so recorders must be destroyed in reverse order of
	// creation.
	MissingServiceRecorder::MissingServiceRecorder() : mOuter(currentRecorder)
	{
		currentRecorder = this;
	}

	MissingServiceRecorder::~MissingServiceRecorder()
	{
		currentRecorder = mOuter;
	}

	std::string MissingServiceRecorder::describe() const
	{
		std::string names;
		for (const rttr::type& type : mMissing)
			names += (names.empty() ? "" : ", ") + type.get_name().to_string();
		return names;
	}

	// --- Services handle ---

	Core::Services::~Services()
	{
		mCore.shutdownServices();
	}

	// --- Core ---

	Core::Core() = default;

	// shutdownServices runs first (it returns at once when the handle already did). The resource
	// manager is freed next, then the services, and last the configurations they were constructed
	// with.
	Core::~Core()
	{
		shutdownServices();
		mResourceManager.reset();
		mServices.clear();
		mServiceConfigurations.clear();
		// Library handles stay open: registrations and statics of a module may be
		// referenced until process exit.
	}

	bool Core::initializeEngine(utility::ErrorState& errorState, const std::string& projectFile)
	{
		return initializeEngine(projectFile, ProjectInfo::EContext::Application, errorState);
	}

	bool Core::initializeEngine(const std::string& projectFile, ProjectInfo::EContext context, utility::ErrorState& errorState)
	{
		std::string path = projectFile.empty() ? executableDirectory() + "/" + PROJECT_INFO_FILENAME : projectFile;
		rtti::Factory factory;
		std::unique_ptr<ProjectInfo> info = rtti::getObjectFromJSONFile<ProjectInfo>(
			path, rtti::EPropertyValidationMode::DisallowMissingProperties, factory, errorState);
		if (!errorState.check(info != nullptr, "Unable to read project file: %s", path.c_str()))
			return false;
		info->mFilename = path;
		info->mContext = context;
		mProjectInfo = std::move(info);
		if (!loadModules(errorState))
			return false;
		// The resource manager is made only once the modules are loaded; initializeServices later
		// registers the services' object creators with its factory.
		mResourceManager = std::make_unique<ResourceManager>(*this);
		return true;
	}

	bool Core::loadModules(utility::ErrorState& errorState)
	{
		for (const std::string& name : mProjectInfo->mModules)
		{
			auto builtin = std::find_if(std::begin(builtinModules), std::end(builtinModules),
										[&](const BuiltinModule& module) { return name == module.mID; });
			if (builtin != std::end(builtinModules))
			{
				// Built-in descriptors live as long as the process.
				static std::unordered_map<std::string, std::unique_ptr<ModuleDescriptor>> descriptors;
				std::unique_ptr<ModuleDescriptor>& descriptor = descriptors[name];
				if (descriptor == nullptr)
					descriptor.reset(new ModuleDescriptor { moduleAPIVersion, 0, builtin->mID, "0.1.0", builtin->mService });
				mModules.push_back(descriptor.get());
				continue;
			}

			// Module names become file and symbol names: refuse anything but a plain name.
			bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
				return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
			});
			if (!errorState.check(plain, "Invalid module name: '%s'", name.c_str()))
				return false;

			std::string libraryPath = executableDirectory() + "/lib/lib" + name + ".so";
			// RTLD_NOW resolves every symbol at load, so a missing one fails here. RTLD_GLOBAL
			// makes the module's symbols visible to libraries loaded later.
			void* handle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_GLOBAL);
			if (handle == nullptr)
			{
				const char* reason = dlerror();
				errorState.addError("Unable to load module '%s' from '%s': %s", name.c_str(), libraryPath.c_str(),
									reason != nullptr ? reason : "unknown error");
				return false;
			}
			mModuleHandles.push_back(handle);

			// Example: module 'foo' is loaded from lib/libfoo.so beside the executable and must
			// export foo_mod_descriptor.
			std::string symbol = name + "_mod_descriptor";
			auto* descriptor = static_cast<const ModuleDescriptor*>(dlsym(handle, symbol.c_str()));
			if (!errorState.check(descriptor != nullptr, "Module '%s' exports no descriptor '%s'", name.c_str(), symbol.c_str()))
				return false;
			if (!errorState.check(descriptor->mAPIVersion == moduleAPIVersion, "Module '%s' has descriptor version %d, expected %d",
								  name.c_str(), descriptor->mAPIVersion, moduleAPIVersion))
				return false;
			Logger::info("Loaded module: %s %s", descriptor->mID != nullptr ? descriptor->mID : name.c_str(),
						 descriptor->mVersion != nullptr ? descriptor->mVersion : "");
			mModules.push_back(descriptor);
		}
		return true;
	}

	// What creating the services builds up: the configurations by service
	// type, the services made so far and their init order.
	struct Core::ServiceBuild
	{
		// Keyed by the service type each configuration names, from the file or made as a default;
		// owned by mServiceConfigurations.
		std::unordered_map<rttr::type, ServiceConfiguration*> mConfigurations;
		std::unordered_map<rttr::type, Service*> mCreated;
		std::unordered_set<rttr::type> mVisiting;		// on the current dependency path
		std::vector<Service*> mOrder;					// dependencies first
	};

	std::unique_ptr<Core::Services> Core::initializeServices(utility::ErrorState& errorState)
	{
		if (!errorState.check(mProjectInfo != nullptr, "Unable to initialize services: the engine is not initialized"))
			return nullptr;
		if (!errorState.check(!mServicesInitialized && mServices.empty(), "Services are already initialized"))
			return nullptr;

		ServiceBuild build;
		std::vector<rttr::type> requested;
		if (!readServiceConfigurations(build, errorState) || !requestServiceTypes(requested, errorState))
			return nullptr;
		// On a failed creation everything made so far is discarded; no service has had created or
		// init called yet, so nothing needs shutting down.
		for (const rttr::type& type : requested)
			if (!createService(type, build, errorState))
			{
				mServices.clear();
				mServiceConfigurations.clear();
				return nullptr;
			}

		// Every service registers its object creators and gets created, in init order, before any
		// init runs.
		for (Service* service : build.mOrder)
		{
			if (mResourceManager != nullptr)
				service->registerObjectCreators(mResourceManager->getFactory());
			service->created();
		}

		auto services = std::make_unique<Services>(*this);
		// Set before the inits. When one fails, the handle is destroyed on return, and
		// shutdownServices unwinds exactly the services in mServiceOrder, those whose init
		// succeeded; the failed one gets no shutdown.
		mServicesInitialized = true;
		for (Service* service : build.mOrder)
		{
			if (!service->init(errorState))
			{
				errorState.addError("Failed to initialize service: %s", service->get_type().get_name().to_string().c_str());
				return nullptr;	// the handle shuts down the services initialised so far
			}
			mServiceOrder.push_back(service);
		}
		return services;
	}

	bool Core::readServiceConfigurations(ServiceBuild& build, utility::ErrorState& errorState)
	{
		// Configurations from the configuration file, one per service type.
		std::string configFile = mProjectInfo->getServiceConfigFile();
		// A project without a configuration file is not an error: findConfiguration then gives
		// every service a default configuration or none.
		if (configFile.empty())
			return true;
		rtti::DeserializeResult result;
		rtti::Factory factory;
		if (!rtti::readJSONFile(configFile, rtti::EPropertyValidationMode::DisallowMissingProperties, factory, result, errorState))
		{
			errorState.addError("Unable to read service configuration file: %s", configFile.c_str());
			return false;
		}
		for (std::unique_ptr<rtti::Object>& object : result.mReadObjects)
		{
			rttr::type type = object->get_type();
			if (!errorState.check(type.is_derived_from<ServiceConfiguration>(), "%s: '%s' of type %s is not a service configuration",
								  configFile.c_str(), object->mID.c_str(), type.get_name().to_string().c_str()))
				return false;
			auto* configuration = static_cast<ServiceConfiguration*>(object.get());
			rttr::type serviceType = configuration->getServiceType();
			if (!errorState.check(build.mConfigurations.count(serviceType) == 0, "%s: second configuration for service %s",
								  configFile.c_str(), serviceType.get_name().to_string().c_str()))
				return false;
			build.mConfigurations[serviceType] = configuration;
			mServiceConfigurations.push_back(std::move(object));
		}
		return true;
	}

	bool Core::requestServiceTypes(std::vector<rttr::type>& requested, utility::ErrorState& errorState)
	{
		// The modules' services, then every configured one.
		for (const ModuleDescriptor* module : mModules)
		{
			if (module->mService == nullptr || module->mService[0] == '\0')
				continue;
			rttr::type type = rttr::type::get_by_name(module->mService);
			if (!errorState.check(type.is_valid() && type.is_derived_from<Service>(), "Module '%s' names unknown service type '%s'",
								  module->mID != nullptr ? module->mID : "", module->mService))
				return false;
			requested.push_back(type);
		}
		// A service can be requested both by its module and by a configuration; createService
		// makes it only once.
		for (const std::unique_ptr<rtti::Object>& object : mServiceConfigurations)
			requested.push_back(static_cast<ServiceConfiguration*>(object.get())->getServiceType());
		return true;
	}

	ServiceConfiguration* Core::findConfiguration(const rttr::type& serviceType, ServiceBuild& build)
	{
		auto found = build.mConfigurations.find(serviceType);
		if (found != build.mConfigurations.end())
			return found->second;

		// A default configuration where the file gives none.
		rttr::type configurationType = findConfigurationType(serviceType);
		if (!configurationType.is_valid())
			return nullptr;
		rttr::variant made = configurationType.get_constructor().invoke();
		bool ok = false;
		rtti::Object* object = made.convert<rtti::Object*>(&ok);
		if (!ok || object == nullptr)
			return nullptr;
		object->mID = configurationType.get_name().to_string();
		auto* configuration = static_cast<ServiceConfiguration*>(object);
		mServiceConfigurations.emplace_back(object);
		build.mConfigurations[serviceType] = configuration;
		return configuration;
	}

	// A request is met by any already created service whose type is, or derives from, the
	// requested type. Asking for a base type after a derived service exists returns true without
	// making another.
	bool Core::createService(const rttr::type& serviceType, ServiceBuild& build, utility::ErrorState& errorState)
	{
		// Each service (and what it depends on) once; its dependencies come before it in the init order.
		for (auto& entry : build.mCreated)
			if (entry.first.is_derived_from(serviceType))
				return true;
		if (!errorState.check(build.mVisiting.count(serviceType) == 0, "Circular service dependency at %s",
							  serviceType.get_name().to_string().c_str()))
			return false;

		// findConfiguration returns null when no configuration type names this service; the
		// service is then constructed with a null configuration.
		ServiceConfiguration* configuration = findConfiguration(serviceType, build);
		rttr::constructor constructor = serviceType.get_constructor({ rttr::type::get<ServiceConfiguration*>() });
		if (!errorState.check(constructor.is_valid(), "Service %s has no constructor taking its configuration",
							  serviceType.get_name().to_string().c_str()))
			return false;
		rttr::variant made = constructor.invoke(configuration);
		bool ok = false;
		Service* service = made.convert<Service*>(&ok);
		if (!errorState.check(ok && service != nullptr, "Unable to create service %s", serviceType.get_name().to_string().c_str()))
			return false;
		service->mCore = this;
		// The service is recorded before its dependencies are made, so a dependency that asks for
		// it again finds it instead of building a second one.
		mServices.emplace_back(service);
		build.mCreated[serviceType] = service;

		build.mVisiting.insert(serviceType);
		std::vector<rttr::type> dependencies;
		service->getDependentServices(dependencies);
		for (const rttr::type& dependency : dependencies)
			if (!createService(dependency, build, errorState))
				return false;
		build.mVisiting.erase(serviceType);
		// Pushed only after all its dependencies, so mOrder lists each service after what it
		// depends on.
		build.mOrder.push_back(service);
		return true;
	}

	void Core::shutdownServices()
	{
		// The flag is cleared first, so the second call (from the handle, then the Core
		// destructor) returns at once.
		if (!mServicesInitialized)
			return;
		mServicesInitialized = false;
		for (auto it = mServiceOrder.rbegin(); it != mServiceOrder.rend(); ++it)
			(*it)->preShutdown();
		// Resource-manager objects are destroyed after every preShutdown but before any shutdown,
		// while the services they use are still up.
		if (mResourceManager != nullptr)
			mResourceManager->clear();
		for (auto it = mServiceOrder.rbegin(); it != mServiceOrder.rend(); ++it)
			(*it)->shutdown();
		mServiceOrder.clear();
		mServices.clear();
		mServiceConfigurations.clear();
	}

	void Core::start()
	{
		mStartTime = Clock::now();
		mLastFrame = mStartTime;
		mStarted = true;
	}

	double Core::getElapsedTime() const
	{
		if (!mStarted)
			return 0.0;
		return std::chrono::duration<double>(Clock::now() - mStartTime).count();
	}

	double Core::update(std::function<void(double)>& updateFunction)
	{
		// Without an earlier start, the first frame starts the clock here and so reports a delta
		// near zero.
		if (!mStarted)
			start();
		Clock::time_point now = Clock::now();
		double deltaTime = std::chrono::duration<double>(now - mLastFrame).count();
		mLastFrame = now;

		// A ring of the last 20 frame times. Since it fills from index 0, summing the first
		// mFrameCount entries covers exactly the frames recorded. Example: three frames of 0.02 s
		// give a total of 0.06, and 3 / 0.06 = 50 frames per second.
		mFrameTimes[mFrameIndex] = deltaTime;
		mFrameIndex = (mFrameIndex + 1) % static_cast<int>(std::size(mFrameTimes));
		mFrameCount = std::min(mFrameCount + 1, static_cast<int>(std::size(mFrameTimes)));
		double total = 0.0;
		for (int i = 0; i < mFrameCount; ++i)
			total += mFrameTimes[i];
		mFramerate = total > 0.0 ? static_cast<float>(mFrameCount / total) : 0.0f;

		for (Service* service : mServiceOrder)
			service->preUpdate(deltaTime);
		for (Service* service : mServiceOrder)
			service->update(deltaTime);
		if (mResourceManager != nullptr)
			mResourceManager->update(deltaTime);
		if (updateFunction)
			updateFunction(deltaTime);
		for (Service* service : mServiceOrder)
			service->postUpdate(deltaTime);
		return deltaTime;
	}

	// Initialised services are searched first, in init order, then every created one. The first
	// whose type is or derives from `type` wins, so a base type shared by several services finds
	// the earliest.
	Service* Core::findService(const rttr::type& type) const
	{
		// Initialised services first, in init order; then those still initialising.
		for (Service* service : mServiceOrder)
			if (service->get_type().is_derived_from(type))
				return service;
		for (const std::unique_ptr<Service>& service : mServices)
			if (service->get_type().is_derived_from(type))
				return service.get();
		return nullptr;
	}

	Service* Core::getService(const rttr::type& type) const
	{
		Service* service = findService(type);
		// With a recorder on this thread, the miss is recorded there and null is returned.
		// Otherwise the assert stops a debug build, while under NDEBUG null is returned.
		if (service == nullptr && currentRecorder != nullptr)
		{
			currentRecorder->mMissing.push_back(type);
			return nullptr;
		}
		assert(service != nullptr && "the framework service is missing");
		return service;
	}
}
