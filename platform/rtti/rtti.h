#pragma once
// Reflection conventions of the framework, on RTTR 0.9.6.
//
// Every reflected class is registered under its qualified name, carries the
// static method "moduleDescription" (the descriptor of the binary that
// registers it) and, when the data file may create it, a constructor that
// yields a raw heap object. The loader (jsonreader.h) and the writer
// (jsonwriter.h) work from these registrations alone.
//
// --- How to register a class ---
//
//   #include <rtti/rtti.h>
//   SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)  // once per source unit
//                                                                // (nullptr in the executable)
//   RTTR_REGISTRATION
//   {
//       using namespace skev::rtti;
//       SKEV_CLASS(skev::MyResource, "skev::MyResource")
//           .constructor<>()(rttr::policy::ctor::as_raw_ptr)              // resources: none ...
//           .constructor<skev::Core&>()(rttr::policy::ctor::as_raw_ptr)   // ... or the core
//           .property("Path", &skev::MyResource::mPath)(flags(EPropertyMetaData::Required | EPropertyMetaData::FileLink))
//           .property("Gain", &skev::MyResource::mGain)(flags(EPropertyMetaData::Default));
//   }
//
// Component instances register `.constructor<skev::EntityInstance&, skev::Component&>()`
// (exactly these two base types), services `.constructor<skev::ServiceConfiguration*>()`,
// all with rttr::policy::ctor::as_raw_ptr (RTTR's default policy is a
// shared_ptr, which the framework refuses). Abstract classes register no
// constructor. Every class derives through RTTR_ENABLE(<bases>) so that the
// loader can cast between them.
//
// A component names its instance class with SKEV_DECLARE_COMPONENT(InstanceClass)
// inside its class body (platform/core/component.h); a service configuration
// overrides getServiceType. Plain structures used as property values
// register `.constructor<>()(rttr::policy::ctor::as_object)` and their properties.
// Groups register with SKEV_REGISTER_GROUP (module/framework/group.h).
//
// --- Property types the loader and writer understand ---
//   bool, the integer types, float, double, std::string
//   enums: registered with rttr::registration::enumeration<E>("skev::E")(rttr::value("Name", E::Name), ...);
//          read and written by value name
//   glm::vec2, glm::ivec2, glm::vec3, glm::vec4: arrays of 2, 2, 3, 4 numbers
//   std::vector<X>, std::array<X, N> of any of these: arrays (a std::array takes exactly N entries)
//   plain structures (registered classes not derived from rtti::Object, with a
//          default constructor and their properties): JSON objects without "Type"
//   rtti::ObjectPtr<T>: the identifier of the target, or the target itself declared inline
//          (with its own "Type" and "mID"); "" or null for an empty link
//   ComponentPtr<T>: the identifier of the target component (not a path); the
//          component must be listed by an entity so that it has an instance
//   std::vector / std::array of the two link kinds
// Links need no registration of their own: ObjectPtr<T> is a reflected
// class through its base (module/framework/objectptr.h), ComponentPtr<T> likewise
// (module/framework/componentptr.h);
// including those headers where the property is registered is enough.
//
// --- Property flags (metadata "flags", an unsigned integer of EPropertyMetaData bits) ---
//   0  Default
//   1  Required: the property must be present in the file; a required link
//      must name an object (an empty entry is an error)
//   2  FileLink: the text is a file path (informational; the loader does not
//      open it, the owning object does)
//   4  Embedded: the linked objects are written inline in the holder by the
//      writer (the reader always accepts both forms)
//   8  Unique: a link list names each object at most once
// Values that occur: 0, 1, 3 (required file path), 5 (required embedded
// link), 12 (embedded unique list: group members).

#include <rttr/registration>
#include <rttr/type>

#include <cstdint>

namespace skev
{
	// Module descriptor: the exported data object by which the core recognises
	// a module library ("<name>_mod_descriptor"). 32 bytes on a 64-bit target.
	struct ModuleDescriptor
	{
		int32_t mAPIVersion = 1;	// descriptor version: 1
		int32_t mPadding = 0;
		const char* mID = nullptr;			// module name, e.g. "skevmoxelpreview"
		const char* mVersion = nullptr;		// module version text
		const char* mService = nullptr;		// registered name of the module's service type, may be null
	};

	// The descriptor version the core understands.
	constexpr int32_t moduleAPIVersion = 1;

}

// The descriptor of the framework library itself (its registrations answer it).
extern "C" const skev::ModuleDescriptor skevframework_mod_descriptor;

namespace skev
{
	using ::skevframework_mod_descriptor;

	namespace rtti
	{
		// Bits of the "flags" metadata of a property.
		enum class EPropertyMetaData : uint32_t
		{
			Default = 0,
			Required = 1,
			FileLink = 2,
			Embedded = 4,
			Unique = 8
		};

		constexpr EPropertyMetaData operator|(EPropertyMetaData a, EPropertyMetaData b)
		{
			return static_cast<EPropertyMetaData>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
		}

		constexpr bool hasFlag(uint32_t flags, EPropertyMetaData bit)
		{
			return (flags & static_cast<uint32_t>(bit)) != 0;
		}

		// The metadata entry of a property's flags: `(skev::rtti::flags(EPropertyMetaData::Required))`.
		inline rttr::detail::metadata flags(EPropertyMetaData value)
		{
			return rttr::metadata("flags", static_cast<uint32_t>(value));
		}
		inline rttr::detail::metadata flags(uint32_t value)
		{
			return rttr::metadata("flags", value);
		}

		// The flags of a property (0 when it has none).
		uint32_t getPropertyFlags(const rttr::property& property);

		// The module descriptor a registered type answers through "moduleDescription", or null.
		const ModuleDescriptor* getModuleDescription(const rttr::type& type);
	}
}

// Defines, in this source unit, the function that every registration of the
// unit hands to "moduleDescription". The module passes its exported
// descriptor, the executable nullptr, the framework &skevframework_mod_descriptor.
#define SKEV_MODULE_DESCRIPTION(descriptor)																	\
	namespace {																								\
		[[maybe_unused]] const skev::ModuleDescriptor* skevModuleDescription() { return (descriptor); }	\
	}

// Starts the registration of a class under its qualified name with its
// "moduleDescription" method. Needs SKEV_MODULE_DESCRIPTION in the unit.
#define SKEV_CLASS(Type, name) \
	rttr::registration::class_<Type>(name).method("moduleDescription", &skevModuleDescription)
