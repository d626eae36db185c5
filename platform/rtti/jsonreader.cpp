/*
 * Reads a data file's JSON into reflected objects in two passes. Pass one (createObject) checks
 * Type and mID. It then makes each top-level object, and each object defined inline in a link,
 * through the factory, and records it by identifier, by its JSON node and in file order. Pass two
 * runs readProperties over mDeclared and fills each property through readValue, which dispatches
 * on the value kind. Links can name any object from pass one, so forward links work. Reader
 * carries the state and the error sink shared by both passes. Created objects stay in a local
 * result until every object reads without error, and only then move to the caller.
 */
#include "platform/rtti/jsonreader.h"
#include "platform/rtti/rttiutilities.h"

#include "platform/core/boundedfile.h"
#include "module/framework/componentptr.h"
#include "module/framework/errorstate.h"
#include "module/framework/objectptr.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <glm/glm.hpp>

#include <cmath>
#include <cfloat>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

// Sections:
//   --- Reading state ---   objects by identifier, inline definitions, messages
//   --- Creation ---        pass 1: every object, inline ones too, with its identifier
//   --- Values ---          pass 2: properties, links and nested values
//   --- Entry points ---

namespace skev::rtti
{
	namespace
	{
		using JSONValue = rapidjson::Value;

		// --- Reading state ---

		struct Reader
		{
			// Prefix of every message; held by reference, so the Reader lives only inside the call
			// that owns the string.
			const std::string& mSource;
			EPropertyValidationMode mMode;
			const Factory& mFactory;
			DeserializeResult& mResult;
			utility::ErrorState& mErrorState;
			// Asked only after the file's own identifiers, for links to objects outside this file;
			// it may be empty.
			const ExternalObjectResolver& mExternal;

			struct Declared
			{
				const JSONValue* mJSON;
				Object* mObject;
			};
			// Filled in pass one and walked in order by pass two; an object is added before its
			// inline objects, so they follow it.
			std::vector<Declared> mDeclared;								// file order
			std::unordered_map<std::string, Object*> mObjectsByID;
			// Keyed by the address of the JSON node, so when pass two reaches that same node in a
			// link position, resolveLink finds the object pass one made for it.
			std::unordered_map<const JSONValue*, Object*> mInlineObjects;	// inline definition -> object

			// "<file>: object '<id>' (<type>): property '<path>': <message>"
			void fail(const Object* object, const std::string& path, const std::string& message)
			{
				// For object 'Eq' of type T and path 'Bands[2].Gain' the message reads "<source>:
				// object 'Eq' (T): property 'Bands[2].Gain': <message>"; either part is left out
				// when absent.
				std::string where = mSource;
				if (object != nullptr)
					where += utility::stringFormat(": object '%s' (%s)", object->mID.c_str(), object->get_type().get_name().to_string().c_str());
				if (!path.empty())
					where += utility::stringFormat(": property '%s'", path.c_str());
				mErrorState.addError("%s: %s", where.c_str(), message.c_str());
			}

			Object* findByID(const std::string& id) const
			{
				auto it = mObjectsByID.find(id);
				if (it != mObjectsByID.end())
					return it->second;
				// The file's identifiers shadow external ones; createObject also calls this, so an
				// identifier already known outside the file counts as a duplicate.
				return mExternal ? mExternal(id) : nullptr;
			}
		};

		std::string typeName(const rttr::type& type)
		{
			return type.get_name().to_string();
		}

		const char* jsonKind(const JSONValue& value)
		{
			switch (value.GetType())
			{
			case rapidjson::kNullType: return "null";
			case rapidjson::kFalseType:
			case rapidjson::kTrueType: return "a boolean";
			case rapidjson::kObjectType: return "an object";
			case rapidjson::kArrayType: return "an array";
			case rapidjson::kStringType: return "a text";
			case rapidjson::kNumberType: return "a number";
			}
			// Reached only for a type value outside the listed cases.
			return "a value";
		}

		// Texts used as names (keys, types, identifiers, links, enum values) must
		// not hold a NUL byte: a C string would end there, and a name could pass
		// for another ("skev::Entity\0anything" for "skev::Entity").
		bool hasNulByte(const JSONValue& text)
		{
			// GetStringLength counts every byte, so memchr finds a NUL that any C-string handling
			// of GetString would stop at.
			return std::memchr(text.GetString(), '\0', text.GetStringLength()) != nullptr;
		}

		// The text with NUL bytes shown as "\0", for messages.
		std::string printable(const JSONValue& text)
		{
			std::string shown;
			for (rapidjson::SizeType i = 0; i < text.GetStringLength(); ++i)
			{
				const char c = text.GetString()[i];
				shown += c == '\0' ? std::string("\\0") : std::string(1, c);
			}
			return shown;
		}

		// Deepest nesting of objects and arrays, without recursion.
		int nestingDepth(const JSONValue& root)
		{
			// An explicit stack of (node, depth) pairs; the root counts as depth 1 when it is an
			// object or array, and scalars never raise the depth.
			std::vector<std::pair<const JSONValue*, int>> stack = { { &root, 1 } };
			int deepest = 0;
			while (!stack.empty())
			{
				auto [value, depth] = stack.back();
				stack.pop_back();
				if (!value->IsObject() && !value->IsArray())
					continue;
				deepest = std::max(deepest, depth);
				// Stops as soon as the limit is passed; the caller only compares the result
				// against maxJSONDepth, so the exact depth beyond it does not matter.
				if (depth > maxJSONDepth)
					return depth;
				if (value->IsObject())
					for (auto& member : value->GetObject())
						stack.push_back({ &member.value, depth + 1 });
				else
					for (auto& element : value->GetArray())
						stack.push_back({ &element, depth + 1 });
			}
			return deepest;
		}

		// The element type of a container type, read through a default value.
		rttr::type sequenceElementType(const rttr::variant& value)
		{
			// Only the element type is read; the view is made over the property's current
			// container value.
			return value.create_sequential_view().get_value_type();
		}

		bool isLinkList(const rttr::variant& value, const rttr::type& type)
		{
			// Only a list whose elements are object links may hold inline object definitions in
			// pass one.
			return getValueKind(type) == EValueKind::Sequence &&
				getValueKind(sequenceElementType(value)) == EValueKind::ObjectLink;
		}

		// --- Creation ---

		Object* createObject(Reader& reader, const JSONValue& json, const std::string& context);

		// Creates the objects declared inline in the links of `object`.
		bool createInlineObjects(Reader& reader, Object& object, const JSONValue& json)
		{
			rttr::type type = object.get_type();
			for (auto& member : json.GetObject())
			{
				// Names that are not properties are skipped here and reported in pass two with
				// their full path.
				rttr::property property = type.get_property(member.name.GetString());
				if (!property.is_valid())
					continue;	// reported in pass 2
				rttr::type propertyType = property.get_type();
				std::string context = utility::stringFormat("%s: object '%s' (%s): property '%s'", reader.mSource.c_str(),
															object.mID.c_str(), typeName(type).c_str(), property.get_name().to_string().c_str());
				// A single link given as a JSON object defines its target inline; a text
				// identifier is left for pass two to resolve.
				if (getValueKind(propertyType) == EValueKind::ObjectLink)
				{
					// createObject creates the inline objects of this inline object in turn, so
					// nesting is followed as deep as the depth limit allows.
					if (member.value.IsObject() && createObject(reader, member.value, context) == nullptr)
						return false;
				}
				else if (member.value.IsArray() && isLinkList(property.get_value(object), propertyType))
				{
					for (auto& element : member.value.GetArray())
						if (element.IsObject() && createObject(reader, element, context) == nullptr)
							return false;
				}
			}
			return true;
		}

		// The one member of that name; null when absent or given twice (then `twice` is set).
		const JSONValue* findSingleMember(const JSONValue& json, const char* name, bool& twice)
		{
			const JSONValue* found = nullptr;
			twice = false;
			for (auto& member : json.GetObject())
			{
				// strcmp stops at a NUL byte, so the length check keeps a key such as "mID"
				// followed by a NUL and more bytes from matching "mID".
				if (std::strcmp(member.name.GetString(), name) != 0 || member.name.GetStringLength() != std::strlen(name))
					continue;
				if (found != nullptr)
				{
					twice = true;
					// Null with `twice` set lets callers tell a repeated member from a missing
					// one.
					return nullptr;
				}
				found = &member.value;
			}
			return found;
		}

		// "object 'Name'" for messages about an object not made yet; "object"
		// when it has no readable identifier.
		std::string objectName(const JSONValue& json)
		{
			// Used only for messages, so a missing, repeated or non-text mID just gives the
			// generic word.
			bool twice = false;
			const JSONValue* id = findSingleMember(json, "mID", twice);
			if (id == nullptr || !id->IsString())
				return "object";
			return "object '" + printable(*id) + "'";
		}

		Object* createObject(Reader& reader, const JSONValue& json, const std::string& context)
		{
			if (!json.IsObject())
			{
				reader.mErrorState.addError("%s: an object must be a JSON object, found %s", context.c_str(), jsonKind(json));
				return nullptr;
			}
			bool twice = false;
			// Type is checked before mID so that messages about the identifier can name the type.
			const JSONValue* typeValue = findSingleMember(json, "Type", twice);
			if (twice)
			{
				reader.mErrorState.addError("%s: %s: \"Type\" given twice", context.c_str(), objectName(json).c_str());
				return nullptr;
			}
			if (typeValue == nullptr || !typeValue->IsString())
			{
				reader.mErrorState.addError("%s: object without \"Type\"", context.c_str());
				return nullptr;
			}
			if (hasNulByte(*typeValue))
			{
				reader.mErrorState.addError("%s: %s: type name '%s' holds a NUL byte", context.c_str(), objectName(json).c_str(),
											printable(*typeValue).c_str());
				return nullptr;
			}
			std::string typeText = typeValue->GetString();
			rttr::type type = rttr::type::get_by_name(typeText);
			// Only types derived from Object may be created; any other registered type is reported
			// as unknown.
			if (!type.is_valid() || !type.is_derived_from<Object>())
			{
				reader.mErrorState.addError("%s: unknown type '%s'", context.c_str(), typeText.c_str());
				return nullptr;
			}

			const JSONValue* idValue = findSingleMember(json, "mID", twice);
			if (twice)
			{
				reader.mErrorState.addError("%s: object of type '%s': \"mID\" given twice", context.c_str(), typeText.c_str());
				return nullptr;
			}
			// An empty identifier is refused; resolveLink reads an empty text as an empty link, so
			// such an object could never be named.
			if (idValue == nullptr || !idValue->IsString() || idValue->GetStringLength() == 0)
			{
				reader.mErrorState.addError("%s: object of type '%s' without identifier \"mID\"", context.c_str(), typeText.c_str());
				return nullptr;
			}
			if (hasNulByte(*idValue))
			{
				reader.mErrorState.addError("%s: object of type '%s': identifier '%s' holds a NUL byte", context.c_str(), typeText.c_str(),
											printable(*idValue).c_str());
				return nullptr;
			}
			std::string id = idValue->GetString();
			// Looks at identifiers read so far and at external ones, so the first declaration is
			// kept and a later one with the same identifier fails.
			if (reader.findByID(id) != nullptr)
			{
				reader.mErrorState.addError("%s: duplicate identifier '%s'", context.c_str(), id.c_str());
				return nullptr;
			}

			// The error-reporting create may already have added a message naming a missing
			// service; the generic message below is added as well.
			std::unique_ptr<Object> created = reader.mFactory.create(type, reader.mErrorState);
			if (created == nullptr)
			{
				reader.mErrorState.addError("%s: unable to create object '%s' of type '%s'", context.c_str(), id.c_str(), typeText.c_str());
				return nullptr;
			}
			Object* object = created.get();
			object->mID = id;
			// Ownership moves into the local result before the object is registered, so any later
			// failure still destroys it with that result.
			reader.mResult.mReadObjects.push_back(std::move(created));
			reader.mObjectsByID[id] = object;
			reader.mDeclared.push_back({ &json, object });
			reader.mInlineObjects[&json] = object;

			// A failure among the inline objects fails this object too; it already sits in the
			// result and is destroyed with it.
			if (!createInlineObjects(reader, *object, json))
				return nullptr;
			return object;
		}

		// --- Values ---

		struct Site
		{
			Object* mObject;		// the object being read
			std::string mPath;		// property path, e.g. "Bands[2].Gain"
			// Metadata flags of the property (Required, Unique); elements of a list inherit the
			// flags of the list.
			uint32_t mFlags;
			bool mInList;			// an element of a list: never empty
		};

		// Reads `json` into `value`, which holds the current value of `type`
		// (by value or as a reference to a container element). Primitive
		// values are replaced (`replaced` set); links, lists and structures
		// are changed in place.
		bool readValue(Reader& reader, const rttr::type& type, rttr::variant& value, const JSONValue& json, const Site& site, bool& replaced);

		bool fail(Reader& reader, const Site& site, const std::string& message)
		{
			reader.fail(site.mObject, site.mPath, message);
			return false;
		}

		bool expectKind(Reader& reader, const Site& site, bool ok, const char* expected, const JSONValue& json)
		{
			if (ok)
				return true;
			return fail(reader, site, utility::stringFormat("expected %s, found %s", expected, jsonKind(json)));
		}

		// The object a link names: an identifier or an inline definition. Null for an empty link.
		bool resolveLink(Reader& reader, const JSONValue& json, const Site& site, Object*& target)
		{
			target = nullptr;
			// Null and "" both mean an empty link: an error in a dynamic list, an error for a
			// Required property, and otherwise a cleared link.
			if (json.IsNull() || (json.IsString() && json.GetStringLength() == 0))
			{
				if (site.mInList)
					return fail(reader, site, "empty entry in a link list");
				if (hasFlag(site.mFlags, EPropertyMetaData::Required))
					return fail(reader, site, "required link is empty");
				return true;
			}
			if (json.IsObject())
			{
				// Only nodes that pass one registered are found, so an inline object under a
				// property that is neither a link nor a link list is refused here.
				auto it = reader.mInlineObjects.find(&json);
				if (it == reader.mInlineObjects.end())
					return fail(reader, site, "an object cannot be declared inline here");
				target = it->second;
				return true;
			}
			if (!expectKind(reader, site, json.IsString(), "an identifier", json))
				return false;
			if (hasNulByte(json))
				return fail(reader, site, utility::stringFormat("link '%s' holds a NUL byte", printable(json).c_str()));
			// Pass two runs after every object of the file exists, so this finds objects declared
			// later in the file too.
			target = reader.findByID(json.GetString());
			if (target == nullptr)
				return fail(reader, site, utility::stringFormat("unresolved link '%s'", json.GetString()));
			return true;
		}

		bool readNumber(Reader& reader, const rttr::type& type, rttr::variant& value, const JSONValue& json, const Site& site)
		{
			EValueKind kind = getValueKind(type);
			if (kind == EValueKind::Float)
			{
				if (!expectKind(reader, site, json.IsNumber(), "a number", json))
					return false;
				double number = json.GetDouble();
				if (type == rttr::type::get<float>())
				{
					// Only finite values beyond FLT_MAX are refused: 3e38 fits a float, while 1e39
					// fails.
					if (std::isfinite(number) && std::fabs(number) > static_cast<double>(FLT_MAX))
						return fail(reader, site, utility::stringFormat("%g is out of range", number));
					// Narrowing to float rounds to the nearest representable value.
					value = static_cast<float>(number);
				}
				else
					value = number;
				return true;
			}

			int64_t minimum = 0;
			uint64_t maximum = 0;
			// getIntegerRange fills the limits of the type; the maximum is unsigned so it can hold
			// the top of the 64-bit unsigned range.
			getIntegerRange(type, minimum, maximum);
			if (!expectKind(reader, site, json.IsInt64() || json.IsUint64(), "a whole number", json))
				return false;
			// The maximum is compared only for non-negative values, avoiding the wrap a negative
			// number would get when cast to unsigned. With limits 0 and 255, −1 fails the minimum,
			// 255 passes and 256 exceeds the maximum; a number that fits only in 64 bits unsigned
			// is checked against the maximum alone.
			bool inRange = json.IsInt64() ? (json.GetInt64() >= minimum && (json.GetInt64() < 0 || static_cast<uint64_t>(json.GetInt64()) <= maximum))
										  : json.GetUint64() <= maximum;
			if (!inRange)
				return fail(reader, site, utility::stringFormat("%s is out of range for %s",
																json.IsInt64() ? std::to_string(json.GetInt64()).c_str() : std::to_string(json.GetUint64()).c_str(),
																typeName(type).c_str()));
			// A value that fits int64 is taken as int64, otherwise as uint64, and is then
			// converted to the property's own integer type.
			rttr::variant number = json.IsInt64() ? rttr::variant(json.GetInt64()) : rttr::variant(json.GetUint64());
			if (!number.convert(type))
				return fail(reader, site, utility::stringFormat("unable to convert to %s", typeName(type).c_str()));
			value = number;
			return true;
		}

		bool readVector(Reader& reader, const rttr::type& type, rttr::variant& value, const JSONValue& json, const Site& site)
		{
			int count = 0;
			bool integer = false;
			getVectorShape(type, count, integer);
			if (!expectKind(reader, site, json.IsArray(), "an array", json))
				return false;
			// The array length must equal the component count: a vec3 needs exactly three numbers.
			if (static_cast<int>(json.Size()) != count)
				return fail(reader, site, utility::stringFormat("expected %d numbers, found %u", count, json.Size()));
			double numbers[4] = {};
			for (int i = 0; i < count; ++i)
			{
				const JSONValue& element = json[static_cast<rapidjson::SizeType>(i)];
				// Integer vectors accept only numbers that fit a 32-bit int, so 1.5 is refused for
				// an ivec2.
				bool ok = integer ? element.IsInt() : element.IsNumber();
				if (!ok)
					return fail(reader, site, utility::stringFormat("element %d: expected %s, found %s", i,
																	integer ? "a whole number" : "a number", jsonKind(element)));
				numbers[i] = element.GetDouble();
				if (!integer && std::isfinite(numbers[i]) && std::fabs(numbers[i]) > static_cast<double>(FLT_MAX))
					return fail(reader, site, utility::stringFormat("element %d is out of range", i));
			}
			// Float vectors narrow the doubles checked above; integer vectors read the elements
			// again with GetInt. The final branch builds an ivec4 for any type not matched before
			// it.
			if (type == rttr::type::get<glm::vec2>()) value = glm::vec2(numbers[0], numbers[1]);
			else if (type == rttr::type::get<glm::vec3>()) value = glm::vec3(numbers[0], numbers[1], numbers[2]);
			else if (type == rttr::type::get<glm::vec4>()) value = glm::vec4(numbers[0], numbers[1], numbers[2], numbers[3]);
			else if (type == rttr::type::get<glm::ivec2>()) value = glm::ivec2(json[0].GetInt(), json[1].GetInt());
			else if (type == rttr::type::get<glm::ivec3>()) value = glm::ivec3(json[0].GetInt(), json[1].GetInt(), json[2].GetInt());
			else value = glm::ivec4(json[0].GetInt(), json[1].GetInt(), json[2].GetInt(), json[3].GetInt());
			return true;
		}

		bool readObjectLink(Reader& reader, const rttr::type& type, rttr::variant& value, const JSONValue& json, const Site& site)
		{
			Object* target = nullptr;
			if (!resolveLink(reader, json, site, target))
				return false;
			rttr::type targetType = getLinkTargetType(type);
			// An empty link (null target) skips the type check and is assigned as null, which
			// clears the link.
			if (target != nullptr && !target->get_type().is_derived_from(targetType))
				return fail(reader, site, utility::stringFormat("link '%s' is a %s, expected %s", target->mID.c_str(),
																typeName(target->get_type()).c_str(), typeName(targetType).c_str()));
			// The variant holds the link by value or as a reference to a container element;
			// try_convert reaches the ObjectPtrBase inside, and assignObject changes it in place,
			// so `replaced` stays false.
			ObjectPtrBase* link = rttr::instance(value).try_convert<ObjectPtrBase>();
			if (link == nullptr)
				return fail(reader, site, "unable to set the link");
			link->assignObject(target);
			return true;
		}

		bool readComponentLink(Reader& reader, rttr::variant& value, const JSONValue& json, const Site& site)
		{
			ComponentPtrBase* link = rttr::instance(value).try_convert<ComponentPtrBase>();
			if (link == nullptr)
				return fail(reader, site, "unable to set the component link");
			// Inline definitions are refused before resolveLink, because a component link may only
			// name a component declared in its entity.
			if (json.IsObject())
				return fail(reader, site, "a component link names a component; declare the component in its entity");
			Object* target = nullptr;
			if (!resolveLink(reader, json, site, target))
				return false;
			if (target == nullptr)
			{
				link->assign("", nullptr);
				return true;
			}
			rttr::type expected = link->getComponentType();
			if (!target->get_type().is_derived_from(expected))
				return fail(reader, site, utility::stringFormat("link '%s' is a %s, expected %s", target->mID.c_str(),
																typeName(target->get_type()).c_str(), typeName(expected).c_str()));
			// Here the JSON is a text: resolveLink gives a non-null target only for an identifier
			// once the object case has been refused above.
			link->assign(json.GetString(), target);
			return true;
		}

		bool readSequence(Reader& reader, rttr::variant& value, const JSONValue& json, const Site& site)
		{
			if (!expectKind(reader, site, json.IsArray(), "an array", json))
				return false;
			rttr::variant_sequential_view view = value.create_sequential_view();
			if (!view.is_valid())
				return fail(reader, site, "unable to read the list");
			std::size_t count = json.Size();
			if (view.is_dynamic())
			{
				// A dynamic list is resized to the JSON length; a fixed-size array must already
				// have exactly that many entries.
				if (!view.set_size(count))
					return fail(reader, site, "unable to size the list");
			}
			else if (view.get_size() != count)
				return fail(reader, site, utility::stringFormat("expected %zu entries, found %zu", view.get_size(), count));

			rttr::type elementType = view.get_value_type();
			bool links = getValueKind(elementType) == EValueKind::ObjectLink;
			std::unordered_set<Object*> seen;
			for (std::size_t i = 0; i < count; ++i)
			{
				// A list never holds an empty entry; a fixed array may, unless it is required.
				Site element { site.mObject, utility::stringFormat("%s[%zu]", site.mPath.c_str(), i), site.mFlags, view.is_dynamic() };
				// The element comes back either as a copy or as a reference into the container,
				// depending on its kind.
				rttr::variant item = view.get_value(i);
				bool replaced = false;
				if (!readValue(reader, elementType, item, json[static_cast<rapidjson::SizeType>(i)], element, replaced))
					return false;
				// Primitives come back as new values and are written with set_value; links and
				// structures were changed through the reference the view returned.
				if (replaced && !view.set_value(i, item))
					return fail(reader, element, "unable to set the entry");
				// With the Unique flag, ["A", "B", "A"] fails at index 2 because A is listed
				// twice; empty entries, possible in fixed arrays, are not counted.
				if (links && hasFlag(site.mFlags, EPropertyMetaData::Unique))
				{
					Object* target = rttr::instance(view.get_value(i)).try_convert<ObjectPtrBase>()->getObject();
					if (target != nullptr && !seen.insert(target).second)
						return fail(reader, element, utility::stringFormat("'%s' is listed twice", target->mID.c_str()));
				}
			}
			return true;
		}

		// The properties of a plain structure or an object from a JSON object.
		bool readProperties(Reader& reader, const rttr::type& type, rttr::instance instance, const JSONValue& json,
							Object* object, const std::string& prefix, bool isObject)
		{
			// Names seen so far, used both to refuse repeated keys and, after the loop, to find
			// required properties that are missing.
			std::unordered_set<std::string> present;
			for (auto& member : json.GetObject())
			{
				if (hasNulByte(member.name))
				{
					reader.fail(object, prefix.empty() ? printable(member.name) : prefix + "." + printable(member.name), "name holds a NUL byte");
					return false;
				}
				std::string name = member.name.GetString();
				std::string path = prefix.empty() ? name : prefix + "." + name;
				if (!present.insert(name).second)
				{
					reader.fail(object, path, "given twice");
					return false;
				}
				// Type is skipped before the property lookup, so objects need no Type property,
				// while mID is skipped only after it and must therefore be a registered property.
				if (isObject && name == "Type")
					continue;
				rttr::property property = type.get_property(name);
				if (!property.is_valid())
				{
					reader.fail(object, path, utility::stringFormat("unknown property of %s", typeName(type).c_str()));
					return false;
				}
				if (isObject && name == "mID")
					continue;	// set when the object was created

				Site site { object, path, getPropertyFlags(property), false };
				// Starts from the current value, so containers and structures are changed in place
				// and defaults not named in the JSON remain.
				rttr::variant value = property.get_value(instance);
				bool replaced = false;
				if (!readValue(reader, property.get_type(), value, member.value, site, replaced))
					return false;
				// Written back in every case, as the variant may hold a copy of a container or a
				// structure rather than the property itself.
				if (!property.set_value(instance, value))
				{
					reader.fail(object, path, "unable to set the value");
					return false;
				}
			}

			for (const rttr::property& property : type.get_properties())
			{
				std::string name = property.get_name().to_string();
				if (present.count(name) != 0 || !hasFlag(getPropertyFlags(property), EPropertyMetaData::Required))
					continue;
				// This mode only excuses missing required properties; unknown or malformed ones
				// still fail.
				if (reader.mMode == EPropertyValidationMode::AllowMissingProperties)
					continue;
				reader.fail(object, prefix.empty() ? name : prefix + "." + name, "required property is missing");
				return false;
			}
			return true;
		}

		bool readValue(Reader& reader, const rttr::type& type, rttr::variant& value, const JSONValue& json, const Site& site, bool& replaced)
		{
			replaced = false;
			switch (getValueKind(type))
			{
			case EValueKind::Bool:
				if (!expectKind(reader, site, json.IsBool(), "true or false", json))
					return false;
				value = json.GetBool();
				replaced = true;
				return true;
			case EValueKind::SignedInteger:
			case EValueKind::UnsignedInteger:
			case EValueKind::Float:
				// The flag is set before the read; a failed read returns false, and callers stop
				// without looking at it.
				replaced = true;
				return readNumber(reader, type, value, json, site);
			case EValueKind::String:
				if (!expectKind(reader, site, json.IsString(), "a text", json))
					return false;
				value = std::string(json.GetString(), json.GetStringLength());
				replaced = true;
				return true;
			case EValueKind::Enum:
			{
				if (!expectKind(reader, site, json.IsString(), "an enum value name", json))
					return false;
				if (hasNulByte(json))
					return fail(reader, site, utility::stringFormat("enum value name '%s' holds a NUL byte", printable(json).c_str()));
				rttr::enumeration enumeration = type.get_enumeration();
				// Names must match a registered name exactly; for an unknown name the message
				// lists every valid name.
				rttr::variant named = enumeration.name_to_value(json.GetString());
				if (!named.is_valid())
				{
					std::string names;
					for (const rttr::string_view& name : enumeration.get_names())
						names += (names.empty() ? "" : ", ") + name.to_string();
					return fail(reader, site, utility::stringFormat("'%s' is not a value of %s (%s)", json.GetString(),
																	typeName(type).c_str(), names.c_str()));
				}
				value = named;
				replaced = true;
				return true;
			}
			case EValueKind::Vector:
				replaced = true;
				return readVector(reader, type, value, json, site);
			case EValueKind::ObjectLink:
				return readObjectLink(reader, type, value, json, site);
			case EValueKind::ComponentLink:
				return readComponentLink(reader, value, json, site);
			case EValueKind::Sequence:
				return readSequence(reader, value, json, site);
			case EValueKind::Structure:
				if (!expectKind(reader, site, json.IsObject(), "an object", json))
					return false;
				// Nested structures take the property path as prefix, so messages name fields like
				// "Bands[2].Gain"; with isObject false, Type and mID are ordinary names here.
				return readProperties(reader, type, rttr::instance(value), json, site.mObject, site.mPath, false);
			case EValueKind::Unsupported:
				break;
			}
			// Reached only for Unsupported kinds.
			return fail(reader, site, utility::stringFormat("unsupported property type %s", typeName(type).c_str()));
		}
	}

	// --- Entry points ---

	bool deserializeJSON(const std::string& json, const std::string& source, EPropertyValidationMode mode,
						 const Factory& factory, DeserializeResult& result, utility::ErrorState& errorState,
						 const ExternalObjectResolver& external)
	{
		rapidjson::Document document;
		// Iterative parsing: nesting cannot exhaust the stack.
		document.Parse<rapidjson::kParseIterativeFlag>(json.c_str(), json.size());
		if (document.HasParseError())
		{
			errorState.addError("%s: invalid JSON at offset %zu: %s", source.c_str(), document.GetErrorOffset(),
								rapidjson::GetParseError_En(document.GetParseError()));
			return false;
		}
		// Checked before either pass walks the tree; createObject and readValue recurse once per
		// nesting level.
		if (nestingDepth(document) > maxJSONDepth)
		{
			errorState.addError("%s: nested deeper than %d levels", source.c_str(), maxJSONDepth);
			return false;
		}
		if (!document.IsObject())
		{
			errorState.addError("%s: expected a JSON object with \"Objects\"", source.c_str());
			return false;
		}
		// Every top-level key must be exactly "Objects"; the NUL check matters because the string
		// copy stops at a NUL byte and "Objects" with a NUL and more bytes would otherwise compare
		// equal.
		for (auto& member : document.GetObject())
			if (hasNulByte(member.name) || std::string(member.name.GetString()) != "Objects")
			{
				errorState.addError("%s: unknown entry '%s' (expected only \"Objects\")", source.c_str(), printable(member.name).c_str());
				return false;
			}
		bool twice = false;
		// Repeated keys survive parsing, and the loop above accepts both copies, so a repeated
		// "Objects" is caught here.
		const JSONValue* objects = findSingleMember(document, "Objects", twice);
		if (!errorState.check(!twice, "%s: \"Objects\" given twice", source.c_str()))
			return false;
		if (objects == nullptr || !objects->IsArray())
		{
			errorState.addError("%s: expected an array \"Objects\"", source.c_str());
			return false;
		}

		DeserializeResult read;
		// The Reader writes into the local `read`, so a failure leaves the caller's result
		// untouched.
		Reader reader { source, mode, factory, read, errorState, external, {}, {}, {} };
		bool ok = true;
		for (auto& element : objects->GetArray())
		{
			// Only elements of "Objects" become root objects; their inline objects are created and
			// owned but are not roots.
			Object* object = createObject(reader, element, source);
			if (object == nullptr)
			{
				ok = false;
				// Stops at the first failure, and pass two does not run.
				break;
			}
			read.mRootObjects.push_back(object);
		}

		// Pass two runs only after every object exists, so a link may name an object declared
		// later in the file.
		for (std::size_t i = 0; ok && i < reader.mDeclared.size(); ++i)
		{
			Object* object = reader.mDeclared[i].mObject;
			ok = readProperties(reader, object->get_type(), rttr::instance(*object), *reader.mDeclared[i].mJSON, object, "", true);
		}
		if (!ok)
			return false;	// `read` destroys every object created

		// Objects are appended to whatever the result already holds.
		for (auto& object : read.mReadObjects)
			result.mReadObjects.push_back(std::move(object));
		result.mRootObjects.insert(result.mRootObjects.end(), read.mRootObjects.begin(), read.mRootObjects.end());
		return true;
	}

	bool readJSONFile(const std::string& path, EPropertyValidationMode mode, const Factory& factory,
					  DeserializeResult& result, utility::ErrorState& errorState, const ExternalObjectResolver& external)
	{
		// Only a regular file of bounded size: a FIFO or a device under a data
		// file's name would block or never end.
		std::string text;
		// Symbolic links are followed, and the file must stay within maxDataFileSize.
		if (!utility::readBoundedFile(path, maxDataFileSize, utility::ELinks::Follow, text, errorState))
			return false;
		// The path serves as the source named in every message.
		return deserializeJSON(text, path, mode, factory, result, errorState, external);
	}

	std::unique_ptr<Object> getObjectFromJSONFile(const std::string& path, EPropertyValidationMode mode,
												  const Factory& factory, utility::ErrorState& errorState)
	{
		DeserializeResult result;
		if (!readJSONFile(path, mode, factory, result, errorState))
			return nullptr;
		// One root and one created object are both required; an inline object counts as created,
		// so a root that defines its link targets inline fails the second check.
		if (!errorState.check(result.mRootObjects.size() == 1, "%s: expected one object, found %zu", path.c_str(),
							  result.mRootObjects.size()))
			return nullptr;
		if (!errorState.check(result.mReadObjects.size() == 1, "%s: the object links to other objects", path.c_str()))
			return nullptr;
		// Ownership moves to the caller; the raw root pointer in `result` is dropped with it.
		return std::move(result.mReadObjects.front());
	}
}
