/*
 * Tests the string helpers: printf-style formatting, per-thread system error text, case
 * conversion, prefix, suffix and substring checks, trimming, removing characters, named
 * placeholders, replacing text, template-type and namespace edits, line lookup by offset,
 * truncation with an ellipsis, splitting, tokenizing, and a length-prefixed binary string format.
 * Most tests are tables of cases run in a loop under SCOPED_TRACE, so a failing row names its
 * input.
 */
#include "module/framework/stringutils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <sstream>
#include <thread>

using namespace skev::utility;

namespace
{
	// Turns the list that tokenize fills into a vector so it can be compared with the expected
	// tokens in one check.
	std::vector<std::string> toVector(const std::list<std::string>& tokens)
	{
		return std::vector<std::string>(tokens.begin(), tokens.end());
	}
}


TEST(StringFormat, FormatsLikeSnprintf)
{
	EXPECT_EQ(stringFormat("100%%"), "100%");
	EXPECT_EQ(stringFormat("%s and %s", "a", "b"), "a and b");
	EXPECT_EQ(stringFormat("%d|%u|%.2f", -3, 7u, 1.5f), "-3|7|1.50");
	EXPECT_EQ(stringFormat("%s", ""), "");
	const std::string percent = "50% off %d";
	// A string holding % signs, passed as an argument rather than as the format, comes back as it
	// is.
	EXPECT_EQ(stringFormat("%s", percent.c_str()), percent);

	// Longer than any fixed buffer a naive implementation might use.
	const std::string big(100000, 'x');
	EXPECT_EQ(stringFormat("<%s>", big.c_str()), "<" + big + ">");
}


TEST(StringUtils, ErrorTextIsTheSystemMessage)
{
	EXPECT_EQ(errorText(ENOENT), std::string(std::strerror(ENOENT)));
	// Even a number that is no known error yields some text rather than an empty string.
	EXPECT_FALSE(errorText(123456).empty());
}


TEST(StringUtilsThreads, ErrorTextPerThread)
{
	// Each thread gets its own text, never another thread's.
	std::string a, b;
	// Both threads run at once with different codes; if the text were shared, one thread could end
	// with the other's message.
	std::thread ta([&] { for (int i = 0; i < 1000; ++i) a = errorText(EACCES); });
	std::thread tb([&] { for (int i = 0; i < 1000; ++i) b = errorText(ENOENT); });
	ta.join();
	tb.join();
	EXPECT_EQ(a, std::string(std::strerror(EACCES)));
	EXPECT_EQ(b, std::string(std::strerror(ENOENT)));
}


TEST(StringUtils, CaseConversion)
{
	std::string s = "MiXeD 123 \xC3\x84";
	// A non-const string is changed in place, while a const one is left alone and a changed copy
	// is returned.
	toLower(s);
	EXPECT_EQ(s, "mixed 123 \xC3\x84");	// bytes above 127 stay as they are in the C locale
	const std::string constant = "AbC";
	EXPECT_EQ(toLower(constant), "abc");
	EXPECT_EQ(toUpper(constant), "ABC");
	EXPECT_EQ(constant, "AbC");
	toUpper(s);
	EXPECT_EQ(s, "MIXED 123 \xC3\x84");
}


TEST(StringUtils, PrefixSuffixAndContains)
{
	struct Case { const char* s; const char* part; bool caseSensitive; bool starts; bool ends; bool contained; };
	// An empty part starts, ends and lies within any string when case counts; the case-insensitive
	// row with both strings empty expects contains to be false while starts and ends stay true, so
	// both rows are pinned.
	const Case cases[] = {
		{ "abc", "ab", true, true, false, true },
		{ "ab", "abc", true, false, false, false },
		{ "abc", "", true, true, true, true },
		{ "", "", true, true, true, true },
		{ "", "", false, true, true, false },
		{ "ABC", "ab", false, true, false, true },
		{ "ABC", "bc", false, false, true, true },
		{ "ABC", "bc", true, false, false, false },
		{ "a", "ab", true, false, false, false },
		{ "track.MP3", ".mp3", false, false, true, true },
		{ "abab", "ab", true, true, true, true },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.s) + " / " + c.part + (c.caseSensitive ? " (case)" : " (nocase)"));
		EXPECT_EQ(startsWith(c.s, c.part, c.caseSensitive), c.starts);
		EXPECT_EQ(endsWith(c.s, c.part, c.caseSensitive), c.ends);
		EXPECT_EQ(contains(c.s, c.part, c.caseSensitive), c.contained);
	}
}


TEST(StringUtils, Trimming)
{
	struct Case { std::string in; std::string trimmed; std::string left; std::string right; };
	// The cases show trim removing only spaces, while lTrim and rTrim also remove tabs and other
	// whitespace such as \n\r\v\f: "\t a \t" comes back whole from trim but loses its tab and
	// space on the matching side from the other two.
	const Case cases[] = {
		{ "", "", "", "" },
		{ "   ", "", "", "" },
		{ "\t a \t", "\t a \t", "a \t", "\t a" },
		{ "  a b  ", "a b", "a b  ", "  a b" },
		{ "\n\r\v\f", "\n\r\v\f", "", "" },
		{ "x", "x", "x", "x" },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE("'" + c.in + "'");
		EXPECT_EQ(trim(c.in), c.trimmed);
		EXPECT_EQ(lTrim(c.in), c.left);
		EXPECT_EQ(rTrim(c.in), c.right);
	}
}


TEST(StringUtils, RemoveChars)
{
	std::string s = "a-b_c-d";
	removeChars("-_", s);
	EXPECT_EQ(s, "abcd");
	// Both an empty set and a null pointer of characters leave the string unchanged.
	removeChars("", s);
	EXPECT_EQ(s, "abcd");
	removeChars(nullptr, s);
	EXPECT_EQ(s, "abcd");
}


TEST(StringUtils, NamedFormat)
{
	std::string s = "{a}{a}";
	// Replaced text is not scanned again, so a value that looks like a placeholder stays in the
	// result; names with no value, such as {unknown}, are left as written.
	namedFormat(s, { { "a", "{a}" } });
	EXPECT_EQ(s, "{a}{a}");	// inserted text is not searched again

	s = "{name} is {age}, {unknown}";
	namedFormat(s, { { "name", "Ann" }, { "age", "7" } });
	EXPECT_EQ(s, "Ann is 7, {unknown}");

	std::vector<std::string> items = { "{x}", "", "-{x}-" };
	namedFormat(items, { { "x", "1" } });
	EXPECT_EQ(items, (std::vector<std::string>{ "1", "", "-1-" }));
}


TEST(StringUtils, ReplaceAllInstances)
{
	struct Case { std::string s; std::string search; std::string replacement; std::string expected; };
	const Case cases[] = {
		{ "a/./b/./c", "/./", "/", "a/b/c" },
		{ "aaa", "a", "aa", "aaaaaa" },	// continues after the inserted text
		{ "", "a", "b", "" },
		{ "abc", "", "x", "abc" },		// empty search: unchanged, and it terminates
		{ "abc", "abc", "", "" },
		{ "x\\y\\z", "\\", "/", "x/y/z" },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.s + " " + c.search);
		// Both overloads are run on every row: the const one returns a new string, the other
		// changes its argument in place.
		const std::string& constant = c.s;
		EXPECT_EQ(replaceAllInstances(constant, c.search, c.replacement), c.expected);
		std::string inPlace = c.s;
		replaceAllInstances(inPlace, c.search, c.replacement);
		EXPECT_EQ(inPlace, c.expected);
	}
}


TEST(StringUtils, ReplaceTemplateTypeAndStripNamespace)
{
	// The text between the angle brackets is replaced; a name with no brackets gets the type
	// appended in brackets.
	EXPECT_EQ(replaceTemplateType("skev::Group<skev::Parameter>", "float"), "skev::Group<float>");
	EXPECT_EQ(replaceTemplateType("Group", "float"), "Group<float>");

	EXPECT_EQ(stripNamespace("skev::utility::ErrorState"), "ErrorState");
	// Only what follows the last colon is kept, so "a:b" gives "b", while a name ending in a colon
	// comes back whole.
	EXPECT_EQ(stripNamespace("skev::"), "skev::");
	EXPECT_EQ(stripNamespace(""), "");
	EXPECT_EQ(stripNamespace("Plain"), "Plain");
	EXPECT_EQ(stripNamespace("a:b"), "b");
}


TEST(StringUtils, GetLine)
{
	const std::string text = "a\nb\n\nc";
	struct Case { size_t offset; uint32_t line; };
	const Case cases[] = { { 0, 1 }, { 1, 2 }, { 2, 2 }, { 3, 3 }, { 4, 4 }, { 5, 4 }, { 6, 4 }, { 1000000, 4 }, { std::string::npos, 4 } };
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.offset);
		EXPECT_EQ(getLine(text, c.offset), c.line);
	}
	// An empty text is one line, whatever the offset.
	EXPECT_EQ(getLine("", 0), 1u);
	EXPECT_EQ(getLine("", 5), 1u);
}


TEST(StringUtils, Truncate)
{
	const std::string text = "abcdefghij";
	struct Case { int length; int mode; const char* ellipsis; std::string expected; };
	// Mode 1 keeps the head, -1 and other negative modes keep the tail, and 0 keeps both ends
	// around the ellipsis. For length 6 in mode 0, three characters are left after the ellipsis,
	// so the head gets 1 and the tail 2. An ellipsis longer than the length is itself cut, 2
	// giving "..". A negative length, or one of at least the text's size, returns the text whole.
	const Case cases[] = {
		{ 5, 1, "...", "ab..." },
		{ 5, 0, "...", "a...j" },
		{ 5, -1, "...", "...ij" },
		{ 6, 0, "...", "a...ij" },	// the tail gets the odd character
		{ 2, 1, "...", ".." },
		{ 0, 1, "...", "" },
		{ -1, 1, "...", "abcdefghij" },
		{ 10, 1, "...", "abcdefghij" },
		{ 11, 1, "...", "abcdefghij" },
		{ 4, 1, nullptr, "abcd" },
		{ 4, -7, nullptr, "ghij" },
		{ 4, 0, "", "abij" },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.length << " mode " << c.mode);
		const std::string result = truncate(text, c.length, c.mode, c.ellipsis);
		EXPECT_EQ(result, c.expected);
		// Whenever the text must be cut, the result is exactly the asked length, ellipsis
		// included.
		if (c.length >= 0 && static_cast<size_t>(c.length) < text.size())
		{
			EXPECT_EQ(result.size(), static_cast<size_t>(c.length));
		}
	}
}


TEST(StringUtils, SplitString)
{
	struct Case { std::string s; std::vector<std::string> pieces; };
	// Empty pieces between commas and at the start are kept, but a trailing comma adds no empty
	// piece; "," gives a single empty piece.
	const Case cases[] = {
		{ "a,,b,", { "a", "", "b" } },
		{ "", {} },
		{ ",a", { "", "a" } },
		{ "a", { "a" } },
		{ ",", { "" } },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.s);
		EXPECT_EQ(splitString(c.s, ','), c.pieces);
		// The output overload replaces whatever the vector held rather than appending to it.
		std::vector<std::string> output = { "stale" };
		splitString(c.s, ',', output);
		EXPECT_EQ(output, c.pieces);
	}
}


TEST(StringUtils, Tokenize)
{
	struct Case { std::string s; std::string delimiters; bool remove; std::vector<std::string> tokens; };
	// With remove set, delimiters vanish and no empty tokens appear, so ",," gives nothing;
	// without it, each delimiter becomes a token of its own. An empty delimiter set leaves the
	// whole string as one token.
	const Case cases[] = {
		{ "a,b;;c", ",;", true, { "a", "b", "c" } },
		{ "a,b;;c", ",;", false, { "a", ",", "b", ";", ";", "c" } },
		{ "", ",", true, {} },
		{ ",,", ",", true, {} },
		{ ",,", ",", false, { ",", "," } },
		{ "abc", "", true, { "abc" } },
		// Characters that are special inside a bracket expression are literal.
		{ "a]b^c-d\\e", "]^-\\", true, { "a", "b", "c", "d", "e" } },
		{ "a]b", "]", false, { "a", "]", "b" } },
		{ "a-z", "a-z", true, {} },		// '-' is no range: "a", "-" and "z" are the delimiters
		{ "b-y", "a-z", true, { "b", "y" } },
		{ "x^y", "^", true, { "x", "y" } },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE("'" + c.s + "' by '" + c.delimiters + "'");
		std::list<std::string> tokens;
		tokenize(c.s, tokens, c.delimiters, c.remove);
		EXPECT_EQ(toVector(tokens), c.tokens);
	}

	// Appends without clearing.
	std::list<std::string> tokens = { "old" };
	tokenize("n", tokens, ",", true);
	EXPECT_EQ(toVector(tokens), (std::vector<std::string>{ "old", "n" }));
}


TEST(StringUtils, BinaryStringRoundTrip)
{
	// An empty string, one with an embedded NUL, and one of 200000 characters must come back
	// exactly, in the order written.
	const std::string values[] = { "", "a", std::string("nul\0inside", 10), std::string(200000, 'z') };
	std::stringstream stream;
	for (const std::string& v : values)
		writeString(stream, v);
	for (const std::string& v : values)
		EXPECT_EQ(readString(stream), v);
	EXPECT_TRUE(stream.good());

	// The length is 4 bytes in machine order (little-endian here) before the characters.
	std::ostringstream raw;
	writeString(raw, "hi");
	EXPECT_EQ(raw.str(), std::string("\x02\x00\x00\x00hi", 6));
}


TEST(StringUtils, ReadStringRefusesWhatTheStreamCannotHold)
{
	struct Case { std::string bytes; const char* why; };
	// Each row is a length prefix the stream cannot back, or no full length at all; readString
	// returns an empty string and leaves the stream failed instead of reading past the end.
	const Case cases[] = {
		{ std::string("\xFF\xFF\xFF\x7F", 4) + "abc", "length far beyond the stream" },
		{ std::string("\x05\x00\x00\x00", 4) + "abc", "stream ends early" },
		{ std::string("\x05\x00", 2), "length itself cut short" },
		{ "", "empty stream" },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.why);
		std::istringstream stream(c.bytes);
		EXPECT_EQ(readString(stream), "");
		// The fail state lets a caller tell a refused read from a genuinely empty string, which
		// leaves the stream good.
		EXPECT_TRUE(stream.fail());
	}
}
