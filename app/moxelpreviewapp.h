#pragma once
// The device application, run by the application runner (main.cpp).
//
// At start it finds the window, the scene, its five entities and the screen
// controller by name, sets the frame-rate throttle from the screen state and
// keeps it following the controller, and goes full screen. Each frame it
// routes the input to the scene, lets the page controller build the GUI,
// and draws: the window is cleared in the colour of the update status; only
// while no update was found (status 0) the mock-up and then the GUI are
// drawn over it. Key code 63 (F6) toggles the statistics overlay, once per
// press: the keyboard's auto-repeat of a held key does not toggle it again.
//
// Components the data file should give the entities (the page controller,
// the camera, the mock-up's mesh) are looked up every frame; a missing one
// is logged once and its drawing skipped. Main thread only.

#include "platform/app/app.h"
#include "module/framework/color.h"
#include "module/framework/objectptr.h"
#include "module/framework/signalslot.h"

#include <cstdint>

namespace skev
{
	class Core;
	class EntityInstance;
	class InputService;
	class MoxelDVSGuiControlComponentInstance;
	class MoxelPreviewService;
	class RenderService;
	class RenderWindow;
	class ResourceManager;
	class Scene;
	class SceneService;
	class ScreenController;

	class MoxelPreviewApp : public App
	{
		RTTR_ENABLE(App)
	public:
		explicit MoxelPreviewApp(Core& core);
		~MoxelPreviewApp() override;

		// Finds the services, the window, the scene, the entities and the screen
		// controller; false with one message on the first missing object.
		bool init(utility::ErrorState& errorState) override;

		// Routes the queued input to the scene, then lets the page controller build the GUI.
		void update(double deltaTime) override;

		// Clears in the update status' colour; at status 0 draws the mock-up and the GUI.
		void render() override;

		// 0: the process's exit code after a normal stop.
		int shutdown() override;

		// Key code 63 toggles the statistics overlay (not its auto-repeat);
		// every event goes on to the input service.
		void inputMessageReceived(InputEventPtr inputEvent) override;

		// Hands the event to the render service.
		void windowMessageReceived(WindowEventPtr windowEvent) override;

		// The frame-rate throttle, with the screen state (true = on): the module
		// service's settings while on, 10 frames per second while off.
		void throttle(bool screenOn);

		// The clear colour of an update status: 0 none found, 1 installed,
		// 2 failed, 3 installing; transparent black for any other value.
		static RGBAColor8 getStatusColor(uint8_t status);

		// The page controller of "GuiEntity"; null when it has none (or before init).
		MoxelDVSGuiControlComponentInstance* getGuiController() const;

	private:
		// Logs `message` the first time `logged` is false.
		static void logOnce(bool& logged, const char* message);

		ResourceManager* mResourceManager = nullptr;
		RenderService* mRenderService = nullptr;
		SceneService* mSceneService = nullptr;
		InputService* mInputService = nullptr;
		MoxelPreviewService* mModuleService = nullptr;
		rtti::ObjectPtr<RenderWindow> mRenderWindow;
		rtti::ObjectPtr<Scene> mScene;
		rtti::ObjectPtr<EntityInstance> mMockupEntity;
		rtti::ObjectPtr<EntityInstance> mPreviewEntity;
		rtti::ObjectPtr<EntityInstance> mCameraEntity;
		rtti::ObjectPtr<EntityInstance> mAudioTrackEntity;
		rtti::ObjectPtr<EntityInstance> mGuiEntity;
		rtti::ObjectPtr<ScreenController> mScreenController;
		Slot<bool> mThrottleSlot;

		bool mMissingGuiLogged = false;
		bool mMissingCameraLogged = false;
		bool mMissingMockupLogged = false;
	};
}
