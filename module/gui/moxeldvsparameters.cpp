/*
 * Registers the timecode, input-source and quantize enum parameter types and the settings group's
 * eight properties for the data file, then implements the settings store's debounced saving. Each
 * apply calls touch, which restarts the quiet-period timer and marks the store dirty. sync, called
 * every frame, saves only after the quiet period and, after a failure, only once a new change came
 * or the back-off time passed. save writes the preset, logs each distinct failure once, schedules
 * the next retry, and on success starts a background "sync" on the written path.
 */
#include "module/gui/moxeldvsparameters.h"

#include "module/framework/stringutils.h"
#include "module/skevmoxelpreview.h"
#include "platform/core/syscall.h"
#include "platform/parameter/parameterservice.h"
#include "platform/rtti/enumnames.h"

#include <algorithm>
#include <mutex>

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

// skev::EInputSource itself is registered with the timecode control, the
// timecode enums with the framework's timecode module and the quantize mode
// with the player page; here only their parameter types.
RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_REGISTER_PARAMETER_ENUM(skev::audio::ETimecodeContol, "skev::ETimeCodeControlParameter")
	SKEV_REGISTER_PARAMETER_ENUM(skev::audio::ETimeCodeSpeed, "skev::ETimeCodeSpeedParameter")
	SKEV_REGISTER_PARAMETER_ENUM(skev::audio::ETimecodeMode, "skev::ETimecodeModeParameter")
	SKEV_REGISTER_PARAMETER_ENUM(skev::EInputSource, "skev::EInputSourceParameter")
	SKEV_REGISTER_PARAMETER_ENUM(skev::MoxelDVSGuiPlayComponent::EQuantizeMode, "skev::EQuantizeParameter")

	SKEV_CLASS(skev::MoxelDVSSettings, "skev::MoxelDVSSettings")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("ControlType", &skev::MoxelDVSSettings::mControlType)(flags(EPropertyMetaData::Required | EPropertyMetaData::Embedded))
		.property("ControlSpeed", &skev::MoxelDVSSettings::mControlSpeed)(flags(EPropertyMetaData::Required | EPropertyMetaData::Embedded))
		.property("InputSource", &skev::MoxelDVSSettings::mInputSource)(flags(EPropertyMetaData::Required | EPropertyMetaData::Embedded))
		.property("InputGain", &skev::MoxelDVSSettings::mInputGain)(flags(EPropertyMetaData::Required | EPropertyMetaData::Embedded))
		.property("OutputGain", &skev::MoxelDVSSettings::mOutputGain)(flags(EPropertyMetaData::Required | EPropertyMetaData::Embedded))
		.property("HeadWindowSize", &skev::MoxelDVSSettings::mHeadWindowSize)(flags(EPropertyMetaData::Required | EPropertyMetaData::Embedded))
		.property("BPMRange", &skev::MoxelDVSSettings::mBPMRange)(flags(EPropertyMetaData::Required | EPropertyMetaData::Embedded))
		.property("Quantize", &skev::MoxelDVSSettings::mQuantize)(flags(EPropertyMetaData::Required | EPropertyMetaData::Embedded));
}

namespace skev
{
	// --- Input source names ---

	const std::vector<std::string>& sourceToList()
	{
		static std::vector<std::string> names;
		static std::once_flag filled;
		// call_once makes the first caller fill the list while concurrent callers wait, so every
		// thread sees it complete.
		std::call_once(filled, [] { names = rtti::getEnumNamesByValue<EInputSource>(); });
		return names;
	}


	// --- Settings store ---

	bool MoxelDVSSettings::init(utility::ErrorState& errorState)
	{
		mMembers.emplace_back(mControlType);
		mMembers.emplace_back(mControlSpeed);
		mMembers.emplace_back(mInputSource);
		mMembers.emplace_back(mInputGain);
		mMembers.emplace_back(mHeadWindowSize);
		mMembers.emplace_back(mOutputGain);
		mMembers.emplace_back(mBPMRange);
		mMembers.emplace_back(mQuantize);
		// The base init runs only after all eight members are added, so it sees the full group.
		return ParameterGroup::init(errorState);
	}


	void MoxelDVSSettings::touch()
	{
		// The start time comes from the injectable clock, so tests driving setClock control the
		// quiet period.
		mTimer.setStartTime(mNow());
		mDirty = true;
		// mChanged lets the next sync save without waiting out a back-off from an earlier failure.
		mChanged = true;
	}


	void MoxelDVSSettings::sync(ParameterService& service)
	{
		if (!mDirty)
			return;
		const Clock::time_point now = mNow();
		const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - mTimer.getStartTime()).count();
		// The negated comparison also waits at exactly the quiet period: 2.5 s elapsed gives 2.5 >
		// 2.5, which is false.
		if (!(static_cast<float>(elapsed) / 1e9f > quietPeriod))
			return;
		// The back-off only holds a retry that no apply has preceded; a fresh change goes through
		// after its quiet period.
		if (mFailures > 0 && !mChanged && now < mRetry)
			return;
		if (save(service))
			mDirty = false;
	}


	void MoxelDVSSettings::flush(ParameterService& service)
	{
		// Unlike sync, flush skips the quiet-period and back-off checks.
		if (mDirty && save(service))
			mDirty = false;
	}


	bool MoxelDVSSettings::save(ParameterService& service)
	{
		// The stop never cuts a save (the one at the stop is its last step):
		// cut, it would lose the change and leave its temporary file behind.
		const StopGate::Hold saving = StopGate::process().enter("saving the settings");

		// Where the preset goes while its folder takes it; the service says where it went.
		std::string path = service.getPresetPath(mID, dvs::settings::fileName);
		// While a failure lasts the attempts go to the debug level only.
		Logger::log(mFailures > 0 ? Logger::debugLevel() : Logger::infoLevel(), "Saving settings to '%s'", path.c_str());
		utility::ErrorState error;
		if (!service.savePreset(*this, dvs::settings::fileName, path, error))
		{
			const std::string reason = error.toString();
			// insert reports true only the first time a reason is seen, so a repeated failure logs
			// just once.
			if (mLoggedFailures.insert(reason).second)
				Logger::error("Failed to write '%s', error: %s'", dvs::settings::fileName, reason.c_str());
			// Capping the shift at 8 keeps the multiplication small; the result is capped at
			// lastRetry anyway.
			const int doublings = std::min(mFailures, 8);
			// Failure 1 waits 30 s, failure 2 60 s, failure 3 120 s; from failure 6 on, 30 × 32 =
			// 960 s is capped at 600 s.
			mRetry = mNow() + std::min<std::chrono::seconds>(firstRetry * (1 << doublings), lastRetry);
			++mFailures;
			// Clearing mChanged makes the next retry wait for the back-off unless an apply comes
			// first.
			mChanged = false;
			return false;
		}
		if (mFailures > 0)
			Logger::info("Saved settings to '%s' after %d failed attempts", path.c_str(), mFailures);
		mFailures = 0;
		// Clearing the logged reasons lets the same error be logged again after a later success.
		mLoggedFailures.clear();

		startSync(path);
		return true;
	}


	void MoxelDVSSettings::startSync(const std::string& path)
	{
		mSyncs.run({ "sync", path }, syncLimit, [](const utility::ProgramAnswer& answer) {
			// The callback runs on the worker's thread and reports only a nonzero exit status.
			if (answer.mStatus != 0)
				Logger::error("Unable to execute '%s', response: %s", utility::commandToString(answer.mCommand).c_str(),
					answer.mOutput.empty() ? "Unknown" : answer.mOutput.c_str());
		});
	}
}
