// Track file resource and the data-file groups of audio files and images.

#include <audio/imagegroup.h>
#include <core/core.h>
#include <framework/errorstate.h>
#include <skevmoxelpreview.h>
#include <support/audiofixtures.h>

#include <gtest/gtest.h>

#include <rttr/type>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

using namespace skev;
using skev::test::ScratchDir;

namespace
{
	void writeText(const std::string& path, const std::string& text)
	{
		std::ofstream out(path, std::ios::binary);
		out << text;
	}

	// A one-row 24-bit BMP with the given RGB pixels.
	void writeBMP(const std::string& path, const std::vector<std::array<std::uint8_t, 3>>& pixels)
	{
		const std::uint32_t width = static_cast<std::uint32_t>(pixels.size());
		const std::uint32_t rowBytes = (width * 3 + 3) / 4 * 4;
		const std::uint32_t fileSize = 54 + rowBytes;
		std::vector<std::uint8_t> bytes;
		auto put16 = [&](std::uint32_t v) { bytes.push_back(v & 0xff); bytes.push_back((v >> 8) & 0xff); };
		auto put32 = [&](std::uint32_t v) { put16(v & 0xffff); put16(v >> 16); };
		bytes.push_back('B'); bytes.push_back('M');
		put32(fileSize); put32(0); put32(54);
		put32(40); put32(width); put32(1); put16(1); put16(24); put32(0); put32(rowBytes);
		put32(2835); put32(2835); put32(0); put32(0);
		for (const auto& pixel : pixels)
		{
			bytes.push_back(pixel[2]);	// stored as BGR
			bytes.push_back(pixel[1]);
			bytes.push_back(pixel[0]);
		}
		bytes.resize(fileSize, 0);
		std::ofstream out(path, std::ios::binary);
		out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
	}

	const char* describe(const char* typeName)
	{
		static std::string text;
		text = rttr::type::get_by_name(typeName).get_method("description").invoke({}).get_value<const char*>();
		return text.c_str();
	}
}

// --- Image groups ---

TEST(ImageGroup, LoadsImagesFromADataFileAndFindsOnlyItsOwnMembers)
{
	ScratchDir dir;
	writeBMP(dir.file("red.bmp"), { { 255, 0, 0 }, { 0, 0, 255 } });
	writeBMP(dir.file("green.bmp"), { { 0, 255, 0 } });
	const std::string data = dir.file("images.json");
	writeText(data, R"({ "Objects": [
		{ "Type": "skev::ImageGroup", "mID": "Mockups",
		  "Members": [ { "Type": "skev::ImageFromFile", "mID": "Red", "ImagePath": ")" + dir.file("red.bmp") + R"(" }, "Green" ],
		  "Children": [ { "Type": "skev::ImageGroup", "mID": "More",
						  "Members": [ { "Type": "skev::ImageFromFile", "mID": "Nested", "ImagePath": ")" + dir.file("green.bmp") + R"(" } ] } ] },
		{ "Type": "skev::ImageFromFile", "mID": "Green", "ImagePath": ")" + dir.file("green.bmp") + R"(" } ] })");

	Core core;
	ResourceManager manager(core);
	utility::ErrorState error;
	ASSERT_TRUE(manager.loadFile(data, error)) << error.toString();

	rtti::ObjectPtr<ImageGroup> group = manager.findObject<ImageGroup>("Mockups");
	ASSERT_TRUE(group);
	ASSERT_EQ(group->mMembers.size(), 2u);
	EXPECT_EQ(group->mMembers[0]->mID, "Red");		// data-file order
	EXPECT_EQ(group->mMembers[1]->mID, "Green");

	rtti::ObjectPtr<Image> red = group->findObject("Red");
	ASSERT_TRUE(red);
	EXPECT_EQ(red->getWidth(), 2);
	EXPECT_EQ(red->getHeight(), 1);
	EXPECT_EQ(red->getPixels(), (std::vector<std::uint8_t> { 255, 0, 0, 255, 0, 0, 255, 255 }));
	EXPECT_EQ(group->findObject("Green").get(), manager.findObject<Image>("Green").get());
	EXPECT_FALSE(group->findObject("green"));		// exact identifiers only
	EXPECT_FALSE(group->findObject("Nested"));		// children are not searched
	ASSERT_EQ(group->mChildren.size(), 1u);
	EXPECT_EQ(group->mChildren[0]->findObject("Nested")->getPixels(), (std::vector<std::uint8_t> { 0, 255, 0, 255 }));

	EXPECT_STREQ(describe("skev::ImageGroup"), "Groups together a set of 'skev::Image' objects");
	EXPECT_EQ(rtti::getModuleDescription(rttr::type::get<ImageGroup>()), &skevmoxelpreview_mod_descriptor);
	EXPECT_EQ(rttr::type::get<ImageGroup>().get_name(), "skev::ImageGroup");
}

TEST(ImageGroup, RefusesImagesThatCannotBeRead)
{
	ScratchDir dir;
	writeText(dir.file("broken.png"), "not an image at all");
	struct Case { const char* mName; std::string mPath; std::string mMessage; };
	const std::vector<Case> cases = {
		{ "missing", dir.file("missing.png"), "Image '" + dir.file("missing.png") + "' doesn't exist" },
		{ "directory", dir.path(), "Image '" + dir.path() + "' is not a regular file" },
		{ "undecodable", dir.file("broken.png"), "Unable to load image '" + dir.file("broken.png") + "'" },
	};
	for (const Case& bad : cases)
	{
		SCOPED_TRACE(bad.mName);
		const std::string data = dir.file("images.json");
		writeText(data, R"({ "Objects": [ { "Type": "skev::ImageGroup", "mID": "Icons",
			"Members": [ { "Type": "skev::ImageFromFile", "mID": "Icon", "ImagePath": ")" + bad.mPath + R"(" } ] } ] })");
		Core core;
		ResourceManager manager(core);
		utility::ErrorState error;
		EXPECT_FALSE(manager.loadFile(data, error));
		EXPECT_NE(error.toString().find(bad.mMessage), std::string::npos) << error.toString();
		EXPECT_FALSE(manager.findObject("Icons"));
	}
}
