// The application object on a real core with SDL's dummy video driver: its
// look-ups and their messages (a screen controller of any kind will do, an
// object of another type will not), the frame-rate throttle from the module
// service's settings and the screen state, the key that toggles the
// statistics overlay (once while it is held, from SDL's own events), input routed to the scene (a touch wakes the screen),
// the update status' clear colours, the mock-up and GUI drawn only at status
// 0, and components missing at run time logged once.

#include "tests/support/logrecorder.h"
#include "tests/support/deckfixtures.h"
#include "tests/support/displayfixtures.h"

#include "app/moxelpreviewapp.h"
#include "module/device/moxelpreviewservice.h"
#include "module/device/screencontrolcomponent.h"
#include "module/device/screencontroller.h"
#include "module/gui/moxeldvsguicontrolcomponent.h"
#include "platform/core/logger.h"
#include "platform/app/appeventhandler.h"
#include "platform/input/inputservice.h"
#include "platform/render/renderwindow.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <thread>

using namespace skev;
using namespace skev::test;

namespace
{
	// What the scene's data holds; each field can be changed to leave something out.
	struct SceneParts
	{
		// Name given to the render window object; the application looks the window up as "Window",
		// so any other value makes init fail while the data still loads.
		std::string mWindow = "Window";
		std::string mScene = "Scene";
		// Raw JSON text pasted into the data as it stands, so a case can swap in another object or
		// add a second one before the comma.
		std::string mScreenController = R"({ "Type": "skev::SoftwareScreenController", "mID": "ScreenController" })";
		std::string mWokenBy = "ScreenController";	// the controller a touch wakes
		// Maps the entity name the application looks up to the mID the data actually gives it; the
		// scene list and the audio data use the mapped names too, so only the application's lookup
		// misses a renamed entity.
		std::map<std::string, std::string> mEntities = { { "CameraEntity", "CameraEntity" }, { "MockupEntity", "MockupEntity" },
			{ "PreviewEntity", "PreviewEntity" }, { "AudioTrackEntity", "AudioTrackEntity" }, { "GuiEntity", "GuiEntity" } };
		// Without the camera, the camera entity is empty and the PreviewController is left out as
		// well, because it names the camera's Framer.
		bool mCamera = true;
		bool mMesh = true;
		// Whether the GUI entity gets the page controller holding the play page; without it the
		// application has no page controller to find while running.
		bool mPages = true;
	};

	// A project like the device's: dummy video, manual audio, the module with
	// the given settings, a drive folder for updates.
	class AppProject
	{
	public:
		// Any settings are added to the module service's configuration after a comma; an empty
		// string leaves only UpdateStoragePath. mProject's initializer calls mScratch through
		// drive(), which works only because mScratch is declared before mProject.
		explicit AppProject(const std::string& moduleProperties = "") :
			mProject(R"(["skevrender", "skevinput", "skevscene", "skevimgui", "skevcameracontrol", "skevaudio", "skevxwax", "skevmount", "skevmoxelpreview"])",
				R"({ "Type": "skev::RenderServiceConfiguration", "mID": "Render", "VideoDriver": "Dummy" },
				   { "Type": "skev::audio::AudioServiceConfiguration", "mID": "Audio", "Backend": "manual", "SampleRate": 44100,
					 "BufferSize": 256, "InputChannelCount": 2, "OutputChannelCount": 2 },
				   { "Type": "skev::MountServiceConfiguration", "mID": "Mount", "MountTable": "", "Directories": [ ")" + drive() + R"(" ] },
				   { "Type": "skev::MoxelPreviewServiceConfiguration", "mID": "Module", "UpdateStoragePath": ")" + mScratch.file("update") +
				"\"" + (moduleProperties.empty() ? "" : ", " + moduleProperties) + " }")
		{
		}

		// The drive the module searches for updates.
		std::string drive() const { return mScratch.file("drive"); }

		// Creates the drive folder, starts the project's services, writes a 5-second click track
		// and an 8 by 4 picture, then loads the data built from parts; a false result leaves the
		// reason in error.
		bool start(const SceneParts& parts, utility::ErrorState& error)
		{
			// The return value is ignored, so calling this after the folder already exists, as the
			// update test does, still goes on.
			mkdir(drive().c_str(), 0755);
			if (!mProject.start(error))
				return false;
			const std::string track = writeDeckTrack(mScratch, "click", 5.0, error);
			std::vector<uint8_t> rgba;
			// 8 * 4 = 32 pixels of 4 bytes each, 128 bytes in all, every pixel pictureColour at
			// full alpha.
			for (int i = 0; i < 8 * 4; ++i)
				rgba.insert(rgba.end(), { pictureColour[0], pictureColour[1], pictureColour[2], 255 });
			const std::string picture = mScratch.file("mockup.bmp");
			if (!error.check(writePicture(picture, 8, 4, rgba), "no picture"))
				return false;
			return mProject.load(data(parts, track, picture), error);
		}

		// The ASSERT inside a void helper only returns from this helper; a test calling it keeps
		// running after a failure.
		void start(const SceneParts& parts = SceneParts())
		{
			utility::ErrorState error;
			ASSERT_TRUE(start(parts, error)) << error.toString();
		}

		// One frame as the runner runs it: the core's update with the application's, then its render.
		void frame(MoxelPreviewApp& app)
		{
			// The core's update takes a std::function and calls it with the frame's delta time, so
			// the application updates inside the core's frame, and render comes after.
			std::function<void(double)> update = [&app](double deltaTime) { app.update(deltaTime); };
			mProject.core().update(update);
			app.render();
		}

		RenderWindow& window() { return *mProject.find<RenderWindow>("Window"); }

		// A failed read is recorded as a non-fatal expectation, and the buffer is returned as it
		// stands.
		std::vector<uint8_t> pixels()
		{
			std::vector<uint8_t> rgba;
			utility::ErrorState error;
			EXPECT_TRUE(window().readPixels(rgba, error)) << error.toString();
			return rgba;
		}

		// The colour of every pixel in the mock-up picture; the drawing test looks for it in the
		// middle of the window.
		static constexpr uint8_t pictureColour[3] = { 10, 200, 120 };

		ScratchDir mScratch;
		Project mProject;

	private:
		// An empty components string gives an entity with no components, which is how the
		// missing-component cases leave parts out.
		static std::string entity(const SceneParts& parts, const char* name, const std::string& components)
		{
			return R"({ "Type": "skev::Entity", "mID": ")" + parts.mEntities.at(name) + R"(", "Components": [ )" + components + " ] }";
		}

		static std::string data(const SceneParts& parts, const std::string& track, const std::string& picture)
		{
			std::string audio = deckAudio(track, false);
			// Only the first quoted occurrence is replaced; 18 is the length of "AudioTrackEntity"
			// with both quotes, 16 letters plus 2.
			if (parts.mEntities.at("AudioTrackEntity") != "AudioTrackEntity")
				audio.replace(audio.find("\"AudioTrackEntity\""), 18, "\"" + parts.mEntities.at("AudioTrackEntity") + "\"");
			// The PreviewController names the camera's Framer and the mock-up's mesh and
			// transform, so it is included only when both the camera and the mesh are present.
			const bool preview = parts.mCamera && parts.mMesh;
			std::string sceneList;
			// With default names this builds "CameraEntity", "MockupEntity", "PreviewEntity",
			// "AudioTrackEntity", "GuiEntity", with no comma before the first name.
			for (const char* name : { "CameraEntity", "MockupEntity", "PreviewEntity", "AudioTrackEntity", "GuiEntity" })
				sceneList += std::string(sceneList.empty() ? "\"" : ", \"") + parts.mEntities.at(name) + "\"";

			// The GUI entity always gets both deck pages, the pointer input and the screen
			// control, which wakes the controller named by mWokenBy; the page controller is added
			// only when mPages is set.
			return R"({ "Type": "skev::RenderWindow", "mID": ")" + parts.mWindow + R"(" },
				)" + parts.mScreenController + ",\n" + audio + ",\n" + deckIcons() + R"(,
				{ "Type": "skev::ImageGroup", "mID": "Mockups", "Members": [ { "Type": "skev::ImageFromFile", "mID": "Panel", "ImagePath": ")" + picture + R"(" } ] },
				{ "Type": "skev::PlaneMesh", "mID": "Plane" },
				{ "Type": "skev::Material", "mID": "Material", "Samplers": [ { "Type": "skev::Sampler2D", "mID": "Surface", "Name": "colorTexture" } ] },
				)" + entity(parts, "CameraEntity", parts.mCamera ? R"({ "Type": "skev::OrthoCameraComponent", "mID": "Camera", "Mode": "Fit" },
					{ "Type": "skev::ZoomPanController", "mID": "Framer" })" : "") + R"(,
				)" + entity(parts, "MockupEntity", parts.mMesh ? R"({ "Type": "skev::TransformComponent", "mID": "MockupTransform" },
					{ "Type": "skev::RenderableMeshComponent", "mID": "MockupMesh", "Mesh": "Plane", "Material": "Material" })" : "") + R"(,
				)" + entity(parts, "PreviewEntity", preview ? R"({ "Type": "skev::PreviewController", "mID": "Preview", "MockupImages": "Mockups",
					"MockupRenderer": "MockupMesh", "CameraController": "Framer", "TextureTransform": "MockupTransform" })" : "") + R"(,
				)" + entity(parts, "GuiEntity", deckPlayPage() + ",\n" + deckStatsPage() + R"(,
					{ "Type": "skev::PointerInputComponent", "mID": "Pointer" },
					{ "Type": "skev::ScreenControlComponent", "mID": "ScreenControl", "Controller": ")" + parts.mWokenBy + R"(", "PointerInput": "Pointer" })" +
					(parts.mPages ? ",\n" + deckController(R"([ "PlayPage" ])") : std::string())) + R"(,
				{ "Type": "skev::Scene", "mID": ")" + parts.mScene + R"(", "Entities": [ )" + sceneList + " ] }";
		}
	};

	// The first pixel's colour of a row, and whether every pixel of the picture has the colour.
	RGBAColor8 pixel(const std::vector<uint8_t>& rgba, int x, int y)
	{
		// Rows are taken as 720 pixels wide, with 4 bytes per pixel; for example (4, 300) starts
		// at (300 * 720 + 4) * 4 = 864016.
		const std::size_t at = (static_cast<std::size_t>(y) * 720 + static_cast<std::size_t>(x)) * 4;
		return RGBAColor8(rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]);
	}

	// Compares only red, green and blue, so alpha is never checked; an empty buffer counts as
	// flat.
	bool flat(const std::vector<uint8_t>& rgba, const RGBAColor8& colour)
	{
		for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
			if (rgba[i] != colour.getRed() || rgba[i + 1] != colour.getGreen() || rgba[i + 2] != colour.getBlue())
				return false;
		return true;
	}

	// Counts pixels whose three colour channels are all above 240; neither the background grey nor
	// the picture colour reaches that.
	int brightPixels(const std::vector<uint8_t>& rgba)
	{
		int count = 0;
		for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
			count += rgba[i] > 240 && rgba[i + 1] > 240 && rgba[i + 2] > 240 ? 1 : 0;
		return count;
	}

	// A folder first on PATH while it lives.
	class PathPrefix
	{
	public:
		// When PATH is unset, the saved value is empty and PATH becomes "folder:"; the destructor
		// then sets PATH to the empty string rather than unsetting it.
		explicit PathPrefix(const std::string& folder)
		{
			const char* path = std::getenv("PATH");
			mPrevious = path != nullptr ? path : "";
			setenv("PATH", (folder + ":" + mPrevious).c_str(), 1);
		}
		~PathPrefix() { setenv("PATH", mPrevious.c_str(), 1); }

	private:
		std::string mPrevious;
	};
}


// In every case the data loads without error, so each failure message comes from the application's
// init alone.
TEST(MoxelPreviewApp, EachMissingObjectStopsTheStartWithItsMessage)
{
	struct Case { const char* mName; std::function<void(SceneParts&)> mChange; std::string mMessage; };
	std::vector<Case> cases = {
		{ "window", [](SceneParts& p) { p.mWindow = "Screen"; }, "unable to find render window with name: Window" },
		{ "scene", [](SceneParts& p) { p.mScene = "Stage"; }, "unable to find scene with name: Scene" },
		{ "screen controller", [](SceneParts& p) {
			  // Moving the controller to "Other" and pointing mWokenBy at it keeps the screen
			  // control's reference valid, so the data still loads and only the application's
			  // lookup misses.
			  p.mScreenController = R"({ "Type": "skev::SoftwareScreenController", "mID": "Other" })";
			  p.mWokenBy = "Other"; },
		  "unable to find screen controller with name: ScreenController" },
		{ "screen controller of another type", [](SceneParts& p) {
			  // An object of another type takes the expected name, and the lookup still reports it
			  // as not found with the same message.
			  p.mScreenController = R"({ "Type": "skev::SoftwareScreenController", "mID": "Other" },
				  { "Type": "skev::PlaneMesh", "mID": "ScreenController" })";
			  p.mWokenBy = "Other"; },
		  "unable to find screen controller with name: ScreenController" },
	};
	// Each entity is renamed in turn, e.g. "RenamedGuiEntity", and the message names the name the
	// application expected.
	for (const char* entity : { "CameraEntity", "MockupEntity", "PreviewEntity", "AudioTrackEntity", "GuiEntity" })
		cases.push_back({ entity, [entity](SceneParts& p) { p.mEntities[entity] = std::string("Renamed") + entity; },
			std::string("unable to find entity with name: ") + entity });

	for (const Case& c : cases)
	{
		SceneParts parts;
		c.mChange(parts);
		// A fresh project per case, so no renamed object is left over from an earlier case.
		AppProject project;
		utility::ErrorState loadError;
		ASSERT_TRUE(project.start(parts, loadError)) << c.mName << ": " << loadError.toString();
		MoxelPreviewApp app(project.mProject.core());
		utility::ErrorState error;
		EXPECT_FALSE(app.init(error)) << c.mName;
		EXPECT_EQ(error.toString(), c.mMessage) << c.mName;
	}
}


TEST(MoxelPreviewApp, ThrottlesFromTheSettingsAndTheScreenState)
{
	struct Case { const char* mSettings; bool mCapped; float mFramerate; };
	// Framerates below 1, such as 0.5 and 0, come back as 1; with LimitFramerate false the
	// framerate is still reported, but uncapped.
	const Case cases[] = {
		{ R"("LimitFramerate": true, "Framerate": 60.0)", true, 60.0f },
		{ R"("LimitFramerate": true, "Framerate": 0.5)", true, 1.0f },
		{ R"("LimitFramerate": true, "Framerate": 0.0)", true, 1.0f },
		{ R"("LimitFramerate": false, "Framerate": 30.0)", false, 30.0f },
	};
	for (const Case& c : cases)
	{
		LogRecorder log;
		AppProject project(c.mSettings);
		project.start();
		MoxelPreviewApp app(project.mProject.core());
		utility::ErrorState error;
		ASSERT_TRUE(app.init(error)) << error.toString();
		EXPECT_EQ(app.isFramerateCapped(), c.mCapped) << c.mSettings;
		EXPECT_EQ(app.getRequestedFramerate(), c.mFramerate) << c.mSettings;
		// The window is fullscreen after init, whatever the settings.
		EXPECT_TRUE(project.window().isFullscreen());

		// Off: ten frames per second, logged once per change.
		auto& screen = *project.mProject.find<ScreenController>("ScreenController");
		screen.requestState(false);
		EXPECT_TRUE(app.isFramerateCapped());
		EXPECT_EQ(app.getRequestedFramerate(), 10.0f);
		// Asking for the same off state again must not add a second debug line.
		screen.requestState(false);
		EXPECT_EQ(log.countExactly(Logger::debugLevel(), "Limited framerate to '10.00' (fps)"), 1) << c.mSettings;

		// On again: the settings, without a line.
		screen.requestState(true);
		EXPECT_EQ(app.isFramerateCapped(), c.mCapped) << c.mSettings;
		EXPECT_EQ(app.getRequestedFramerate(), c.mFramerate) << c.mSettings;
		EXPECT_EQ(log.countExactly(Logger::debugLevel(), "Limited framerate"), 1) << c.mSettings;
	}
}


// Only a fresh F6 press flips mShowStats: the auto-repeat press, the release, F5 and the touch
// leave it on, and the second press turns it off, while every event adds exactly one entry to the
// input queue.
TEST(MoxelPreviewApp, KeySixtyThreeTogglesTheOverlayAndEveryEventReachesTheInput)
{
	AppProject project;
	project.start();
	MoxelPreviewApp app(project.mProject.core());
	utility::ErrorState error;
	ASSERT_TRUE(app.init(error)) << error.toString();
	MoxelDVSGuiControlComponentInstance& pages = *app.getGuiController();
	InputService& input = *project.mProject.core().getService<InputService>();

	struct Step { const char* mName; std::function<InputEventPtr()> mEvent; bool mShown; };
	const Step steps[] = {
		{ "F6 pressed", [] { return std::make_unique<KeyPressEvent>(EKeyCode::F6); }, true },
		{ "F6 held: its auto-repeat", [] { return std::make_unique<KeyPressEvent>(EKeyCode::F6, 0, true); }, true },
		{ "F6 released", [] { return std::make_unique<KeyReleaseEvent>(EKeyCode::F6); }, true },
		{ "F5 pressed", [] { return std::make_unique<KeyPressEvent>(EKeyCode::F5); }, true },
		{ "a touch", [] { return std::make_unique<PointerPressEvent>(10, 10, EPointerButton::Left); }, true },
		{ "F6 pressed again", [] { return std::make_unique<KeyPressEvent>(EKeyCode::F6); }, false },
	};
	// Taken after init, so only the events sent below are counted.
	std::size_t queued = input.getQueueSize();
	for (const Step& step : steps)
	{
		app.inputMessageReceived(step.mEvent());
		EXPECT_EQ(pages.mShowStats, step.mShown) << step.mName;
		EXPECT_EQ(input.getQueueSize(), ++queued) << step.mName;
	}
}


// Same key, but sent through SDL's queue and the event handler: every down-to-up hold flips the
// overlay once, whatever its repeat count (25, 24 and 1 alike), while repeats and a release with
// no down before them flip nothing.
TEST(MoxelPreviewApp, KeySixtyThreeHeldDownTogglesTheOverlayOnce)
{
	AppProject project;
	project.start();
	MoxelPreviewApp app(project.mProject.core());
	utility::ErrorState error;
	ASSERT_TRUE(app.init(error)) << error.toString();
	MoxelDVSGuiControlComponentInstance& pages = *app.getGuiController();
	InputService& input = *project.mProject.core().getService<InputService>();
	GUIAppEventHandler handler(app);
	// The key events carry this window's number as their window ID.
	const Uint32 window = static_cast<Uint32>(project.window().getNumber());

	// SDL's events as the keyboard sends them: a held key repeats its key-down, marked as a repeat.
	auto key = [window](Uint32 type, SDL_Scancode scancode, Uint8 repeat)
	{
		SDL_Event event = {};
		event.type = type;
		event.key.windowID = window;
		event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
		event.key.repeat = repeat;
		event.key.keysym.scancode = scancode;
		return event;
	};
	const SDL_Event down = key(SDL_KEYDOWN, SDL_SCANCODE_F6, 0);
	const SDL_Event repeated = key(SDL_KEYDOWN, SDL_SCANCODE_F6, 1);
	const SDL_Event up = key(SDL_KEYUP, SDL_SCANCODE_F6, 0);
	const SDL_Event other = key(SDL_KEYDOWN, SDL_SCANCODE_F5, 0);

	// held(n) gives a down, n repeats and an up, e.g. held(2) is four events.
	auto held = [&](int repeats)
	{
		std::vector<SDL_Event> events = { down };
		events.insert(events.end(), static_cast<std::size_t>(repeats), repeated);
		events.push_back(up);
		return events;
	};

	struct Step { const char* mName; std::vector<SDL_Event> mEvents; bool mShown; };
	const Step steps[] = {
		{ "a short press", held(0), true },
		{ "held through 25 repeats", held(25), false },
		{ "held through 24 repeats", held(24), true },
		{ "repeats left over from a hold", { repeated, repeated, up }, true },
		{ "another key", { other }, true },
		{ "held through one repeat", held(1), false },
	};
	// Clears events already queued by SDL, so the first step's queue count covers only the events
	// pushed here.
	SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
	for (const Step& step : steps)
	{
		const std::size_t queued = input.getQueueSize();
		for (SDL_Event event : step.mEvents)
			ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
		// A single call; the checks below expect every pushed event to have been handled by then.
		handler.process();
		EXPECT_EQ(pages.mShowStats, step.mShown) << step.mName;
		// Every one of them still reaches the input service.
		EXPECT_EQ(input.getQueueSize(), queued + step.mEvents.size()) << step.mName;
	}
}


TEST(MoxelPreviewApp, ATouchRoutedToTheSceneWakesTheScreen)
{
	// Unlimited at 60 fps, so a woken screen shows up as the cap being lifted.
	AppProject project(R"("LimitFramerate": false, "Framerate": 60.0)");
	project.start();
	MoxelPreviewApp app(project.mProject.core());
	utility::ErrorState error;
	ASSERT_TRUE(app.init(error)) << error.toString();
	auto& screenControl = *project.mProject.component<ScreenControlComponentInstance>("GuiEntity");

	// Turning the screen off here, not through the controller, is seen by the application at the
	// next frame as the 10 fps limit.
	screenControl.setState(false);
	project.frame(app);
	ASSERT_EQ(app.getRequestedFramerate(), 10.0f);

	app.inputMessageReceived(std::make_unique<PointerPressEvent>(400, 400, EPointerButton::Left));
	app.inputMessageReceived(std::make_unique<PointerReleaseEvent>(400, 400, EPointerButton::Left));
	project.frame(app);
	EXPECT_TRUE(screenControl.getState());
	EXPECT_FALSE(app.isFramerateCapped());
	EXPECT_EQ(app.getRequestedFramerate(), 60.0f);
}


TEST(MoxelPreviewApp, StatusColours)
{
	struct Case { uint8_t mStatus; RGBAColor8 mColour; };
	// Only statuses 0 to 3 have colours; 4 and 255 both give fully transparent black.
	const Case cases[] = {
		{ 0, RGBAColor8(42, 42, 42, 255) }, { 1, RGBAColor8(41, 88, 255, 255) }, { 2, RGBAColor8(255, 0, 0, 255) },
		{ 3, RGBAColor8(255, 128, 0, 255) }, { 4, RGBAColor8(0, 0, 0, 0) }, { 255, RGBAColor8(0, 0, 0, 0) },
	};
	for (const Case& c : cases)
		EXPECT_EQ(MoxelPreviewApp::getStatusColor(c.mStatus), c.mColour) << static_cast<int>(c.mStatus);
}


TEST(MoxelPreviewApp, DrawsTheMockupAndTheGUIOnlyWhileNoUpdateIsFound)
{
	// An update archive on the drive that a stand-in tar holds until the gate opens, then fails to unpack.
	ScratchDir tools;
	const std::string gate = tools.file("gate");
	// The script checks for the gate file every 20 ms and exits with status 2 once it is there;
	// while PATH is prefixed, a program run by the name tar resolves to it first.
	std::ofstream(tools.file("tar")) << "#!/bin/sh\nwhile [ ! -e \"" << gate << "\" ]; do sleep 0.02; done\nexit 2\n";
	chmod(tools.file("tar").c_str(), 0755);
	PathPrefix path(tools.path());

	AppProject project;
	// Created before start so the archive can be written in; the mkdir inside start then fails and
	// is ignored.
	mkdir(project.drive().c_str(), 0755);
	mkdir((project.drive() + "/zumbrel-moxel").c_str(), 0755);
	std::ofstream(project.drive() + "/zumbrel-moxel/screen-2.0.tar.bz2") << "not an archive";
	project.start();
	MoxelPreviewApp app(project.mProject.core());
	utility::ErrorState error;
	ASSERT_TRUE(app.init(error)) << error.toString();

	// Installing: the colour alone, neither mock-up nor GUI.
	project.frame(app);
	project.frame(app);
	EXPECT_TRUE(flat(project.pixels(), RGBAColor8(255, 128, 0, 255)));

	// Failed: red alone, once the update has surely ended.
	std::ofstream(gate) << "";
	MoxelPreviewService& service = *project.mProject.core().getService<MoxelPreviewService>();
	// Polls every 10 ms for up to 60 seconds while the status stays at 3, which is installing.
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (service.getUpdateStatus() == 3 && std::chrono::steady_clock::now() < end)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	ASSERT_EQ(service.getUpdateStatus(), 2) << "the update did not end as failed";
	project.frame(app);
	project.frame(app);
	EXPECT_TRUE(flat(project.pixels(), RGBAColor8(255, 0, 0, 255)));

	// Nothing found: the 2:1 mock-up fills the middle half over the background, the GUI lies on top.
	AppProject clean;
	clean.start();
	MoxelPreviewApp cleanApp(clean.mProject.core());
	ASSERT_TRUE(cleanApp.init(error)) << error.toString();
	for (int i = 0; i < 3; ++i)
		clean.frame(cleanApp);
	const std::vector<uint8_t> rgba = clean.pixels();
	// With the 2:1 picture filling the 720-pixel width, it is 360 rows high, rows 180 to 539 of a
	// 720-row window: rows 4 and 715 show the status 0 grey, row 300 shows the picture.
	EXPECT_EQ(pixel(rgba, 4, 4), RGBAColor8(42, 42, 42, 255));
	EXPECT_EQ(pixel(rgba, 4, 715), RGBAColor8(42, 42, 42, 255));
	EXPECT_EQ(pixel(rgba, 4, 300), RGBAColor8(AppProject::pictureColour[0], AppProject::pictureColour[1], AppProject::pictureColour[2], 255));
	// More than 1000 near-white pixels, which neither the grey nor the picture has, show the GUI
	// was drawn on top.
	EXPECT_GT(brightPixels(rgba), 1000);
}


TEST(MoxelPreviewApp, ComponentsMissingAtRunTimeAreLoggedOnce)
{
	struct Case { const char* mName; std::function<void(SceneParts&)> mChange; const char* mMessage; };
	const Case cases[] = {
		{ "no page controller", [](SceneParts& p) { p.mPages = false; }, "GuiEntity has no page controller" },
		{ "no camera", [](SceneParts& p) { p.mCamera = false; }, "CameraEntity has no orthographic camera" },
		{ "no mock-up mesh", [](SceneParts& p) { p.mMesh = false; }, "MockupEntity has no renderable mesh" },
	};
	for (const Case& c : cases)
	{
		LogRecorder log;
		AppProject project;
		SceneParts parts;
		c.mChange(parts);
		utility::ErrorState error;
		ASSERT_TRUE(project.start(parts, error)) << c.mName << ": " << error.toString();
		MoxelPreviewApp app(project.mProject.core());
		// Missing components do not stop init; they are found missing only while frames run.
		ASSERT_TRUE(app.init(error)) << c.mName << ": " << error.toString();
		for (int i = 0; i < 3; ++i)
			project.frame(app);
		// Three frames, but the error appears exactly once.
		EXPECT_EQ(log.countExactly(Logger::errorLevel(), c.mMessage), 1) << c.mName;
		// Without a page controller the key has nothing to toggle.
		app.inputMessageReceived(std::make_unique<KeyPressEvent>(EKeyCode::F6));
		project.frame(app);
	}
}
