#include "platform/rtti/object.h"

#include "module/framework/errorstate.h"
#include "module/framework/objectptr.h"

SKEV_MODULE_DESCRIPTION(&skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::rtti::Object, "skev::rtti::Object")
		.property("mID", &skev::rtti::Object::mID)(flags(EPropertyMetaData::Required));
}

extern "C" const skev::ModuleDescriptor skevframework_mod_descriptor = { skev::moduleAPIVersion, 0, "skevframework", "0.1.0", nullptr };

namespace skev
{
	namespace rtti
	{
		Object::~Object()
		{
			// Links that outlive their target would otherwise dangle (for instance
			// when a failed load tears objects down in an order links don't follow).
			if (mPointerCount > 0)
				ObjectPtrManager::get().resetPointersTo(this);
		}

		bool Object::init(utility::ErrorState&)
		{
			return true;
		}

		uint32_t getPropertyFlags(const rttr::property& property)
		{
			rttr::variant value = property.get_metadata("flags");
			if (!value.is_valid())
				return 0;
			bool ok = false;
			uint32_t flags = value.to_uint32(&ok);
			return ok ? flags : 0;
		}

		const ModuleDescriptor* getModuleDescription(const rttr::type& type)
		{
			// Base classes register the same name: take the type's own registration.
			rttr::method chosen = type.get_method("moduleDescription");
			for (const rttr::method& method : type.get_methods())
				if (method.get_name() == "moduleDescription" && method.get_declaring_type() == type)
					chosen = method;
			if (!chosen.is_valid() || !chosen.is_static())
				return nullptr;
			rttr::variant result = chosen.invoke(rttr::instance());
			if (!result.is_type<const ModuleDescriptor*>())
				return nullptr;
			return result.get_value<const ModuleDescriptor*>();
		}
	}
}
