/*
 * Implements the settings page: it registers its properties, and at init copies the configured
 * input gain into the store, restores the saved preset over it, then pushes every stored value to
 * the timecode control, the player, the loader and the player page. Each frame, update feeds three
 * level smoothers from the control's and the player's meters and lets the store save; onUpdate
 * draws the meters for the player's mode, six setting rows and three buttons. Each row reads the
 * engine's value first and, on a change, writes the engine and then the store. onDestroy flushes
 * the store.
 */
#include "module/gui/moxeldvsguisettingscomponent.h"

#include "module/device/moxelpreviewservice.h"
#include "module/gui/moxeldvsguibrowsercomponent.h"
#include "module/gui/moxeldvsguicontrolcomponent.h"
#include "module/skevmoxelpreview.h"
#include "platform/core/core.h"
#include "platform/core/entity.h"
#include "platform/core/logger.h"
#include "platform/parameter/parameterservice.h"
#include "platform/render/irendertarget.h"

#include <imgui.h>

#include <cfloat>
#include <cmath>

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	using Page = skev::MoxelDVSGuiSettingsComponent;
	// Only InputSource is flagged Default; every other property is flagged Required.
	SKEV_CLASS(Page, "skev::MoxelDVSGuiSettingsComponent")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("InputSource", &Page::mInputSource)(flags(EPropertyMetaData::Default))
		.property("CloseIcon", &Page::mCloseIcon)(flags(EPropertyMetaData::Required))
		.property("DevIcon", &Page::mDevIcon)(flags(EPropertyMetaData::Required))
		.property("SleepIcon", &Page::mSleepIcon)(flags(EPropertyMetaData::Required))
		.property("Player", &Page::mPlayer)(flags(EPropertyMetaData::Required))
		.property("DVSController", &Page::mDVSController)(flags(EPropertyMetaData::Required))
		.property("Loader", &Page::mLoader)(flags(EPropertyMetaData::Required))
		.property("Screen", &Page::mScreen)(flags(EPropertyMetaData::Required))
		.property("GUIPlayer", &Page::mGUIPlayer)(flags(EPropertyMetaData::Required))
		.property("Settings", &Page::mSettings)(flags(EPropertyMetaData::Required));

	SKEV_CLASS(skev::MoxelDVSGuiSettingsComponentInstance, "skev::MoxelDVSGuiSettingsComponentInstance")
		.constructor<skev::EntityInstance&, skev::Component&>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	namespace
	{
		// A record turning forwards slower than this, standing or turning
		// backwards, plays nothing: its meter reads 0. Signed, unlike standsStill.
		constexpr float audiblePitch = 0.01f;

		// Setting rows: label at x 20, control at w - 440, 420 × 70.
		constexpr float labelX = 20.0f;
		// A control spans from w - 440 to w - 20, so its right margin matches the label's 20 on
		// the left; at a width of 800 it starts at x 360.
		constexpr float controlInset = 440.0f;
		constexpr float controlWidth = 420.0f;
		constexpr float rowHeight = 70.0f;

		// Level meters at the top, as wide as the page less the close button's column.
		constexpr float meterInset = 127.5f;
		constexpr float meterHeight = 23.333334f;
		// The single threshold used by the pass-through meters and the track meter.
		constexpr float meterThreshold = 0.85f;
		// Used only by the timecode input meter, which takes a range and a fade instead of a
		// single threshold.
		const glm::vec2 timecodeRange(0.1f, 0.6f);
		const glm::vec2 timecodeFade(0.1f, 0.1f);

		float levelOf(const audio::LevelMeterNode* meter)
		{
			// A missing meter reads 0, so its smoother then falls towards silence.
			return meter != nullptr ? meter->getLevel() : 0.0f;
		}

		void label(const char* text, float y)
		{
			ImGui::SetCursorPos(ImVec2(labelX, y));
			dvs::textV(text, rowHeight, dvs::clr::ubright);
		}
	}


	// --- Instance ---

	MoxelDVSGuiSettingsComponentInstance::MoxelDVSGuiSettingsComponentInstance(EntityInstance& entity, Component& resource) :
		MoxelDVSGuiComponentInstance(entity, resource),
		mInputLevel(0.0f, levelSmoothTime, FLT_MAX),
		mPlayer(this, &MoxelDVSGuiSettingsComponent::mPlayer),
		mTrackLevel(0.0f, levelSmoothTime, FLT_MAX),
		mOutputLevel(0.0f, levelSmoothTime, FLT_MAX),
		mControl(this, &MoxelDVSGuiSettingsComponent::mDVSController),
		mLoader(this, &MoxelDVSGuiSettingsComponent::mLoader),
		mScreen(this, &MoxelDVSGuiSettingsComponent::mScreen),
		mPlayPage(this, &MoxelDVSGuiSettingsComponent::mGUIPlayer),
		// Looked up here, so that a project without them fails its load naming the service.
		mParameters(entity.getCore()->getService<ParameterService>()),
		mService(entity.getCore()->getService<MoxelPreviewService>())
	{
		mInputGain.init();
		mBPMRange.init();
	}


	bool MoxelDVSGuiSettingsComponentInstance::init(utility::ErrorState&)
	{
		auto* resource = getComponent<MoxelDVSGuiSettingsComponent>();
		mCloseIcon = resource->mCloseIcon.get();
		mDevIcon = resource->mDevIcon.get();
		mSleepIcon = resource->mSleepIcon.get();
		mSettings = resource->mSettings.get();
		MoxelDVSSettings& settings = *mSettings;

		// Direct writes: no clamping, no signal, nothing to save.
		settings.mHeadWindowSize->mMinimum = 1.0f;
		settings.mHeadWindowSize->mMaximum = 6.0f;
		// Set before the preset loads, so a stored gain overrides the service's and, without a
		// preset, the service's gain is the one pushed below.
		settings.mInputGain->mValue = mService->getInputGain();

		// Read here, while the data loads, before any frame takes input: a change
		// made in the first frames is never overwritten by the preset's older value.
		// Wherever the newest preset is: a folder that came up read-only still has the last settings.
		if (!mParameters->findPreset(settings.mID, dvs::settings::fileName).empty())
		{
			utility::ErrorState error;
			// A failed load is only logged; init still goes on and pushes whatever the store
			// holds.
			if (!mParameters->loadPreset(settings, dvs::settings::fileName, error))
			{
				Logger::error("Unable to load '%s'", dvs::settings::fileName);
				// The reason names the parameter that was refused.
				Logger::error("%s", error.toString().c_str());
			}
		}

		// The same engine setters the rows below call, so the engine starts where the store left
		// off.
		mControl->setRPM(settings.mControlSpeed->mValue);
		mControl->setControl(settings.mControlType->mValue);
		mControl->setInputSource(settings.mInputSource->mValue);
		mControl->setInputGain(settings.mInputGain->mValue);
		mPlayer->setOutputGain(settings.mOutputGain->mValue);
		mLoader->setHeadDuration(settings.mHeadWindowSize->mValue);
		// The store keeps whole BPM; the loader gets them as floats, e.g. (80, 160) becomes (80.0,
		// 160.0).
		mLoader->setBPMRange(glm::vec2(settings.mBPMRange->mValue));
		// This also restarts the player page's BPM averaging.
		mPlayPage->setQuantizeMode(settings.mQuantize->mValue);

		// The sliders take their bounds from the store's parameters, so a drag cannot leave the
		// range the store holds.
		mInputGain.mMinimum = settings.mInputGain->mMinimum;
		mInputGain.mMaximum = settings.mInputGain->mMaximum;
		mInputGain.mShowValue = true;
		mBPMRange.mMinimum = static_cast<float>(settings.mBPMRange->mMinimum);
		mBPMRange.mMaximum = static_cast<float>(settings.mBPMRange->mMaximum);
		mBPMRange.mShowValue = true;
		mBPMRange.mFormatIndex = 0;
		return true;
	}


	void MoxelDVSGuiSettingsComponentInstance::onDestroy()
	{
		// mSettings is set only in init, so it is still null if init never ran.
		if (mSettings != nullptr)
			mSettings->flush(*mParameters);
	}


	// --- Every frame ---

	void MoxelDVSGuiSettingsComponentInstance::smoothLevel(math::SmoothOperator<float>& smoother, float level, double deltaTime)
	{
		// Eases towards the level over levelSmoothTime; the maximum speed is the FLT_MAX given in
		// the constructor.
		smoother.setTarget(level);
		math::smooth<float>(smoother.value(), smoother.target(), smoother.velocity(), static_cast<float>(deltaTime),
			levelSmoothTime, smoother.getMaxSpeed());
		// Rises jump, falls ease: at 0.2 a level of 0.9 shows 0.9 at once, and a later level of 0
		// brings it down over about 0.15 s.
		if (level > smoother.getValue())
			smoother.setValue(level);
	}


	void MoxelDVSGuiSettingsComponentInstance::update(double deltaTime)
	{
		smoothLevel(mInputLevel, levelOf(mControl->getInputMeter()), deltaTime);

		// Compared as a double, so any negative pitch (a record turning backwards) is silent.
		const bool silent = mPlayer->isControlled() && mControl->getTimecodePitch() < static_cast<double>(audiblePitch);
		// The player's meter is ignored only under timecode control; at a pitch of 0.005 the track
		// level eases to 0.
		smoothLevel(mTrackLevel, silent ? 0.0f : levelOf(mPlayer->getLevelMeter()), deltaTime);

		smoothLevel(mOutputLevel, levelOf(mControl->getOutputMeter()), deltaTime);

		// apply in drawSettings only updates the store; saving is left to this call and to flush
		// in onDestroy.
		mSettings->sync(*mParameters);
	}


	// --- Page window ---

	void MoxelDVSGuiSettingsComponentInstance::onUpdate(const IRenderTarget& target, double)
	{
		beginPageWindow("MoxelDVSSettings", target);
		// The render target's width right-aligns the meters and the controls.
		const float width = static_cast<float>(target.getBufferSize().x);
		drawMeters(width);
		drawSettings(width);
		drawButtons();
		ImGui::End();
	}


	void MoxelDVSGuiSettingsComponentInstance::drawMeters(float width)
	{
		// At a width of 800 each meter is 672.5 wide, leaving the close button's column free.
		const glm::vec2 meter(width - meterInset, meterHeight);
		// Only pass-through (input and output) and timecode (input and track level) show meters;
		// any other mode draws none.
		switch (mPlayer->getMode())
		{
		case audio::ETimecodeMode::PassThrough:
			ImGui::SetCursorPos(ImVec2(20.0f, 20.0f));
			dvs::audioLevel(meter, "PassInputLevel", meterThreshold, mInputLevel.getValue());
			ImGui::SetCursorPos(ImVec2(20.0f, 66.666668f));
			dvs::audioLevel(meter, "PassOutputLevel", meterThreshold, mOutputLevel.getValue());
			break;
		case audio::ETimecodeMode::Timecode:
			ImGui::SetCursorPos(ImVec2(20.0f, 20.0f));
			dvs::audioLevel(meter, "DVSInputLevel", timecodeRange, timecodeFade, mInputLevel.getValue());
			ImGui::SetCursorPos(ImVec2(20.0f, 66.666668f));
			dvs::audioLevel(meter, "DVSTrackLevel", meterThreshold, mTrackLevel.getValue());
			break;
		default:
			break;
		}
	}


	void MoxelDVSGuiSettingsComponentInstance::drawSettings(float width)
	{
		MoxelDVSSettings& settings = *mSettings;
		const float controlX = width - controlInset;
		const glm::vec2 control(controlWidth, rowHeight);

		// The engine call first, then the store; the store is always given its own parameter.
		label("Control Speed:", 122.5f);
		ImGui::SetCursorPos(ImVec2(controlX, 122.5f));
		// The row's 420 is split evenly among the speeds, e.g. three speeds give buttons 140 wide.
		const std::vector<std::string>& speeds = audio::tcRPMtoList();
		// Read from the engine each frame, so a speed set elsewhere shows here at once.
		int speed = static_cast<int>(mControl->getRPM());
		if (dvs::multipleChoice(glm::vec2(controlWidth / static_cast<float>(speeds.size()), rowHeight), speeds,
			"XWAXControlSpeed", dvs::EOrientation::Horizontal, &speed))
		{
			mControl->setRPM(static_cast<audio::ETimeCodeSpeed>(speed));
			settings.apply<ParameterEnumBase, int>(settings.mControlSpeed->mID, speed);
		}

		label("Control Medium:", 210.0f);
		ImGui::SetCursorPos(ImVec2(controlX, 210.0f));
		int medium = static_cast<int>(mControl->getControl());
		if (dvs::cyclicChoice(control, audio::tcControlToList(), "XWAXControlMode", nullptr, &medium))
		{
			mControl->setControl(static_cast<audio::ETimecodeContol>(medium));
			settings.apply<ParameterEnumBase, int>(settings.mControlType->mID, medium);
		}

		label("Input Gain:", 297.5f);
		ImGui::SetCursorPos(ImVec2(controlX, 297.5f));
		// Refreshed from the engine before drawing, so the slider shows the control's current
		// gain; the store is written only when the slider changes it.
		mInputGain.mValue = mControl->getInputGain();
		if (dvs::horizontalSlider(control, "AudioInputGain", &mInputGain))
		{
			mControl->setInputGain(mInputGain.mValue);
			settings.apply<ParameterFloat, float>(settings.mInputGain->mID, mInputGain.mValue);
		}

		label("Input Source:", 385.0f);
		ImGui::SetCursorPos(ImVec2(controlX, 385.0f));
		const std::vector<std::string>& sources = sourceToList();
		int source = static_cast<int>(mControl->getInputSource());
		if (dvs::multipleChoice(glm::vec2(controlWidth / static_cast<float>(sources.size()), rowHeight), sources,
			"AudioInputSource", dvs::EOrientation::Horizontal, &source))
		{
			mControl->setInputSource(static_cast<EInputSource>(source));
			settings.apply<ParameterEnumBase, int>(settings.mInputSource->mID, source);
		}

		label("BPM Range:", 472.5f);
		ImGui::SetCursorPos(ImVec2(controlX, 472.5f));
		const glm::vec2& range = mLoader->getBPMRange();
		// The loader's current range, refreshed every frame as for the gain.
		mBPMRange.mValue = { range.x, range.y };
		if (dvs::horizontalSlider2(control, "BPMRange", &mBPMRange))
		{
			// The loader takes the slider's floats unrounded while the store gets whole BPM: a
			// drag to 120.5 sets the loader to 120.5 and stores 121.
			mLoader->setBPMRange(glm::vec2(mBPMRange.mValue[0], mBPMRange.mValue[1]));
			// Whole BPM in the store, halves away from zero.
			settings.apply<ParameterIVec2, glm::ivec2>(settings.mBPMRange->mID,
				glm::ivec2(static_cast<int>(std::round(mBPMRange.mValue[0])), static_cast<int>(std::round(mBPMRange.mValue[1]))));
		}

		label("BPM Quantize:", 560.0f);
		ImGui::SetCursorPos(ImVec2(controlX, 560.0f));
		// quantizeOptions lists the names in enum order, so the chosen index casts straight to the
		// mode and back.
		int quantize = static_cast<int>(mPlayPage->getQuantizeMode());
		if (dvs::cyclicChoice(control, MoxelDVSGuiPlayComponent::quantizeOptions(), "QuantizeOptions", nullptr, &quantize))
		{
			mPlayPage->setQuantizeMode(static_cast<MoxelDVSGuiPlayComponent::EQuantizeMode>(quantize));
			settings.apply<EQuantizeParameter, int>(settings.mQuantize->mID, quantize);
		}
	}


	void MoxelDVSGuiSettingsComponentInstance::drawButtons()
	{
		ImGui::SetCursorPos(ImVec2(629.0f, 20.0f));
		// Closing goes back to the browser page.
		if (dvs::btn(dvs::grid::squared, "CloseSettings", mCloseIcon, 1.5f, true))
			getController()->selectWindow<MoxelDVSGuiBrowserComponentInstance>();

		ImGui::SetCursorPos(ImVec2(20.0f, 634.375f));
		// Flips the controller's statistics overlay; the button does not touch the store.
		if (dvs::btn(70.0f, "DevSettingsBtn", mDevIcon, 0.8f, false))
			getController()->mShowStats = !getController()->mShowStats;

		ImGui::SetCursorPos(ImVec2(90.0f, 634.375f));
		if (dvs::btn(70.0f, "SleepBtn", mSleepIcon, 0.8f, false))
		{
			// The request may be ignored, so the state is read back before the pointer is turned
			// off.
			mScreen->setState(false);
			// A disabled screen controller keeps the screen on: the GUI must keep taking touches then.
			if (!mScreen->getState())
				ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouse;
		}
	}
}
