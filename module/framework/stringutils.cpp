/*
 * Implements the string helpers declared beside it with the standard library and POSIX calls
 * alone, keeping no state between calls. Formatting measures its output with a first vsnprintf
 * pass before writing it. The copying forms of toLower, toUpper, splitString and
 * replaceAllInstances build a fresh value and hand it to the in-place form. readString undoes
 * writeString's length prefix, growing its text only as characters actually arrive.
 */
#include "module/framework/stringutils.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <locale>
#include <sstream>
#include <strings.h>

namespace skev::utility
{
	// --- Formatting ---

	std::string vstringFormat(const char* format, va_list args)
	{
		va_list sizing;
		// vsnprintf uses up a va_list, so the sizing pass runs on a copy and the caller's list
		// stays good for the second pass.
		va_copy(sizing, args);
		int n = std::vsnprintf(nullptr, 0, format, sizing);
		va_end(sizing);
		// A negative count (a format error) and an empty result both return the empty text without
		// a second pass.
		if (n <= 0)
			return {};
		// One byte more for the terminator vsnprintf writes; the string then takes only the n
		// characters before it.
		std::vector<char> buffer(static_cast<size_t>(n) + 1);
		std::vsnprintf(buffer.data(), buffer.size(), format, args);
		return std::string(buffer.data(), static_cast<size_t>(n));
	}


	// strerror_r comes in two flavours: GNU returns the text, XSI fills the buffer.
	static inline const char* errorTextResult(const char* result, const char*) { return result; }
	// The XSI form returns zero on success with the text left in the buffer; any other result
	// gives null, which errorText turns into its fallback message.
	static inline const char* errorTextResult(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }

	std::string errorText(int errorNumber)
	{
		char buffer[256] = {};
		// Overload resolution on strerror_r's return type picks the matching helper, so this line
		// builds against either flavour.
		const char* text = errorTextResult(strerror_r(errorNumber, buffer, sizeof(buffer)), buffer);
		if (text == nullptr || *text == '\0')
			return stringFormat("Unknown error %d", errorNumber);
		return text;
	}


	// --- Case ---

	void toLower(std::string& s)
	{
		for (char& c : s)
			c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	}


	std::string toLower(const std::string& s)
	{
		std::string copy = s;
		toLower(copy);
		return copy;
	}


	void toUpper(std::string& s)
	{
		for (char& c : s)
			c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
	}


	std::string toUpper(const std::string& s)
	{
		std::string copy = s;
		toUpper(copy);
		return copy;
	}


	// --- Tests ---

	bool startsWith(const std::string& s, const std::string& prefix, bool caseSensitive)
	{
		// strlen stops at an embedded NUL, so a prefix holding "ab", a NUL and "c" is compared
		// over two characters only.
		const size_t length = std::strlen(prefix.c_str());
		return caseSensitive ?
			std::strncmp(s.c_str(), prefix.c_str(), length) == 0 :
			strncasecmp(s.c_str(), prefix.c_str(), length) == 0;
	}


	bool endsWith(const std::string& s, const std::string& suffix, bool caseSensitive)
	{
		if (s.size() < suffix.size())
			return false;
		// The tail starts where the suffix would: for "track.wav" and "wav" it is offset 6.
		const char* tail = s.c_str() + (s.size() - suffix.size());
		return caseSensitive ?
			std::strncmp(tail, suffix.c_str(), suffix.size()) == 0 :
			strncasecmp(tail, suffix.c_str(), suffix.size()) == 0;
	}


	bool contains(const std::string& s, const std::string& sub, bool caseSensitive)
	{
		if (caseSensitive)
			return s.find(sub) != std::string::npos;

		// A forward search yields no position in an empty text, not even for an empty sub.
		if (s.empty())
			return false;
		// A default locale is a copy of the global one, taken once per call rather than once per
		// character compared.
		const std::locale locale;
		auto it = std::search(s.begin(), s.end(), sub.begin(), sub.end(),
			[&locale](char a, char b) { return std::tolower(a, locale) == std::tolower(b, locale); });
		return it != s.end();
	}


	// --- Editing ---

	void removeChars(const char* characters, std::string& s)
	{
		if (characters == nullptr)
			return;
		for (const char* c = characters; *c != '\0'; ++c)
			s.erase(std::remove(s.begin(), s.end(), *c), s.end());
	}


	std::string trim(const std::string& s)
	{
		const size_t first = s.find_first_not_of(' ');
		if (first == std::string::npos)
			return {};
		const size_t last = s.find_last_not_of(' ');
		// For "  ab  ", first is 2 and last is 3, giving a substring of length 2.
		return s.substr(first, last - first + 1);
	}


	std::string lTrim(const std::string& s)
	{
		auto it = std::find_if(s.begin(), s.end(), [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
		return std::string(it, s.end());
	}


	std::string rTrim(const std::string& s)
	{
		auto it = std::find_if(s.rbegin(), s.rend(), [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
		// base() of the reverse iterator points just past the last non-space character, which is
		// the end of the kept range.
		return std::string(s.begin(), it.base());
	}


	void namedFormat(std::string& s, const std::unordered_map<std::string, std::string>& values)
	{
		for (const auto& [key, value] : values)
		{
			if (s.empty())
				continue;
			const std::string placeholder = "{" + key + "}";
			// The search resumes after the inserted value, so a value holding its own placeholder
			// is not expanded again: key x with value "{x}" ends after one replacement.
			for (size_t pos = s.find(placeholder); pos != std::string::npos; pos = s.find(placeholder, pos + value.size()))
				s.replace(pos, placeholder.size(), value);
		}
	}


	void namedFormat(std::vector<std::string>& items, const std::unordered_map<std::string, std::string>& values)
	{
		for (std::string& item : items)
			namedFormat(item, values);
	}


	std::string replaceTemplateType(const std::string& typeName, const std::string& templateArgument)
	{
		// For a name without '<', find gives npos and substr(0, npos) keeps the whole name.
		return typeName.substr(0, typeName.find('<')) + "<" + templateArgument + ">";
	}


	void replaceAllInstances(std::string& s, const std::string& search, const std::string& replacement)
	{
		// An empty search text would match at every position forever.
		if (search.empty())
			return;
		for (size_t pos = s.find(search); pos != std::string::npos; pos = s.find(search, pos + replacement.size()))
			s.replace(pos, search.size(), replacement);
	}


	std::string replaceAllInstances(const std::string& s, const std::string& search, const std::string& replacement)
	{
		std::string copy = s;
		replaceAllInstances(copy, search, replacement);
		return copy;
	}


	uint32_t getLine(const std::string& text, size_t offset)
	{
		const size_t end = offset < text.size() ? offset + 1 : text.size();
		return 1u + static_cast<uint32_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
	}


	std::string truncate(const std::string& text, int length, int mode, const char* ellipsis)
	{
		// A negative length, widened to an unsigned size, is larger than any text.
		const size_t size = static_cast<size_t>(static_cast<int64_t>(length));
		if (size >= text.size())
			return text;

		std::string dots = ellipsis != nullptr ? ellipsis : "";
		if (dots.size() > size)
			dots.resize(size);
		// r is how many characters of the text survive: length 8 with "..." on a 20-character text
		// leaves 5.
		const size_t r = size - dots.size();

		if (mode < 0)
			return dots + text.substr(text.size() - r);
		if (mode == 0)
		{
			// The head takes the smaller half: with r 5, two characters from the start and three
			// from the end.
			const size_t head = r / 2;
			return text.substr(0, head) + dots + text.substr(text.size() - (r - head));
		}
		return text.substr(0, r) + dots;
	}


	// --- Splitting ---

	void splitString(const std::string& s, char delimiter, std::vector<std::string>& output)
	{
		output.clear();
		std::istringstream stream(s);
		std::string piece;
		while (std::getline(stream, piece, delimiter))
			output.emplace_back(std::move(piece));
	}


	std::vector<std::string> splitString(const std::string& s, char delimiter)
	{
		std::vector<std::string> output;
		splitString(s, delimiter, output);
		return output;
	}


	std::string stripNamespace(const std::string& name)
	{
		// Nothing follows a trailing ':', so such names come back whole.
		if (name.empty() || name.back() == ':')
			return name;
		const size_t colon = name.rfind(':');
		return colon == std::string::npos ? name : name.substr(colon + 1);
	}


	void tokenize(const std::string& s, std::list<std::string>& tokens, const std::string& delimiters, bool remove)
	{
		// A plain scan instead of a regular expression, so that any delimiter
		// character (']', '^', '-', '\\') is taken literally.
		size_t pos = 0;
		while (pos < s.size())
		{
			if (delimiters.find(s[pos]) != std::string::npos)
			{
				if (!remove)
					tokens.emplace_back(1, s[pos]);
				++pos;
				continue;
			}
			// A run ends at the next delimiter or at the end; pos then lands on that delimiter,
			// which the branch above handles.
			size_t end = s.find_first_of(delimiters, pos);
			if (end == std::string::npos)
				end = s.size();
			tokens.emplace_back(s.substr(pos, end - pos));
			pos = end;
		}
	}


	// --- Binary strings ---

	void writeString(std::ostream& stream, const std::string& s)
	{
		const uint32_t length = static_cast<uint32_t>(s.size());
		stream.write(reinterpret_cast<const char*>(&length), sizeof(length));
		stream.write(s.data(), static_cast<std::streamsize>(s.size()));
	}


	std::string readString(std::istream& stream)
	{
		uint32_t length = 0;
		// With fewer than four bytes left, read has already set the failbit.
		if (!stream.read(reinterpret_cast<char*>(&length), sizeof(length)))
			return {};

		// Read in chunks: a corrupt length costs no more memory than the stream holds.
		constexpr size_t chunk = 64 * 1024;
		std::string result;
		while (result.size() < length)
		{
			// A length of 100000 reads 65536 characters, then 34464.
			const size_t count = std::min<size_t>(chunk, length - result.size());
			const size_t offset = result.size();
			result.resize(offset + count);
			stream.read(&result[offset], static_cast<std::streamsize>(count));
			// gcount is what read actually delivered; any shortfall means the stream ended early,
			// and the partial text is dropped.
			if (static_cast<size_t>(stream.gcount()) != count)
			{
				stream.setstate(std::ios::failbit);
				return {};
			}
		}
		return result;
	}
}
