#pragma once
// The player page, the deck: the playing track's title, key, remaining and
// elapsed time or BPM, overview waveform and a jog ring of the audio around
// the play position, with the deck's controls: play and pause, timecode
// control on and off, pass-through, cue (tap jumps, hold sets), loop length,
// tempo lock, zero BPM, BPM scale and pitch range. A tap on the waveform goes
// back to the browser; dragging its playhead seeks.
//
// It also keeps the BPM readout shown on the pitch indicator: the BPM is
// quantised to the mode's step and averaged over the last 12 refreshes; a
// steady value refreshes every 1/12 s, a change of a whole step at once.
// That runs in update, every frame, whether the page is shown or not.
//
// The page acts on the track player, the timecode control and the loader
// only through their accessors. Without a track, or with one of zero
// length, positions and fractions read 0. Main thread only.

#include "module/gui/moxeldvsguicomponent.h"
#include "module/gui/moxeldvswidgets.h"
#include "module/audio/loadaudiofilecomponent.h"
#include "module/audio/xwaxplaycomponent.h"
#include "module/framework/componentptr.h"
#include "module/framework/objectptr.h"
#include "module/framework/signalslot.h"
#include "module/framework/timer.h"
#include "platform/math/smoothoperator.h"
#include "platform/render/texture2d.h"

#include <cstdint>
#include <string>
#include <vector>

namespace skev
{
	class MoxelDVSAudioFile;
	class MoxelDVSGuiPlayComponentInstance;

	class MoxelDVSGuiPlayComponent : public MoxelDVSGuiComponent
	{
		RTTR_ENABLE(MoxelDVSGuiComponent)
		SKEV_DECLARE_COMPONENT(MoxelDVSGuiPlayComponentInstance)
	public:
		// How the BPM readout is rounded.
		enum class EQuantizeMode : uint8_t
		{
			Beat = 0,			// "Beat": whole BPM
			LowPrecision = 1,	// "Low Precision": 0.5 BPM
			HighPrecision = 2,	// "High Precision": 0.2 BPM
			Disabled = 3		// "Disabled": whole BPM; lock and zero take the player's own BPM
		};

		// The quantize mode names in order, so that a name's index is its value.
		static const std::vector<std::string>& quantizeOptions();

		rtti::ObjectPtr<Texture2D> mLockIcon;				///< Property: "LockIcon"
		rtti::ObjectPtr<Texture2D> mReleaseIcon;			///< Property: "ReleaseIcon"
		rtti::ObjectPtr<Texture2D> mPassIcon;				///< Property: "PassIcon"
		rtti::ObjectPtr<Texture2D> mPlayIcon;				///< Property: "PlayIcon"
		rtti::ObjectPtr<Texture2D> mPauseIcon;				///< Property: "PauseIcon"
		rtti::ObjectPtr<Texture2D> mControlIcon;			///< Property: "ControlIcon"
		rtti::ObjectPtr<Texture2D> mZeroIcon;				///< Property: "ZeroIcon"
		ComponentPtr<audio::XwaxPlayComponent> mPlayer;		///< Property: "Player": the track player
		ComponentPtr<LoadAudioFileComponent> mLoader;		///< Property: "Loader": the track loader
		EQuantizeMode mQuantize = EQuantizeMode::Beat;		///< Property: "Quantize": the readout's rounding at start
	};


	class MoxelDVSGuiPlayComponentInstance : public MoxelDVSGuiComponentInstance
	{
		RTTR_ENABLE(MoxelDVSGuiComponentInstance)
	public:
		using EQuantizeMode = MoxelDVSGuiPlayComponent::EQuantizeMode;

		// Samples the BPM readout averages.
		static constexpr std::size_t bpmSampleCount = 12;

		// Seconds between two refreshes of a steady BPM readout.
		static constexpr float bpmRefreshTime = 1.0f / 12.0f;

		MoxelDVSGuiPlayComponentInstance(EntityInstance& entity, Component& resource);

		// Takes the icons, listens to the loader's track selection and applies
		// "Quantize"; always succeeds.
		bool init(utility::ErrorState& errorState) override;

		// Pitch smoothing and the BPM readout, every frame.
		void update(double deltaTime) override;

		// Builds the deck's window; called by the page controller while the page is shown.
		void onUpdate(const IRenderTarget& target, double deltaTime) override;

		// Restarts the BPM readout's averaging and stores the mode (the settings page sets it).
		void setQuantizeMode(EQuantizeMode mode);
		EQuantizeMode getQuantizeMode() const;

		// The readout's step: 0.5 for "Low Precision", 0.2 for "High Precision", else 1.0.
		float quantizeScalar() const;

		// "%.0f" for a step of 1.0 or more, else "%.1f".
		const char* quantizeFormat() const;

		// Forgets the averaged samples; the shown BPM stays until the next refresh.
		void resetBPM();

		// A new track: the cue point and its marker go to 0 and the averaging restarts.
		void onTrackSelected(const MoxelDVSAudioFile& track);

		// `value` rounded to a multiple of `step`, halves up; the remainder's
		// float noise below 0.1 is cleared.
		static float quantize(float value, float step);

		// The BPM the readout shows (0 before the first refresh).
		float getDisplayedBPM() const { return mDisplayedBPM; }

		// Seconds from the track's start; 0 for a new track.
		double getCuePoint() const { return mCuePoint; }

		// Widget state, as the deck shows it.
		const dvs::loop::Data& getLoopData() const { return mLoop; }
		const dvs::wave::Data& getWaveData() const { return mWave; }
		const dvs::pitch::Data& getPitchData() const { return mPitch; }

		// The readout's refresh timer (tests move its start to make a refresh due or not).
		SteadyTimer& getRefreshTimer() { return mRefreshTimer; }

	private:
		// The sections of onUpdate, in drawing order.
		void drawControls();
		void drawWaveform();
		void drawPlayControl();
		void drawReadouts();
		void drawJog();

		// The track's length, 0 without a track or when it is not a positive number.
		double getDuration() const;

		// The play position as a fraction of the track, 0 without a length.
		float getPositionFraction() const;

		// The BPM that lock and zero apply: the player's own in "Disabled" mode, else the readout's.
		float getTargetBPM() const;

		ComponentInstancePtr<audio::XwaxPlayComponent> mPlayer;
		ComponentInstancePtr<LoadAudioFileComponent> mLoader;

		Texture2D* mLockIcon = nullptr;
		Texture2D* mReleaseIcon = nullptr;
		Texture2D* mPassIcon = nullptr;
		Texture2D* mPlayIcon = nullptr;
		Texture2D* mPauseIcon = nullptr;
		Texture2D* mControlIcon = nullptr;
		Texture2D* mZeroIcon = nullptr;

		dvs::cdj::Data mJog;
		dvs::wave::Data mWave;
		dvs::pitch::Data mPitch;
		dvs::cue::Data mCue;
		dvs::time::Data mPlayHold;
		dvs::time::Data mPassHold;
		dvs::loop::Data mLoop;
		double mCuePoint = 0.0;
		Slot<const MoxelDVSAudioFile&> mTrackSelectedSlot;

		// The readout: the stable pitch held against jitter, smoothed for the
		// indicator's knob and for the BPM; the quantised samples and their sum.
		float mHeldPitch = 1.0f;
		math::SmoothOperator<float> mPitchSmoother;
		math::SmoothOperator<float> mBPMPitchSmoother;
		std::vector<float> mBPMSamples;
		int32_t mSampleCount = 0;
		double mSampleSum = 0.0;
		SteadyTimer mRefreshTimer;
		float mLastQuantizedBPM = 0.0f;
		float mDisplayedBPM = 0.0f;
		EQuantizeMode mQuantizeMode = EQuantizeMode::Beat;
	};
}
