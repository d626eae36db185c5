/*
 * Builds the player page over the xwax player: loop, pass-through, pitch, zero-BPM, BPM-scale,
 * range and lock controls, the overview waveform, the play/control button, the key, name, time and
 * BPM readouts, and the jog ring with its cue button. update runs every frame, shown or not. It
 * keeps a held pitch, two smoothers and a window of BPM samples, and the pitch slider, zero and
 * lock read the averaged BPM from that window. resetBPM empties the window whenever the basis of
 * the BPM changes: a new track from the loader's trackSelected signal, the quantize mode, the
 * scale or zero.
 */
#include "module/gui/moxeldvsguiplaycomponent.h"

#include "module/audio/moxeldvsaudiofile.h"
#include "module/audio/standstill.h"
#include "module/framework/mathutils.h"
#include "module/framework/stringutils.h"
#include "module/gui/moxeldvsguibrowsercomponent.h"
#include "module/gui/moxeldvsguicontrolcomponent.h"
#include "module/skevmoxelpreview.h"
#include "platform/core/entity.h"
#include "platform/core/logger.h"
#include "platform/render/irendertarget.h"
#include "platform/rtti/enumnames.h"

#include <imgui.h>

#include <cfloat>
#include <cmath>

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	using Mode = skev::MoxelDVSGuiPlayComponent::EQuantizeMode;
	// quantizeOptions lists the names registered here, so these strings are the quantize choices
	// the page reports.
	rttr::registration::enumeration<Mode>("skev::MoxelDVSGuiPlayComponent::EQuantizeMode")
	(
		rttr::value("Beat", Mode::Beat),
		rttr::value("Low Precision", Mode::LowPrecision),
		rttr::value("High Precision", Mode::HighPrecision),
		rttr::value("Disabled", Mode::Disabled)
	);

	SKEV_CLASS(skev::MoxelDVSGuiPlayComponent, "skev::MoxelDVSGuiPlayComponent")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("LockIcon", &skev::MoxelDVSGuiPlayComponent::mLockIcon)(flags(EPropertyMetaData::Required))
		.property("ReleaseIcon", &skev::MoxelDVSGuiPlayComponent::mReleaseIcon)(flags(EPropertyMetaData::Required))
		.property("PassIcon", &skev::MoxelDVSGuiPlayComponent::mPassIcon)(flags(EPropertyMetaData::Required))
		.property("PlayIcon", &skev::MoxelDVSGuiPlayComponent::mPlayIcon)(flags(EPropertyMetaData::Required))
		.property("PauseIcon", &skev::MoxelDVSGuiPlayComponent::mPauseIcon)(flags(EPropertyMetaData::Required))
		.property("ControlIcon", &skev::MoxelDVSGuiPlayComponent::mControlIcon)(flags(EPropertyMetaData::Required))
		.property("ZeroIcon", &skev::MoxelDVSGuiPlayComponent::mZeroIcon)(flags(EPropertyMetaData::Required))
		.property("Player", &skev::MoxelDVSGuiPlayComponent::mPlayer)(flags(EPropertyMetaData::Required))
		.property("Loader", &skev::MoxelDVSGuiPlayComponent::mLoader)(flags(EPropertyMetaData::Required))
		.property("Quantize", &skev::MoxelDVSGuiPlayComponent::mQuantize)(flags(EPropertyMetaData::Default));

	SKEV_CLASS(skev::MoxelDVSGuiPlayComponentInstance, "skev::MoxelDVSGuiPlayComponentInstance")
		.constructor<skev::EntityInstance&, skev::Component&>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	namespace
	{
		// Tolerance on the jump test: with a step of 0.2, 120.2 minus 120.0 can come out just
		// under 0.2 in float, and it must still count as a full step.
		constexpr float floatEpsilon = 1.1920929e-7f;

		// Pitch changes below this are jitter: the held pitch ignores them.
		constexpr float pitchHold = 0.005f;

		// Smoothing time given to both pitch smoothers; they start at a pitch of 1.
		constexpr float smoothTime = 0.33f;
		// One hold duration serves the cue button and the play and pass-through buttons alike.
		constexpr float holdDuration = 0.6f;

		// The jog ring: radii, the band its lines fill, the line at the top.
		const glm::vec2 cdjr(83.0f, 230.0f);
		const glm::vec2 cdjBand(0.25f, 1.0f);
		// Passed to cdjView as the line count of the jog ring.
		constexpr int cdjCount = 128;

		// A lasting empty overview, so waveView gets a valid reference while the loader has no
		// track.
		const std::vector<float>& noValues()
		{
			static const std::vector<float> empty;
			return empty;
		}

		// "MM:SS" of whole seconds.
		std::string minutesAndSeconds(const char* format, double seconds)
		{
			// Negative, NaN or infinite seconds show as zero, and fractions are dropped: 125.9
			// gives 2 and 5, which "%.2d:%.2d" writes as 02:05.
			const long whole = seconds > 0.0 && std::isfinite(seconds) ? static_cast<long>(seconds) : 0L;
			return utility::stringFormat(format, static_cast<int>(whole / 60), static_cast<int>(whole % 60));
		}
	}


	// --- Component ---

	const std::vector<std::string>& MoxelDVSGuiPlayComponent::quantizeOptions()
	{
		// Built once on first use, then the same vector is returned every time.
		static const std::vector<std::string> names = rtti::getEnumNamesByValue<EQuantizeMode>();
		return names;
	}


	// --- Instance ---

	MoxelDVSGuiPlayComponentInstance::MoxelDVSGuiPlayComponentInstance(EntityInstance& entity, Component& resource) :
		MoxelDVSGuiComponentInstance(entity, resource),
		mPlayer(this, &MoxelDVSGuiPlayComponent::mPlayer),
		mLoader(this, &MoxelDVSGuiPlayComponent::mLoader),
		mTrackSelectedSlot([this](const MoxelDVSAudioFile& track) { onTrackSelected(track); }),
		mPitchSmoother(1.0f, smoothTime, FLT_MAX),
		mBPMPitchSmoother(1.0f, smoothTime, FLT_MAX)
	{
		mJog.mRange = glm::vec2(0.0f, 1.0f);
		mWave.mStyle = 1;
		mWave.mRange = glm::vec2(0.0f, 1.0f);
		mWave.mDraggable = true;
		mWave.mMarker = 0.0f;
		mPitch.mSpeed = 1.0f;
		mPitch.mValue = 0.0f;
		mPitch.mRange = dvs::pitch::ERange::Sixteen;
		mPitch.mFormat = nullptr;
		mCue.mHoldDuration = holdDuration;
		mPlayHold.mDuration = holdDuration;
		mPassHold.mDuration = holdDuration;
		mLoop.mBeats = dvs::loop::none;
	}


	bool MoxelDVSGuiPlayComponentInstance::init(utility::ErrorState&)
	{
		auto* resource = getComponent<MoxelDVSGuiPlayComponent>();
		mLockIcon = resource->mLockIcon.get();
		mReleaseIcon = resource->mReleaseIcon.get();
		mPassIcon = resource->mPassIcon.get();
		mPlayIcon = resource->mPlayIcon.get();
		mPauseIcon = resource->mPauseIcon.get();
		mControlIcon = resource->mControlIcon.get();
		mZeroIcon = resource->mZeroIcon.get();

		mLoader->trackSelected.connect(mTrackSelectedSlot);
		mBPMSamples.reserve(bpmSampleCount);
		setQuantizeMode(resource->mQuantize);
		return true;
	}


	// --- BPM readout ---

	float MoxelDVSGuiPlayComponentInstance::quantize(float value, float step)
	{
		// Splits off the part below a step: for 120.34 with a step of 0.5, the remainder is 0.34.
		const float remainder = std::fmod(value, step);
		// The base is rounded to tenths, which clears the float error of the subtraction: 120.34 -
		// 0.34 gives 120.0.
		float quantised = static_cast<float>(std::round((value - remainder) * 10.0f) * 0.1);
		// The remainder rounds half up: 0.34 is at least 0.25, so 120.34 becomes 120.5, while
		// 120.2 would stay 120.0.
		if (remainder >= step / 2.0f)
			quantised += step;
		return quantised;
	}


	void MoxelDVSGuiPlayComponentInstance::update(double deltaTime)
	{
		// The held pitch ignores small changes: from a held 1.000, a raw 1.004 keeps 1.000, and a
		// raw 1.006 replaces it. The pitch slider's speed follows this held value, while the BPM
		// follows the raw pitch.
		const float raw = mPlayer->getStablePitch();
		if (std::fabs(raw - mHeldPitch) > pitchHold)
			mHeldPitch = raw;
		mPitchSmoother.update(mHeldPitch, deltaTime);
		mBPMPitchSmoother.update(raw, deltaTime);

		// The step comes from the quantize mode: 1, 0.5 or 0.2.
		const float step = quantizeScalar();
		// Effective BPM: a 128 BPM track at tempo 1.0 and a smoothed pitch of 1.02 gives 130.56.
		const float bpm = mPlayer->getTrackBPM() * mPlayer->getTempo() * mBPMPitchSmoother.getValue();
		const float quantised = quantize(bpm, step);
		// A sample is taken at once when the quantised reading moved a whole step from the
		// readout; otherwise only after the refresh timer passes bpmRefreshTime.
		const bool jump = std::fabs(quantised - mDisplayedBPM) >= step - floatEpsilon;
		if (!jump && !(mRefreshTimer.getElapsedTimeFloat() > bpmRefreshTime))
			return;

		// A jump enters the new BPM itself; a steady readout the last quantised one.
		const float sample = jump ? bpm : mLastQuantizedBPM;
		// The samples form a ring of bpmSampleCount entries. While it fills they are appended;
		// after that, index modulo the size overwrites the oldest entry, and the running sum is
		// corrected by the difference instead of being summed again.
		const int32_t index = mSampleCount++;
		if (mBPMSamples.size() < bpmSampleCount)
		{
			mBPMSamples.push_back(sample);
			mSampleSum += sample;
		}
		else
		{
			// With bpmSampleCount N, the sample at index N + 1 overwrites slot 1.
			float& replaced = mBPMSamples[static_cast<std::size_t>(index) % bpmSampleCount];
			mSampleSum += static_cast<double>(sample) - static_cast<double>(replaced);
			replaced = sample;
		}
		// Only the count modulo the window matters: keep it far from overflowing.
		if (mSampleCount >= static_cast<int32_t>(2 * bpmSampleCount))
			mSampleCount -= static_cast<int32_t>(bpmSampleCount);

		// The readout is the window's average, quantised again: samples 130.5, 130.5 and 131.0
		// average 130.67, which gives 130.5 with a step of 0.5.
		mDisplayedBPM = quantize(static_cast<float>(mSampleSum / static_cast<double>(mBPMSamples.size())), step);
		// A later steady sample enters this frame's quantised reading, not the raw BPM.
		mLastQuantizedBPM = quantised;
		// Restarting here spaces the steady samples at least bpmRefreshTime apart.
		mRefreshTimer.restart();
	}


	void MoxelDVSGuiPlayComponentInstance::setQuantizeMode(EQuantizeMode mode)
	{
		// Clearing first keeps samples quantised with the old step out of the new mode's average.
		resetBPM();
		mQuantizeMode = mode;
	}


	MoxelDVSGuiPlayComponentInstance::EQuantizeMode MoxelDVSGuiPlayComponentInstance::getQuantizeMode() const
	{
		return mQuantizeMode;
	}


	float MoxelDVSGuiPlayComponentInstance::quantizeScalar() const
	{
		// Beat and Disabled both quantise in whole BPM.
		switch (mQuantizeMode)
		{
		case EQuantizeMode::LowPrecision:
			return 0.5f;
		case EQuantizeMode::HighPrecision:
			return 0.2f;
		default:
			return 1.0f;
		}
	}


	const char* MoxelDVSGuiPlayComponentInstance::quantizeFormat() const
	{
		const float step = quantizeScalar();
		// Whole steps print without decimals; steps of 0.5 and 0.2 print with one.
		return step >= 1.0f || math::equal<float>(step, 1.0f) ? "%.0f" : "%.1f";
	}


	void MoxelDVSGuiPlayComponentInstance::resetBPM()
	{
		mBPMSamples.clear();
		mSampleCount = 0;
		mSampleSum = 0.0;
		// The readout keeps its value. The next steady sample re-enters it, so after a reset the
		// average starts from what is shown rather than from zero.
		mLastQuantizedBPM = mDisplayedBPM;
	}


	void MoxelDVSGuiPlayComponentInstance::onTrackSelected(const MoxelDVSAudioFile&)
	{
		// A new track puts the cue back at its start, moves the marker to the left edge and
		// restarts the BPM window for the new track's BPM.
		mWave.mMarker = 0.0f;
		mCuePoint = 0.0;
		resetBPM();
	}


	float MoxelDVSGuiPlayComponentInstance::getTargetBPM() const
	{
		// With quantising disabled, zero and lock use the player's current BPM as it is; otherwise
		// they use the averaged readout.
		return mQuantizeMode == EQuantizeMode::Disabled ? mPlayer->getCurrentBPM() : mDisplayedBPM;
	}


	double MoxelDVSGuiPlayComponentInstance::getDuration() const
	{
		const double duration = mPlayer->getDuration();
		// Zero, negative or non-finite durations read as 0, which the position and time readouts
		// depend on.
		return duration > 0.0 && std::isfinite(duration) ? duration : 0.0;
	}


	float MoxelDVSGuiPlayComponentInstance::getPositionFraction() const
	{
		const double duration = getDuration();
		// With no duration the position is 0, instead of a division by zero.
		if (!(duration > 0.0))
			return 0.0f;
		const double fraction = mPlayer->getPosition() / duration;
		return std::isfinite(fraction) ? static_cast<float>(fraction) : 0.0f;
	}


	// --- Page window ---

	void MoxelDVSGuiPlayComponentInstance::onUpdate(const IRenderTarget& target, double)
	{
		// This window is closed by the ImGui::End at the end of onUpdate; everything drawn in
		// between is placed by SetCursorPos inside it.
		beginPageWindow("MoxelDVSPlayer", target);

		// The player ends a loop by itself at a new track or position: follow it.
		if (!mPlayer->getLooping())
			mLoop.mBeats = dvs::loop::none;

		drawControls();
		drawWaveform();
		drawPlayControl();
		drawReadouts();
		drawJog();

		ImGui::End();
	}


	void MoxelDVSGuiPlayComponentInstance::drawControls()
	{
		audio::XwaxPlayComponentInstance& player = *mPlayer;

		ImGui::SetCursorPos(ImVec2(26.0f, 167.0f));
		// The loop length is 60 / BPM seconds per beat times getLength(): at 128 BPM a length of 4
		// gives 1.875.
		if (dvs::loopChoice(dvs::grid::squared, "LoopBeats", &mLoop))
		{
			const float trackBPM = player.getTrackBPM();
			// Without a track BPM, only the warning is logged and the player's loop is left
			// unchanged.
			if (math::equal<float>(trackBPM, 0.0f))
				Logger::warn("Loop setup failed; no BPM information available");
			else
				player.loop(60.0 / static_cast<double>(trackBPM) * static_cast<double>(mLoop.getLength()));
		}

		ImGui::SetCursorPos(ImVec2(26.0f, 623.0f));
		// The toggle reads the player's mode every frame, so a mode change made elsewhere shows
		// here too.
		bool passThrough = player.getMode() == audio::ETimecodeMode::PassThrough;
		if (dvs::toggleClock(dvs::grid::squared, "PassThrough", mPassIcon, 1.3f, &passThrough, &mPassHold))
			player.setMode(passThrough ? audio::ETimecodeMode::PassThrough : audio::ETimecodeMode::Timecode);

		ImGui::SetCursorPos(ImVec2(620.0f, 236.0f));
		// In pass-through the slider shows a neutral speed of 1 and a value of 0. Otherwise it
		// shows the averaged BPM, with the held, smoothed pitch times the tempo as its speed.
		if (player.getMode() == audio::ETimecodeMode::PassThrough)
		{
			mPitch.mSpeed = 1.0f;
			mPitch.mValue = 0.0f;
		}
		else
		{
			mPitch.mValue = mDisplayedBPM;
			mPitch.mSpeed = mPitchSmoother.getValue() * player.getTempo();
		}
		// The slider prints its BPM with the same precision as the quantize step.
		mPitch.mFormat = quantizeFormat();
		dvs::pitchSlider(glm::vec2(70.0f, 250.0f), "PitchSlider", &mPitch);

		ImGui::SetCursorPos(ImVec2(620.0f, 167.0f));
		if (dvs::btn(dvs::grid::squared, "ZeroBPM", mZeroIcon, 1.0f, true))
		{
			// After zeroing, the BPM window is restarted because the player's BPM basis has
			// changed.
			player.zeroBPM(getTargetBPM());
			resetBPM();
		}

		ImGui::SetCursorPos(ImVec2(620.0f, 554.0f));
		// The scale travels through an int because cyclicChoice steps an int index over toList().
		int scale = static_cast<int>(player.getBPMScale());
		if (dvs::cyclicChoice(dvs::grid::squared, audio::XwaxPlayComponent::toList(), "BPMScale", nullptr, &scale))
		{
			player.setBPMScale(static_cast<audio::XwaxPlayComponent::EBPMScale>(scale));
			resetBPM();
		}

		ImGui::SetCursorPos(ImVec2(620.0f, 485.0f));
		int range = static_cast<int>(mPitch.mRange);
		if (dvs::cyclicChoice(dvs::grid::squared, dvs::pitch::toList(), "PitchRange", nullptr, &range))
			mPitch.mRange = static_cast<dvs::pitch::ERange>(range);

		ImGui::SetCursorPos(ImVec2(620.0f, 623.0f));
		// The button shows as locked while the player holds a nonzero locked BPM.
		bool locked = !math::equal<float>(player.getLockedBPM(), 0.0f);
		if (dvs::toggle(dvs::grid::squared, "PitchLock", locked ? mLockIcon : mReleaseIcon, 1.0f, &locked))
		{
			// Turning the lock on locks only when the track has a BPM; otherwise the player is
			// unlocked, so the button falls back to released on the next frame.
			if (locked && player.hasTrackBPM())
				player.lock(getTargetBPM());
			else
				player.unlock();
		}
	}


	void MoxelDVSGuiPlayComponentInstance::drawWaveform()
	{
		const MoxelDVSAudioFile* track = mLoader->getFile();
		const double duration = getDuration();
		// Without a track, the view covers the full 0 to 1 range.
		mWave.mRange = track != nullptr ? track->getOverviewRange() : glm::vec2(0.0f, 1.0f);
		mWave.mPosition = getPositionFraction();

		ImGui::SetCursorPos(ImVec2(26.0f, 83.0f));
		// waveView returns false when it was not used this frame. A release seeks to the target
		// fraction times the duration, so 0.25 of 200 s seeks to 50 s; any other use opens the
		// browser page.
		if (!dvs::waveView(glm::vec2(665.0f, 60.0f), "TrackWaveform", track != nullptr ? track->getOverview() : noValues(), &mWave))
			return;
		if (mWave.mReleased)
			mPlayer->setPosition(static_cast<double>(mWave.mTarget) * duration);
		else
			getController()->selectWindow<MoxelDVSGuiBrowserComponentInstance>();
	}


	void MoxelDVSGuiPlayComponentInstance::drawPlayControl()
	{
		audio::XwaxPlayComponentInstance& player = *mPlayer;
		audio::XwaxControlComponentInstance& control = *player.getControlComponent();
		const bool controlled = control.getEnabled();
		// The control icon wins while the record drives the deck; otherwise the icon offers pause
		// or play.
		Texture2D* icon = controlled ? mControlIcon : (player.getPlaying() ? mPauseIcon : mPlayIcon);

		ImGui::SetCursorPos(ImVec2(31.0f, 0.5f * ImGui::GetFontSize() + 4.0f));
		if (!dvs::btnClock(70.0f, "PlayControlMode", icon, 1.1f, false, &mPlayHold))
			return;

		// controlled is the state from before this press, so handing over flips it, and the choice
		// to stop or play is made on the old state.
		if (mPlayHold.mTriggered)
		{
			// Handing the deck over from the record to direct play keeps a
			// standing record standing; the other way round it plays.
			control.setEnabled(!controlled);
			if (controlled && audio::standsStill(player.getSpeed()))
				player.stop();
			else
				player.play();
		}
		else if (!controlled)
		{
			if (player.getPlaying())
				player.stop();
			else
				player.play();
			// Starting play while the speed stands still also resets the player's pitch.
			if (player.getPlaying() && audio::standsStill(player.getSpeed()))
				player.resetPitch();
		}
	}


	void MoxelDVSGuiPlayComponentInstance::drawReadouts()
	{
		const audio::XwaxPlayComponentInstance& player = *mPlayer;
		const bool hasTrack = player.getTrack() != nullptr;
		const AudioTag& tag = player.getTag();

		float keyWidth = 0.0f;
		// The key sits just left of the 70-wide BPM column that starts at 620. A key 30 wide gives
		// keyWidth 38.75, places it at x = 511.25 and clips the name to 381.25.
		if (!tag.mKey.empty())
		{
			keyWidth = ImGui::CalcTextSize(tag.mKey.c_str()).x + 8.75f;
			ImGui::SetCursorPos(ImVec2(620.0f - (keyWidth + 70.0f), 39.0f));
			dvs::text(tag.mKey, dvs::clr::umedium);
		}

		ImGui::SetCursorPos(ImVec2(101.0f, 39.0f));
		dvs::text(dvs::clipText(tag.mDisplayName, 420.0f - keyWidth, 1, "..."), dvs::clr::ubright);

		const double duration = getDuration();
		// Elapsed is floored to whole seconds: a fraction of 0.5 of 200.4 s gives 100.
		const double elapsed = std::floor(static_cast<double>(mWave.mPosition) * duration);
		ImGui::SetCursorPos(ImVec2(550.0f, 39.0f));
		// Remaining is duration minus floored elapsed: 200.4 - 100 = 100.4, which shows as -01:40.
		// Without a track the text is empty.
		dvs::textH(hasTrack ? minutesAndSeconds("-%.2d:%.2d", duration - elapsed) : std::string(), "00:00", 70.0f, dvs::clr::ubright);

		ImGui::SetCursorPos(ImVec2(620.0f, 39.0f));
		// The right column shows the track BPM when there is one, and otherwise the elapsed time.
		if (player.hasTrackBPM())
			dvs::textH(utility::stringFormat("%.0f", static_cast<double>(player.getTrackBPM())), 70.0f, dvs::clr::umedium);
		else
			dvs::textH(hasTrack ? minutesAndSeconds("%.2d:%.2d", elapsed) : std::string(), "00:00", 70.0f, dvs::clr::umedium);
	}


	void MoxelDVSGuiPlayComponentInstance::drawJog()
	{
		ImGui::SetCursorPos(ImVec2(358.0f, 430.0f));
		// The range is set again every frame before cdjView uses it.
		mJog.mRange = glm::vec2(0.0f, 1.0f);
		dvs::cdjView(cdjr, cdjBand, "CDJ", mLoader->getHeadWindow(), cdjCount, &mJog);

		ImGui::SetCursorPos(ImVec2(302.805f, 374.805f));
		// The cue button gets the playing position each frame, for the cue it may store.
		mCue.mPosition = mPlayer->getPosition();
		if (!dvs::cueBtn(110.39f, "CUEBTN", &mCue))
			return;
		// Action 1 jumps back to the stored cue point. Action 2 stores the button's position and
		// moves the waveform marker to it: a cue at 30 s of 120 s puts the marker at 0.25.
		if (mCue.mAction == 1)
		{
			mPlayer->setPosition(mCuePoint);
		}
		else if (mCue.mAction == 2)
		{
			mCuePoint = mCue.mCuePosition;
			const double duration = getDuration();
			mWave.mMarker = duration > 0.0 ? static_cast<float>(mCuePoint / duration) : 0.0f;
		}
	}
}
