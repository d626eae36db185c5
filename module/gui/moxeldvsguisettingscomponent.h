#pragma once
// The settings page: the timecode record speed and control medium, the
// input gain and source, the BPM range of the tempo analysis and the BPM
// quantising of the player's readout, live level meters, and buttons that
// close the page, switch the statistics overlay and put the screen to sleep.
//
// At start it restores the settings preset into the settings store (or,
// without a preset, takes the configured input gain) and pushes every stored
// value into the timecode control, the player, the loader and the player
// page. Every control shows the engine's current value, read every frame, so
// a change made elsewhere shows here at once; a change made here goes to the
// engine first, then to the store. Every frame, shown or not, the page
// smooths the levels and lets the store save; when the application stops it
// saves what the store still holds unsaved.
//
// Sleep: the GUI ignores the pointer only when the screen really went off
// (a disabled screen controller ignores the request), so the next touch
// anywhere wakes the screen and the GUI takes touches again.
// Main thread only.

#include "module/gui/moxeldvsguicomponent.h"
#include "module/gui/moxeldvsguiplaycomponent.h"
#include "module/gui/moxeldvsparameters.h"
#include "module/gui/moxeldvswidgets.h"
#include "module/audio/loadaudiofilecomponent.h"
#include "module/audio/xwaxcontrolcomponent.h"
#include "module/audio/xwaxplaycomponent.h"
#include "module/device/screencontrolcomponent.h"
#include "module/framework/componentptr.h"
#include "module/framework/objectptr.h"
#include "platform/math/smoothoperator.h"
#include "platform/render/image.h"

#include <array>

namespace skev
{
	class MoxelDVSGuiSettingsComponentInstance;
	class MoxelPreviewService;
	class ParameterService;

	class MoxelDVSGuiSettingsComponent : public MoxelDVSGuiComponent
	{
		RTTR_ENABLE(MoxelDVSGuiComponent)
		SKEV_DECLARE_COMPONENT(MoxelDVSGuiSettingsComponentInstance)
	public:
		EInputSource mInputSource = EInputSource::Line;					///< Property: "InputSource": not read; the store holds the source
		rtti::ObjectPtr<ImageFromFile> mCloseIcon;						///< Property: "CloseIcon"
		rtti::ObjectPtr<ImageFromFile> mDevIcon;						///< Property: "DevIcon"
		rtti::ObjectPtr<ImageFromFile> mSleepIcon;						///< Property: "SleepIcon"
		ComponentPtr<audio::XwaxPlayComponent> mPlayer;					///< Property: "Player": the track player
		ComponentPtr<audio::XwaxControlComponent> mDVSController;		///< Property: "DVSController": the timecode control
		ComponentPtr<LoadAudioFileComponent> mLoader;					///< Property: "Loader": the track loader
		ComponentPtr<ScreenControlComponent> mScreen;					///< Property: "Screen": the screen control
		ComponentPtr<MoxelDVSGuiPlayComponent> mGUIPlayer;				///< Property: "GUIPlayer": the player page
		rtti::ObjectPtr<MoxelDVSSettings> mSettings;					///< Property: "Settings": the settings store
	};


	class MoxelDVSGuiSettingsComponentInstance : public MoxelDVSGuiComponentInstance
	{
		RTTR_ENABLE(MoxelDVSGuiComponentInstance)
	public:
		// Smoothing time of the level meters, in seconds.
		static constexpr float levelSmoothTime = 0.15f;

		MoxelDVSGuiSettingsComponentInstance(EntityInstance& entity, Component& resource);

		// Restores the preset and pushes the stored values; a preset that
		// cannot be loaded is logged and the store's values are pushed. Always succeeds.
		bool init(utility::ErrorState& errorState) override;

		// Saves what the store holds unsaved: a clean stop loses no setting.
		void onDestroy() override;

		// Smooths the levels and lets the store save; every frame.
		void update(double deltaTime) override;

		// Builds the page's window; called by the page controller while the page is shown.
		void onUpdate(const IRenderTarget& target, double deltaTime) override;

		// The smoothed levels the meters show.
		float getInputLevel() const { return mInputLevel.getValue(); }
		float getTrackLevel() const { return mTrackLevel.getValue(); }

	private:
		// The sections of onUpdate, in drawing order.
		void drawMeters(float width);
		void drawSettings(float width);
		void drawButtons();

		// Advances a smoother towards the level; a rising level shows at once.
		static void smoothLevel(math::SmoothOperator<float>& smoother, float level, double deltaTime);

		math::SmoothOperator<float> mInputLevel;
		ComponentInstancePtr<audio::XwaxPlayComponent> mPlayer;
		math::SmoothOperator<float> mTrackLevel;
		math::SmoothOperator<float> mOutputLevel;
		ComponentInstancePtr<audio::XwaxControlComponent> mControl;
		ComponentInstancePtr<LoadAudioFileComponent> mLoader;
		ComponentInstancePtr<ScreenControlComponent> mScreen;
		ComponentInstancePtr<MoxelDVSGuiPlayComponent> mPlayPage;
		Texture2D* mCloseIcon = nullptr;	// not owned
		Texture2D* mDevIcon = nullptr;		// not owned
		Texture2D* mSleepIcon = nullptr;	// not owned
		dvs::slider::Data<float> mInputGain;
		dvs::slider::Data<std::array<float, 2>> mBPMRange;
		ParameterService* mParameters = nullptr;		// not owned
		MoxelPreviewService* mService = nullptr;		// not owned
		MoxelDVSSettings* mSettings = nullptr;			// not owned
	};
}
