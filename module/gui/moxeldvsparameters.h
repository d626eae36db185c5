#pragma once
// The user's settings and the enum parameter types the data file uses.
//
// The settings store is a parameter group of eight parameters (timecode
// control type and record speed, input source, input gain, output gain,
// head window length, BPM range, BPM quantising) declared in the data file.
// The settings page writes every change through apply and calls sync every
// frame; the store saves its preset once the settings have been left alone
// for a quiet period, so that dragging a slider writes the preset once, not
// once per frame, and then flushes it to the medium with "sync".
//
// What it guarantees:
// - apply sets only a parameter the store holds, of the kind asked for; any
//   other identifier is logged and changes nothing.
// - No setting is lost: a save that fails leaves the store dirty; flush
//   saves a dirty store at once (the settings page calls it when the
//   application stops).
// - A preset folder that fails (full, read-only, its partition gone) loses
//   nothing: the parameter service saves to the next folder that presets
//   are read from, and back to the first as soon as it works again; "sync"
//   flushes the file that was written.
// - A preset that no folder takes costs little: the save is tried again a
//   quiet period after the next change, at flush, or after a back-off that
//   starts at firstRetry and doubles up to lastRetry. Each distinct failure
//   is logged as an error once until a save succeeds; the attempts in
//   between log at debug level. "sync" runs only after a preset was written.
// - "sync" never holds up a frame: it runs on a worker of the store's own,
//   within syncLimit (a medium that stalls gets it killed). The store's
//   destruction gives the syncs still to run the worker's stop bound
//   (ProgramWorker::stopWait), so a save just before the stop is flushed
//   as long as the medium answers; a sync still running then is killed, and
//   one that the system holds in uninterruptible I/O is left behind, so the
//   stop never waits for a stalled medium. The preset itself is already on
//   the medium when the save returns (the parameter service syncs the file
//   and its folder); "sync" only makes doubly sure.
// - The stop of the process never cuts a save: a save holds the process's
//   stop gate (platform/core/stopgate.h), so the stop's bound waits for the
//   save at the stop, however slow the medium's flush.
// - The preset is written whole or not at all (the parameter service writes
//   a temporary file and renames it), and a preset holding a value a
//   parameter cannot take is refused whole at load.
// Main thread only, except sourceToList (any thread) and the sync worker,
// which logs a failed "sync" from its own thread.

#include "module/audio/xwaxcontrolcomponent.h"
#include "module/framework/errorstate.h"
#include "module/framework/objectptr.h"
#include "module/framework/parameterenum.h"
#include "module/framework/timer.h"
#include "module/gui/moxeldvsguiplaycomponent.h"
#include "platform/core/logger.h"
#include "platform/core/programworker.h"
#include "platform/core/stopgate.h"
#include "platform/parameter/parametergroup.h"
#include "platform/parameter/parameternumeric.h"
#include "platform/parameter/parametervec.h"
#include "platform/xwax/timecodeenums.h"

#include <glm/vec2.hpp>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace skev
{
	class ParameterService;

	namespace dvs::settings
	{
		// The name of the settings preset.
		constexpr const char* fileName = "dvs_preferences";
	}

	// The input source names in value order ("Phono", "Line"), so that a
	// name's index is its value. Filled once; any thread.
	const std::vector<std::string>& sourceToList();

	using ETimeCodeControlParameter = ParameterEnum<audio::ETimecodeContol>;
	using ETimeCodeSpeedParameter = ParameterEnum<audio::ETimeCodeSpeed>;
	using ETimecodeModeParameter = ParameterEnum<audio::ETimecodeMode>;
	using EInputSourceParameter = ParameterEnum<EInputSource>;
	using EQuantizeParameter = ParameterEnum<MoxelDVSGuiPlayComponent::EQuantizeMode>;


	// The settings store: a parameter group whose members are the eight
	// linked parameters (added by init), saved as the preset "dvs_preferences".
	class MoxelDVSSettings : public ParameterGroup
	{
		RTTR_ENABLE(ParameterGroup)
	public:
		using Clock = std::chrono::steady_clock;

		// Seconds the settings must be left alone before they are saved.
		static constexpr float quietPeriod = 2.5f;

		// After a failed save without a change since: the first wait before
		// it is tried again, doubled by every failure up to the last.
		static constexpr std::chrono::seconds firstRetry { 30 };
		static constexpr std::chrono::seconds lastRetry { 600 };

		// Time "sync" gets before it is stopped.
		static constexpr std::chrono::milliseconds syncLimit { 10000 };

		// Adds the eight parameters to the members and maps them by identifier.
		bool init(utility::ErrorState& errorState) override;

		// Sets the parameter `id` through its own setter (clamped, signalled on
		// change), then restarts the quiet period and marks the store dirty,
		// even when the value did not change. An identifier the store does not
		// hold, or one of another kind than T, logs "Unable to apply setting
		// for '<id>'" and changes nothing.
		template<typename T, typename V>
		void apply(const std::string& id, const V& value);

		// Saves once the store is dirty and more than quietPeriod seconds have
		// passed since the last apply; after a failed save, only once a change
		// came since or the back-off is over. Called every frame.
		void sync(ParameterService& service);

		// Saves a dirty store now, quiet period and back-off or not (at shutdown).
		void flush(ParameterService& service);

		// Writes the preset (to the first folder that takes it) and, once
		// written, starts "sync" on the file written; true when the preset was
		// written. Logs what fails, each distinct failure once until a save
		// succeeds.
		bool save(ParameterService& service);

		// Waits for the "sync" runs started so far, at most `limit`; true when
		// they have all ended (tests, and whoever must know the preset is flushed).
		bool waitForSync(std::chrono::milliseconds limit) { return mSyncs.waitIdle(limit); }

		// Changes not yet saved.
		bool isDirty() const { return mDirty; }

		// The clock the quiet period is measured with (tests use their own).
		void setClock(std::function<Clock::time_point()> now) { mNow = std::move(now); }

		rtti::ObjectPtr<ETimeCodeControlParameter> mControlType;	///< Property: "ControlType"
		rtti::ObjectPtr<ETimeCodeSpeedParameter> mControlSpeed;		///< Property: "ControlSpeed"
		rtti::ObjectPtr<EInputSourceParameter> mInputSource;		///< Property: "InputSource"
		rtti::ObjectPtr<ParameterFloat> mInputGain;					///< Property: "InputGain"
		rtti::ObjectPtr<ParameterFloat> mOutputGain;				///< Property: "OutputGain"
		rtti::ObjectPtr<ParameterIVec2> mBPMRange;					///< Property: "BPMRange"
		rtti::ObjectPtr<ParameterFloat> mHeadWindowSize;			///< Property: "HeadWindowSize"
		rtti::ObjectPtr<EQuantizeParameter> mQuantize;				///< Property: "Quantize"

	private:
		// Marks a change: restarts the quiet period and sets dirty.
		void touch();

		// Starts "sync" on the file at `path`, off the frame; a failure is
		// logged from the worker.
		void startSync(const std::string& path);

		bool mDirty = false;
		SteadyTimer mTimer;
		bool mChanged = false;							// an apply came after the last failed save
		int mFailures = 0;								// failed saves since the last that succeeded
		Clock::time_point mRetry;						// when a failed save is tried again without a change
		std::set<std::string> mLoggedFailures;			// failures logged since the last save that succeeded
		std::function<Clock::time_point()> mNow = &Clock::now;

		// Last: its destruction waits for the syncs still to run, within its stop bound.
		utility::ProgramWorker mSyncs { utility::ProgramWorker::EAtStop::Finish };
	};


	template<typename T, typename V>
	void MoxelDVSSettings::apply(const std::string& id, const V& value)
	{
		rtti::ObjectPtr<Parameter> found = findObject(id);
		if (found == nullptr || !found->get_type().is_derived_from(rttr::type::get<T>()))
		{
			Logger::error("Unable to apply setting for '%s'", id.c_str());
			return;
		}
		static_cast<T&>(*found).setValue(value);
		touch();
	}
}
