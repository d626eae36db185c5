/*
 * Registers the glm vector types by name and classifies reflected property types into the value
 * kinds that the data-file reader and writer switch on. Integer ranges come from a table built
 * once from std::numeric_limits, and vector shapes come from a fixed table of six glm types.
 * getValueKind tests a type against these in a fixed order. visitObjectLinks uses that
 * classification to walk a value recursively, descending into sequences and plain structures and
 * calling the visitor for each non-empty object or component link.
 */
#include "platform/rtti/rttiutilities.h"

#include "module/framework/componentptr.h"
#include "module/framework/objectptr.h"

#include <glm/glm.hpp>

#include <limits>

SKEV_MODULE_DESCRIPTION(&skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	// Names only: the reader and writer handle these as arrays of numbers.
	rttr::registration::class_<glm::vec2>("glm::vec2").constructor<>()(rttr::policy::ctor::as_object);
	rttr::registration::class_<glm::vec3>("glm::vec3").constructor<>()(rttr::policy::ctor::as_object);
	rttr::registration::class_<glm::vec4>("glm::vec4").constructor<>()(rttr::policy::ctor::as_object);
	rttr::registration::class_<glm::ivec2>("glm::ivec2").constructor<>()(rttr::policy::ctor::as_object);
	// ivec3 and ivec4 are registered too; getVectorShape below gives them 3 and 4 integer
	// elements.
	rttr::registration::class_<glm::ivec3>("glm::ivec3").constructor<>()(rttr::policy::ctor::as_object);
	rttr::registration::class_<glm::ivec4>("glm::ivec4").constructor<>()(rttr::policy::ctor::as_object);
}

namespace skev::rtti
{
	namespace
	{
		// One row of the integer table. The minimum is signed so that negative limits fit, and the
		// maximum is unsigned so that the unsigned long long maximum fits.
		struct IntegerType
		{
			rttr::type mType;
			int64_t mMinimum;
			uint64_t mMaximum;
			bool mSigned;
		};

		template<typename T>
		IntegerType integer()
		{
			// For example, integer<unsigned char>() gives minimum 0, maximum 255, unsigned, and
			// integer<signed char>() gives -128, 127, signed. Whether plain char counts as signed
			// follows the platform.
			return { rttr::type::get<T>(), static_cast<int64_t>(std::numeric_limits<T>::min()),
					 static_cast<uint64_t>(std::numeric_limits<T>::max()), std::numeric_limits<T>::is_signed };
		}

		const std::vector<IntegerType>& integerTypes()
		{
			// Built once on first use, with thread-safe static initialisation, then shared. char,
			// signed char and unsigned char are distinct types, so each gets its own row.
			static const std::vector<IntegerType> types = {
				integer<char>(), integer<signed char>(), integer<unsigned char>(),
				integer<short>(), integer<unsigned short>(), integer<int>(), integer<unsigned int>(),
				integer<long>(), integer<unsigned long>(), integer<long long>(), integer<unsigned long long>()
			};
			return types;
		}

		const IntegerType* findInteger(const rttr::type& type)
		{
			// Linear scan for the exact type. A type outside the list, such as bool or an enum,
			// gives null.
			for (const IntegerType& entry : integerTypes())
				if (entry.mType == type)
					return &entry;
			return nullptr;
		}
	}

	bool getIntegerRange(const rttr::type& type, int64_t& minimum, uint64_t& maximum)
	{
		const IntegerType* entry = findInteger(type);
		// The outputs are left untouched when the type is not an integer.
		if (entry == nullptr)
			return false;
		minimum = entry->mMinimum;
		maximum = entry->mMaximum;
		return true;
	}

	bool getVectorShape(const rttr::type& type, int& count, bool& integer)
	{
		struct Shape { rttr::type mType; int mCount; bool mInteger; };
		// Any type not in this list, including other glm types, is rejected.
		static const Shape shapes[] = {
			{ rttr::type::get<glm::vec2>(), 2, false }, { rttr::type::get<glm::vec3>(), 3, false },
			{ rttr::type::get<glm::vec4>(), 4, false }, { rttr::type::get<glm::ivec2>(), 2, true },
			{ rttr::type::get<glm::ivec3>(), 3, true }, { rttr::type::get<glm::ivec4>(), 4, true },
		};
		for (const Shape& shape : shapes)
			if (shape.mType == type)
			{
				count = shape.mCount;
				integer = shape.mInteger;
				return true;
			}
		return false;
	}

	rttr::type getLinkTargetType(const rttr::type& linkType)
	{
		auto arguments = linkType.get_template_arguments();
		// The first template argument, so ObjectPtr<T> yields T. A type without template arguments
		// yields void, which the ObjectLink test then rejects.
		return arguments.empty() ? rttr::type::get<void>() : *arguments.begin();
	}

	EValueKind getValueKind(const rttr::type& type)
	{
		// Order matters: integers, enums and vectors are tested before the class tests below,
		// because glm vectors are registered classes without properties and would otherwise come
		// out Unsupported.
		if (type == rttr::type::get<bool>())
			return EValueKind::Bool;
		if (const IntegerType* entry = findInteger(type))
			return entry->mSigned ? EValueKind::SignedInteger : EValueKind::UnsignedInteger;
		if (type == rttr::type::get<float>() || type == rttr::type::get<double>())
			return EValueKind::Float;
		if (type == rttr::type::get<std::string>())
			return EValueKind::String;
		if (type.is_enumeration())
			return EValueKind::Enum;
		int count = 0;
		bool integer = false;
		if (getVectorShape(type, count, integer))
			return EValueKind::Vector;
		// An object-pointer type whose target is not an Object falls through to the remaining
		// tests.
		if (type.is_derived_from<ObjectPtrBase>() && getLinkTargetType(type).is_derived_from<Object>())
			return EValueKind::ObjectLink;
		if (type.is_derived_from<ComponentPtrBase>())
			return EValueKind::ComponentLink;
		// Tested before Structure because std::vector and std::array are classes too.
		if (type.is_sequential_container())
			return EValueKind::Sequence;
		// Object subclasses are reached through links instead of being inlined. A registered class
		// without properties is Unsupported.
		if (type.is_class() && !type.is_wrapper() && !type.is_derived_from<Object>() && type.get_properties().size() > 0)
			return EValueKind::Structure;
		return EValueKind::Unsupported;
	}

	void visitObjectLinks(const rttr::type& type, const rttr::variant& value, const std::function<void(Object* target)>& visit)
	{
		switch (getValueKind(type))
		{
		case EValueKind::ObjectLink:
			// try_convert yields null when the value does not hold the expected base, and a link
			// without a target is skipped, so the visitor never receives null.
			if (ObjectPtrBase* link = rttr::instance(value).try_convert<ObjectPtrBase>())
				if (link->getObject() != nullptr)
					visit(link->getObject());
			break;
		case EValueKind::ComponentLink:
			if (ComponentPtrBase* link = rttr::instance(value).try_convert<ComponentPtrBase>())
				if (link->toObject() != nullptr)
					visit(link->toObject());
			break;
		case EValueKind::Sequence:
		{
			// Each element is classified by the container's element type, so nested lists and
			// lists of structures are walked to any depth.
			rttr::variant_sequential_view view = value.create_sequential_view();
			rttr::type elementType = view.get_value_type();
			for (std::size_t i = 0; i < view.get_size(); ++i)
				visitObjectLinks(elementType, view.get_value(i), visit);
			break;
		}
		case EValueKind::Structure:
		{
			// Recurses into every property of the plain structure, in the order RTTR lists them.
			rttr::instance instance(value);
			for (const rttr::property& property : type.get_properties())
				visitObjectLinks(property.get_type(), property.get_value(instance), visit);
			break;
		}
		// Bools, numbers, strings, enums, vectors and unsupported types hold no links.
		default:
			break;
		}
	}

	void visitObjectLinks(const Object& object, const std::function<void(Object* target)>& visit)
	{
		rttr::instance instance(object);
		for (const rttr::property& property : object.get_type().get_properties())
			visitObjectLinks(property.get_type(), property.get_value(instance), visit);
	}
}
