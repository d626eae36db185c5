/*
 * The fixtures derive from the framework's Resource, Device, Component, ComponentInstance, Service
 * and ServiceConfiguration bases. Most override its lifecycle hooks only to append an entry to
 * events(), and most count themselves in liveObjects() from constructor and destructor. Flags such
 * as mFailInit and mFailStart make init or start fail on demand, driving error paths. Each
 * component names its instance class through SKEV_DECLARE_COMPONENT, and each configuration names
 * its service through getServiceType. The registration and out-of-line members are in the matching
 * .cpp.
 */
#pragma once
// Small reflected types for the object-model tests: every kind of value and
// link, a device, two components with component links, services with a
// configuration and a dependency. Every type records its life in a shared
// event log so that tests can check order and teardown.

#include "platform/core/core.h"
#include "module/framework/componentptr.h"
#include "module/framework/group.h"

#include <glm/glm.hpp>

#include <array>
#include <string>
#include <vector>

namespace dtest
{
	// "init:Name", "destroy:Name", "delete:Name", "start:Name", "stop:Name", ...
	std::vector<std::string>& events();
	// Counter the counted fixtures raise in constructors and lower in destructors.
	int& liveObjects();

	enum class EColor : int { Red = 0, Green = 1, Blue = 2 };

	struct Band
	{
		float mGain = 1.0f;
		int mOrder = 2;
		EColor mColor = EColor::Red;
		std::vector<float> mCoefficients;
		// Field-by-field equality, floats compared exactly, so a value read back must match
		// exactly.
		bool operator==(const Band& o) const
		{
			return mGain == o.mGain && mOrder == o.mOrder && mColor == o.mColor && mCoefficients == o.mCoefficients;
		}
	};

	// Logs its life.
	class Tracked : public skev::Resource
	{
		RTTR_ENABLE(skev::Resource)
	public:
		// Plain, Made, CoreBound and Node count themselves through this constructor and Tracked's
		// destructor.
		Tracked() { liveObjects()++; }
		~Tracked() override;
		bool init(skev::utility::ErrorState& errorState) override;
		// Logs "destroy:", apart from the destructor's "delete:", so tests can tell the two steps
		// and their order apart.
		void onDestroy() override { events().push_back("destroy:" + mID); }

		// When set, init logs and then returns false with an error.
		bool mFailInit = false;
	};

	// Every kind of value.
	class Plain : public Tracked
	{
		RTTR_ENABLE(Tracked)
	public:
		bool mFlag = false;
		int mCount = 0;
		uint8_t mByte = 0;
		int64_t mBig = 0;
		uint32_t mUnsigned = 0;
		float mGain = 0.0f;
		double mPrecise = 0.0;
		std::string mName;
		EColor mColor = EColor::Red;
		glm::vec2 mRange = { 0.0f, 0.0f };
		glm::ivec2 mSize = { 0, 0 };
		glm::vec3 mPosition = { 0.0f, 0.0f, 0.0f };
		glm::vec4 mTint = { 0.0f, 0.0f, 0.0f, 0.0f };
		std::array<int, 2> mPair = { 0, 0 };
		std::vector<int> mNumbers;
		std::vector<std::string> mWords;
		std::vector<EColor> mColors;
		Band mBand;
		std::vector<Band> mBands;
		// Registered as required and as a file link.
		std::string mPath;		// required
	};

	// Made only by a creator that ServiceA registers.
	class Made : public Tracked
	{
		RTTR_ENABLE(Tracked)
	public:
		// There is no default constructor, matching the registration that gives none.
		explicit Made(int marker) : mMarker(marker) {}
		int mMarker;
	};

	// Made through its constructor taking the core.
	class CoreBound : public Tracked
	{
		RTTR_ENABLE(Tracked)
	public:
		explicit CoreBound(skev::Core& core) : mCore(&core) {}
		skev::Core* mCore;
	};

	// Every kind of object link.
	class Node : public Tracked
	{
		RTTR_ENABLE(Tracked)
	public:
		skev::rtti::ObjectPtr<Plain> mRequired;					// required
		skev::rtti::ObjectPtr<Node> mNext;
		std::vector<skev::rtti::ObjectPtr<Node>> mList;			// unique
		std::array<skev::rtti::ObjectPtr<Plain>, 2> mPairLinks;
		// Links to any Resource, whatever its type.
		skev::rtti::ObjectPtr<skev::Resource> mAny;
	};

	class Gadget : public skev::Device
	{
		RTTR_ENABLE(skev::Device)
	public:
		Gadget() { liveObjects()++; }
		~Gadget() override;
		bool init(skev::utility::ErrorState&) override { events().push_back("init:" + mID); return true; }
		void onDestroy() override { events().push_back("destroy:" + mID); }
		// Logs "start:" and fails when mFailStart is set; stop logs "stop:".
		bool start(skev::utility::ErrorState& errorState) override;
		void stop() override { events().push_back("stop:" + mID); }

		bool mFailStart = false;
	};

	class ControlInstance;
	class PlayInstance;

	class ControlComponent : public skev::Component
	{
		RTTR_ENABLE(skev::Component)
		SKEV_DECLARE_COMPONENT(ControlInstance)
	public:
		ControlComponent() { liveObjects()++; }
		// Counted but logs nothing, unlike the instances.
		~ControlComponent() override { liveObjects()--; }
		int mChannel = 0;
		bool mFailInit = false;
	};

	class PlayComponent : public skev::Component
	{
		RTTR_ENABLE(skev::Component)
		SKEV_DECLARE_COMPONENT(PlayInstance)
	public:
		PlayComponent() { liveObjects()++; }
		~PlayComponent() override { liveObjects()--; }
		// Names ControlComponent as a dependency only when mNeedsControl is set, so each test
		// picks whether the dependency exists.
		void getDependentComponents(std::vector<rttr::type>& components) const override
		{
			if (mNeedsControl)
				components.push_back(rttr::type::get<ControlComponent>());
		}

		// Registered as required.
		skev::ComponentPtr<ControlComponent> mController;				// required
		std::vector<skev::ComponentPtr<ControlComponent>> mOthers;
		bool mNeedsControl = false;
	};

	class ControlInstance : public skev::ComponentInstance
	{
		RTTR_ENABLE(skev::ComponentInstance)
	public:
		ControlInstance(skev::EntityInstance& entity, skev::Component& resource) : skev::ComponentInstance(entity, resource) { liveObjects()++; }
		~ControlInstance() override;
		bool init(skev::utility::ErrorState& errorState) override;
		void onDestroy() override { events().push_back("destroy-instance:" + mID); }
		void update(double) override { events().push_back("update:" + mID); }
	};

	class PlayInstance : public skev::ComponentInstance
	{
		RTTR_ENABLE(skev::ComponentInstance)
	public:
		PlayInstance(skev::EntityInstance& entity, skev::Component& resource) :
			skev::ComponentInstance(entity, resource), mController(this, &PlayComponent::mController)
		{
			liveObjects()++;
		}
		~PlayInstance() override;
		bool init(skev::utility::ErrorState& errorState) override;
		void onDestroy() override { events().push_back("destroy-instance:" + mID); }
		void update(double) override { events().push_back("update:" + mID); }

		skev::ComponentInstancePtr<ControlComponent> mController;
		// Built from PlayComponent::mOthers through initComponentInstancePtr, one instance link
		// per resource link.
		std::vector<skev::ComponentInstancePtr<ControlComponent>> mOthers = skev::initComponentInstancePtr(this, &PlayComponent::mOthers);
		std::string mSeenAtInit;	// the controller's identifier as seen by init
	};

	// A component whose instance looks ServiceA up when it is made.
	class ServedInstance;
	class ServedComponent : public skev::Component
	{
		RTTR_ENABLE(skev::Component)
		SKEV_DECLARE_COMPONENT(ServedInstance)
	};

	class ServiceA;
	class ServedInstance : public skev::ComponentInstance
	{
		RTTR_ENABLE(skev::ComponentInstance)
	public:
		ServedInstance(skev::EntityInstance& entity, skev::Component& resource);
		// Set in the constructor from the core's ServiceA lookup.
		ServiceA* mService;
	};

	// --- Services ---

	class ServiceAConfiguration : public skev::ServiceConfiguration
	{
		RTTR_ENABLE(skev::ServiceConfiguration)
	public:
		rttr::type getServiceType() const override;
		// Defaults to 7, so ServiceA's -1 sentinel tells a missing configuration from a default
		// one.
		int mValue = 7;
		bool mFailInit = false;
	};

	class ServiceA : public skev::Service
	{
		RTTR_ENABLE(skev::Service)
	public:
		ServiceA(skev::ServiceConfiguration* configuration) : skev::Service(configuration) {}
		bool init(skev::utility::ErrorState& errorState) override;
		void registerObjectCreators(skev::rtti::Factory& factory) override;
		void preUpdate(double) override { events().push_back("preUpdate:A"); }
		void update(double) override { events().push_back("update:A"); }
		void postUpdate(double) override { events().push_back("postUpdate:A"); }
		void preShutdown() override { events().push_back("preShutdown:A"); }
		void shutdown() override { events().push_back("shutdown:A"); }
		// Stays -1 until init reads the configuration.
		int mValueAtInit = -1;
	};

	// Depends on ServiceA.
	class ServiceB : public skev::Service
	{
		RTTR_ENABLE(skev::Service)
	public:
		ServiceB(skev::ServiceConfiguration* configuration) : skev::Service(configuration) {}
		// Lists ServiceA as this service's only dependency.
		void getDependentServices(std::vector<rttr::type>& dependencies) override { dependencies.push_back(rttr::type::get<ServiceA>()); }
		bool init(skev::utility::ErrorState&) override { events().push_back("init:B"); return true; }
		void update(double) override { events().push_back("update:B"); }
		void shutdown() override { events().push_back("shutdown:B"); }
	};

	class ServiceBConfiguration : public skev::ServiceConfiguration
	{
		RTTR_ENABLE(skev::ServiceConfiguration)
	public:
		rttr::type getServiceType() const override { return rttr::type::get<ServiceB>(); }
	};

	// Writes `text` to `name` in a fresh temporary directory per test; returns the path.
	class TempDir
	{
	public:
		TempDir();
		~TempDir();
		std::string write(const std::string& name, const std::string& text) const;
		// Empty when the folder could not be made.
		const std::string& path() const { return mPath; }

	private:
		std::string mPath;
	};
}
