#include "stringutils.h"

#include <vector>

namespace skev::utility
{
	std::string vstringFormat(const char* format, va_list args)
	{
		va_list sizing;
		va_copy(sizing, args);
		int n = std::vsnprintf(nullptr, 0, format, sizing);
		va_end(sizing);
		if (n <= 0)
			return {};
		std::vector<char> buffer(static_cast<size_t>(n) + 1);
		std::vsnprintf(buffer.data(), buffer.size(), format, args);
		return std::string(buffer.data(), static_cast<size_t>(n));
	}
}
