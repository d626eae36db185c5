#pragma once
// Reader of the framework's data files. One JSON format serves the data
// file, the service configuration, the project file and presets:
//
//   { "Objects": [
//       { "Type": "skev::MyResource", "mID": "Name", "Prop": value, ... },
//       { "Type": "skev::Entity", "mID": "Player",
//         "Components": [ { "Type": "skev::MyComponent", "mID": "PlayerComp", "Input": "InputComp" } ] }
//   ] }
//
// - "Type" is the registered type name, "mID" the identifier (required,
//   unique in the file and among the objects already loaded).
// - Values: numbers, booleans, texts; enums by value name; glm vectors and
//   std::array as arrays of fixed length; std::vector as arrays; plain
//   registered structures as JSON objects of their properties.
// - Links (ObjectPtr) name the target's identifier, or declare the target
//   inline as an object with its own "Type" and "mID". Component links
//   (ComponentPtr) name the target component's identifier.
//
// Reading is strict: an unknown type or property, a duplicate identifier,
// a key given twice in one object (a second "Type" or "Objects" too), a NUL
// byte in a key, type name, identifier, link or enum value name, an
// unresolved link or one of the wrong type, an empty entry in a link list (a
// std::array of links may hold empty entries unless it is required), a
// missing required property or link, a value of the wrong kind or range, an
// enum name the enum lacks, malformed JSON or nesting deeper than
// maxJSONDepth are errors that name the file, the object and the property. Files are read only when they are regular files of at most
// maxDataFileSize bytes. On error nothing created survives.

#include "platform/rtti/factory.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace skev::utility { class ErrorState; }

namespace skev::rtti
{
	// How missing properties are treated.
	enum class EPropertyValidationMode : int
	{
		DisallowMissingProperties = 0,	///< a required property that is absent is an error
		AllowMissingProperties = 1		///< absent required properties keep their defaults
	};

	// Nesting limit of a data file (objects and arrays).
	constexpr int maxJSONDepth = 64;

	// Size limit of a data file read from disk; the device's own files are a
	// few kilobytes.
	constexpr uint64_t maxDataFileSize = 16u * 1024u * 1024u;

	using OwnedObjectList = std::vector<std::unique_ptr<Object>>;
	using ObjectList = std::vector<Object*>;

	// Looks up objects outside the file (those already loaded); may be empty.
	using ExternalObjectResolver = std::function<Object*(const std::string& id)>;

	struct DeserializeResult
	{
		// Every object of the file, inline ones included, in file order (an
		// inline object follows the object that declares it).
		OwnedObjectList mReadObjects;

		// The objects listed at the top level of "Objects".
		ObjectList mRootObjects;
	};

	// Reads objects from JSON text. `source` names the text in messages.
	bool deserializeJSON(const std::string& json, const std::string& source, EPropertyValidationMode mode,
						 const Factory& factory, DeserializeResult& result, utility::ErrorState& errorState,
						 const ExternalObjectResolver& external = {});

	// Reads objects from a file.
	bool readJSONFile(const std::string& path, EPropertyValidationMode mode, const Factory& factory,
					  DeserializeResult& result, utility::ErrorState& errorState,
					  const ExternalObjectResolver& external = {});

	// Reads the one root object of a file; null with a message when the file
	// cannot be read or holds no object or several.
	std::unique_ptr<Object> getObjectFromJSONFile(const std::string& path, EPropertyValidationMode mode,
												  const Factory& factory, utility::ErrorState& errorState);

	// Typed form: the object when it is a T; otherwise null with
	// "Failed to extract object of type: %s" or "Expected %s, got %s in file %s".
	template<typename T>
	std::unique_ptr<T> getObjectFromJSONFile(const std::string& path, EPropertyValidationMode mode,
											 const Factory& factory, utility::ErrorState& errorState);
}

// --- Template definitions ---

#include "module/framework/errorstate.h"

namespace skev::rtti
{
	template<typename T>
	std::unique_ptr<T> getObjectFromJSONFile(const std::string& path, EPropertyValidationMode mode,
											 const Factory& factory, utility::ErrorState& errorState)
	{
		std::unique_ptr<Object> object = getObjectFromJSONFile(path, mode, factory, errorState);
		rttr::type expected = rttr::type::get<T>();
		if (object == nullptr)
		{
			errorState.addError("Failed to extract object of type: %s", expected.get_name().to_string().c_str());
			return nullptr;
		}
		rttr::type actual = object->get_type();
		if (!actual.is_derived_from(expected))
		{
			errorState.addError("Expected %s, got %s in file %s", expected.get_name().to_string().c_str(),
								actual.get_name().to_string().c_str(), path.c_str());
			return nullptr;
		}
		return std::unique_ptr<T>(static_cast<T*>(object.release()));
	}
}
