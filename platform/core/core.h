#pragma once
// The framework core: reads the project file, loads the modules it names,
// creates and initialises the services, owns the resource manager and runs
// one frame per update. Services live as long as the handle returned by
// initializeServices; the resource manager's objects are destroyed before
// the services shut down. Main thread only, except for the service look-up:
// getService and findService may be called from any thread while the
// services are up, from the return of initializeServices until shutdown has
// destroyed the resource manager's objects. The service list does not change
// in between, and a worker thread lives within that span when an object of
// the resource manager starts it and joins it in its destructor (the track
// loader's worker does: its tracks look up the audio service).
//
// One frame (update): every service's preUpdate, every service's update,
// every component instance's update (init order), the application's
// function, every service's postUpdate; services in init order.

#include "platform/core/projectinfo.h"
#include "platform/core/resourcemanager.h"
#include "platform/core/service.h"

#include <cassert>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace skev
{
	// Objects that a data file declares are constructed under a recorder: one
	// that looks up a service the project lacks gets null (it only stores the
	// pointer), and the loader fails the load naming the object and the
	// service instead of the process stopping. The recorder covers only the
	// thread that made it (a worker's look-ups stay outside the main thread's
	// recorder); recorders nest.
	class MissingServiceRecorder
	{
	public:
		MissingServiceRecorder();
		~MissingServiceRecorder();
		MissingServiceRecorder(const MissingServiceRecorder&) = delete;
		MissingServiceRecorder& operator=(const MissingServiceRecorder&) = delete;

		// Services looked up and missing since the recorder was made, in order.
		const std::vector<rttr::type>& getMissing() const { return mMissing; }

		// The names of the missing services, for messages ("" when none is).
		std::string describe() const;

	private:
		friend class Core;
		std::vector<rttr::type> mMissing;
		MissingServiceRecorder* mOuter;
	};


	class Core
	{
	public:
		// Shuts the services down (reverse init order) when destroyed.
		class Services
		{
		public:
			explicit Services(Core& core) : mCore(core) {}
			~Services();
			Services(const Services&) = delete;
			Services& operator=(const Services&) = delete;

		private:
			Core& mCore;
		};

		Core();
		~Core();
		Core(const Core&) = delete;
		Core& operator=(const Core&) = delete;

		// Reads the project file ("app.json" beside the executable when `projectFile`
		// is empty) and loads the modules it names.
		bool initializeEngine(utility::ErrorState& errorState, const std::string& projectFile = "");
		bool initializeEngine(const std::string& projectFile, ProjectInfo::EContext context, utility::ErrorState& errorState);

		// Creates and initialises the services; null with a message on failure.
		std::unique_ptr<Services> initializeServices(utility::ErrorState& errorState);

		// Starts the frame clock.
		void start();

		// Runs one frame; returns the frame time in seconds.
		double update(std::function<void(double)>& updateFunction);

		// The service of `type` (or derived from it); a missing service is a
		// programming error, except while a MissingServiceRecorder lives on the
		// calling thread: then it is recorded there and null is returned.
		// Any thread while the services are up (see above).
		Service* getService(const rttr::type& type) const;

		template<typename T>
		T* getService() const { return static_cast<T*>(getService(rttr::type::get<T>())); }

		// Like getService, but null when absent. Any thread while the services are up.
		Service* findService(const rttr::type& type) const;

		ResourceManager* getResourceManager() { return mResourceManager.get(); }

		const ProjectInfo* getProjectInfo() const { return mProjectInfo.get(); }

		// Frames per second, averaged over the last frames.
		float getFramerate() const { return mFramerate; }

		// Seconds since start.
		double getElapsedTime() const;

		// Loaded module descriptors, in load order.
		const std::vector<const ModuleDescriptor*>& getModules() const { return mModules; }

		// Services in init order.
		const std::vector<Service*>& getServices() const { return mServiceOrder; }

	private:
		void shutdownServices();
		bool loadModules(utility::ErrorState& errorState);

		// Service creation, stage by stage.
		struct ServiceBuild;
		bool readServiceConfigurations(ServiceBuild& build, utility::ErrorState& errorState);
		bool requestServiceTypes(std::vector<rttr::type>& requested, utility::ErrorState& errorState);
		ServiceConfiguration* findConfiguration(const rttr::type& serviceType, ServiceBuild& build);
		bool createService(const rttr::type& serviceType, ServiceBuild& build, utility::ErrorState& errorState);

		std::unique_ptr<ProjectInfo> mProjectInfo;
		std::unique_ptr<ResourceManager> mResourceManager;
		std::vector<const ModuleDescriptor*> mModules;
		std::vector<void*> mModuleHandles;
		std::vector<std::unique_ptr<rtti::Object>> mServiceConfigurations;
		std::vector<std::unique_ptr<Service>> mServices;	// in creation order
		std::vector<Service*> mServiceOrder;				// initialised, in init order
		bool mServicesInitialized = false;

		using Clock = std::chrono::steady_clock;
		Clock::time_point mStartTime;
		Clock::time_point mLastFrame;
		bool mStarted = false;
		float mFramerate = 0.0f;
		double mFrameTimes[20] = {};
		int mFrameIndex = 0;
		int mFrameCount = 0;
	};
}
