/*
 * Builds a value-indexed name list by reading each enum name's value and writing the name at that
 * index, growing the list as needed.
 */
#include "platform/rtti/enumnames.h"

#include <cstddef>
#include <cstdint>

namespace skev::rtti
{
	std::vector<std::string> getEnumNamesByValue(const rttr::type& type)
	{
		std::vector<std::string> names;
		if (!type.is_enumeration())
			return names;

		const rttr::enumeration enumeration = type.get_enumeration();
		for (const rttr::string_view& name : enumeration.get_names())
		{
			bool converted = false;
			// A name whose value does not convert to an unsigned 64-bit number is skipped.
			const std::uint64_t value = enumeration.name_to_value(name).to_uint64(&converted);
			if (!converted)
				continue;
			const auto index = static_cast<std::size_t>(value);
			if (names.size() <= index)
				names.resize(index + 1);
			names[index] = std::string(name.data(), name.size());
		}
		return names;
	}
}
