// The screen control component with real pointer events: SDL's events go
// through the GUI event handler, the input service and the scene's router to
// the pointer input component, while a GUI page holds a sleep button. The
// release that presses the button does not wake the screen; the tap that
// wakes it presses nothing.

#include "tests/device/updaterfixtures.h"
#include "tests/support/displayfixtures.h"

#include "module/device/screencontrolcomponent.h"

#include "platform/app/app.h"
#include "platform/app/appeventhandler.h"
#include "platform/imgui/imguiservice.h"
#include "platform/input/inputservice.h"
#include "platform/render/renderservice.h"
#include "platform/render/renderwindow.h"
#include "platform/scene/scene.h"

#include <SDL.h>
#include <gtest/gtest.h>

using namespace skev;
using namespace skev::test;

namespace
{
	// Routes the frame's input through the scene, then builds a page with a
	// sleep button at (100, 100), 200 × 100, as the settings page does.
	class SleepApp : public App
	{
	public:
		explicit SleepApp(Core& core) : App(core) {}
		bool init(utility::ErrorState&) override { return true; }
		void render() override {}

		void update(double) override
		{
			auto& resources = *getCore().getResourceManager();
			RenderWindow& window = *resources.findObject<RenderWindow>("Window");
			Scene& scene = *resources.findObject<Scene>("Scene");
			DefaultInputRouter router(true);
			getCore().getService<InputService>()->processWindowEvents(window, router, { &scene.getRootEntity() });

			ImGui::SetNextWindowPos(ImVec2(0, 0));
			ImGui::SetNextWindowSize(ImVec2(720, 720));
			ImGui::Begin("Settings", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
			ImGui::SetCursorPos(ImVec2(100, 100));
			if (ImGui::Button("Sleep", ImVec2(200, 100)))
			{
				mSleepPresses++;
				resources.findEntity("Gui")->findComponent<ScreenControlComponentInstance>()->setState(false);
				ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouse;
			}
			ImGui::End();
		}

		int mSleepPresses = 0;
	};

	struct ScreenRig
	{
		explicit ScreenRig(bool enabled = true) :
			mProject(R"(["skevrender", "skevinput", "skevimgui", "skevscene"])",
					 R"({ "Type": "skev::RenderServiceConfiguration", "mID": "Render", "VideoDriver": "Dummy" })")
		{
			utility::ErrorState error;
			EXPECT_TRUE(mProject.start(error)) << error.toString();
			EXPECT_TRUE(mProject.load(std::string(R"(
				{ "Type": "skev::RenderWindow", "mID": "Window" },
				{ "Type": "skev::SoftwareScreenController", "mID": "ScreenController", "Enabled": )") + (enabled ? "true" : "false") + R"( },
				{ "Type": "skev::Entity", "mID": "Gui", "Components": [
					{ "Type": "skev::PointerInputComponent", "mID": "Pointer" },
					{ "Type": "skev::ScreenControlComponent", "mID": "ScreenControl", "Controller": "ScreenController", "PointerInput": "Pointer" } ] },
				{ "Type": "skev::Scene", "mID": "Scene", "Entities": [ "Gui" ] })", error)) << error.toString();
			mApp = std::make_unique<SleepApp>(mProject.core());
			mHandler = std::make_unique<GUIAppEventHandler>(*mApp);
			mController = mProject.find<ScreenController>("ScreenController");
			mScreen = mProject.component<ScreenControlComponentInstance>("Gui");
			mController->stateChanged.connect(mStateSlot);
			mWindow = static_cast<Uint32>(mProject.find<RenderWindow>("Window")->getNumber());
			frame();	// the window's own start-up events
		}

		// One frame as the runner makes it.
		void frame()
		{
			mHandler->process();
			std::function<void(double)> update = [this](double deltaTime) { mApp->update(deltaTime); };
			mProject.core().update(update);
			mProject.core().getService<IMGuiService>()->draw();
		}

		void push(Uint32 type, int x, int y)
		{
			SDL_Event event = {};
			event.type = type;
			event.button.windowID = mWindow;
			event.button.button = SDL_BUTTON_LEFT;
			event.button.x = x;
			event.button.y = y;
			ASSERT_EQ(SDL_PushEvent(&event), 1);
		}

		void tap(int x, int y)
		{
			push(SDL_MOUSEBUTTONDOWN, x, y);
			push(SDL_MOUSEBUTTONUP, x, y);
		}

		bool noMouse() const { return (ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouse) != 0; }

		Project mProject;
		std::unique_ptr<SleepApp> mApp;
		std::unique_ptr<GUIAppEventHandler> mHandler;
		ScreenController* mController = nullptr;
		ScreenControlComponentInstance* mScreen = nullptr;
		Uint32 mWindow = 0;
		std::vector<bool> mStates;
		Slot<bool> mStateSlot { [this](bool on) { mStates.push_back(on); } };
	};
}

TEST(ScreenControlComponent, TheSleepButtonsReleaseDoesNotWakeAndTheWakingTapPressesNothing)
{
	ScreenRig rig;
	LogRecorder log;

	// A tap on the sleep button, press and release before one frame.
	rig.tap(150, 150);
	rig.frame();
	EXPECT_TRUE(rig.mScreen->getState());
	EXPECT_EQ(log.count("Turning screen"), 0) << log.all();		// the release found the screen on
	rig.frame();
	EXPECT_EQ(rig.mApp->mSleepPresses, 1);
	EXPECT_FALSE(rig.mScreen->getState());
	EXPECT_TRUE(rig.noMouse());
	EXPECT_EQ(log.count("Turning screen 'off'"), 1) << log.all();
	for (int i = 0; i < 3; ++i)
		rig.frame();
	EXPECT_FALSE(rig.mScreen->getState());

	// The next tap, right on the button, wakes the screen and presses nothing.
	rig.tap(150, 150);
	rig.frame();
	EXPECT_TRUE(rig.mScreen->getState());
	EXPECT_FALSE(rig.noMouse());
	EXPECT_EQ(log.count("Turning screen 'on'"), 1) << log.all();
	rig.frame();
	rig.frame();
	EXPECT_EQ(rig.mApp->mSleepPresses, 1);
	EXPECT_TRUE(rig.mScreen->getState());

	// With the mouse back, the button works again; a press and release in separate frames.
	rig.push(SDL_MOUSEBUTTONDOWN, 200, 180);
	rig.frame();
	rig.push(SDL_MOUSEBUTTONUP, 200, 180);
	rig.frame();
	EXPECT_EQ(rig.mApp->mSleepPresses, 2);
	EXPECT_FALSE(rig.mScreen->getState());
	EXPECT_EQ(rig.mStates, (std::vector<bool> { false, true, false }));

	// A release anywhere wakes it, also one that began off the button.
	rig.push(SDL_MOUSEBUTTONDOWN, 600, 600);
	rig.frame();
	EXPECT_FALSE(rig.mScreen->getState());
	rig.push(SDL_MOUSEBUTTONUP, 610, 650);
	rig.frame();
	EXPECT_TRUE(rig.mScreen->getState());
	EXPECT_FALSE(rig.noMouse());
}

TEST(ScreenControlComponent, RequestsChangeOnlyWhatDiffers)
{
	ScreenRig rig;
	LogRecorder log;

	// A release while the screen is on changes nothing and logs nothing.
	rig.tap(600, 600);
	rig.frame();
	rig.frame();
	EXPECT_EQ(log.count("Turning screen"), 0) << log.all();
	EXPECT_TRUE(rig.mStates.empty());

	// Off twice: logged once, switched once; the other configuration flags stay.
	ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
	rig.mScreen->setState(false);
	rig.mScreen->setState(false);
	EXPECT_EQ(log.count("Turning screen 'off'"), 1) << log.all();
	EXPECT_EQ(rig.mStates, std::vector<bool> { false });
	EXPECT_TRUE(rig.noMouse());
	rig.mScreen->requestState(true);
	EXPECT_FALSE(rig.noMouse());
	EXPECT_TRUE((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) != 0);
	EXPECT_EQ(rig.mStates, (std::vector<bool> { false, true }));
}

TEST(ScreenControlComponent, ADisabledControllerLeavesTheGUIAlive)
{
	ScreenRig rig(false);
	LogRecorder log;
	rig.mScreen->setState(false);
	EXPECT_FALSE(rig.noMouse());
	EXPECT_TRUE(rig.mScreen->getState());
	EXPECT_EQ(log.count("Turning screen"), 0) << log.all();

	// A release asks for on, which the disabled controller already reports: nothing happens either.
	rig.tap(600, 600);
	rig.frame();
	rig.frame();
	EXPECT_TRUE(rig.mStates.empty());
	EXPECT_FALSE(rig.noMouse());
	EXPECT_EQ(log.count("Turning screen"), 0) << log.all();
}
