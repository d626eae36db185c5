#pragma once
// How the data-file reader and writer see a property type, and the walk
// over an object's links. Shared by the reader, the writer and the
// resource manager's init ordering.

#include "platform/rtti/object.h"

#include <cstdint>
#include <functional>
#include <string>

namespace skev::rtti
{
	enum class EValueKind
	{
		Bool,
		SignedInteger,
		UnsignedInteger,
		Float,
		String,
		Enum,
		Vector,			///< glm::vec2/vec3/vec4 and glm::ivec2/ivec3/ivec4
		ObjectLink,		///< ObjectPtr<T>
		ComponentLink,	///< ComponentPtr<T>
		Sequence,		///< std::vector, std::array
		Structure,		///< a registered plain class
		Unsupported
	};

	EValueKind getValueKind(const rttr::type& type);

	// Range of an integer type; false when `type` is not one.
	bool getIntegerRange(const rttr::type& type, int64_t& minimum, uint64_t& maximum);

	// Element count and whether the elements are integers, for the glm vector types.
	bool getVectorShape(const rttr::type& type, int& count, bool& integer);

	// The target class of an object link type (T of ObjectPtr<T>).
	rttr::type getLinkTargetType(const rttr::type& linkType);

	// Calls `visit` with every object `object` links to (object links and
	// component links, in lists and structures too), in property order. Empty links are skipped.
	void visitObjectLinks(const Object& object, const std::function<void(Object* target)>& visit);

	// The same walk over one value of `type`.
	void visitObjectLinks(const rttr::type& type, const rttr::variant& value, const std::function<void(Object* target)>& visit);
}
