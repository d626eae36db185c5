/*
 * Registers the fixture types with RTTR under "dtest::" names, with their constructors, properties
 * and property flags, and defines the members the header leaves out of line. Those members append
 * lifecycle steps to the shared events() log and move the liveObjects() counter, so tests can
 * check order and teardown from both. Classes whose registration gives no constructor can only
 * come from elsewhere, as Made does from the creator ServiceA registers. TempDir makes one unique
 * scratch folder per instance and removes it with its contents on destruction.
 */
#include "tests/platform/objectmodel_fixtures.h"

#include "module/framework/errorstate.h"
#include "platform/rtti/rtti.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

SKEV_MODULE_DESCRIPTION(nullptr)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	using namespace dtest;
	rttr::registration::enumeration<EColor>("dtest::EColor")(
		rttr::value("Red", EColor::Red), rttr::value("Green", EColor::Green), rttr::value("Blue", EColor::Blue));

	// Built as an object, not a pointer, since Plain holds it by value and in a vector; only Gain
	// is required.
	SKEV_CLASS(Band, "dtest::Band")
		.constructor<>()(rttr::policy::ctor::as_object)
		.property("Gain", &Band::mGain)(flags(EPropertyMetaData::Required))
		.property("Order", &Band::mOrder)(flags(0u))
		.property("Color", &Band::mColor)(flags(0u))
		.property("Coefficients", &Band::mCoefficients)(flags(0u));

	SKEV_CLASS(Tracked, "dtest::Tracked")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("FailInit", &Tracked::mFailInit)(flags(0u));

	SKEV_CLASS(Plain, "dtest::Plain")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Flag", &Plain::mFlag)(flags(0u))
		.property("Count", &Plain::mCount)(flags(0u))
		.property("Byte", &Plain::mByte)(flags(0u))
		.property("Big", &Plain::mBig)(flags(0u))
		.property("Unsigned", &Plain::mUnsigned)(flags(0u))
		.property("Gain", &Plain::mGain)(flags(0u))
		.property("Precise", &Plain::mPrecise)(flags(0u))
		.property("Name", &Plain::mName)(flags(0u))
		.property("Color", &Plain::mColor)(flags(0u))
		.property("Range", &Plain::mRange)(flags(0u))
		.property("Size", &Plain::mSize)(flags(0u))
		.property("Position", &Plain::mPosition)(flags(0u))
		.property("Tint", &Plain::mTint)(flags(0u))
		.property("Pair", &Plain::mPair)(flags(0u))
		.property("Numbers", &Plain::mNumbers)(flags(0u))
		.property("Words", &Plain::mWords)(flags(0u))
		.property("Colors", &Plain::mColors)(flags(0u))
		.property("Band", &Plain::mBand)(flags(0u))
		.property("Bands", &Plain::mBands)(flags(0u))
		.property("Path", &Plain::mPath)(flags(EPropertyMetaData::Required | EPropertyMetaData::FileLink));

	// Registered without a constructor, so the factory can only make it through the creator that
	// ServiceA::registerObjectCreators adds.
	SKEV_CLASS(Made, "dtest::Made");
	SKEV_CLASS(CoreBound, "dtest::CoreBound")
		.constructor<skev::Core&>()(rttr::policy::ctor::as_raw_ptr);

	// Required is both required and embedded, List is embedded and unique; Next, PairLinks and Any
	// are plain links.
	SKEV_CLASS(Node, "dtest::Node")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Required", &Node::mRequired)(flags(EPropertyMetaData::Required | EPropertyMetaData::Embedded))
		.property("Next", &Node::mNext)(flags(0u))
		.property("List", &Node::mList)(flags(EPropertyMetaData::Embedded | EPropertyMetaData::Unique))
		.property("PairLinks", &Node::mPairLinks)(flags(0u))
		.property("Any", &Node::mAny)(flags(0u));

	SKEV_REGISTER_GROUP(Plain, "dtest::PlainGroup", "Groups together a set of 'dtest::Plain' objects")

	SKEV_CLASS(Gadget, "dtest::Gadget")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("FailStart", &Gadget::mFailStart)(flags(0u));

	SKEV_CLASS(ControlComponent, "dtest::ControlComponent")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Channel", &ControlComponent::mChannel)(flags(0u))
		.property("FailInit", &ControlComponent::mFailInit)(flags(0u));

	// The controller link is required; Others is an optional list of further links.
	SKEV_CLASS(PlayComponent, "dtest::PlayComponent")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Controller", &PlayComponent::mController)(flags(EPropertyMetaData::Required))
		.property("Others", &PlayComponent::mOthers)(flags(0u))
		.property("NeedsControl", &PlayComponent::mNeedsControl)(flags(0u));

	// Instances take the entity they belong to and the component resource they were made from.
	SKEV_CLASS(ControlInstance, "dtest::ControlInstance")
		.constructor<skev::EntityInstance&, skev::Component&>()(rttr::policy::ctor::as_raw_ptr);
	SKEV_CLASS(PlayInstance, "dtest::PlayInstance")
		.constructor<skev::EntityInstance&, skev::Component&>()(rttr::policy::ctor::as_raw_ptr);

	SKEV_CLASS(ServedComponent, "dtest::ServedComponent")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr);
	SKEV_CLASS(ServedInstance, "dtest::ServedInstance")
		.constructor<skev::EntityInstance&, skev::Component&>()(rttr::policy::ctor::as_raw_ptr);

	SKEV_CLASS(ServiceAConfiguration, "dtest::ServiceAConfiguration")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Value", &ServiceAConfiguration::mValue)(flags(0u))
		.property("FailInit", &ServiceAConfiguration::mFailInit)(flags(0u));
	SKEV_CLASS(ServiceA, "dtest::ServiceA")
		.constructor<skev::ServiceConfiguration*>()(rttr::policy::ctor::as_raw_ptr);
	SKEV_CLASS(ServiceBConfiguration, "dtest::ServiceBConfiguration")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr);
	SKEV_CLASS(ServiceB, "dtest::ServiceB")
		.constructor<skev::ServiceConfiguration*>()(rttr::policy::ctor::as_raw_ptr);
}

namespace dtest
{
	std::vector<std::string>& events()
	{
		// A function-local static is built on its first call rather than during static
		// initialisation, so constructors and registration code always find it ready.
		static std::vector<std::string> log;
		return log;
	}

	int& liveObjects()
	{
		// Incremented by the counted constructors and decremented by their destructors; it returns
		// to its starting value once every counted object is gone.
		static int count = 0;
		return count;
	}

	Tracked::~Tracked()
	{
		liveObjects()--;
		// "delete:" marks the destructor, apart from the "destroy:" that onDestroy logs.
		events().push_back("delete:" + mID);
	}

	bool Tracked::init(skev::utility::ErrorState& errorState)
	{
		// Logged before the check, so a refused init still shows in the log; check fails and
		// records the message only when mFailInit is set.
		events().push_back("init:" + mID);
		return errorState.check(!mFailInit, "%s refuses to initialise", mID.c_str());
	}

	ServedInstance::ServedInstance(skev::EntityInstance& entity, skev::Component& resource) :
		skev::ComponentInstance(entity, resource), mService(entity.getCore()->getService<ServiceA>())
	{
	}

	Gadget::~Gadget()
	{
		liveObjects()--;
		events().push_back("delete:" + mID);
	}

	bool Gadget::start(skev::utility::ErrorState& errorState)
	{
		events().push_back("start:" + mID);
		return errorState.check(!mFailStart, "%s refuses to start", mID.c_str());
	}

	ControlInstance::~ControlInstance()
	{
		liveObjects()--;
		events().push_back("delete-instance:" + mID);
	}

	bool ControlInstance::init(skev::utility::ErrorState& errorState)
	{
		events().push_back("init-instance:" + mID);
		// The failure flag is read from the component resource this instance was made from.
		return errorState.check(!getComponent<ControlComponent>()->mFailInit, "%s refuses to initialise", mID.c_str());
	}

	PlayInstance::~PlayInstance()
	{
		liveObjects()--;
		events().push_back("delete-instance:" + mID);
	}

	bool PlayInstance::init(skev::utility::ErrorState&)
	{
		events().push_back("init-instance:" + mID);
		// Records the linked controller's identifier, or empty when the link was not resolved when
		// init ran.
		mSeenAtInit = mController ? mController->mID : "";
		return true;
	}

	rttr::type ServiceAConfiguration::getServiceType() const
	{
		return rttr::type::get<ServiceA>();
	}

	void ServiceA::registerObjectCreators(skev::rtti::Factory& factory)
	{
		events().push_back("creators:A");
		// Marker 42 tells an object made by this creator from any other.
		factory.addObjectCreator(rttr::type::get<Made>(), [] { return new Made(42); });
	}

	bool ServiceA::init(skev::utility::ErrorState& errorState)
	{
		events().push_back("init:A");
		auto* configuration = getConfiguration<ServiceAConfiguration>();
		// -1 stands for no configuration; with none, init still succeeds.
		mValueAtInit = configuration != nullptr ? configuration->mValue : -1;
		return errorState.check(configuration == nullptr || !configuration->mFailInit, "service A refuses to initialise");
	}

	TempDir::TempDir()
	{
		std::string pattern = (std::filesystem::temp_directory_path() / "skevdtest-XXXXXX").string();
		// mkdtemp replaces the trailing XXXXXX in place and creates the folder; on failure the
		// path stays empty.
		char* made = mkdtemp(pattern.data());
		mPath = made != nullptr ? std::string(made) : std::string();
	}

	TempDir::~TempDir()
	{
		std::error_code error;
		// The error_code overload keeps a failed removal from throwing in the destructor.
		std::filesystem::remove_all(mPath, error);
	}

	std::string TempDir::write(const std::string& name, const std::string& text) const
	{
		// Makes no folders, so a name with a subfolder needs that folder to exist already; the
		// path is returned whether or not the write succeeded.
		std::string path = mPath + "/" + name;
		std::ofstream stream(path, std::ios::binary);
		stream << text;
		return path;
	}
}
