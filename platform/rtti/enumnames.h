#pragma once
// The value names of a reflected enum as an option list: the name of value v
// sits at index v, so the index a chooser returns is the value itself. Option
// lists are function-local statics filled once from this.
//
// Threads: any; it only reads the reflection registry, which is complete
// once the libraries are loaded.

#include <rttr/type>

#include <string>
#include <vector>

namespace skev::rtti
{
	// The names of the enum `type` indexed by value, whatever order they were
	// registered in. For enums with small non-negative values: a value without
	// a name leaves an empty name at its index, a negative value is left out.
	// Empty for a type that is not a registered enum.
	std::vector<std::string> getEnumNamesByValue(const rttr::type& type);

	template <typename E>
	std::vector<std::string> getEnumNamesByValue()
	{
		return getEnumNamesByValue(rttr::type::get<E>());
	}
}
