#pragma once
// String formatting and string helpers. No function here keeps state between
// calls: all of them may run on any thread on distinct objects.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

// printf-style compile-time format checking on GCC and Clang.
#if defined(__GNUC__)
#define SKEV_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define SKEV_PRINTF_FORMAT(fmtIndex, firstArg)
#endif

namespace skev::utility
{
	// --- Formatting ---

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

	// The system's message for an error number, safe to call from any thread
	// (strerror itself may share one buffer between threads).
	std::string errorText(int errorNumber);

	// --- Case ---

	// Lower-cases in place, byte by byte (tolower on each byte as unsigned).
	void toLower(std::string& s);
	std::string toLower(const std::string& s);

	// Upper-cases in place, byte by byte (toupper on each byte as unsigned).
	void toUpper(std::string& s);
	std::string toUpper(const std::string& s);

	// --- Tests ---

	// Prefix test over strlen(prefix) characters; an empty prefix always matches.
	bool startsWith(const std::string& s, const std::string& prefix, bool caseSensitive = true);

	// Suffix test; false when s is shorter than the suffix, true for an empty suffix.
	bool endsWith(const std::string& s, const std::string& suffix, bool caseSensitive = true);

	// Substring test. Case-sensitive: an empty sub is found everywhere, the empty s
	// included. Case-insensitive (global locale): an empty sub is found only in a non-empty s.
	bool contains(const std::string& s, const std::string& sub, bool caseSensitive = true);

	// --- Editing ---

	// Removes every occurrence of each of the given characters, in their order.
	void removeChars(const char* characters, std::string& s);

	// Removes leading and trailing spaces (character 32 only).
	std::string trim(const std::string& s);

	// Removes leading white space (isspace).
	std::string lTrim(const std::string& s);

	// Removes trailing white space (isspace).
	std::string rTrim(const std::string& s);

	// Replaces each "{key}" by its value, key by key in the map's order. Text
	// inserted for a key is not searched again for that key.
	void namedFormat(std::string& s, const std::unordered_map<std::string, std::string>& values);
	void namedFormat(std::vector<std::string>& items, const std::unordered_map<std::string, std::string>& values);

	// "Group<Parameter>" with "float" gives "Group<float>"; "Group" gives "Group<float>".
	std::string replaceTemplateType(const std::string& typeName, const std::string& templateArgument);

	// Replaces every occurrence of the search text, continuing after each inserted
	// replacement. An empty search text leaves the text unchanged.
	void replaceAllInstances(std::string& s, const std::string& search, const std::string& replacement);
	std::string replaceAllInstances(const std::string& s, const std::string& search, const std::string& replacement);

	// 1 plus the number of line feeds at positions up to and including the offset
	// (offsets past the end count the whole text).
	uint32_t getLine(const std::string& text, size_t offset);

	// Shortens the text to exactly length characters with the ellipsis at the
	// start (mode < 0), in the middle (mode 0) or at the end (mode > 0). A length
	// that is not smaller than the text (a negative one included) returns it unchanged.
	std::string truncate(const std::string& text, int length, int mode, const char* ellipsis);

	// --- Splitting ---

	// The pieces between delimiters as std::getline yields them: empty pieces
	// between consecutive delimiters, none after a trailing delimiter.
	void splitString(const std::string& s, char delimiter, std::vector<std::string>& output);
	std::vector<std::string> splitString(const std::string& s, char delimiter);

	// The last run of characters other than ':' ("a::b::C" gives "C"); a name
	// that is empty or ends in ':' comes back unchanged.
	std::string stripNamespace(const std::string& name);

	// Appends tokens without clearing the list. With remove set, the tokens are the
	// maximal runs of non-delimiter characters; without it every delimiter
	// character is a token of its own as well. Delimiters are taken literally.
	void tokenize(const std::string& s, std::list<std::string>& tokens, const std::string& delimiters, bool remove);

	// --- Binary strings ---

	// Writes a 32-bit length in machine byte order, then the characters.
	void writeString(std::ostream& stream, const std::string& s);

	// Reads what writeString wrote. When the length or the characters cannot be
	// read in full, returns the empty text with the stream's failbit set; memory
	// grows only with the characters actually read, so a bogus length is harmless.
	std::string readString(std::istream& stream);
}
