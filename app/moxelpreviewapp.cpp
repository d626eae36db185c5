/*
 * Runs the device application frame by frame. init resolves the services and named resources once
 * into members and ties the frame-rate throttle to the screen controller's stateChanged signal.
 * update routes window input through the scene root and hands the frame to the GUI page
 * controller. render clears to the update-status colour and draws the mock-up and GUI only at
 * status 0. Input events pass through the statistics toggle before being queued, and window events
 * go straight to the render service. update and render use the stored window, scene and services
 * without null checks, so init must have succeeded first.
 */
#include "app/moxelpreviewapp.h"

#include "module/device/moxelpreviewservice.h"
#include "module/device/screencontroller.h"
#include "module/framework/errorstate.h"
#include "module/gui/moxeldvsguicontrolcomponent.h"
#include "module/gui/moxeldvswidgets.h"
#include "platform/core/core.h"
#include "platform/core/entity.h"
#include "platform/core/logger.h"
#include "platform/core/resourcemanager.h"
#include "platform/input/inputevent.h"
#include "platform/input/inputrouter.h"
#include "platform/input/inputservice.h"
#include "platform/render/orthocameracomponent.h"
#include "platform/render/renderablemeshcomponent.h"
#include "platform/render/renderservice.h"
#include "platform/render/renderwindow.h"
#include "platform/scene/scene.h"
#include "platform/scene/sceneservice.h"

SKEV_MODULE_DESCRIPTION(nullptr)

RTTR_REGISTRATION
{
	// Registers the class and its Core& constructor with RTTR so it can be made by type, with the
	// constructor returning a raw pointer.
	SKEV_CLASS(skev::MoxelPreviewApp, "skev::MoxelPreviewApp")
		.constructor<skev::Core&>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	namespace
	{
		// The key that toggles the statistics overlay: F6.
		constexpr int statsKey = 63;

		// While the screen is off nobody watches: frames are kept this slow.
		constexpr float screenOffFramerate = 10.0f;

		constexpr const char* windowName = "Window";
		constexpr const char* sceneName = "Scene";
		constexpr const char* screenControllerName = "ScreenController";
	}


	// The slot captures this and forwards each screen state to throttle; init connects it to the
	// controller.
	MoxelPreviewApp::MoxelPreviewApp(Core& core) :
		App(core),
		mThrottleSlot([this](bool screenOn) { throttle(screenOn); })
	{
	}


	MoxelPreviewApp::~MoxelPreviewApp() = default;


	bool MoxelPreviewApp::init(utility::ErrorState& errorState)
	{
		Core& core = getCore();
		mRenderService = core.getService<RenderService>();
		mSceneService = core.getService<SceneService>();
		mInputService = core.getService<InputService>();
		mModuleService = core.getService<MoxelPreviewService>();
		mResourceManager = core.getResourceManager();

		mRenderWindow = mResourceManager->findObject<RenderWindow>(windowName);
		// Each check stops init at the first missing object, so the members looked up after it
		// stay null.
		if (!errorState.check(mRenderWindow != nullptr, "unable to find render window with name: %s", windowName))
			return false;

		mScene = mResourceManager->findObject<Scene>(sceneName);
		if (!errorState.check(mScene != nullptr, "unable to find scene with name: %s", sceneName))
			return false;

		// Pairs each entity name with the member it fills, so one loop finds all five and names
		// the first one missing.
		const std::pair<const char*, rtti::ObjectPtr<EntityInstance>*> entities[] = {
			{ "CameraEntity", &mCameraEntity },
			{ "MockupEntity", &mMockupEntity },
			{ "PreviewEntity", &mPreviewEntity },
			{ "AudioTrackEntity", &mAudioTrackEntity },
			{ "GuiEntity", &mGuiEntity },
		};
		for (const auto& entity : entities)
		{
			*entity.second = mScene->findEntity(entity.first);
			if (!errorState.check(*entity.second != nullptr, "unable to find entity with name: %s", entity.first))
				return false;
		}

		// Any screen controller will do: the application only asks its state and listens.
		mScreenController = mResourceManager->findObject<ScreenController>(screenControllerName);
		if (!errorState.check(mScreenController != nullptr, "unable to find screen controller with name: %s", screenControllerName))
			return false;

		// Applied once with the current state before connecting, so the rate is right even if the
		// state never changes.
		throttle(mScreenController->getState());
		mScreenController->stateChanged.connect(mThrottleSlot);

		mRenderWindow->setFullscreen(true);
		return true;
	}


	void MoxelPreviewApp::throttle(bool screenOn)
	{
		if (screenOn)
		{
			capFramerate(mModuleService->getLimitFramerate());
			const float framerate = mModuleService->getFramerate();
			// A configured rate below 1 is raised to 1: 0 or 0.5 both give 1 frame per second.
			setFramerate(framerate >= 1.0f ? framerate : 1.0f);
			return;
		}
		// With the screen off the cap is forced on, whatever the module service's limit setting
		// says.
		capFramerate(true);
		setFramerate(screenOffFramerate);
		Logger::debug("Limited framerate to '%.2f' (fps)", static_cast<double>(screenOffFramerate));
	}


	MoxelDVSGuiControlComponentInstance* MoxelPreviewApp::getGuiController() const
	{
		if (mGuiEntity == nullptr)
			return nullptr;
		return mGuiEntity->findComponent<MoxelDVSGuiControlComponentInstance>();
	}


	void MoxelPreviewApp::logOnce(bool& logged, const char* message)
	{
		if (logged)
			return;
		logged = true;
		Logger::error("%s", message);
	}


	void MoxelPreviewApp::update(double deltaTime)
	{
		DefaultInputRouter router(true);
		// Window events are processed against the scene's root entity only.
		const EntityInstanceList entities = { &mScene->getRootEntity() };
		mInputService->processWindowEvents(*mRenderWindow, router, entities);

		// Without a page controller, update does nothing more and logs the problem once through
		// mMissingGuiLogged.
		if (MoxelDVSGuiControlComponentInstance* pages = getGuiController())
			pages->update(*mRenderWindow, deltaTime);
		else
			logOnce(mMissingGuiLogged, "GuiEntity has no page controller: the GUI is not shown");
	}


	RGBAColor8 MoxelPreviewApp::getStatusColor(uint8_t status)
	{
		switch (status)
		{
		case 0:
			return dvs::clr::backgr;
		case 1:
			return dvs::clr::blurpl;
		case 2:
			return dvs::clr::critic;
		case 3:
			return dvs::clr::danger;
		default:
			return RGBAColor8(0, 0, 0, 0);
		}
	}


	void MoxelPreviewApp::render()
	{
		const uint8_t status = mModuleService->getUpdateStatus();
		const RGBAColor8 colour = getStatusColor(status);

		mRenderService->beginFrame();
		mRenderWindow->setClearColor(colour.convert<RGBAColorFloat>());
		// When recording is refused nothing is drawn, but endFrame still closes the frame begun
		// above.
		if (mRenderService->beginRecording(*mRenderWindow))
		{
			mRenderWindow->beginRendering();
			// While an update is installing, installed or failed, the colour alone shows it.
			if (status == 0)
			{
				// The components are looked up on every frame rather than kept from init; a
				// missing one is logged once and only its drawing is skipped.
				auto* camera = mCameraEntity->findComponent<OrthoCameraComponentInstance>();
				auto* mockup = mMockupEntity->findComponent<RenderableMeshComponentInstance>();
				if (camera == nullptr)
					logOnce(mMissingCameraLogged, "CameraEntity has no orthographic camera: the mock-up is not drawn");
				else if (mockup == nullptr)
					logOnce(mMissingMockupLogged, "MockupEntity has no renderable mesh: the mock-up is not drawn");
				else
					mRenderService->renderObjects(*mRenderWindow, *camera, { mockup }, allRenderMask);

				// The GUI is drawn after the mock-up so it lies over it.
				if (MoxelDVSGuiControlComponentInstance* pages = getGuiController())
					pages->draw(*mRenderWindow);
			}
			mRenderWindow->endRendering();
			mRenderService->endRecording();
		}
		mRenderService->endFrame();
	}


	int MoxelPreviewApp::shutdown()
	{
		return 0;
	}


	void MoxelPreviewApp::inputMessageReceived(InputEventPtr inputEvent)
	{
		const rttr::type type = inputEvent->get_type();
		if (type.is_derived_from<KeyPressEvent>())
		{
			// A held key repeats its press: it toggles once, on the first.
			const auto& press = static_cast<const KeyPressEvent&>(*inputEvent);
			MoxelDVSGuiControlComponentInstance* pages = getGuiController();
			// Toggles only on the first press and only when a page controller exists. The event is
			// forwarded either way.
			if (static_cast<int>(press.mKey) == statsKey && !press.mRepeat && pages != nullptr)
				pages->mShowStats = !pages->mShowStats;
		}
		// Every event, F6 included, still reaches the input service and so the scene.
		mInputService->addEvent(std::move(inputEvent));
	}


	void MoxelPreviewApp::windowMessageReceived(WindowEventPtr windowEvent)
	{
		mRenderService->addEvent(std::move(windowEvent));
	}
}
