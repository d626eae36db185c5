#pragma once
// String formatting and string helpers.

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

// printf-style compile-time format checking on GCC and Clang.
#if defined(__GNUC__)
#define SKEV_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define SKEV_PRINTF_FORMAT(fmtIndex, firstArg)
#endif

namespace skev::utility
{
	// Formats into a string with vsnprintf semantics.
	std::string vstringFormat(const char* format, va_list args);

	// printf-style formatting into a string. Outside text (a file name, a tag,
	// a command's output) is always an argument of "%s", never the format.
	static inline std::string stringFormat(const char* format, ...) SKEV_PRINTF_FORMAT(1, 2);

	static inline std::string stringFormat(const char* format, ...)
	{
		va_list args;
		va_start(args, format);
		std::string result = vstringFormat(format, args);
		va_end(args);
		return result;
	}
}
