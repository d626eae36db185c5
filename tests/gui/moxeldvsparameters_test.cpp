// The settings store on a clock of the test's own: the quiet period before a
// save; a write that keeps failing (a file in the way, a read-only folder, a
// full drive), which leaves the store dirty, is logged once per distinct
// failure and tried again after a change, a back-off or at the stop; a
// folder that fails while another takes the preset, which loses nothing; the
// "sync" command (only after a written preset) as an argument vector
// (stand-ins on PATH), run off the frame within its limit and waited for at
// the stop; apply through each parameter's own setter and its
// refusals; the enum parameter types and the input source names; the store
// declared in a data file.

#include "tests/gui/browserfixtures.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/hangingprograms.h"
#include "tests/support/displayfixtures.h"
#include "tests/support/readonlyfolder.h"

#include "module/gui/moxeldvsparameters.h"
#include "platform/parameter/parameterservice.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace skev;
using namespace skev::test;
using Clock = MoxelDVSSettings::Clock;
using Mode = MoxelDVSGuiPlayComponent::EQuantizeMode;

namespace fs = std::filesystem;

namespace
{
	// The eight parameters and the store over them, as the data file declares
	// them, on a clock the test moves; presets in a scratch folder.
	struct Store
	{
		explicit Store(const std::string& presetDirectory) : service(&config)
		{
			config.mPresetDirectory = presetDirectory;
			controlType.mID = "ControlType";
			controlSpeed.mID = "ControlSpeed";
			inputSource.mID = "InputSource";
			inputSource.mValue = EInputSource::Line;
			inputGain.mID = "InputGain";
			inputGain.mMinimum = 0.0f;
			inputGain.mMaximum = 4.0f;
			inputGain.mValue = 1.0f;
			outputGain.mID = "OutputGain";
			outputGain.mValue = 1.0f;
			headWindow.mID = "HeadWindowSize";
			headWindow.mMinimum = 1.0f;
			headWindow.mMaximum = 6.0f;
			headWindow.mValue = 3.0f;
			bpmRange.mID = "BPMRange";
			bpmRange.mClamp = true;
			bpmRange.mMinimum = 40;
			bpmRange.mMaximum = 180;
			bpmRange.mValue = { 70, 160 };
			quantize.mID = "Quantize";

			settings.mID = "Settings";
			settings.mControlType = &controlType;
			settings.mControlSpeed = &controlSpeed;
			settings.mInputSource = &inputSource;
			settings.mInputGain = &inputGain;
			settings.mOutputGain = &outputGain;
			settings.mHeadWindowSize = &headWindow;
			settings.mBPMRange = &bpmRange;
			settings.mQuantize = &quantize;
			utility::ErrorState error;
			EXPECT_TRUE(settings.init(error)) << error.toString();
			settings.setClock([this] { return now; });

			inputGain.valueChanged.connect(gainSlot);
			quantize.valueChanged.connect(quantizeSlot);
			bpmRange.valueChanged.connect(rangeSlot);
		}

		void at(int milliseconds) { now = Clock::time_point(std::chrono::milliseconds(milliseconds)); }

		std::string presetPath() const { return service.getPresetPath("Settings", dvs::settings::fileName); }

		ParameterServiceConfiguration config;
		ParameterService service;
		ETimeCodeControlParameter controlType;
		ETimeCodeSpeedParameter controlSpeed;
		EInputSourceParameter inputSource;
		ParameterFloat inputGain;
		ParameterFloat outputGain;
		ParameterFloat headWindow;
		ParameterIVec2 bpmRange;
		EQuantizeParameter quantize;
		MoxelDVSSettings settings;
		Clock::time_point now { std::chrono::hours(1) };
		int signals = 0;
		Slot<float> gainSlot { [this](float) { ++signals; } };
		Slot<Mode> quantizeSlot { [this](Mode) { ++signals; } };
		Slot<glm::ivec2> rangeSlot { [this](glm::ivec2) { ++signals; } };
	};

	// Puts a folder of stand-in programs first on PATH while it lives.
	class StandInPath
	{
	public:
		explicit StandInPath(const std::string& directory)
		{
			const char* path = std::getenv("PATH");
			mPrevious = path != nullptr ? path : "";
			setenv("PATH", (directory + ":" + mPrevious).c_str(), 1);
		}
		~StandInPath() { setenv("PATH", mPrevious.c_str(), 1); }

	private:
		std::string mPrevious;
	};

	void writeProgram(const std::string& path, const std::string& body)
	{
		writeText(path, "#!/bin/sh\n" + body + "\n");
		chmod(path.c_str(), 0755);
	}
}


// --- Registrations ---

TEST(SettingsTypes, EnumParameterTypesAreRegisteredUnderTheirNames)
{
	struct Case { const char* mName; const char* mEnum; std::vector<std::string> mValues; };
	const Case cases[] = {
		{ "skev::ETimeCodeControlParameter", "skev::audio::ETimecodeContol", { "Moxel 1 kHz" } },
		{ "skev::ETimeCodeSpeedParameter", "skev::audio::ETimeCodeSpeed", { "33 RPM", "45 RPM", "78 RPM" } },
		{ "skev::ETimecodeModeParameter", "skev::audio::ETimecodeMode", { "PassThrough", "Timecode" } },
		{ "skev::EInputSourceParameter", "skev::EInputSource", { "Phono", "Line" } },
		{ "skev::EQuantizeParameter", "skev::MoxelDVSGuiPlayComponent::EQuantizeMode", { "Beat", "Low Precision", "High Precision", "Disabled" } },
	};
	for (const Case& c : cases)
	{
		const rttr::type type = rttr::type::get_by_name(c.mName);
		ASSERT_TRUE(type.is_valid()) << c.mName;
		EXPECT_TRUE(type.is_derived_from<ParameterEnumBase>()) << c.mName;
		const rttr::property value = type.get_property("Value");
		ASSERT_TRUE(value.is_valid()) << c.mName;
		EXPECT_EQ(value.get_type().get_name().to_string(), c.mEnum);
		EXPECT_TRUE(type.get_method("moduleDescription").is_valid()) << c.mName;

		// A parameter made by the reflection system lists its enum's names in value order.
		rttr::variant made = type.create();
		ASSERT_TRUE(made.is_valid()) << c.mName;
		std::unique_ptr<ParameterEnumBase> parameter(made.get_value<ParameterEnumBase*>());
		EXPECT_EQ(parameter->getValue(), 0);
		const rttr::enumeration enumeration = parameter->getEnumType().get_enumeration();
		for (std::size_t i = 0; i < c.mValues.size(); ++i)
			EXPECT_EQ(enumeration.value_to_name(enumeration.name_to_value(c.mValues[i])).to_string(), c.mValues[i]);
		EXPECT_EQ(enumeration.get_names().size(), c.mValues.size()) << c.mName;
	}

	// The input source enum is registered once, by the timecode control.
	EXPECT_TRUE(rttr::type::get_by_name("skev::EInputSource").is_enumeration());
	const std::vector<std::string>& first = sourceToList();
	EXPECT_EQ(first, (std::vector<std::string> { "Phono", "Line" }));
	EXPECT_EQ(&sourceToList(), &first);
}


// --- Quiet period ---

TEST(SettingsStore, SavesOnceTheSettingsWereLeftAloneForTheQuietPeriod)
{
	// Events in milliseconds: 'a' applies a gain, 's' syncs. Saves happen at
	// the syncs listed, and only there.
	struct Event { int mAt; char mKind; };
	struct Case { const char* mName; std::vector<Event> mEvents; std::vector<int> mSaves; };
	std::vector<Event> burst;
	for (int t = 0; t <= 1000; t += 100)
		burst.push_back({ t, 'a' });
	for (int t = 1100; t <= 5000; t += 100)
		burst.push_back({ t, 's' });
	const std::vector<Case> cases = {
		{ "three changes 1 s apart", { { 0, 'a' }, { 900, 's' }, { 1000, 'a' }, { 2000, 'a' }, { 3000, 's' }, { 4499, 's' },
			{ 4500, 's' }, { 4517, 's' }, { 4533, 's' }, { 8000, 's' } }, { 4517 } },
		{ "exactly the quiet period", { { 0, 'a' }, { 2500, 's' }, { 2501, 's' } }, { 2501 } },
		{ "a burst of changes", burst, { 3600 } },
		{ "no change", { { 0, 's' }, { 10000, 's' } }, {} },
		{ "a change after a save", { { 0, 'a' }, { 3000, 's' }, { 6000, 's' }, { 7000, 'a' }, { 9500, 's' }, { 9600, 's' } }, { 3000, 9600 } },
	};
	for (const Case& c : cases)
	{
		ScratchDir scratch;
		LogRecorder log;
		Store store(scratch.file("presets"));
		std::vector<int> saves;
		float gain = 0.5f;
		for (const Event& event : c.mEvents)
		{
			store.at(event.mAt);
			if (event.mKind == 'a')
			{
				store.settings.apply<ParameterFloat, float>("InputGain", gain);
				gain += 0.25f;
				continue;
			}
			const int before = log.count(Logger::infoLevel(), "Saving settings to");
			store.settings.sync(store.service);
			if (log.count(Logger::infoLevel(), "Saving settings to") != before)
				saves.push_back(event.mAt);
		}
		EXPECT_EQ(saves, c.mSaves) << c.mName;
		EXPECT_EQ(log.count(Logger::errorLevel(), ""), 0) << c.mName;
		if (c.mSaves.empty())
			continue;
		// The last change is the one saved.
		EXPECT_FALSE(store.settings.isDirty()) << c.mName;
		Store restarted(scratch.file("presets"));
		utility::ErrorState error;
		ASSERT_TRUE(restarted.service.loadPreset(restarted.settings, dvs::settings::fileName, error)) << error.toString();
		EXPECT_EQ(restarted.inputGain.mValue, store.inputGain.mValue) << c.mName;
		EXPECT_EQ(restarted.inputGain.mValue, gain - 0.25f) << c.mName;
	}
}


TEST(SettingsStore, ApplySetsThroughTheParametersOwnSetterAndAlwaysMarksDirty)
{
	ScratchDir scratch;
	Store store(scratch.file("presets"));
	MoxelDVSSettings& settings = store.settings;
	store.at(0);

	// Each kind through its own setter: clamped, low byte kept, signalled on change only.
	settings.apply<ParameterFloat, float>("InputGain", 7.0f);
	EXPECT_EQ(store.inputGain.mValue, 4.0f);
	settings.apply<ParameterIVec2, glm::ivec2>("BPMRange", glm::ivec2(200, 60));
	EXPECT_EQ(store.bpmRange.mValue, glm::ivec2(180, 60));
	settings.apply<EQuantizeParameter, int>("Quantize", 259);
	EXPECT_EQ(store.quantize.mValue, Mode::Disabled);
	settings.apply<ParameterEnumBase, int>("ControlSpeed", 2);
	EXPECT_EQ(store.controlSpeed.mValue, audio::ETimeCodeSpeed::RPM78);
	settings.apply<ParameterEnumBase, int>("InputSource", 0);
	EXPECT_EQ(store.inputSource.mValue, EInputSource::Phono);
	EXPECT_EQ(store.signals, 3);

	store.at(2600);
	settings.sync(store.service);
	EXPECT_FALSE(settings.isDirty());

	// The value held already: no signal, and still saved a quiet period later.
	LogRecorder log;
	store.at(3000);
	settings.apply<ParameterFloat, float>("InputGain", 4.0f);
	EXPECT_EQ(store.signals, 3);
	EXPECT_TRUE(settings.isDirty());
	store.at(5500);
	settings.sync(store.service);
	EXPECT_TRUE(settings.isDirty());
	store.at(5501);
	settings.sync(store.service);
	EXPECT_EQ(log.count(Logger::infoLevel(), "Saving settings to '" + store.presetPath() + "'"), 1);
	EXPECT_FALSE(settings.isDirty());
	// The log's slot goes first: nothing may log into it then.
	EXPECT_TRUE(settings.waitForSync(std::chrono::seconds(60)));
}


TEST(SettingsStore, ApplyRefusesWhatTheStoreDoesNotHold)
{
	ScratchDir scratch;
	Store store(scratch.file("presets"));
	LogRecorder log;
	struct Case { const char* mName; std::function<void(MoxelDVSSettings&)> mApply; const char* mId; };
	const Case cases[] = {
		{ "unknown identifier", [](MoxelDVSSettings& s) { s.apply<ParameterFloat, float>("Volume", 2.0f); }, "Volume" },
		{ "identifier in another case", [](MoxelDVSSettings& s) { s.apply<ParameterFloat, float>("inputgain", 2.0f); }, "inputgain" },
		{ "float to an enum", [](MoxelDVSSettings& s) { s.apply<ParameterFloat, float>("Quantize", 2.0f); }, "Quantize" },
		{ "enum to a float", [](MoxelDVSSettings& s) { s.apply<ParameterEnumBase, int>("InputGain", 2); }, "InputGain" },
		{ "vector to an enum", [](MoxelDVSSettings& s) { s.apply<ParameterIVec2, glm::ivec2>("ControlSpeed", glm::ivec2(1, 2)); }, "ControlSpeed" },
		{ "another enum kind", [](MoxelDVSSettings& s) { s.apply<EQuantizeParameter, int>("InputSource", 0); }, "InputSource" },
	};
	for (const Case& c : cases)
	{
		c.mApply(store.settings);
		EXPECT_EQ(log.count(Logger::errorLevel(), std::string("Unable to apply setting for '") + c.mId + "'"), 1) << c.mName;
	}
	EXPECT_FALSE(store.settings.isDirty());
	EXPECT_EQ(store.signals, 0);
	EXPECT_EQ(store.inputGain.mValue, 1.0f);
	EXPECT_EQ(store.quantize.mValue, Mode::Beat);
	EXPECT_EQ(store.inputSource.mValue, EInputSource::Line);
	EXPECT_EQ(store.controlSpeed.mValue, audio::ETimeCodeSpeed::RPM33);
}


// --- Failures ---

// The ways a preset write fails on the device, each with its mend.
enum class WriteFailure { FileInTheWay, ReadOnlyFolder, FullDrive };

class SettingsStoreFailure : public ::testing::TestWithParam<WriteFailure>
{
protected:
	// Makes writes to the store's folder fail; false (why in `why`) when this machine cannot.
	bool spoil(const std::string& folder, std::string& why)
	{
		switch (GetParam())
		{
		case WriteFailure::FileInTheWay:
			// A file where the store's folder belongs.
			mBlocker = folder;
			writeText(folder, "not a folder");
			return true;
		case WriteFailure::ReadOnlyFolder:
			fs::create_directories(folder);
			mReadOnly = std::make_unique<ReadOnlyFolder>(folder);
			why = mReadOnly->why();
			return mReadOnly->holds();
		case WriteFailure::FullDrive:
		{
			// A file size limit cuts every write short, as a full drive does.
			struct sigaction ignore = {};
			ignore.sa_handler = SIG_IGN;
			struct rlimit limited;
			if (sigaction(SIGXFSZ, &ignore, &mPreviousAction) != 0 || getrlimit(RLIMIT_FSIZE, &mPreviousLimit) != 0)
				return false;
			limited = mPreviousLimit;
			limited.rlim_cur = 64;
			mLimited = setrlimit(RLIMIT_FSIZE, &limited) == 0;
			return mLimited;
		}
		}
		return false;
	}

	void mend()
	{
		if (!mBlocker.empty())
			fs::remove(mBlocker);
		mBlocker.clear();
		if (mReadOnly != nullptr)
			mReadOnly->release();
		if (mLimited)
		{
			setrlimit(RLIMIT_FSIZE, &mPreviousLimit);
			sigaction(SIGXFSZ, &mPreviousAction, nullptr);
		}
		mLimited = false;
	}

	void TearDown() override { mend(); }

private:
	std::string mBlocker;
	std::unique_ptr<ReadOnlyFolder> mReadOnly;
	bool mLimited = false;
	struct rlimit mPreviousLimit = {};
	struct sigaction mPreviousAction = {};
};


TEST_P(SettingsStoreFailure, StaysDirtyLogsOnceAndIsTriedAgainRarely)
{
	ScratchDir scratch;
	LogRecorder log;
	Store store(scratch.file("presets"));
	fs::create_directories(scratch.file("presets"));
	fs::create_directories(scratch.file("bin"));
	writeProgram(scratch.file("bin/sync"), "echo \"$@\" >> \"$SYNC_RECORD\"");
	StandInPath path(scratch.file("bin"));
	setenv("SYNC_RECORD", scratch.file("record").c_str(), 1);
	std::string why;
	if (!spoil(scratch.file("presets/Settings"), why))
		GTEST_SKIP() << why;

	auto attempts = [&] { return log.count(Logger::debugLevel(), "Saving settings to"); };
	auto failures = [&] { return log.count(Logger::errorLevel(), "Failed to write 'dvs_preferences', error: "); };
	store.at(0);
	store.settings.apply<ParameterEnumBase, int>("ControlSpeed", 1);
	store.at(2600);
	store.settings.sync(store.service);
	EXPECT_EQ(attempts(), 1);
	EXPECT_EQ(failures(), 1);
	EXPECT_TRUE(store.settings.isDirty());

	// An hour without a change, a frame every 100 ms: a few attempts, further
	// and further apart up to minutes, and nothing more in the log.
	std::vector<int> tried;
	int at = 2600;
	for (; at < 2600 + 3600 * 1000; at += 100)
	{
		store.at(at);
		const int before = attempts();
		store.settings.sync(store.service);
		if (attempts() != before)
			tried.push_back(at);
	}
	ASSERT_GE(tried.size(), 4u);
	EXPECT_LE(tried.size(), 20u);
	EXPECT_GE(tried.front() - 2600, 10 * 1000);
	for (std::size_t i = 1; i < tried.size(); ++i)
		EXPECT_GE(tried[i] - tried[i - 1], tried[i - 1] - (i >= 2 ? tried[i - 2] : 2600)) << "attempt " << i;
	EXPECT_GE(tried.back() - tried[tried.size() - 2], 5 * 60 * 1000);
	EXPECT_LE(tried.back() - tried[tried.size() - 2], 15 * 60 * 1000);
	EXPECT_EQ(failures(), 1);
	EXPECT_EQ(log.lines(Logger::infoLevel()).size(), 2u);		// the first attempt and its failure
	EXPECT_EQ(log.lines(Logger::debugLevel()).size(), static_cast<std::size_t>(attempts() + 1));
	EXPECT_TRUE(store.settings.isDirty());
	EXPECT_FALSE(fs::exists(scratch.file("record")));		// no "sync" after a failed write

	// The next change is tried a quiet period later, whatever the back-off says.
	store.at(at);
	store.settings.apply<ParameterEnumBase, int>("ControlSpeed", 2);
	int before = attempts();
	store.at(at + 2500);
	store.settings.sync(store.service);
	EXPECT_EQ(attempts(), before);
	store.at(at + 2600);
	store.settings.sync(store.service);
	EXPECT_EQ(attempts(), before + 1);
	store.at(at + 2700);
	store.settings.sync(store.service);
	EXPECT_EQ(attempts(), before + 1);

	// So is a stop.
	store.settings.flush(store.service);
	EXPECT_EQ(attempts(), before + 2);
	EXPECT_EQ(failures(), 1);
	EXPECT_TRUE(store.settings.isDirty());
	EXPECT_FALSE(fs::exists(scratch.file("record")));

	// Mended: the stop saves, then flushes.
	mend();
	store.settings.flush(store.service);
	ASSERT_TRUE(store.settings.waitForSync(std::chrono::seconds(60)));
	unsetenv("SYNC_RECORD");
	EXPECT_FALSE(store.settings.isDirty());
	EXPECT_EQ(failures(), 1);
	EXPECT_EQ(log.count(Logger::infoLevel(), "Saved settings to '" + store.presetPath() + "' after "), 1);
	EXPECT_EQ(readText(scratch.file("record")), store.presetPath() + "\n");
	Store restarted(scratch.file("presets"));
	utility::ErrorState error;
	ASSERT_TRUE(restarted.service.loadPreset(restarted.settings, dvs::settings::fileName, error)) << error.toString();
	EXPECT_EQ(restarted.controlSpeed.mValue, audio::ETimeCodeSpeed::RPM78);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SettingsStoreFailure,
	::testing::Values(WriteFailure::FileInTheWay, WriteFailure::ReadOnlyFolder, WriteFailure::FullDrive),
	[](const ::testing::TestParamInfo<WriteFailure>& info)
	{
		switch (info.param)
		{
		case WriteFailure::FileInTheWay: return std::string("FileInTheWay");
		case WriteFailure::ReadOnlyFolder: return std::string("ReadOnlyFolder");
		case WriteFailure::FullDrive: return std::string("FullDrive");
		}
		return std::string("Unknown");
	});


TEST(SettingsStore, AFolderThatFailsPassesTheSaveToTheNextAndSyncFlushesTheFileWritten)
{
	// Two preset folders on data partitions that are there, the first chosen.
	ScratchDir scratch;
	const std::string first = scratch.file("first");
	const std::string second = scratch.file("second");
	fs::create_directories(first);
	fs::create_directories(second);
	auto start = [&](Store& store) {
		store.config.mPresetDirectories = { first, second };
		store.service.setMountCheck([](const std::string&) { return false; });
		utility::ErrorState error;
		EXPECT_TRUE(store.service.init(error)) << error.toString();
	};
	// The log outlives the store, whose sync worker may log.
	LogRecorder log;
	Store store(scratch.file("fallback"));
	start(store);
	ASSERT_EQ(store.presetPath(), first + "/Settings/dvs_preferences.json");
	fs::create_directories(scratch.file("bin"));
	writeProgram(scratch.file("bin/sync"), "echo \"$@\" >> \"$SYNC_RECORD\"");
	StandInPath path(scratch.file("bin"));
	setenv("SYNC_RECORD", scratch.file("record").c_str(), 1);

	auto change = [&](int speed, int at) {
		store.at(at);
		store.settings.apply<ParameterEnumBase, int>("ControlSpeed", speed);
		store.at(at + 2600);
		store.settings.sync(store.service);
		ASSERT_TRUE(store.settings.waitForSync(std::chrono::seconds(60)));
	};
	change(1, 0);
	EXPECT_FALSE(store.settings.isDirty());

	// The first folder's group folder turns into a file: the save goes to the
	// second folder, nothing is left unsaved, and "sync" gets the file written.
	fs::remove_all(first + "/Settings");
	writeText(first + "/Settings", "not a folder");
	change(2, 10000);
	EXPECT_FALSE(store.settings.isDirty());
	EXPECT_EQ(log.count(Logger::errorLevel(), ""), 0);
	EXPECT_EQ(log.count(Logger::warnLevel(), "it is saved in '" + second + "'"), 1);

	// It works again: the next save goes back to it.
	fs::remove(first + "/Settings");
	change(0, 20000);
	EXPECT_FALSE(store.settings.isDirty());
	EXPECT_EQ(log.count(Logger::infoLevel(), "is saved in '" + first + "' again"), 1);
	unsetenv("SYNC_RECORD");
	EXPECT_EQ(readText(scratch.file("record")), first + "/Settings/dvs_preferences.json\n" + second +
		"/Settings/dvs_preferences.json\n" + first + "/Settings/dvs_preferences.json\n");
	EXPECT_EQ(log.count(Logger::errorLevel(), ""), 0);

	Store restarted(scratch.file("fallback"));
	start(restarted);
	utility::ErrorState error;
	ASSERT_TRUE(restarted.service.loadPreset(restarted.settings, dvs::settings::fileName, error)) << error.toString();
	EXPECT_EQ(restarted.controlSpeed.mValue, audio::ETimeCodeSpeed::RPM33);
}


TEST(SettingsStore, EachDistinctFailureIsLoggedOnceUntilASaveSucceeds)
{
	ScratchDir scratch;
	LogRecorder log;
	Store store(scratch.file("presets"));
	fs::create_directories(scratch.file("presets"));
	const std::string folder = scratch.file("presets/Settings");
	// Two failures: no folder can be made for the store, or the preset's place is taken by a folder.
	auto noFolder = [&] { fs::remove_all(folder); writeText(folder, "not a folder"); };
	auto noPlace = [&] { fs::remove_all(folder); fs::create_directories(store.presetPath()); };
	auto mended = [&] { fs::remove_all(folder); };

	std::vector<int> errors;
	auto attempt = [&](const std::function<void()>& failure)
	{
		failure();
		store.settings.apply<EQuantizeParameter, int>("Quantize", 2);
		store.settings.flush(store.service);
		errors.push_back(log.count(Logger::errorLevel(), "Failed to write 'dvs_preferences'"));
	};
	attempt(noFolder);
	attempt(noFolder);
	attempt(noPlace);
	attempt(noFolder);
	attempt(noPlace);
	attempt(mended);
	EXPECT_FALSE(store.settings.isDirty());
	attempt(noFolder);
	EXPECT_EQ(errors, (std::vector<int> { 1, 1, 2, 2, 2, 2, 3 }));
	EXPECT_TRUE(store.settings.isDirty());
}


TEST(SettingsStore, FlushSavesADirtyStoreAtOnce)
{
	ScratchDir scratch;
	LogRecorder log;
	Store store(scratch.file("presets"));
	store.settings.flush(store.service);
	EXPECT_EQ(log.count(Logger::infoLevel(), "Saving settings to"), 0);
	EXPECT_FALSE(fs::exists(store.presetPath()));

	store.at(0);
	store.settings.apply<EQuantizeParameter, int>("Quantize", 2);
	store.settings.flush(store.service);
	EXPECT_FALSE(store.settings.isDirty());
	EXPECT_EQ(log.count(Logger::infoLevel(), "Saving settings to"), 1);
	Store restarted(scratch.file("presets"));
	utility::ErrorState error;
	ASSERT_TRUE(restarted.service.loadPreset(restarted.settings, dvs::settings::fileName, error)) << error.toString();
	EXPECT_EQ(restarted.quantize.mValue, Mode::HighPrecision);
}


TEST(SettingsStore, TheSyncCommandGetsThePresetPathAsOneArgument)
{
	// The preset folder's name holds what a shell would act on.
	struct Case { const char* mName; const char* mProgram; const char* mError; };
	const Case cases[] = {
		{ "flushed", "printf '%s\\n' \"$#\" \"$@\" > \"$SYNC_RECORD\"", nullptr },
		{ "fails silently", "exit 1", "response: Unknown" },
		{ "fails with a reason", "echo 'device busy'; exit 2", "response: device busy" },
	};
	for (const Case& c : cases)
	{
		ScratchDir scratch;
		const std::string presets = scratch.file("my presets $(touch hacked); rm -rf x");
		LogRecorder log;
		Store store(presets);
		fs::create_directories(scratch.file("bin"));
		writeProgram(scratch.file("bin/sync"), c.mProgram);
		StandInPath path(scratch.file("bin"));
		setenv("SYNC_RECORD", scratch.file("record").c_str(), 1);

		store.at(0);
		store.settings.apply<ParameterFloat, float>("InputGain", 2.0f);
		store.at(3000);
		store.settings.sync(store.service);
		ASSERT_TRUE(store.settings.waitForSync(std::chrono::seconds(60)));
		unsetenv("SYNC_RECORD");

		EXPECT_FALSE(store.settings.isDirty()) << c.mName;
		EXPECT_TRUE(fs::exists(store.presetPath())) << c.mName;
		EXPECT_FALSE(fs::exists(scratch.file("hacked"))) << c.mName;
		if (c.mError == nullptr)
		{
			EXPECT_EQ(readText(scratch.file("record")), "1\n" + store.presetPath() + "\n");
			EXPECT_EQ(log.count(Logger::errorLevel(), ""), 0);
		}
		else
		{
			EXPECT_EQ(log.count(Logger::errorLevel(), "Unable to execute 'sync "), 1) << c.mName;
			EXPECT_EQ(log.count(Logger::errorLevel(), c.mError), 1) << c.mName;
		}
	}
}


// --- "sync" off the frame ---

TEST(SettingsStoreThreads, SyncHoldsUpNoSaveAndTheStopWaitsForItWithinItsBound)
{
	// A sync that waits for a gate: the save has returned while it waits, and
	// the stop, right after the gate opens, still lets it finish.
	{
		ScratchDir scratch;
		fs::create_directories(scratch.file("bin"));
		writeProgram(scratch.file("bin/sync"), "while [ ! -e '" + scratch.file("gate") + "' ]; do sleep 0.01; done\n"
			"echo \"$@\" >> '" + scratch.file("record") + "'");
		StandInPath path(scratch.file("bin"));
		auto store = std::make_unique<Store>(scratch.file("presets"));
		const std::string preset = store->presetPath();
		store->at(0);
		store->settings.apply<EQuantizeParameter, int>("Quantize", 2);
		store->settings.flush(store->service);
		EXPECT_FALSE(store->settings.isDirty());
		EXPECT_TRUE(fs::exists(preset));
		EXPECT_FALSE(store->settings.waitForSync(std::chrono::milliseconds(50)));
		EXPECT_FALSE(fs::exists(scratch.file("record")));
		writeText(scratch.file("gate"), "open");
		store.reset();
		EXPECT_EQ(readText(scratch.file("record")), preset + "\n");
	}

	// A sync that never ends (a stalled medium), with a helper holding its
	// output: stopped by the stop once the worker's bound has passed (long
	// before its own limit), and logged.
	ScratchDir scratch;
	fs::create_directories(scratch.file("bin"));
	const std::string pids = scratch.file("pids");
	writeProgram(scratch.file("bin/sync"), hangingScript(pids));
	StandInPath path(scratch.file("bin"));
	LogRecorder log;
	auto store = std::make_unique<Store>(scratch.file("presets"));
	const std::string preset = store->presetPath();
	store->at(0);
	store->settings.apply<ParameterFloat, float>("InputGain", 2.0f);
	store->at(3000);
	store->settings.sync(store->service);
	EXPECT_FALSE(store->settings.isDirty());
	EXPECT_TRUE(fs::exists(preset));
	const auto stop = std::chrono::steady_clock::now();
	store.reset();
	EXPECT_LT(std::chrono::steady_clock::now() - stop, MoxelDVSSettings::syncLimit);

	EXPECT_EQ(pidsIn(pids).size(), 2u);
	EXPECT_TRUE(allEnded(pidsIn(pids), std::chrono::seconds(30)));
	EXPECT_EQ(log.count(Logger::errorLevel(), "Unable to execute 'sync " + preset + "', response: Stopped 'sync': asked to stop"), 1)
		<< log.lines(Logger::errorLevel()).size();
}


// --- Data file ---

TEST(SettingsStore, IsDeclaredInTheDataFileWithItsEightParameters)
{
	const std::string parameters = R"(
		"ControlType": { "Type": "skev::ETimeCodeControlParameter", "mID": "ControlType", "Value": "Moxel 1 kHz" },
		"ControlSpeed": { "Type": "skev::ETimeCodeSpeedParameter", "mID": "ControlSpeed", "Value": "45 RPM" },
		"InputSource": { "Type": "skev::EInputSourceParameter", "mID": "InputSource", "Value": "Phono" },
		"InputGain": { "Type": "skev::ParameterFloat", "mID": "InputGain", "Value": 1.5, "Minimum": 0.0, "Maximum": 4.0 },
		"OutputGain": { "Type": "skev::ParameterFloat", "mID": "OutputGain", "Value": 0.8, "Minimum": 0.0, "Maximum": 1.0 },
		"HeadWindowSize": { "Type": "skev::ParameterFloat", "mID": "HeadWindowSize", "Value": 3.0, "Minimum": 1.0, "Maximum": 6.0 },
		"BPMRange": { "Type": "skev::ParameterIVec2", "mID": "BPMRange", "Value": [ 70, 180 ], "Clamp": true, "Minimum": 40, "Maximum": 220 })";
	const std::string quantize = R"("Quantize": { "Type": "skev::EQuantizeParameter", "mID": "Quantize", "Value": "High Precision" })";

	{
		Project project(R"(["skevparameter"])");
		utility::ErrorState error;
		ASSERT_TRUE(project.start(error)) << error.toString();
		ASSERT_TRUE(project.load(R"({ "Type": "skev::MoxelDVSSettings", "mID": "Settings", )" + parameters + ", " + quantize + " }", error))
			<< error.toString();
		auto* settings = project.find<MoxelDVSSettings>("Settings");
		ASSERT_NE(settings, nullptr);
		std::vector<std::string> members;
		for (const auto& member : settings->mMembers)
			members.push_back(member->mID);
		EXPECT_EQ(members, (std::vector<std::string> { "ControlType", "ControlSpeed", "InputSource", "InputGain", "HeadWindowSize",
			"OutputGain", "BPMRange", "Quantize" }));
		EXPECT_EQ(settings->findObject("Quantize").get(), settings->mQuantize.get());
		EXPECT_EQ(settings->mQuantize->mValue, Mode::HighPrecision);
		EXPECT_EQ(settings->mInputSource->mValue, EInputSource::Phono);
		EXPECT_EQ(settings->mBPMRange->mValue, glm::ivec2(70, 180));
	}

	// A missing parameter, or a value the enum does not name, fails the load naming it.
	struct Case { const char* mName; std::string mObjects; const char* mMessage; };
	const Case cases[] = {
		{ "no quantize parameter", R"({ "Type": "skev::MoxelDVSSettings", "mID": "Settings", )" + parameters + " }", "Quantize" },
		{ "a quantize mode of another name", R"({ "Type": "skev::MoxelDVSSettings", "mID": "Settings", )" + parameters +
			R"(, "Quantize": { "Type": "skev::EQuantizeParameter", "mID": "Quantize", "Value": "Sloppy" } })", "Sloppy" },
		{ "a float parameter as the quantize mode", R"({ "Type": "skev::MoxelDVSSettings", "mID": "Settings", )" + parameters +
			R"(, "Quantize": { "Type": "skev::ParameterFloat", "mID": "Quantize", "Value": 1.0 } })", "Quantize" },
	};
	for (const Case& c : cases)
	{
		Project project(R"(["skevparameter"])");
		utility::ErrorState error;
		ASSERT_TRUE(project.start(error)) << error.toString();
		EXPECT_FALSE(project.load(c.mObjects, error)) << c.mName;
		EXPECT_NE(error.toString().find(c.mMessage), std::string::npos) << c.mName << ": " << error.toString();
		EXPECT_EQ(project.find<MoxelDVSSettings>("Settings"), nullptr) << c.mName;
	}
}
