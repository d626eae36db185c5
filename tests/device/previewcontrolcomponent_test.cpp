// The preview controller: the image chosen by index from an image group is
// bound to the mesh's "colorTexture" sampler and framed by the camera
// controller; an empty group or a material without the sampler fails the
// load.

#include "tests/support/displayfixtures.h"

#include "module/device/previewcontrolcomponent.h"

#include "platform/render/orthocameracomponent.h"

#include <gtest/gtest.h>

using namespace skev;
using namespace skev::test;

namespace
{
	// A `width` × `height` picture of one colour.
	std::string picture(const ScratchDir& scratch, const std::string& name, int width, int height)
	{
		// The picture goes into the scratch folder as name.bmp, so two pictures in one scratch
		// folder need different names.
		const std::string path = scratch.file(name + ".bmp");
		// Every byte is 200, colour and alpha alike, at four bytes per pixel; for example, 8 × 4
		// gives 128 bytes.
		std::vector<uint8_t> rgba(static_cast<std::size_t>(width * height) * 4, 200);
		EXPECT_TRUE(writePicture(path, width, height, rgba));
		return path;
	}

	// The preview's scene; `images` are the group's properties, `sampler` the material's sampler name.
	std::string previewData(const std::string& images, unsigned index, const std::string& sampler = "colorTexture")
	{
		// Three pieces are spliced into the JSON: the group's properties, the index and the
		// material's sampler name. The controller refers to its group, mesh, camera controller and
		// transform by mID, so the entity IDs that shown() and the tests read back must match the
		// ones here.
		return R"(
			{ "Type": "skev::ImageGroup", "mID": "Mockups", )" + images + R"( },
			{ "Type": "skev::PlaneMesh", "mID": "Plane" },
			{ "Type": "skev::Material", "mID": "Material", "Samplers": [ { "Type": "skev::Sampler2D", "mID": "Surface", "Name": ")" + sampler + R"(" } ] },
			{ "Type": "skev::Entity", "mID": "CameraEntity", "Components": [
				{ "Type": "skev::OrthoCameraComponent", "mID": "Camera" },
				{ "Type": "skev::ZoomPanController", "mID": "Framer" } ] },
			{ "Type": "skev::Entity", "mID": "MockupEntity", "Components": [
				{ "Type": "skev::TransformComponent", "mID": "MockupTransform" },
				{ "Type": "skev::RenderableMeshComponent", "mID": "MockupMesh", "Mesh": "Plane", "Material": "Material" } ] },
			{ "Type": "skev::Entity", "mID": "PreviewEntity", "Components": [
				{ "Type": "skev::PreviewController", "mID": "Preview", "MockupImages": "Mockups", "MockupIndex": )" + std::to_string(index) + R"(,
				  "MockupRenderer": "MockupMesh", "CameraController": "Framer", "TextureTransform": "MockupTransform" } ] })";
	}

	// Turns (mID, path) pairs into the group's "Members" array of ImageFromFile objects; an empty
	// vector gives an array with nothing in it.
	std::string members(const std::vector<std::pair<std::string, std::string>>& images)
	{
		std::string text = "\"Members\": [ ";
		// A comma goes before every entry but the first.
		for (std::size_t i = 0; i < images.size(); ++i)
			text += (i > 0 ? ", " : "") + std::string(R"({ "Type": "skev::ImageFromFile", "mID": ")") + images[i].first +
					R"(", "ImagePath": ")" + images[i].second + "\" }";
		return text + " ]";
	}

	// What the preview shows at one moment: the texture bound to colorTexture, the mock-up
	// transform's scale and the ortho camera's planes.
	struct Shown
	{
		Texture2D* mTexture;
		glm::vec3 mScale;
		// The tests read the width in view as y − x and the height as w − z.
		glm::vec4 mPlanes;
	};

	Shown shown(Project& project)
	{
		auto& mesh = *project.component<RenderableMeshComponentInstance>("MockupEntity");
		// A null sampler gives a null texture, so a missing binding makes the comparison fail
		// instead of dereferencing null.
		auto* sampler = mesh.getMaterialInstance().getOrCreateSampler<Sampler2DInstance>("colorTexture");
		return { sampler != nullptr ? sampler->getTexture() : nullptr, project.component<TransformComponentInstance>("MockupEntity")->getScale(),
				 project.component<OrthoCameraComponentInstance>("CameraEntity")->getPlanes() };
	}
}

TEST(PreviewController, ShowsAndFramesTheImageAtTheIndexHeldToTheLast)
{
	Project project("[]");
	utility::ErrorState error;
	ASSERT_TRUE(project.start(error)) << error.toString();
	const std::string wide = picture(project.scratch(), "wide", 8, 4);
	const std::string tall = picture(project.scratch(), "tall", 3, 6);
	// Index 7 with only two images: the controller holds it to the last index, 1, which is the
	// tall 3 × 6 picture.
	ASSERT_TRUE(project.load(previewData(members({ { "Wide", wide }, { "Tall", tall } }), 7), error)) << error.toString();

	auto& preview = *project.component<PreviewControllerInstance>("PreviewEntity");
	EXPECT_EQ(preview.getSelectedIndex(), 1u);
	Shown tallShown = shown(project);
	EXPECT_EQ(tallShown.mTexture, project.find<Texture2D>("Tall"));
	// The transform's scale is the picture's size in pixels, with depth 1.
	EXPECT_EQ(tallShown.mScale, glm::vec3(3.0f, 6.0f, 1.0f));
	// The camera's planes span exactly the picture: 3 across and 6 high.
	EXPECT_FLOAT_EQ(tallShown.mPlanes.y - tallShown.mPlanes.x, 3.0f);
	EXPECT_FLOAT_EQ(tallShown.mPlanes.w - tallShown.mPlanes.z, 6.0f);
	EXPECT_EQ(project.component<OrthoCameraComponentInstance>("CameraEntity")->getMode(), EOrthoCameraMode::Fit);

	// A run-time selection rebinds the texture and refits both the scale and the planes, here to
	// the wide 8 × 4 picture.
	preview.select(0);
	Shown wideShown = shown(project);
	EXPECT_EQ(preview.getSelectedIndex(), 0u);
	EXPECT_EQ(wideShown.mTexture, project.find<Texture2D>("Wide"));
	EXPECT_EQ(wideShown.mScale, glm::vec3(8.0f, 4.0f, 1.0f));
	EXPECT_FLOAT_EQ(wideShown.mPlanes.y - wideShown.mPlanes.x, 8.0f);

	// One image at index 0.
	Project single("[]");
	ASSERT_TRUE(single.start(error)) << error.toString();
	// The lower end of the range: index 0 with a single image, written into the second project's
	// own scratch folder.
	ASSERT_TRUE(single.load(previewData(members({ { "Only", picture(single.scratch(), "only", 2, 2) } }), 0), error)) << error.toString();
	EXPECT_EQ(shown(single).mTexture, single.find<Texture2D>("Only"));
}

TEST(PreviewController, FailsWithoutImagesOrWithoutTheSampler)
{
	ScratchDir scratch;
	const std::string image = picture(scratch, "image", 2, 2);
	struct Case { const char* mName; std::string mData; const char* mMessage; };
	// In the first case the only image sits in a group nested under Children, so the controller's
	// group has no members of its own. In the third case the sampler is named maskTexture, so the
	// material has no colorTexture input.
	const std::vector<Case> cases = {
		{ "images only among the children", previewData(R"("Children": [ { "Type": "skev::ImageGroup", "mID": "Nested", )" +
			members({ { "Image", image } }) + " } ]", 0), "No images to select" },
		{ "empty group", previewData("\"Members\": []", 0), "No images to select" },
		{ "material without the sampler", previewData(members({ { "Image", image } }), 0, "maskTexture"), "Unable to find 'colorTexture' sampler input" },
	};
	for (const Case& c : cases)
	{
		// Each case gets a fresh project, so one case's failed load cannot affect the next.
		Project project("[]");
		utility::ErrorState error;
		ASSERT_TRUE(project.start(error)) << error.toString();
		EXPECT_FALSE(project.load(c.mData, error)) << c.mName;
		// Only a part of the error text is matched, so any wording wrapped around the message does
		// not matter.
		EXPECT_NE(error.toString().find(c.mMessage), std::string::npos) << c.mName << ": " << error.toString();
	}
}
