/*
 * Checks the JSON reader and writer against the reflected test types Plain, Node and Band: every
 * kind of value, links by identifier, inline objects and pointer counts. goodFile is read once
 * directly and once after a write and re-read, and both results go through expectGoodValues, so
 * the writer must keep every field the reader accepts. The bad-file cases pin each error message
 * by a fragment of its text. After each failure, liveObjects() and the ObjectPtrManager must show
 * that nothing the reader built is left alive. Further tests cover missing properties, file-level
 * errors, typed reads of a ProjectInfo file, and values the writer refuses.
 */
#include "tests/platform/objectmodel_fixtures.h"

#include "module/framework/errorstate.h"
#include "platform/rtti/jsonreader.h"
#include "platform/rtti/jsonwriter.h"

#include <gtest/gtest.h>

using namespace skev;
using namespace dtest;

namespace
{
	// Three root objects plus one inline Node declared inside Head's "List". "Next": "Tail" links
	// to an object declared after Head, so links resolve after every object is made. "Big" has a
	// magnitude of 2^53 + 1, which a double cannot hold exactly. "Unsigned" is above the largest
	// 32-bit signed value.
	const char* goodFile = R"({ "Objects": [
		{ "Type": "dtest::Plain", "mID": "Values",
		  "Flag": true, "Count": -42, "Byte": 255, "Big": -9007199254740993, "Unsigned": 4000000000,
		  "Gain": 0.1, "Precise": 0.1, "Name": "Ünïcode \"quoted\"", "Color": "Blue",
		  "Range": [70, 200.5], "Size": [800, -480], "Position": [1, 2, 3], "Tint": [0.25, 0.5, 0.75, 1],
		  "Pair": [3, 4], "Numbers": [1, 2, 3], "Words": ["a", "", "c"], "Colors": ["Green", "Red"],
		  "Band": { "Gain": 2.5, "Order": 4, "Color": "Green", "Coefficients": [0.5, -0.25] },
		  "Bands": [ { "Gain": 1 }, { "Gain": 3, "Coefficients": [1] } ],
		  "Path": "tracks/a.wav" },
		{ "Type": "dtest::Node", "mID": "Head",
		  "Required": "Values",
		  "Next": "Tail",
		  "List": [ "Tail", { "Type": "dtest::Node", "mID": "Inline", "Required": "Values" } ],
		  "PairLinks": [ "Values", "Values" ],
		  "Any": "Values" },
		{ "Type": "dtest::Node", "mID": "Tail", "Required": "Values" }
	] })";

	// A linear search by mID over every read object, inline ones included. It gives null when the
	// identifier is absent, and callers that dereference the result rely on it being there.
	rtti::Object* findRead(const rtti::DeserializeResult& result, const std::string& id)
	{
		for (auto& object : result.mReadObjects)
			if (object->mID == id)
				return object.get();
		return nullptr;
	}

	// Shared by the direct read and the round trip, so both must give exactly these values and the
	// same link structure.
	void expectGoodValues(const rtti::DeserializeResult& result)
	{
		auto* plain = dynamic_cast<Plain*>(findRead(result, "Values"));
		ASSERT_NE(plain, nullptr);
		EXPECT_TRUE(plain->mFlag);
		EXPECT_EQ(plain->mCount, -42);
		EXPECT_EQ(plain->mByte, 255);
		// The exact integer comes back, so the reader cannot have gone through a double, which
		// would have ended the value in ...992.
		EXPECT_EQ(plain->mBig, -9007199254740993LL);
		EXPECT_EQ(plain->mUnsigned, 4000000000u);
		// Both fields are compared with 0.1 at their own precision, float for Gain and double for
		// Precise. Each is read into its own type.
		EXPECT_EQ(plain->mGain, 0.1f);
		EXPECT_EQ(plain->mPrecise, 0.1);
		EXPECT_EQ(plain->mName, "Ünïcode \"quoted\"");
		EXPECT_EQ(plain->mColor, EColor::Blue);
		EXPECT_EQ(plain->mRange, glm::vec2(70.0f, 200.5f));
		EXPECT_EQ(plain->mSize, glm::ivec2(800, -480));
		EXPECT_EQ(plain->mPosition, glm::vec3(1.0f, 2.0f, 3.0f));
		EXPECT_EQ(plain->mTint, glm::vec4(0.25f, 0.5f, 0.75f, 1.0f));
		EXPECT_EQ(plain->mPair, (std::array<int, 2> { 3, 4 }));
		EXPECT_EQ(plain->mNumbers, (std::vector<int> { 1, 2, 3 }));
		EXPECT_EQ(plain->mWords, (std::vector<std::string> { "a", "", "c" }));
		EXPECT_EQ(plain->mColors, (std::vector<EColor> { EColor::Green, EColor::Red }));
		// The braces list Band in field order: Gain, Order, Color, Coefficients. The JSON gives
		// all four.
		EXPECT_EQ(plain->mBand, (Band { 2.5f, 4, EColor::Green, { 0.5f, -0.25f } }));
		ASSERT_EQ(plain->mBands.size(), 2u);
		// Only "Gain" was given for these bands, so Order takes its default 2, Color takes Red,
		// and Coefficients stays empty. Gain itself is required, as the bad-file cases show.
		EXPECT_EQ(plain->mBands[0], (Band { 1.0f, 2, EColor::Red, {} }));
		EXPECT_EQ(plain->mBands[1], (Band { 3.0f, 2, EColor::Red, { 1.0f } }));
		EXPECT_EQ(plain->mPath, "tracks/a.wav");

		auto* head = dynamic_cast<Node*>(findRead(result, "Head"));
		auto* tail = dynamic_cast<Node*>(findRead(result, "Tail"));
		auto* inlined = dynamic_cast<Node*>(findRead(result, "Inline"));
		ASSERT_NE(head, nullptr);
		ASSERT_NE(tail, nullptr);
		ASSERT_NE(inlined, nullptr);
		// Links resolve to the very objects that were read, so they are compared by address, not
		// by value.
		EXPECT_EQ(head->mRequired.get(), plain);
		EXPECT_EQ(head->mNext.get(), tail);
		ASSERT_EQ(head->mList.size(), 2u);
		EXPECT_EQ(head->mList[0].get(), tail);
		EXPECT_EQ(head->mList[1].get(), inlined);
		EXPECT_EQ(head->mPairLinks[0].get(), plain);
		EXPECT_EQ(head->mPairLinks[1].get(), plain);
		EXPECT_EQ(head->mAny.get(), plain);
		EXPECT_EQ(inlined->mRequired.get(), plain);
		// Tail has no "Next", so the link stays empty.
		EXPECT_FALSE(tail->mNext);

		// Counts follow the links: Head 4x, Inline 1x, Tail 1x.
		EXPECT_EQ(plain->getPointerCount(), 6);
		// Tail is linked by Head's Next and by List[0], which makes 2. Inline is linked only by
		// List[1], and nothing links to Head.
		EXPECT_EQ(tail->getPointerCount(), 2);
		EXPECT_EQ(inlined->getPointerCount(), 1);
		EXPECT_EQ(head->getPointerCount(), 0);
	}
}

TEST(JSONReader, ReadsEveryKindOfValueAndLink)
{
	{
		rtti::DeserializeResult result;
		utility::ErrorState error;
		// DisallowMissingProperties passes here only because every required property of each
		// object is present in goodFile.
		ASSERT_TRUE(rtti::deserializeJSON(goodFile, "good.json", rtti::EPropertyValidationMode::DisallowMissingProperties,
										  rtti::Factory(), result, error)) << error.toString();
		// Root objects keep file order. Inline objects are not roots, so there are 3 roots and 4
		// read objects.
		ASSERT_EQ(result.mRootObjects.size(), 3u);
		EXPECT_EQ(result.mRootObjects[0]->mID, "Values");
		EXPECT_EQ(result.mRootObjects[1]->mID, "Head");
		EXPECT_EQ(result.mRootObjects[2]->mID, "Tail");
		// The inline object follows the object that declares it.
		ASSERT_EQ(result.mReadObjects.size(), 4u);
		// Read order is Values, Head, Inline, Tail, so the inline object sits at index 2.
		EXPECT_EQ(result.mReadObjects[2]->mID, "Inline");
		expectGoodValues(result);
	}
	// The result has gone out of scope here. No live fixture objects means the result owned
	// everything the reader made.
	EXPECT_EQ(liveObjects(), 0);
}

TEST(JSONWriter, RoundTripKeepsEveryField)
{
	rtti::Factory factory;
	rtti::DeserializeResult first;
	utility::ErrorState error;
	// The same factory is used for both reads.
	ASSERT_TRUE(rtti::deserializeJSON(goodFile, "good.json", rtti::EPropertyValidationMode::DisallowMissingProperties, factory, first, error));

	// Writing only "Head" still writes what it links to.
	rtti::JSONWriter writer;
	// Serializing Head alone must also write the objects Head links to, directly or through
	// Inline. Otherwise the re-read below would fail on unresolved links or find fewer than 4
	// objects.
	ASSERT_TRUE(rtti::serializeObject(*findRead(first, "Head"), writer, error)) << error.toString();
	std::string text = writer.GetJSON();

	rtti::DeserializeResult second;
	ASSERT_TRUE(rtti::deserializeJSON(text, "written.json", rtti::EPropertyValidationMode::DisallowMissingProperties, factory, second, error))
		<< error.toString() << "\n" << text;
	EXPECT_EQ(second.mReadObjects.size(), 4u);
	expectGoodValues(second);

	// Writing the re-read objects gives the same text.
	rtti::JSONWriter again;
	ASSERT_TRUE(rtti::serializeObject(*findRead(second, "Head"), again, error));
	// Writing twice must give identical text, so output order and number formatting are
	// deterministic.
	EXPECT_EQ(again.GetJSON(), text);
}

// Only Count is given, so every other property of Plain is missing.
TEST(JSONReader, MissingPropertiesKeepDefaultsOnlyWhenAllowed)
{
	const char* text = R"({ "Objects": [ { "Type": "dtest::Plain", "mID": "P", "Count": 3 } ] })";
	rtti::Factory factory;
	{
		rtti::DeserializeResult result;
		utility::ErrorState error;
		EXPECT_FALSE(rtti::deserializeJSON(text, "p.json", rtti::EPropertyValidationMode::DisallowMissingProperties, factory, result, error));
		// Errors name the file, the object's mID and type, and the property. "Path" is the missing
		// property named here.
		EXPECT_NE(error.toString().find("p.json: object 'P' (dtest::Plain): property 'Path': required property is missing"), std::string::npos)
			<< error.toString();
	}
	rtti::DeserializeResult result;
	utility::ErrorState error;
	ASSERT_TRUE(rtti::deserializeJSON(text, "p.json", rtti::EPropertyValidationMode::AllowMissingProperties, factory, result, error));
	// With AllowMissingProperties the read succeeds, and missing properties keep their defaults:
	// an empty Path and a default-built Band.
	auto* plain = static_cast<Plain*>(result.mReadObjects[0].get());
	EXPECT_EQ(plain->mCount, 3);
	EXPECT_EQ(plain->mPath, "");
	EXPECT_EQ(plain->mBand, Band());
}

// One rejected file: a label for the trace, the JSON text, and a fragment that must occur in the
// error.
struct BadFile
{
	const char* mName;
	std::string mJSON;
	const char* mMessage;	// expected in the error text
};

TEST(JSONReader, RejectsBadFilesAndDestroysWhatItMade)
{
	// Every case built with `objects` starts with this valid Plain "P". Links to "P" resolve, and
	// a second "P" collides with it.
	const std::string plain = R"({ "Type": "dtest::Plain", "mID": "P", "Path": "x" })";
	auto objects = [&](const std::string& rest) { return R"({ "Objects": [ )" + plain + ", " + rest + " ] }"; };
	// Builds a Plain whose "Numbers" is `depth` nested empty arrays. Counting the root object, the
	// "Objects" array and the Plain object, the text nests depth + 3 containers.
	auto deep = [](int depth) { return R"({ "Objects": [ { "Type": "dtest::Plain", "mID": "P", "Path": "x", "Numbers": )" +
									   std::string(depth, '[') + std::string(depth, ']') + " } ] }"; };

	// Cases that build their own text skip the valid Plain. The last three cover the nesting
	// limit: deep(100000) and deep(63), which is 66 levels, must both report the limit.
	const std::vector<BadFile> cases = {
		{ "unknown type", objects(R"({ "Type": "dtest::Nope", "mID": "N" })"), "bad.json: unknown type 'dtest::Nope'" },
		{ "type without constructor", objects(R"({ "Type": "skev::Resource", "mID": "N" })"), "unable to create object 'N' of type 'skev::Resource'" },
		{ "instance type in a data file", objects(R"({ "Type": "dtest::ControlInstance", "mID": "N" })"), "unable to create object 'N'" },
		{ "missing type", objects(R"({ "mID": "N" })"), "object without \"Type\"" },
		{ "missing identifier", objects(R"({ "Type": "dtest::Plain", "Path": "x" })"), "without identifier \"mID\"" },
		{ "unknown property", objects(R"({ "Type": "dtest::Plain", "mID": "Q", "Path": "x", "Volume": 3 })"),
		  "bad.json: object 'Q' (dtest::Plain): property 'Volume': unknown property of dtest::Plain" },
		{ "unknown property in a structure", objects(R"({ "Type": "dtest::Plain", "mID": "Q", "Path": "x", "Band": { "Gain": 1, "Q": 2 } })"),
		  "property 'Band.Q': unknown property of dtest::Band" },
		{ "missing required property in a structure", objects(R"({ "Type": "dtest::Plain", "mID": "Q", "Path": "x", "Bands": [ { "Order": 1 } ] })"),
		  "property 'Bands[0].Gain': required property is missing" },
		{ "property given twice", objects(R"({ "Type": "dtest::Plain", "mID": "Q", "Path": "x", "Count": 1, "Count": 2 })"),
		  "property 'Count': given twice" },
		{ "duplicate identifier", objects(R"({ "Type": "dtest::Plain", "mID": "P", "Path": "y" })"), "duplicate identifier 'P'" },
		{ "duplicate identifier inline", objects(R"({ "Type": "dtest::Node", "mID": "N", "Required": { "Type": "dtest::Plain", "mID": "P", "Path": "z" } })"),
		  "duplicate identifier 'P'" },
		{ "unresolved link", objects(R"({ "Type": "dtest::Node", "mID": "N", "Required": "Nowhere" })"),
		  "bad.json: object 'N' (dtest::Node): property 'Required': unresolved link 'Nowhere'" },
		{ "empty required link", objects(R"({ "Type": "dtest::Node", "mID": "N", "Required": "" })"),
		  "property 'Required': required link is empty" },
		{ "null required link", objects(R"({ "Type": "dtest::Node", "mID": "N", "Required": null })"), "required link is empty" },
		{ "missing required link", objects(R"({ "Type": "dtest::Node", "mID": "N" })"), "property 'Required': required property is missing" },
		{ "empty entry in a link list", objects(R"({ "Type": "dtest::Node", "mID": "N", "Required": "P", "List": [ "" ] })"),
		  "property 'List[0]': empty entry in a link list" },
		{ "repeated entry in a unique list", objects(R"({ "Type": "dtest::Node", "mID": "N", "Required": "P", "List": [ "M", "M" ] }, { "Type": "dtest::Node", "mID": "M", "Required": "P" })"),
		  "property 'List[1]': 'M' is listed twice" },
		{ "link to the wrong type", objects(R"({ "Type": "dtest::Node", "mID": "N", "Required": "M" }, { "Type": "dtest::Node", "mID": "M", "Required": "P" })"),
		  "property 'Required': link 'M' is a dtest::Node, expected dtest::Plain" },
		{ "list entry of the wrong type", objects(R"({ "Type": "dtest::Node", "mID": "N", "Required": "P", "List": [ "P" ] })"),
		  "property 'List[0]': link 'P' is a dtest::Plain, expected dtest::Node" },
		{ "fixed link array too short", objects(R"({ "Type": "dtest::Node", "mID": "N", "Required": "P", "PairLinks": [ "P" ] })"),
		  "property 'PairLinks': expected 2 entries, found 1" },
		{ "text for a number", objects(R"({ "Type": "dtest::Plain", "mID": "Q", "Path": "x", "Count": "3" })"),
		  "property 'Count': expected a whole number, found a text" },
		{ "fraction for an integer", objects(R"({ "Type": "dtest::Plain", "mID": "Q", "Path": "x", "Count": 1.5 })"), "expected a whole number, found a number" },
		{ "integer out of range", objects(R"({ "Type": "dtest::Plain", "mID": "Q", "Path": "x", "Byte": 256 })"), "property 'Byte': 256 is out of range" },
		{ "negative for unsigned", objects(R"({ "Type": "dtest::Plain", "mID": "Q", "Path": "x", "Unsigned": -1 })"), "property 'Unsigned': -1 is out of range" },
		{ "float out of range", objects(R"({ "Type": "dtest::Plain", "mID": "Q", "Path": "x", "Gain": 1e300 })"), "property 'Gain': 1e+300 is out of range" },
		{ "number for a flag", objects(R"({ "Type": "dtest::Plain", "mID": "Q", "Path": "x", "Flag": 1 })"), "property 'Flag': expected true or false, found a number" },
		{ "number for a text", objects(R"({ "Type": "dtest::Plain", "mID": "Q", "Path": "x", "Name": 5 })"), "property 'Name': expected a text" },
		{ "object for a list", objects(R"({ "Type": "dtest::Plain", "mID": "Q", "Path": "x", "Numbers": {} })"), "property 'Numbers': expected an array, found an object" },
		{ "wrong element in a list", objects(R"({ "Type": "dtest::Plain", "mID": "Q", "Path": "x", "Numbers": [1, true] })"), "property 'Numbers[1]': expected a whole number" },
		{ "vector of the wrong length", objects(R"({ "Type": "dtest::Plain", "mID": "Q", "Path": "x", "Range": [1, 2, 3] })"), "property 'Range': expected 2 numbers, found 3" },
		{ "std::array of the wrong length", objects(R"({ "Type": "dtest::Plain", "mID": "Q", "Path": "x", "Pair": [1] })"), "property 'Pair': expected 2 entries, found 1" },
		{ "enum name out of range", objects(R"({ "Type": "dtest::Plain", "mID": "Q", "Path": "x", "Color": "Purple" })"),
		  "property 'Color': 'Purple' is not a value of dtest::EColor (Red, Green, Blue)" },
		{ "enum by number", objects(R"({ "Type": "dtest::Plain", "mID": "Q", "Path": "x", "Color": 1 })"), "expected an enum value name, found a number" },
		{ "enum in a list out of range", objects(R"({ "Type": "dtest::Plain", "mID": "Q", "Path": "x", "Colors": ["Red", "red"] })"),
		  "property 'Colors[1]': 'red' is not a value" },
		{ "malformed JSON", R"({ "Objects": [ { "Type": "dtest::Plain", )", "bad.json: invalid JSON at offset" },
		{ "trailing garbage", R"({ "Objects": [] } x)", "bad.json: invalid JSON" },
		{ "not an object", "[1, 2]", "expected a JSON object with \"Objects\"" },
		{ "no object list", R"({ "Objects": 3 })", "expected an array \"Objects\"" },
		{ "unknown top-level entry", R"({ "Objects": [], "Extra": 1 })", "unknown entry 'Extra'" },
		{ "deeply nested JSON", deep(100000), "bad.json: nested deeper than 64 levels" },
		{ "just too deep", deep(63), "nested deeper than 64 levels" },
	};

	for (const BadFile& bad : cases)
	{
		SCOPED_TRACE(bad.mName);
		// Each case starts from an empty fixture event record, so nothing from an earlier case
		// carries over.
		events().clear();
		rtti::DeserializeResult result;
		utility::ErrorState error;
		// A fresh Factory for each case, so no case can depend on objects made by another.
		EXPECT_FALSE(rtti::deserializeJSON(bad.mJSON, "bad.json", rtti::EPropertyValidationMode::DisallowMissingProperties,
										   rtti::Factory(), result, error));
		EXPECT_NE(error.toString().find(bad.mMessage), std::string::npos) << error.toString();
		// A failed read keeps nothing: no read objects, no live fixture objects, and no pointers
		// left registered with the ObjectPtrManager. This holds even when the failure comes after
		// some objects were made.
		EXPECT_TRUE(result.mReadObjects.empty());
		EXPECT_EQ(liveObjects(), 0);
		EXPECT_EQ(rtti::ObjectPtrManager::get().size(), 0u);
	}

	// The deepest nesting that is allowed still reads.
	rtti::DeserializeResult result;
	utility::ErrorState error;
	// deep(61) nests 61 + 3 = 64 containers, the most the test expects to be accepted.
	std::string deepest = deep(61);
	// The read still fails, because nested arrays are not whole numbers for "Numbers". The check
	// below only requires that the nesting limit is not the reason.
	EXPECT_FALSE(rtti::deserializeJSON(deepest, "ok.json", rtti::EPropertyValidationMode::DisallowMissingProperties, rtti::Factory(), result, error));
	EXPECT_EQ(error.toString().find("nested deeper"), std::string::npos) << error.toString();
}

TEST(JSONReader, FileErrorsNameTheFile)
{
	TempDir dir;
	rtti::DeserializeResult result;
	utility::ErrorState error;
	// A file that cannot be opened yields an error holding the full path given.
	EXPECT_FALSE(rtti::readJSONFile(dir.path() + "/missing.json", rtti::EPropertyValidationMode::DisallowMissingProperties, rtti::Factory(), result, error));
	EXPECT_NE(error.toString().find("Unable to open file: " + dir.path() + "/missing.json"), std::string::npos);

	// An empty file is opened but is not valid JSON. The error is prefixed with its path.
	std::string path = dir.write("empty.json", "");
	utility::ErrorState empty;
	EXPECT_FALSE(rtti::readJSONFile(path, rtti::EPropertyValidationMode::DisallowMissingProperties, rtti::Factory(), result, empty));
	EXPECT_NE(empty.toString().find(path + ": invalid JSON"), std::string::npos) << empty.toString();
}

TEST(JSONReader, TypedReadOfAProjectFile)
{
	TempDir dir;
	rtti::Factory factory;
	auto mode = rtti::EPropertyValidationMode::DisallowMissingProperties;

	std::string other = dir.write("other.json", R"({ "Objects": [ { "Type": "dtest::Plain", "mID": "P", "Path": "x" } ] })");
	utility::ErrorState wrongType;
	// getObjectFromJSONFile reads the file and returns its single object only when that object is
	// a ProjectInfo. A Plain gives null and this exact last error, and the Plain it read is
	// destroyed.
	EXPECT_EQ(rtti::getObjectFromJSONFile<ProjectInfo>(other, mode, factory, wrongType), nullptr);
	EXPECT_EQ(wrongType.getErrors().back(), "Expected skev::ProjectInfo, got dtest::Plain in file " + other);
	EXPECT_EQ(liveObjects(), 0);

	std::string broken = dir.write("broken.json", "{");
	utility::ErrorState unreadable;
	EXPECT_EQ(rtti::getObjectFromJSONFile<ProjectInfo>(broken, mode, factory, unreadable), nullptr);
	// For JSON that does not parse, the last error is the generic extraction message; the parse
	// error is checked only as an earlier entry elsewhere.
	EXPECT_EQ(unreadable.getErrors().back(), "Failed to extract object of type: skev::ProjectInfo");

	std::string two = dir.write("two.json", R"({ "Objects": [ { "Type": "skev::ProjectInfo", "mID": "A", "Title": "a" },
															{ "Type": "skev::ProjectInfo", "mID": "B", "Title": "b" } ] })");
	utility::ErrorState several;
	EXPECT_EQ(rtti::getObjectFromJSONFile<ProjectInfo>(two, mode, factory, several), nullptr);
	// A file with two ProjectInfo objects is rejected as well: it must hold exactly one object.
	EXPECT_NE(several.toString().find("expected one object, found 2"), std::string::npos);
}

TEST(JSONWriter, ProjectFileRewriteKeepsEveryField)
{
	TempDir dir;
	// The JSON keys differ from the member names: "Data" is read into mDefaultData and
	// "ServiceConfig" into mServiceConfigFilename. ServiceConfig starts empty and is set before
	// the rewrite.
	std::string path = dir.write("app.json", R"({ "Objects": [ { "Type": "skev::ProjectInfo", "mID": "ProjectInfo",
		"Title": "moxelpreview", "Version": "0.1.0", "Data": "data/main.json", "ServiceConfig": "",
		"Modules": [ "skevaudio", "skevmoxelpreview" ] } ] })");
	rtti::Factory factory;
	utility::ErrorState error;
	auto info = rtti::getObjectFromJSONFile<ProjectInfo>(path, rtti::EPropertyValidationMode::DisallowMissingProperties, factory, error);
	ASSERT_NE(info, nullptr) << error.toString();
	info->mServiceConfigFilename = "config.json";

	rtti::JSONWriter writer;
	ASSERT_TRUE(rtti::serializeObject(*info, writer, error));
	// The rewritten text replaces the same file, which is then read again through the typed path.
	dir.write("app.json", writer.GetJSON());

	auto again = rtti::getObjectFromJSONFile<ProjectInfo>(path, rtti::EPropertyValidationMode::DisallowMissingProperties, factory, error);
	ASSERT_NE(again, nullptr) << error.toString();
	EXPECT_EQ(again->mID, "ProjectInfo");
	EXPECT_EQ(again->mTitle, "moxelpreview");
	EXPECT_EQ(again->mVersion, "0.1.0");
	EXPECT_EQ(again->mDefaultData, "data/main.json");
	EXPECT_EQ(again->mServiceConfigFilename, "config.json");
	EXPECT_EQ(again->mModules, (std::vector<std::string> { "skevaudio", "skevmoxelpreview" }));
}

TEST(JSONWriter, RefusesValuesItCannotReadBack)
{
	Plain plain;
	plain.mID = "P";
	// An infinite Gain cannot be written as a JSON number, so serializing fails with the object,
	// the type and the property in the message.
	plain.mGain = std::numeric_limits<float>::infinity();
	rtti::JSONWriter writer;
	utility::ErrorState error;
	EXPECT_FALSE(rtti::serializeObject(plain, writer, error));
	EXPECT_NE(error.toString().find("object 'P' (dtest::Plain): property 'Gain': a number that is not finite"), std::string::npos);

	plain.mGain = 0.0f;
	// 9 is no registered EColor, so the writer has no name to write and fails. The same writer is
	// used again after its earlier failure.
	plain.mColor = static_cast<EColor>(9);
	utility::ErrorState badEnum;
	EXPECT_FALSE(rtti::serializeObject(plain, writer, badEnum));
	EXPECT_NE(badEnum.toString().find("property 'Color': value has no name"), std::string::npos);
}
