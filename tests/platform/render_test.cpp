// The render layer: a real window under an X server of our own draws a
// textured plane framed by the camera controller and a GUI frame on top,
// letterboxed on a larger screen, read back and compared at a few pixels;
// and the data-file errors of the render types.

#include "tests/support/displayfixtures.h"

#include "platform/cameracontrol/zoompancontroller.h"
#include "platform/imgui/imguiservice.h"
#include "platform/input/sdleventconverter.h"
#include "platform/render/image.h"
#include "platform/render/orthocameracomponent.h"
#include "platform/render/renderablemeshcomponent.h"
#include "platform/render/renderservice.h"
#include "platform/render/renderwindow.h"
#include "platform/render/transformcomponent.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

using namespace skev;
using namespace skev::test;

namespace
{
	using Pixel = std::array<int, 4>;

	// Reads one pixel from a packed RGBA buffer, rows from the top and four bytes a pixel, with no
	// bounds check, so x must be under width and y under the row count. For width 720 at (180,
	// 270) the offset is (270 × 720 + 180) × 4 = 778320.
	Pixel pixelAt(const std::vector<uint8_t>& rgba, int width, int x, int y)
	{
		// Each factor is widened to size_t before multiplying, so the index is computed in size_t
		// rather than int.
		const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
		return { rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3] };
	}

	// Colour channels within a small tolerance (renderers may round differently).
	::testing::AssertionResult near(const Pixel& actual, const Pixel& expected)
	{
		// Only red, green and blue are compared, so alpha never decides a result. Each may differ
		// by at most 3: 252 passes against 255, 251 fails.
		for (int i = 0; i < 3; ++i)
			if (std::abs(actual[i] - expected[i]) > 3)
				return ::testing::AssertionFailure() << "got " << actual[0] << "," << actual[1] << "," << actual[2]
													 << " expected " << expected[0] << "," << expected[1] << "," << expected[2];
		return ::testing::AssertionSuccess();
	}

	// Grey is the window's clear colour of 0.2 as bytes: 0.2 × 255 = 51.
	const Pixel red = { 255, 0, 0, 255 }, green = { 0, 255, 0, 255 }, blue = { 0, 0, 255, 255 }, white = { 255, 255, 255, 255 };
	const Pixel yellow = { 255, 255, 0, 255 }, grey = { 51, 51, 51, 255 };

	// A 4 × 2 picture, rows from the top: red red green green / blue blue white white.
	std::string writeTestPicture(const ScratchDir& scratch)
	{
		std::vector<uint8_t> rgba;
		// Pixels go in row by row from the top: indices 0 to 3 are the top row, 4 to 7 the bottom
		// one.
		for (const Pixel& p : { red, red, green, green, blue, blue, white, white })
			rgba.insert(rgba.end(), { uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]), uint8_t(p[3]) });
		const std::string path = scratch.file("picture.bmp");
		// This is EXPECT, not ASSERT, because gtest's ASSERT macros need a function returning
		// void. After a failed write the path is still returned, and loading the scene then fails.
		EXPECT_TRUE(writePicture(path, 4, 2, rgba));
		return path;
	}

	// The picture path is pasted between quotes in the JSON, so it must contain no quote or
	// backslash. The mesh's own sampler binds the picture to the material's colorTexture input.
	std::string sceneData(const std::string& picture)
	{
		return R"(
			{ "Type": "skev::RenderWindow", "mID": "Window", "Width": 720, "Height": 720, "Title": "test",
			  "ClearColor": { "Red": 0.2, "Green": 0.2, "Blue": 0.2, "Alpha": 1.0 } },
			{ "Type": "skev::ImageFromFile", "mID": "Picture", "ImagePath": ")" + picture + R"(" },
			{ "Type": "skev::PlaneMesh", "mID": "Plane" },
			{ "Type": "skev::Material", "mID": "Material", "Samplers": [ { "Type": "skev::Sampler2D", "mID": "Surface", "Name": "colorTexture" } ] },
			{ "Type": "skev::Entity", "mID": "Camera", "Components": [
				{ "Type": "skev::OrthoCameraComponent", "mID": "CameraLens" },
				{ "Type": "skev::ZoomPanController", "mID": "Framer" } ] },
			{ "Type": "skev::Entity", "mID": "Mockup", "Components": [
				{ "Type": "skev::TransformComponent", "mID": "MockupTransform" },
				{ "Type": "skev::RenderableMeshComponent", "mID": "MockupMesh", "Mesh": "Plane", "Material": "Material",
				  "Samplers": [ { "Type": "skev::Sampler2D", "mID": "MockupSurface", "Name": "colorTexture", "Texture": "Picture" } ] } ] })";
	}
}

TEST(RenderWindow, DrawsATexturedPlaneAndTheGUILetterboxedOnALargerScreen)
{
#ifdef __SANITIZE_ADDRESS__
	// SDL's X11 video leaves two small allocations in a library it unloads at
	// shutdown; they are not ours (the dummy-driver tests check our window
	// code for leaks).
	__lsan::ScopedDisabler thirdParty;
#endif
	// The 1024 × 768 screen is larger than the 720 × 720 window, which is what the letterbox
	// checks below depend on.
	XServer server("1024x768x24");
	ASSERT_TRUE(server.isRunning()) << server.error();
	// This project names X11 as its video driver, while the error tests below use Dummy.
	Project project(R"(["skevrender", "skevinput", "skevimgui", "skevscene", "skevcameracontrol"])",
					R"({ "Type": "skev::RenderServiceConfiguration", "mID": "Render", "VideoDriver": "X11" })");
	utility::ErrorState error;
	ASSERT_TRUE(project.start(error)) << error.toString();
	RenderService& render = *project.core().getService<RenderService>();
	EXPECT_EQ(render.getVideoDriver(), EVideoDriver::X11);
	EXPECT_EQ(toString(render.getVideoDriver()), "X11");
	ASSERT_TRUE(project.load(sceneData(writeTestPicture(project.scratch())), error)) << error.toString();

	RenderWindow& window = *project.find<RenderWindow>("Window");
	IMGuiService& gui = *project.core().getService<IMGuiService>();
	EXPECT_EQ(gui.getWindow(), &window);
	EXPECT_EQ(window.getBufferSize(), glm::ivec2(720, 720));

	// Full screen on the 1024 × 768 screen: the picture keeps its 720 × 720 pixels.
	window.setFullscreen(true);
	// Going full screen may take a while to show in the window size, so events are pumped up to 50
	// times, 20 ms apart (about a second). If the size never arrives, the next EXPECT fails but
	// the test goes on.
	for (int i = 0; i < 50 && window.getWindowSize() != glm::ivec2(1024, 768); ++i)
	{
		SDL_PumpEvents();
		SDL_Delay(20);
	}
	EXPECT_EQ(window.getWindowSize(), glm::ivec2(1024, 768));
	// The drawing buffer keeps its size in full screen: only the window grows.
	EXPECT_EQ(window.getBufferSize(), glm::ivec2(720, 720));

	// Pointer positions on the screen arrive in the picture's pixels: the
	// picture is 768 pixels tall and starts 128 pixels from the left.
	SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
	SDL_Event press = {};
	press.type = SDL_MOUSEBUTTONDOWN;
	press.button.windowID = SDL_GetWindowID(window.getSDLWindow());
	press.button.button = SDL_BUTTON_LEFT;
	// The picture is scaled to 768 × 768 and centred, so it starts at (1024 − 768) / 2 = 128. The
	// press maps to x = (320 − 128) × 720 / 768 = 180 and y = 192 × 720 / 768 = 180.
	press.button.x = 320;
	press.button.y = 192;
	// SDL_PushEvent returns 1 once the event is queued.
	ASSERT_EQ(SDL_PushEvent(&press), 1);
	SDL_Event received = {};
	// This drains the queue up to the first button press. If the queue runs dry first, the loop
	// ends on whatever was polled last, which the checks below then see.
	while (SDL_PollEvent(&received) != 0 && received.type != SDL_MOUSEBUTTONDOWN) {}
	InputEventPtr pointer = sdl::toInputEvent(received);
	ASSERT_NE(pointer, nullptr);
	EXPECT_NEAR(static_cast<const PointerEvent&>(*pointer).mX, 180, 1);
	EXPECT_NEAR(static_cast<const PointerEvent&>(*pointer).mY, 180, 1);
	EXPECT_EQ(static_cast<const PointerEvent&>(*pointer).mWindow, window.getNumber());

	// One frame as the application draws it.
	auto& camera = *project.component<OrthoCameraComponentInstance>("Camera");
	auto& framer = *project.component<ZoomPanControllerInstance>("Camera");
	auto& mesh = *project.component<RenderableMeshComponentInstance>("Mockup");
	auto& transform = *project.component<TransformComponentInstance>("Mockup");
	auto& picture = *project.find<ImageFromFile>("Picture");
	// Zoom 1.0 frames the whole picture.
	framer.frameTexture(picture, transform, 1.0f);

	project.frame();	// opens the GUI frame
	// GUI draw lists use window pixels: this rectangle spans 600–700 by 20–60 and is sampled at
	// (650, 40).
	ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(600, 20), ImVec2(700, 60), IM_COL32(255, 255, 0, 255));
	// The image fills 20–100 by 600–640. Its uv runs from (0, 1) at the top-left to (1, 0) at the
	// bottom-right, and the checks expect the top-left corner red and the bottom-right white.
	ImGui::GetForegroundDrawList()->AddImage(ImGui::GetTextureHandle(picture), ImVec2(20, 600), ImVec2(100, 640), ImVec2(0, 1), ImVec2(1, 0));

	// The render service's frame encloses a recording on the window. The mesh is drawn first and
	// the GUI over it. The read-back and the PNG are taken after recording ends and before the
	// frame ends.
	render.beginFrame();
	ASSERT_TRUE(render.beginRecording(window));
	window.beginRendering();
	render.renderObjects(window, camera, { &mesh });
	gui.draw();
	window.endRendering();
	render.endRecording();
	std::vector<uint8_t> rgba;
	ASSERT_TRUE(window.readPixels(rgba, error)) << error.toString();
	const std::string screenshot = project.scratch().file("frame.png");
	ASSERT_TRUE(window.savePNG(screenshot, error)) << error.toString();
	render.endFrame();

	// The buffer is read at buffer size, not window size: 720 × 720 × 4 = 2073600 bytes.
	ASSERT_EQ(rgba.size(), 720u * 720u * 4u);
	// The 2:1 picture fills the width, centred: rows 180 to 540, upright.
	EXPECT_TRUE(near(pixelAt(rgba, 720, 180, 270), red));
	EXPECT_TRUE(near(pixelAt(rgba, 720, 540, 270), green));
	EXPECT_TRUE(near(pixelAt(rgba, 720, 180, 450), blue));
	EXPECT_TRUE(near(pixelAt(rgba, 720, 540, 450), white));
	EXPECT_TRUE(near(pixelAt(rgba, 720, 360, 100), grey));		// the clear colour above it
	EXPECT_TRUE(near(pixelAt(rgba, 720, 360, 620), grey));		// and below
	// The GUI on top: the rectangle, and the picture upright with uv (0, 1) at its top-left.
	EXPECT_TRUE(near(pixelAt(rgba, 720, 650, 40), yellow));
	EXPECT_TRUE(near(pixelAt(rgba, 720, 25, 605), red));
	EXPECT_TRUE(near(pixelAt(rgba, 720, 95, 635), white));
	struct stat info;
	ASSERT_EQ(stat(screenshot.c_str(), &info), 0);
	// Only the file's existence and a size above 1000 bytes are checked, not its content.
	EXPECT_GT(info.st_size, 1000);

	// Zooming in twice shows the picture's middle half: green meets red in the middle.
	framer.frameTexture(picture, transform, 2.0f);
	// The first pair of planes spans 2 and the second 1, while the plane is scaled to 4 × 2. So
	// the view covers half the plane each way: 2 / 4 and 1 / 2.
	const glm::vec4 planes = camera.getPlanes();
	EXPECT_FLOAT_EQ(planes.y - planes.x, 2.0f);
	EXPECT_FLOAT_EQ(planes.w - planes.z, 1.0f);
	EXPECT_EQ(transform.getScale(), glm::vec3(4.0f, 2.0f, 1.0f));
}

TEST(RenderTypes, DataFileErrorsNameTheObject)
{
	struct Case { const char* mName; std::string mObjects; const char* mMessage; };
	// The trailing comma and space let this text go in front of another object in the same list.
	const std::string material = R"({ "Type": "skev::Material", "mID": "Material", "Samplers": [ { "Type": "skev::Sampler2D", "mID": "S", "Name": "colorTexture" } ] },
		{ "Type": "skev::PlaneMesh", "mID": "Plane" }, )";
	// Each message is a fragment looked for inside the full error. A window given only one size
	// keeps the default of 720 for the other, so width 0 reports "0 x 720" and height 1000000
	// reports "720 x 1000000".
	const std::vector<Case> cases = {
		{ "empty plane", R"({ "Type": "skev::PlaneMesh", "mID": "Flat", "Size": [ 0, 1 ] })", "Plane 'Flat': size 0 x 1 is not positive" },
		{ "two samplers of one name", R"({ "Type": "skev::Material", "mID": "Twice", "Samplers": [
			{ "Type": "skev::Sampler2D", "mID": "A", "Name": "colorTexture" }, { "Type": "skev::Sampler2D", "mID": "B", "Name": "colorTexture" } ] })",
		  "Material 'Twice': two samplers named 'colorTexture'" },
		{ "sampler the material lacks", material + R"({ "Type": "skev::Entity", "mID": "E", "Components": [
			{ "Type": "skev::RenderableMeshComponent", "mID": "Mesh", "Mesh": "Plane", "Material": "Material",
			  "Samplers": [ { "Type": "skev::Sampler2D", "mID": "Other", "Name": "maskTexture" } ] } ] })",
		  "Sampler 'maskTexture' is not an input of material 'Material'" },
		{ "mesh without material", R"({ "Type": "skev::PlaneMesh", "mID": "Plane" },
			{ "Type": "skev::Entity", "mID": "E", "Components": [ { "Type": "skev::RenderableMeshComponent", "mID": "Mesh", "Mesh": "Plane" } ] })",
		  "Material" },
		{ "window of no size", R"({ "Type": "skev::RenderWindow", "mID": "Window", "Width": 0 })", "Window 'Window': invalid size 0 x 720" },
		{ "window of absurd size", R"({ "Type": "skev::RenderWindow", "mID": "Window", "Height": 1000000 })", "invalid size 720 x 1000000" },
		{ "camera of no view", R"({ "Type": "skev::Entity", "mID": "E", "Components": [
			{ "Type": "skev::OrthoCameraComponent", "mID": "Lens", "Mode": "Custom", "Left": 1, "Right": 1 } ] })",
		  "Camera 'Lens': the view rectangle is empty" },
		{ "unknown camera mode", R"({ "Type": "skev::Entity", "mID": "E", "Components": [
			{ "Type": "skev::OrthoCameraComponent", "mID": "Lens", "Mode": "Sideways" } ] })", "Sideways" },
		{ "framer without camera", R"({ "Type": "skev::Entity", "mID": "E", "Components": [ { "Type": "skev::ZoomPanController", "mID": "Framer" } ] })",
		  "needs a component of type skev::OrthoCameraComponent" },
	};
	// One started project loads every case in turn, so each failed load must leave nothing behind
	// for the next case.
	Project project(R"(["skevrender"])", R"({ "Type": "skev::RenderServiceConfiguration", "mID": "Render", "VideoDriver": "Dummy" })");
	utility::ErrorState startError;
	ASSERT_TRUE(project.start(startError)) << startError.toString();
	for (const Case& c : cases)
	{
		utility::ErrorState error;
		EXPECT_FALSE(project.load(c.mObjects, error)) << c.mName;
		EXPECT_NE(error.toString().find(c.mMessage), std::string::npos) << c.mName << ": " << error.toString();
		// A failed load must leave no object named "Window" among the resources.
		EXPECT_EQ(project.resources().findObject("Window"), nullptr) << c.mName;
	}

	// A window needs the render service.
	Project bare("[]");
	utility::ErrorState error;
	ASSERT_TRUE(bare.start(error)) << error.toString();
	EXPECT_FALSE(bare.load(R"({ "Type": "skev::RenderWindow", "mID": "Window" })", error));
	EXPECT_NE(error.toString().find("the render service is not running"), std::string::npos) << error.toString();

	// An unknown video driver in the service configuration.
	Project unknown(R"(["skevrender"])", R"({ "Type": "skev::RenderServiceConfiguration", "mID": "Render", "VideoDriver": "Vulkan" })");
	utility::ErrorState driverError;
	// The driver name is checked when the project starts, so start fails and the message names the
	// unknown value.
	EXPECT_FALSE(unknown.start(driverError));
	EXPECT_NE(driverError.toString().find("Vulkan"), std::string::npos) << driverError.toString();
}

TEST(RenderTypes, VideoDriverNames)
{
	// Fixes X11's underlying value at 2, so moving that entry in the enumeration fails here.
	EXPECT_EQ(static_cast<int>(EVideoDriver::X11), 2);
	struct Case { EVideoDriver mDriver; const char* mName; };
	for (const Case& c : { Case { EVideoDriver::Default, "Default" }, Case { EVideoDriver::Wayland, "Wayland" }, Case { EVideoDriver::X11, "X11" },
						   Case { EVideoDriver::KMSDRM, "KMSDRM" }, Case { EVideoDriver::Offscreen, "Offscreen" }, Case { EVideoDriver::Dummy, "Dummy" } })
	{
		EXPECT_EQ(toString(c.mDriver), c.mName);
		// For each of the six drivers, toString and the rttr-registered enumeration name must
		// agree.
		EXPECT_EQ(rttr::type::get<EVideoDriver>().get_enumeration().value_to_name(c.mDriver).to_string(), c.mName);
	}
}
