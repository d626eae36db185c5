/*
 * Turns objects into the data-file text that jsonreader.h describes, using reflection to walk
 * every registered property. serializeObjects first marks the listed objects as already written,
 * then writes each one with writeObject. writeObject sends each property through writeValue, which
 * picks a writer by the value's kind and recurses into sequences, structures and inline link
 * targets. Linked objects that are not yet written are either written inline (Embedded links) or
 * added to a queue. The queue is drained after the listed objects, so every linked object ends up
 * in the file exactly once. All writers share one Serializer and fail through fail().
 */
#include "platform/rtti/jsonwriter.h"
#include "platform/rtti/rttiutilities.h"

#include "module/framework/componentptr.h"
#include "module/framework/errorstate.h"
#include "module/framework/objectptr.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <glm/glm.hpp>

#include <cmath>
#include <deque>
#include <unordered_set>

namespace skev::rtti
{
	namespace
	{
		using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

		// Shared state for one serializeObjects call, passed by reference through all the
		// recursive writers.
		struct Serializer
		{
			Writer& mWriter;
			utility::ErrorState& mErrorState;
			std::unordered_set<const Object*> mListed;		// written at the top level
			std::unordered_set<const Object*> mWritten;		// written anywhere, or queued at the top level
			std::deque<Object*> mPending;					// linked objects still to write at the top level
		};

		// Declared ahead because writeLinkTarget recurses into it for inline targets.
		bool writeObject(Serializer& serializer, const Object& object);

		// Always returns false, so callers can `return fail(...)`. A message reads like "object
		// 'Player' (skev::Entity): property 'Items[2]': ...".
		bool fail(Serializer& serializer, const Object& object, const std::string& path, const std::string& message)
		{
			serializer.mErrorState.addError("object '%s' (%s): property '%s': %s", object.mID.c_str(),
											object.get_type().get_name().to_string().c_str(), path.c_str(), message.c_str());
			return false;
		}

		bool writeDouble(Serializer& serializer, const Object& owner, const std::string& path, double value)
		{
			// JSON has no form for NaN or infinity, so such a value stops the whole write.
			if (!std::isfinite(value))
				return fail(serializer, owner, path, "a number that is not finite cannot be written");
			serializer.mWriter.Double(value);
			return true;
		}

		// A link target: inline when the link is embedded and the target is not
		// written elsewhere, else its identifier (queued for the top level when new).
		bool writeLinkTarget(Serializer& serializer, Object* target, bool embedded)
		{
			if (target == nullptr)
			{
				// An empty link is written as an empty identifier.
				serializer.mWriter.String("");
				return true;
			}
			if (embedded && serializer.mWritten.count(target) == 0)
			{
				// Marked before recursing, so a cycle of embedded links ends in an identifier. For
				// example, if A embeds B and B embeds A, B's link writes "A".
				serializer.mWritten.insert(target);
				return writeObject(serializer, *target);
			}
			// insert(...).second is true only the first time, so each target is queued at most
			// once.
			if (serializer.mWritten.insert(target).second)
				serializer.mPending.push_back(target);
			serializer.mWriter.String(target->mID.c_str(), static_cast<rapidjson::SizeType>(target->mID.size()));
			return true;
		}

		bool writeValue(Serializer& serializer, const Object& owner, const std::string& path, const rttr::type& type,
						const rttr::variant& value, uint32_t flags);

		// glm vectors as arrays of their numbers.
		bool writeVector(Serializer& serializer, const Object& owner, const std::string& path, const rttr::type& type,
						 const rttr::variant& value)
		{
			Writer& writer = serializer.mWriter;
			// Only the first count entries of whichever array matches the shape are used.
			float numbers[4] = {};
			int ints[4] = {};
			int count = 0;
			bool integer = false;
			// getVectorShape sets how many components to write and whether they are integers.
			getVectorShape(type, count, integer);
			if (type == rttr::type::get<glm::vec2>()) { glm::vec2 v = value.get_value<glm::vec2>(); numbers[0] = v.x; numbers[1] = v.y; }
			else if (type == rttr::type::get<glm::vec3>()) { glm::vec3 v = value.get_value<glm::vec3>(); numbers[0] = v.x; numbers[1] = v.y; numbers[2] = v.z; }
			else if (type == rttr::type::get<glm::vec4>()) { glm::vec4 v = value.get_value<glm::vec4>(); numbers[0] = v.x; numbers[1] = v.y; numbers[2] = v.z; numbers[3] = v.w; }
			else if (type == rttr::type::get<glm::ivec2>()) { glm::ivec2 v = value.get_value<glm::ivec2>(); ints[0] = v.x; ints[1] = v.y; }
			else if (type == rttr::type::get<glm::ivec3>()) { glm::ivec3 v = value.get_value<glm::ivec3>(); ints[0] = v.x; ints[1] = v.y; ints[2] = v.z; }
			else { glm::ivec4 v = value.get_value<glm::ivec4>(); ints[0] = v.x; ints[1] = v.y; ints[2] = v.z; ints[3] = v.w; }
			writer.StartArray();
			for (int i = 0; i < count; ++i)
			{
				if (integer)
					writer.Int(ints[i]);
				else if (!writeDouble(serializer, owner, path, numbers[i]))
					return false;
			}
			writer.EndArray();
			return true;
		}

		bool writeComponentLink(Serializer& serializer, const rttr::variant& value)
		{
			Writer& writer = serializer.mWriter;
			// A value that does not convert to ComponentPtrBase is written like an empty link.
			ComponentPtrBase* link = rttr::instance(value).try_convert<ComponentPtrBase>();
			Object* target = link != nullptr ? link->toObject() : nullptr;
			// The component is written with its entity; the link is its identifier.
			if (target != nullptr && serializer.mWritten.insert(target).second)
				serializer.mPending.push_back(target);
			std::string text = target != nullptr ? target->mID : std::string();
			writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
			return true;
		}

		bool writeSequence(Serializer& serializer, const Object& owner, const std::string& path, const rttr::variant& value, uint32_t flags)
		{
			Writer& writer = serializer.mWriter;
			// The property's flags are passed to every element, so Embedded also applies to each
			// link in a list of links.
			rttr::variant_sequential_view view = value.create_sequential_view();
			rttr::type elementType = view.get_value_type();
			writer.StartArray();
			for (std::size_t i = 0; i < view.get_size(); ++i)
			{
				// Unwraps wrapped elements so writeValue sees the element type's value.
				rttr::variant element = view.get_value(i).extract_wrapped_value();
				// Element paths take the form "Items[2]", and they nest for sequences inside
				// sequences.
				if (!writeValue(serializer, owner, utility::stringFormat("%s[%zu]", path.c_str(), i), elementType, element, flags))
					return false;
			}
			writer.EndArray();
			return true;
		}

		// A plain registered structure as an object of its properties.
		bool writeStructure(Serializer& serializer, const Object& owner, const std::string& path, const rttr::type& type,
							const rttr::variant& value)
		{
			Writer& writer = serializer.mWriter;
			rttr::instance instance(value);
			writer.StartObject();
			// Each nested property uses its own flags, and its path takes the form
			// "Settings.Color".
			for (const rttr::property& property : type.get_properties())
			{
				std::string name = property.get_name().to_string();
				writer.Key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
				if (!writeValue(serializer, owner, path + "." + name, property.get_type(), property.get_value(instance), getPropertyFlags(property)))
					return false;
			}
			writer.EndObject();
			return true;
		}

		bool writeValue(Serializer& serializer, const Object& owner, const std::string& path, const rttr::type& type,
						const rttr::variant& value, uint32_t flags)
		{
			Writer& writer = serializer.mWriter;
			// getValueKind chooses the writer; the kinds must match what the reader expects for
			// the same type.
			switch (getValueKind(type))
			{
			case EValueKind::Bool:
				writer.Bool(value.to_bool());
				return true;
			case EValueKind::SignedInteger:
				writer.Int64(value.to_int64());
				return true;
			case EValueKind::UnsignedInteger:
				writer.Uint64(value.to_uint64());
				return true;
			case EValueKind::Float:
				return writeDouble(serializer, owner, path, value.to_double());
			case EValueKind::String:
			{
				std::string text = value.to_string();
				writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
				return true;
			}
			case EValueKind::Enum:
			{
				// value_to_name returns an empty name for a value that is not a named enumerator;
				// since enums are written only by name, that value cannot be written.
				rttr::string_view name = type.get_enumeration().value_to_name(value);
				if (name.empty())
					return fail(serializer, owner, path, "value has no name in its enum");
				writer.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
				return true;
			}
			case EValueKind::Vector:
				return writeVector(serializer, owner, path, type, value);
			case EValueKind::ObjectLink:
			{
				ObjectPtrBase* link = rttr::instance(value).try_convert<ObjectPtrBase>();
				// Only this link's Embedded flag decides between an inline object and an
				// identifier.
				return writeLinkTarget(serializer, link != nullptr ? link->getObject() : nullptr, hasFlag(flags, EPropertyMetaData::Embedded));
			}
			case EValueKind::ComponentLink:
				return writeComponentLink(serializer, value);
			case EValueKind::Sequence:
				return writeSequence(serializer, owner, path, value, flags);
			case EValueKind::Structure:
				return writeStructure(serializer, owner, path, type, value);
			case EValueKind::Unsupported:
				break;
			}
			// Reached only for the Unsupported kind, since every other case returns.
			return fail(serializer, owner, path, utility::stringFormat("unsupported property type %s", type.get_name().to_string().c_str()));
		}

		bool writeObject(Serializer& serializer, const Object& object)
		{
			Writer& writer = serializer.mWriter;
			rttr::type type = object.get_type();
			std::string typeText = type.get_name().to_string();
			writer.StartObject();
			// "Type" and "mID" are written before the properties.
			writer.Key("Type");
			writer.String(typeText.c_str(), static_cast<rapidjson::SizeType>(typeText.size()));
			writer.Key("mID");
			writer.String(object.mID.c_str(), static_cast<rapidjson::SizeType>(object.mID.size()));
			// rttr::instance is built from a non-const reference; properties are only read here.
			rttr::instance instance(const_cast<Object&>(object));
			for (const rttr::property& property : type.get_properties())
			{
				std::string name = property.get_name().to_string();
				// Skipped because it is already written above, and the reader rejects a key given
				// twice.
				if (name == "mID")
					continue;
				writer.Key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
				if (!writeValue(serializer, object, name, property.get_type(), property.get_value(instance), getPropertyFlags(property)))
					return false;
			}
			writer.EndObject();
			return true;
		}
	}

	JSONWriter::JSONWriter() = default;
	JSONWriter::~JSONWriter() = default;

	std::string JSONWriter::GetJSON() const
	{
		return mJSON;
	}

	bool serializeObjects(const std::vector<Object*>& objects, JSONWriter& jsonWriter, utility::ErrorState& errorState)
	{
		rapidjson::StringBuffer buffer;
		Writer writer(buffer);
		// Indents with one tab per level.
		writer.SetIndent('\t', 1);
		Serializer serializer { writer, errorState, {}, {}, {} };
		// Every listed object is marked before any is written. A link from one listed object to
		// another is therefore written as an identifier, never inline and never queued.
		for (Object* object : objects)
		{
			if (!errorState.check(object != nullptr, "Unable to write an empty object"))
				return false;
			serializer.mListed.insert(object);
			serializer.mWritten.insert(object);
		}

		writer.StartObject();
		writer.Key("Objects");
		writer.StartArray();
		// Listed objects come first, in the caller's order.
		for (Object* object : objects)
			if (!writeObject(serializer, *object))
				return false;
		// Writing a queued object can queue more objects, so the loop runs until nothing is left.
		while (!serializer.mPending.empty())
		{
			Object* object = serializer.mPending.front();
			serializer.mPending.pop_front();
			if (!writeObject(serializer, *object))
				return false;
		}
		writer.EndArray();
		writer.EndObject();
		// The text is stored only after a complete write; on failure mJSON keeps what it held
		// before.
		jsonWriter.mJSON.assign(buffer.GetString(), buffer.GetSize());
		return true;
	}

	bool serializeObject(Object& object, JSONWriter& writer, utility::ErrorState& errorState)
	{
		// The linked objects are still written as extra top-level objects.
		return serializeObjects({ &object }, writer, errorState);
	}
}
