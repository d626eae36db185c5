#pragma once
// The error record of the whole system: fallible operations return bool and
// append a message; callers add context on the way out.

#include "module/framework/stringutils.h"

#include <string>
#include <vector>

namespace skev::utility
{
	class ErrorState
	{
	public:
		// Appends the formatted message when the condition is false; returns the condition.
		bool check(bool condition, const char* format, ...) SKEV_PRINTF_FORMAT(3, 4);

		// Appends the formatted message.
		void addError(const char* format, ...) SKEV_PRINTF_FORMAT(2, 3);

		// Outermost message, a colon, then each earlier message on its own line after a tab.
		std::string toString() const;

		// The messages, oldest (innermost cause) first.
		const std::vector<std::string>& getErrors() const { return mErrors; }
		bool hasErrors() const { return !mErrors.empty(); }

	private:
		std::vector<std::string> mErrors;
	};
}
