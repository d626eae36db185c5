/*
 * Makes reflected objects from their type. A registered creator comes first, then the default
 * constructor, then a constructor taking the core. findConstructor matches parameter types
 * exactly, and toObject keeps only pointer results that convert to Object*. The error-reporting
 * create wraps the plain one in a MissingServiceRecorder scope and discards the object when that
 * scope recorded a missing service.
 */
#include "platform/rtti/factory.h"

#include "platform/core/core.h"
#include "module/framework/errorstate.h"

namespace skev::rtti
{
	namespace
	{
		// Finds a registered constructor with exactly these parameter types.
		rttr::constructor findConstructor(const rttr::type& type, const std::vector<rttr::type>& parameters)
		{
			for (const rttr::constructor& constructor : type.get_constructors())
			{
				auto infos = constructor.get_parameter_infos();
				if (infos.size() != parameters.size())
					continue;
				bool match = true;
				std::size_t i = 0;
				for (const rttr::parameter_info& info : infos)
					match = match && info.get_type() == parameters[i++];
				if (match)
					return constructor;
			}
			// Fallback lookup when no constructor matches exactly; create checks the result with
			// is_valid before it invokes anything.
			return type.get_constructor({ rttr::type::get<void>() });
		}

		Object* toObject(rttr::variant& value)
		{
			// An empty variant (no usable constructor) or a non-pointer result gives null instead
			// of an object.
			if (!value.is_valid() || !value.get_type().is_pointer())
				return nullptr;
			bool ok = false;
			Object* object = value.convert<Object*>(&ok);
			return ok ? object : nullptr;
		}
	}

	void Factory::addObjectCreator(const rttr::type& type, Creator creator)
	{
		mCreators[type] = std::move(creator);
	}

	std::unique_ptr<Object> Factory::create(const rttr::type& type) const
	{
		auto it = mCreators.find(type);
		// Creators are keyed by exact type, so a subtype without its own creator falls through to
		// its constructors.
		if (it != mCreators.end())
			return std::unique_ptr<Object>(it->second());

		rttr::variant created;
		rttr::constructor defaultConstructor = type.get_constructor();
		if (defaultConstructor.is_valid())
			created = defaultConstructor.invoke();
		else if (mCore != nullptr)
		{
			rttr::constructor coreConstructor = findConstructor(type, { rttr::type::get<Core&>() });
			if (coreConstructor.is_valid())
				created = coreConstructor.invoke(*mCore);
		}
		return std::unique_ptr<Object>(toObject(created));
	}

	std::unique_ptr<Object> Factory::create(const rttr::type& type, utility::ErrorState& errorState) const
	{
		// The recorder is alive for the whole construction below, so any service lookup made while
		// the object is built is recorded.
		MissingServiceRecorder recorder;
		std::unique_ptr<Object> object = create(type);
		if (recorder.getMissing().empty())
			return object;
		// The object is destroyed before the error is reported, so a failed call never hands it
		// out.
		object.reset();
		errorState.addError("%s needs the service %s, which the project lacks", type.get_name().to_string().c_str(),
							recorder.describe().c_str());
		return nullptr;
	}
}
