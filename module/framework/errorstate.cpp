/*
 * Formats printf-style messages into the error list and renders the list with the newest message
 * as the heading and older ones indented below it.
 */
#include "module/framework/errorstate.h"

#include <cstdarg>

namespace skev::utility
{
	bool ErrorState::check(bool condition, const char* format, ...)
	{
		if (condition)
			return true;
		va_list args;
		va_start(args, format);
		mErrors.emplace_back(vstringFormat(format, args));
		va_end(args);
		return false;
	}


	void ErrorState::addError(const char* format, ...)
	{
		va_list args;
		va_start(args, format);
		mErrors.emplace_back(vstringFormat(format, args));
		va_end(args);
	}


	std::string ErrorState::toString() const
	{
		if (mErrors.empty())
			return {};
		if (mErrors.size() == 1)
			return mErrors.front();
		// Messages "a", "b", "c" added in that order give "c:\n\tb\n\ta".
		std::string result = stringFormat("%s:", mErrors.back().c_str());
		for (auto it = mErrors.rbegin() + 1; it != mErrors.rend(); ++it)
			result += stringFormat("\n\t%s", it->c_str());
		return result;
	}
}
