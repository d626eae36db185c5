#include "platform/parameter/parameternumeric.h"
#include "platform/parameter/parameterservice.h"
#include "platform/parameter/parametervec.h"
#include "module/framework/parameterenum.h"
#include "platform/core/core.h"
#include "platform/core/logger.h"
#include "platform/rtti/jsonreader.h"
#include "tests/platform/objectmodel_fixtures.h"
#include "tests/support/logrecorder.h"
#include "tests/support/readonlyfolder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>

namespace ptest
{
	enum class EMode : uint8_t { Off = 0, Slow = 1, Fast = 2, Max = 200 };
	using ModeParameter = skev::ParameterEnum<EMode>;
}

SKEV_MODULE_DESCRIPTION(nullptr)

RTTR_REGISTRATION
{
	rttr::registration::enumeration<ptest::EMode>("ptest::EMode")(
		rttr::value("Off", ptest::EMode::Off), rttr::value("Slow", ptest::EMode::Slow),
		rttr::value("Fast", ptest::EMode::Fast), rttr::value("Max", ptest::EMode::Max));
	SKEV_REGISTER_PARAMETER_ENUM(ptest::EMode, "ptest::EModeParameter")
}

using skev::ParameterFloat;
using skev::ParameterGroup;
using skev::ParameterIVec2;
using skev::ParameterService;
using skev::ParameterServiceConfiguration;
using ptest::EMode;
using ptest::ModeParameter;

namespace fs = std::filesystem;

namespace
{
	constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

	std::string readText(const std::string& path)
	{
		std::ifstream stream(path, std::ios::binary);
		std::ostringstream text;
		text << stream.rdbuf();
		return text.str();
	}

	void writeText(const std::string& path, const std::string& text)
	{
		std::ofstream stream(path, std::ios::binary | std::ios::trunc);
		stream << text;
	}

	// The names in a folder, hidden ones included.
	std::vector<std::string> entries(const std::string& directory)
	{
		std::vector<std::string> names;
		std::error_code error;
		for (const auto& entry : fs::directory_iterator(directory, error))
			names.push_back(entry.path().filename().string());
		std::sort(names.begin(), names.end());
		return names;
	}

	// A group "Settings" of three parameters and a child group "Extra" of one,
	// counting every change signal.
	struct Settings
	{
		Settings()
		{
			gain.mID = "Gain";
			gain.mMinimum = 0.0f;
			gain.mMaximum = 2.0f;
			gain.mValue = 1.0f;
			mode.mID = "Mode";
			mode.mValue = EMode::Slow;
			range.mID = "Range";
			range.mClamp = true;
			range.mMinimum = 40;
			range.mMaximum = 180;
			range.mValue = { 80, 160 };
			depth.mID = "Depth";
			depth.mValue = 0.25f;
			extra.mID = "Extra";
			extra.mMembers.emplace_back(&depth);
			group.mID = "Settings";
			group.mMembers.emplace_back(&gain);
			group.mMembers.emplace_back(&mode);
			group.mMembers.emplace_back(&range);
			group.mChildren.emplace_back(&extra);
			skev::utility::ErrorState error;
			EXPECT_TRUE(extra.init(error) && group.init(error));
			gain.valueChanged.connect(gainSlot);
			mode.valueChanged.connect(modeSlot);
			range.valueChanged.connect(rangeSlot);
			depth.valueChanged.connect(depthSlot);
		}

		// The values as text, to tell that nothing changed.
		std::string values() const
		{
			std::ostringstream text;
			text << gain.mValue << "/" << mode.getValue() << "/" << range.mValue.x << "," << range.mValue.y << "/" << depth.mValue;
			return text.str();
		}

		ParameterFloat gain;
		ModeParameter mode;
		ParameterIVec2 range;
		ParameterFloat depth;
		ParameterGroup extra;
		ParameterGroup group;
		int signals = 0;
		skev::Slot<float> gainSlot { [this](float) { ++signals; } };
		skev::Slot<EMode> modeSlot { [this](EMode) { ++signals; } };
		skev::Slot<glm::ivec2> rangeSlot { [this](glm::ivec2) { ++signals; } };
		skev::Slot<float> depthSlot { [this](float) { ++signals; } };
	};

	// A parameter service keeping its presets in a scratch folder.
	struct Presets
	{
		Presets() : service(&config) { config.mPresetDirectory = dir.path() + "/presets"; }

		std::string path() const { return service.getPresetPath("Settings", "dvs_preferences"); }

		dtest::TempDir dir;
		ParameterServiceConfiguration config;
		ParameterService service;
	};

	void setFileTime(const std::string& path, time_t seconds)
	{
		const struct timespec times[2] = { { seconds, 0 }, { seconds, 0 } };
		EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
	}

	// The save count a preset holds, read by the strict data-file reader: -1
	// without one, -2 when the text does not read.
	int saveCountIn(const std::string& text)
	{
		skev::rtti::Factory factory;
		skev::rtti::DeserializeResult read;
		skev::utility::ErrorState error;
		if (!skev::rtti::deserializeJSON(text, "preset", skev::rtti::EPropertyValidationMode::DisallowMissingProperties, factory, read, error))
			return -2;
		for (const auto& object : read.mReadObjects)
			if (object->mID == ParameterService::saveCountID && object->get_type() == rttr::type::get<ParameterIVec2>())
				return static_cast<const ParameterIVec2&>(*object).mValue.x;
		return -1;
	}

	// The device's preset folders below a scratch folder, as the shipped
	// configuration lists them: the data partition's, mounted at "mnt/data"
	// while `mounted`, then the home folder's; the last resort after them.
	// The home folder is the scratch folder's "home" while it lives.
	struct DeviceFolders
	{
		DeviceFolders()
		{
			fs::create_directories(dir.path() + "/mnt/data");
			fs::create_directories(dir.path() + "/home");
			const char* home = std::getenv("HOME");
			previousHome = home != nullptr ? home : "";
			setenv("HOME", (dir.path() + "/home").c_str(), 1);
			config.mPresetDirectory = dir.path() + "/fallback";
			config.mPresetDirectories = { data(), "$HOME/.moxelpreview" };
		}

		~DeviceFolders() { setenv("HOME", previousHome.c_str(), 1); }

		std::string data() const { return dir.path() + "/mnt/data/presets"; }
		std::string onData() const { return data() + "/Settings/dvs_preferences.json"; }
		std::string inHome() const { return dir.path() + "/home/.moxelpreview/Settings/dvs_preferences.json"; }

		// A start of the device: a service of its own that chooses its folders anew.
		std::unique_ptr<ParameterService> start()
		{
			auto service = std::make_unique<ParameterService>(&config);
			const std::string mountPoint = dir.path() + "/mnt/data";
			service->setMountCheck([this, mountPoint](const std::string& folder) { return mounted && folder == mountPoint; });
			skev::utility::ErrorState error;
			EXPECT_TRUE(service->init(error));
			return service;
		}

		// The gain a start reads; NaN when it reads none.
		float read()
		{
			auto service = start();
			Settings settings;
			skev::utility::ErrorState error;
			return service->loadPreset(settings.group, "dvs_preferences", error) ? settings.gain.mValue : kNaN;
		}

		// A start that reads the settings, changes the gain and saves; the path it was saved to.
		std::string change(float gain)
		{
			auto service = start();
			Settings settings;
			skev::utility::ErrorState error;
			service->loadPreset(settings.group, "dvs_preferences", error);
			settings.gain.setValue(gain);
			std::string savedTo;
			EXPECT_TRUE(service->savePreset(settings.group, "dvs_preferences", savedTo, error)) << error.toString();
			return savedTo;
		}

		dtest::TempDir dir;
		std::string previousHome;
		bool mounted = true;
		ParameterServiceConfiguration config;
	};
}

// --- Parameters ---

TEST(Parameters, FloatRaisesToTheMinimumThenLowersToTheMaximum)
{
	struct Case
	{
		float minimum, maximum, start, set, stored;
		bool signals;
	};
	const Case cases[] = {
		{ 1.0f, 6.0f, 3.0f, 0.5f, 1.0f, true },
		{ 1.0f, 6.0f, 3.0f, 7.0f, 6.0f, true },
		{ 1.0f, 6.0f, 3.0f, 3.25f, 3.25f, true },
		{ 1.0f, 6.0f, 3.25f, 3.25f, 3.25f, false },
		{ 1.0f, 6.0f, 6.0f, 9.0f, 6.0f, false },		// clamped to what it held
		{ 5.0f, 2.0f, 0.0f, 3.0f, 2.0f, true },		// a minimum above the maximum: always the maximum
		{ 5.0f, 2.0f, 0.0f, -100.0f, 2.0f, true },
		{ -1.0f, 1.0f, 0.0f, -0.0f, -0.0f, false },	// -0.0 equals 0.0: stored, not signalled
	};
	for (const Case& c : cases)
	{
		ParameterFloat parameter;
		parameter.mMinimum = c.minimum;
		parameter.mMaximum = c.maximum;
		parameter.mValue = c.start;
		std::vector<float> signalled;
		skev::Slot<float> slot([&](float value) { signalled.push_back(value); });
		parameter.valueChanged.connect(slot);
		parameter.setValue(c.set);
		EXPECT_EQ(parameter.mValue, c.stored) << c.set;
		EXPECT_EQ(std::signbit(parameter.mValue), std::signbit(c.stored)) << c.set;
		EXPECT_EQ(signalled, c.signals ? std::vector<float>{ c.stored } : std::vector<float>{}) << c.set;
	}

	// A NaN passes both bounds, is stored and signals every time; a preset or data file refuses it.
	ParameterFloat parameter;
	parameter.mID = "InputGain";
	parameter.mMinimum = 0.0f;
	parameter.mMaximum = 1.0f;
	int signals = 0;
	skev::Slot<float> slot([&](float) { ++signals; });
	parameter.valueChanged.connect(slot);
	parameter.setValue(kNaN);
	parameter.setValue(kNaN);
	EXPECT_TRUE(std::isnan(parameter.mValue));
	EXPECT_EQ(signals, 2);
	skev::utility::ErrorState error;
	EXPECT_FALSE(parameter.init(error));
	EXPECT_NE(error.toString().find("parameter 'InputGain'"), std::string::npos) << error.toString();
}


TEST(Parameters, EnumKeepsTheLowByteAndSignalsOnlyOnChange)
{
	struct Case
	{
		EMode start;
		int set;
		int stored;
		bool signals;
	};
	const Case cases[] = {
		{ EMode::Fast, 2, 2, false },
		{ EMode::Fast, 258, 2, false },		// 258 keeps its low byte, 2
		{ EMode::Off, 1, 1, true },
		{ EMode::Off, 200, 200, true },		// widened without sign extension
		{ EMode::Off, 7, 7, true },			// stored unchecked
		{ EMode::Slow, -255, 1, false },
	};
	for (const Case& c : cases)
	{
		ModeParameter parameter;
		parameter.mValue = c.start;
		std::vector<EMode> signalled;
		skev::Slot<EMode> slot([&](EMode value) { signalled.push_back(value); });
		parameter.valueChanged.connect(slot);
		parameter.setValue(c.set);
		EXPECT_EQ(parameter.getValue(), c.stored) << c.set;
		EXPECT_EQ(signalled, c.signals ? std::vector<EMode>{ static_cast<EMode>(c.stored) } : std::vector<EMode>{}) << c.set;
	}

	ModeParameter parameter;
	parameter.mID = "Mode";
	EXPECT_EQ(parameter.getEnumType(), rttr::type::get<EMode>());
	EXPECT_EQ(parameter.getValue(), 0);

	// From another parameter: the same type is copied, another type ignored.
	ModeParameter other;
	other.mValue = EMode::Fast;
	parameter.setValue(static_cast<const skev::Parameter&>(other));
	EXPECT_EQ(parameter.mValue, EMode::Fast);
	ParameterFloat stranger;
	stranger.mValue = 1.0f;
	parameter.setValue(static_cast<const skev::Parameter&>(stranger));
	EXPECT_EQ(parameter.mValue, EMode::Fast);

	// A value the enum does not name is refused at load.
	skev::utility::ErrorState fine;
	EXPECT_TRUE(parameter.init(fine));
	parameter.setValue(7);
	skev::utility::ErrorState error;
	EXPECT_FALSE(parameter.init(error));
	EXPECT_NE(error.toString().find("parameter 'Mode': 7 is not a value of ptest::EMode"), std::string::npos) << error.toString();
}


TEST(Parameters, VectorClampsEachComponentWhenAsked)
{
	struct Case
	{
		bool clamp;
		glm::ivec2 start, set, stored;
		bool signals;
	};
	const Case cases[] = {
		{ true, { 80, 160 }, { 200, 60 }, { 180, 60 }, true },
		{ true, { 80, 160 }, { 10, 500 }, { 40, 180 }, true },
		{ true, { 40, 180 }, { 10, 500 }, { 40, 180 }, false },
		{ true, { 80, 160 }, { 80, 170 }, { 80, 170 }, true },		// one component is a change
		{ false, { 80, 160 }, { 200, 10 }, { 200, 10 }, true },
		{ false, { 80, 160 }, { 80, 160 }, { 80, 160 }, false },
	};
	for (const Case& c : cases)
	{
		ParameterIVec2 parameter;
		parameter.mClamp = c.clamp;
		parameter.mMinimum = 40;
		parameter.mMaximum = 180;
		parameter.mValue = c.start;
		std::vector<glm::ivec2> signalled;
		skev::Slot<glm::ivec2> slot([&](glm::ivec2 value) { signalled.push_back(value); });
		parameter.valueChanged.connect(slot);
		parameter.setValue(c.set);
		EXPECT_EQ(parameter.mValue, c.stored) << c.set.x << "," << c.set.y;
		EXPECT_EQ(signalled, c.signals ? std::vector<glm::ivec2>{ c.stored } : std::vector<glm::ivec2>{});
	}
}


TEST(Parameters, GroupFindsItsOwnMembersByExactIdentifier)
{
	Settings settings;
	EXPECT_EQ(settings.group.findObject("Gain").get(), &settings.gain);
	EXPECT_EQ(settings.group.findObject("Range").get(), &settings.range);
	EXPECT_EQ(settings.group.findObject("gain"), nullptr);
	EXPECT_EQ(settings.group.findObject("Depth"), nullptr);	// a child group's member
	EXPECT_EQ(settings.extra.findObject("Depth").get(), &settings.depth);

	// Two members with one identifier: the first in the list.
	ParameterFloat twin;
	twin.mID = "Gain";
	ParameterGroup group;
	group.mMembers.emplace_back(&settings.gain);
	group.mMembers.emplace_back(&twin);
	EXPECT_EQ(group.findObject("Gain"), nullptr);	// before init
	skev::utility::ErrorState error;
	ASSERT_TRUE(group.init(error));
	EXPECT_EQ(group.findObject("Gain").get(), &settings.gain);
}

// --- Presets ---

TEST(ParameterService, IsCreatedFromTheServiceConfiguration)
{
	dtest::TempDir dir;
	const std::string project = dir.write("app.json", R"({ "Objects": [ { "Type": "skev::ProjectInfo", "mID": "Project",
		"Title": "demo", "Version": "1.0", "Data": "data.json", "ServiceConfig": "config.json", "Modules": [ "skevparameter" ] } ] })");
	dir.write("config.json", R"({ "Objects": [ { "Type": "skev::ParameterServiceConfiguration", "mID": "Parameters",
		"PresetDirectory": "/var/lib/moxel/presets" } ] })");
	skev::Core core;
	skev::utility::ErrorState error;
	ASSERT_TRUE(core.initializeEngine(error, project)) << error.toString();
	auto services = core.initializeServices(error);
	ASSERT_NE(services, nullptr) << error.toString();
	ParameterService* service = core.getService<ParameterService>();
	ASSERT_NE(service, nullptr);
	EXPECT_EQ(service->getPresetPath("Settings", "dvs_preferences"), "/var/lib/moxel/presets/Settings/dvs_preferences.json");
}


TEST(ParameterService, APresetRestoresEveryParameter)
{
	Presets presets;
	Settings settings;
	settings.gain.setValue(1.5f);
	settings.mode.setValue(static_cast<int>(EMode::Max));
	settings.range.setValue({ 90, 170 });
	settings.depth.setValue(0.75f);
	const std::string saved = settings.values();

	skev::utility::ErrorState error;
	ASSERT_TRUE(presets.service.savePreset(settings.group, "dvs_preferences", error)) << error.toString();
	EXPECT_EQ(entries(presets.config.mPresetDirectory + "/Settings"), std::vector<std::string>{ "dvs_preferences.json" });
	struct stat info;
	ASSERT_EQ(stat(presets.path().c_str(), &info), 0);
	EXPECT_EQ(info.st_mode & 0777, 0644u);

	// Another run: the data file's values, then the preset.
	Settings restarted;
	restarted.signals = 0;
	ASSERT_TRUE(presets.service.loadPreset(restarted.group, "dvs_preferences", error)) << error.toString();
	EXPECT_EQ(restarted.values(), saved);
	EXPECT_EQ(restarted.signals, 4);
	// Ranges stay as the data file gives them.
	EXPECT_EQ(restarted.range.mMinimum, 40);
	EXPECT_EQ(restarted.gain.mMaximum, 2.0f);

	// Loading what is held changes nothing and signals nothing.
	ASSERT_TRUE(presets.service.loadPreset(restarted.group, "dvs_preferences", error)) << error.toString();
	EXPECT_EQ(restarted.signals, 4);

	// Saving again replaces the preset.
	restarted.gain.setValue(0.5f);
	ASSERT_TRUE(presets.service.savePreset(restarted.group, "dvs_preferences", error)) << error.toString();
	Settings third;
	ASSERT_TRUE(presets.service.loadPreset(third.group, "dvs_preferences", error)) << error.toString();
	EXPECT_EQ(third.gain.mValue, 0.5f);
	EXPECT_EQ(entries(presets.config.mPresetDirectory + "/Settings"), std::vector<std::string>{ "dvs_preferences.json" });
}


TEST(ParameterService, ABadPresetIsRefusedWhole)
{
	Presets presets;
	Settings model;
	model.gain.setValue(1.5f);
	skev::utility::ErrorState saveError;
	ASSERT_TRUE(presets.service.savePreset(model.group, "dvs_preferences", saveError)) << saveError.toString();
	const std::string good = readText(presets.path());

	auto preset = [](const std::string& objects) { return R"({ "Objects": [ )" + objects + " ] }"; };
	const std::string gain = R"({ "Type": "skev::ParameterFloat", "mID": "Gain", "Value": 0.5 })";
	struct Case
	{
		std::string name;
		std::string text;
		std::string error;
	};
	const Case cases[] = {
		{ "enum name", preset(gain + R"(, { "Type": "ptest::EModeParameter", "mID": "Mode", "Value": "Turbo" })"),
			"'Turbo' is not a value of ptest::EMode" },
		{ "enum number", preset(gain + R"(, { "Type": "ptest::EModeParameter", "mID": "Mode", "Value": 7 })"), "Mode" },
		{ "NaN", preset(gain + R"(, { "Type": "skev::ParameterFloat", "mID": "Depth", "Value": NaN })"),
			"parameter 'Depth': property 'Value' is not a finite number" },
		{ "infinite bound", preset(R"({ "Type": "skev::ParameterFloat", "mID": "Depth", "Value": 0.1, "Minimum": -Infinity }, )" + gain),
			"parameter 'Depth': property 'Minimum' is not a finite number" },
		{ "out of float range", preset(gain + R"(, { "Type": "skev::ParameterFloat", "mID": "Depth", "Value": 1e300 })"), "Depth" },
		{ "other type", preset(gain + R"(, { "Type": "ptest::EModeParameter", "mID": "Depth", "Value": "Fast" })"),
			"parameter 'Depth' is a skev::ParameterFloat, the preset holds a ptest::EModeParameter" },
		{ "not a parameter", preset(gain + R"(, { "Type": "skev::ParameterGroup", "mID": "Loose" })"), "'Loose' is a skev::ParameterGroup, not a parameter" },
		{ "unknown type", preset(gain + R"(, { "Type": "skev::Nothing", "mID": "Mode" })"), "skev::Nothing" },
		{ "vector length", preset(gain + R"(, { "Type": "skev::ParameterIVec2", "mID": "Range", "Value": [ 1, 2, 3 ] })"), "Range" },
		{ "truncated", good.substr(0, good.size() / 2), "invalid JSON" },
		{ "garbage", std::string("\xff\xfe{[\"\x00", 6), "invalid JSON" },
		{ "empty", "", "invalid JSON" },
		{ "not a preset", "[ 1, 2, 3 ]", "Objects" },
	};
	for (const Case& c : cases)
	{
		writeText(presets.path(), c.text);
		Settings settings;
		const std::string before = settings.values();
		skev::utility::ErrorState error;
		EXPECT_FALSE(presets.service.loadPreset(settings.group, "dvs_preferences", error)) << c.name;
		EXPECT_NE(error.toString().find(c.error), std::string::npos) << c.name << ": " << error.toString();
		EXPECT_NE(error.toString().find("Unable to load preset 'dvs_preferences' of group 'Settings'"), std::string::npos) << c.name;
		EXPECT_EQ(settings.values(), before) << c.name;
		EXPECT_EQ(settings.signals, 0) << c.name;
	}
}


TEST(ParameterService, OnlyABoundedRegularFileIsRead)
{
	Presets presets;
	fs::create_directories(presets.config.mPresetDirectory + "/Settings");
	struct Case
	{
		std::string name;
		std::function<void(const std::string&)> make;
		std::string error;
	};
	const Case cases[] = {
		{ "missing", [](const std::string&) {}, "unable to open" },
		{ "folder", [](const std::string& path) { fs::create_directory(path); }, "is not a regular file" },
		{ "pipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, "is not a regular file" },
		{ "too large", [](const std::string& path) { writeText(path, std::string(ParameterService::maxPresetSize + 1, ' ')); },
			"is larger than 1048576 bytes" },
	};
	for (const Case& c : cases)
	{
		const std::string path = presets.path();
		std::error_code ignored;
		fs::remove_all(path, ignored);
		c.make(path);
		Settings settings;
		const std::string before = settings.values();
		skev::utility::ErrorState error;
		EXPECT_FALSE(presets.service.loadPreset(settings.group, "dvs_preferences", error)) << c.name;
		EXPECT_NE(error.toString().find(c.error), std::string::npos) << c.name << ": " << error.toString();
		EXPECT_EQ(settings.values(), before) << c.name;
	}
}


TEST(ParameterService, ParametersTheGroupLacksAreSkipped)
{
	Presets presets;
	fs::create_directories(presets.config.mPresetDirectory + "/Settings");
	writeText(presets.path(), R"({ "Objects": [
		{ "Type": "skev::ParameterFloat", "mID": "Retired", "Value": 3.0 },
		{ "Type": "skev::ParameterFloat", "mID": "Gain", "Value": 9.0 } ] })");
	Settings settings;
	skev::test::LogRecorder log;
	skev::utility::ErrorState error;
	ASSERT_TRUE(presets.service.loadPreset(settings.group, "dvs_preferences", error)) << error.toString();
	EXPECT_EQ(settings.gain.mValue, 2.0f);	// through the setter: clamped to the maximum
	EXPECT_EQ(settings.mode.mValue, EMode::Slow);
	EXPECT_EQ(log.countExactly(skev::Logger::warnLevel(), ""), 1) << log.all();
	EXPECT_EQ(log.countExactly(skev::Logger::warnLevel(), "'Retired'"), 1) << log.all();
}


TEST(ParameterService, AFailedSaveLeavesThePreviousPresetWhole)
{
	Presets presets;
	Settings settings;
	skev::utility::ErrorState error;
	ASSERT_TRUE(presets.service.savePreset(settings.group, "dvs_preferences", error)) << error.toString();
	const std::string directory = presets.config.mPresetDirectory + "/Settings";
	const std::string good = readText(presets.path());
	settings.gain.setValue(0.5f);

	// A write cut short (the file size limit stands in for a full drive).
	{
		struct sigaction ignore = {};
		ignore.sa_handler = SIG_IGN;
		struct sigaction previousAction;
		ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previousAction), 0);
		struct rlimit previous;
		ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
		struct rlimit limited = previous;
		limited.rlim_cur = 64;
		ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
		skev::utility::ErrorState cut;
		const bool saved = presets.service.savePreset(settings.group, "dvs_preferences", cut);
		ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &previous), 0);
		ASSERT_EQ(sigaction(SIGXFSZ, &previousAction, nullptr), 0);
		EXPECT_FALSE(saved);
		EXPECT_NE(cut.toString().find("Unable to save preset 'dvs_preferences' of group 'Settings'"), std::string::npos) << cut.toString();
		EXPECT_EQ(readText(presets.path()), good);
		EXPECT_EQ(entries(directory), std::vector<std::string>{ "dvs_preferences.json" });
	}

	// A value that cannot be written: nothing is touched.
	{
		settings.depth.mValue = kNaN;
		skev::utility::ErrorState refused;
		EXPECT_FALSE(presets.service.savePreset(settings.group, "dvs_preferences", refused));
		EXPECT_NE(refused.toString().find("Depth"), std::string::npos) << refused.toString();
		EXPECT_EQ(readText(presets.path()), good);
		EXPECT_EQ(entries(directory), std::vector<std::string>{ "dvs_preferences.json" });
		settings.depth.mValue = 0.25f;
	}

	// The preset's place taken by a folder: the rename fails, the temporary file goes.
	{
		fs::remove(presets.path());
		fs::create_directories(presets.path() + "/inside");
		skev::utility::ErrorState blocked;
		EXPECT_FALSE(presets.service.savePreset(settings.group, "dvs_preferences", blocked));
		EXPECT_NE(blocked.toString().find(presets.path()), std::string::npos) << blocked.toString();
		EXPECT_EQ(entries(directory), std::vector<std::string>{ "dvs_preferences.json" });
		EXPECT_EQ(entries(presets.path()), std::vector<std::string>{ "inside" });
	}

	// No folder can be made for the presets.
	{
		presets.config.mPresetDirectory = presets.dir.write("plain", "a file");
		skev::utility::ErrorState noFolder;
		EXPECT_FALSE(presets.service.savePreset(settings.group, "dvs_preferences", noFolder));
		EXPECT_NE(noFolder.toString().find("unable to create directory"), std::string::npos) << noFolder.toString();
		EXPECT_EQ(readText(presets.config.mPresetDirectory), "a file");
	}
}


TEST(ParameterService, AReadOnlyFolderKeepsThePreviousPreset)
{
	Presets presets;
	Settings settings;
	skev::utility::ErrorState error;
	ASSERT_TRUE(presets.service.savePreset(settings.group, "dvs_preferences", error)) << error.toString();
	const std::string directory = presets.config.mPresetDirectory + "/Settings";
	const std::string good = readText(presets.path());
	skev::test::ReadOnlyFolder readOnly(directory);
	if (!readOnly.holds())
		GTEST_SKIP() << readOnly.why();
	settings.gain.setValue(0.5f);
	skev::utility::ErrorState refused;
	const bool saved = presets.service.savePreset(settings.group, "dvs_preferences", refused);
	readOnly.release();
	EXPECT_FALSE(saved);
	EXPECT_EQ(readText(presets.path()), good);
	EXPECT_EQ(entries(directory), std::vector<std::string>{ "dvs_preferences.json" });
}


TEST(ParameterService, TakesTheFirstUsablePresetDirectory)
{
	// Candidates relative to a scratch folder ("@" stands for it); "$HOME" is
	// the scratch folder's "home" while the case runs, or unset. The mount
	// check says which folders are mount points: "mnt/data" is one only in
	// the cases that mount it.
	struct Case
	{
		const char* mName;
		std::vector<std::string> mCandidates;
		bool mHasHome;
		bool mMounted;						// "mnt/data" is a mount point
		std::string mChosen;				// relative to the scratch folder; empty: the fallback
		std::vector<std::string> mMadeNot;	// folders that must not exist after init
	};
	const std::vector<Case> cases = {
		{ "an existing folder", { "@/drive/presets", "@/home/presets" }, true, false, "drive/presets", {} },
		{ "made below a mounted partition", { "@/mnt/data/presets", "$HOME/.moxelpreview" }, true, true, "mnt/data/presets", { "mnt/data/presets" } },
		{ "an empty mount point", { "@/mnt/data/presets", "$HOME/.moxelpreview" }, true, false, "home/.moxelpreview",
			{ "mnt/data/presets", "home/.moxelpreview" } },
		{ "made in a folder that is no mount point", { "@/drive/new", "@/mnt/data/presets" }, true, true, "mnt/data/presets", { "drive/new" } },
		{ "a drive that is not there", { "@/unmounted/presets", "$HOME/.moxelpreview" }, true, true, "home/.moxelpreview", { "unmounted" } },
		{ "no home folder", { "$HOME/.moxelpreview", "@/drive/presets" }, false, false, "drive/presets", {} },
		{ "a file in the way", { "@/drive/file", "@/drive/presets" }, true, false, "drive/presets", {} },
		{ "trailing separators", { "@/drive/presets//" }, true, false, "drive/presets", {} },
		{ "nothing usable", { "@/unmounted/presets", "@/mnt/data/presets", "$HOMEWARD/presets", "" }, true, false, "", { "unmounted", "mnt/data/presets" } },
	};
	const char* home = std::getenv("HOME");
	const std::string previousHome = home != nullptr ? home : "";
	for (const Case& c : cases)
	{
		dtest::TempDir dir;
		fs::create_directories(dir.path() + "/drive/presets");
		fs::create_directories(dir.path() + "/home");
		fs::create_directories(dir.path() + "/mnt/data");
		dir.write("drive/file", "not a folder");
		if (c.mHasHome)
			setenv("HOME", (dir.path() + "/home").c_str(), 1);
		else
			unsetenv("HOME");

		ParameterServiceConfiguration config;
		config.mPresetDirectory = dir.path() + "/fallback";
		for (const std::string& candidate : c.mCandidates)
			config.mPresetDirectories.push_back(candidate.compare(0, 1, "@") == 0 ? dir.path() + candidate.substr(1) : candidate);
		ParameterService service(&config);
		const std::string mountPoint = dir.path() + "/mnt/data";
		service.setMountCheck([&](const std::string& folder) { return c.mMounted && folder == mountPoint; });
		skev::utility::ErrorState error;
		EXPECT_TRUE(service.init(error)) << c.mName;

		const std::string chosen = c.mChosen.empty() ? dir.path() + "/fallback" : dir.path() + "/" + c.mChosen;
		EXPECT_EQ(service.getPresetDirectory(), chosen) << c.mName;
		EXPECT_EQ(service.getPresetPath("Settings", "dvs_preferences"), chosen + "/Settings/dvs_preferences.json") << c.mName;
		for (const std::string& folder : c.mMadeNot)
			EXPECT_FALSE(fs::exists(dir.path() + "/" + folder)) << c.mName << ": " << folder;

		// Choosing makes nothing; the first save makes the folder, and presets go there.
		Settings settings;
		ASSERT_TRUE(service.savePreset(settings.group, "dvs_preferences", error)) << c.mName << ": " << error.toString();
		EXPECT_TRUE(fs::is_regular_file(chosen + "/Settings/dvs_preferences.json")) << c.mName;
		EXPECT_EQ(service.findPreset("Settings", "dvs_preferences"), chosen + "/Settings/dvs_preferences.json") << c.mName;
	}
	setenv("HOME", previousHome.c_str(), 1);

	// Without candidates "PresetDirectory" holds, and so it does before init.
	ParameterServiceConfiguration config;
	config.mPresetDirectory = "/var/lib/moxel/presets";
	ParameterService service(&config);
	EXPECT_EQ(service.getPresetDirectory(), "/var/lib/moxel/presets");
	skev::utility::ErrorState error;
	EXPECT_TRUE(service.init(error));
	EXPECT_EQ(service.getPresetDirectory(), "/var/lib/moxel/presets");
}


TEST(ParameterService, APartitionGoneBeforeTheFirstSaveGetsNoFolder)
{
	dtest::TempDir dir;
	fs::create_directories(dir.path() + "/mnt/data");
	ParameterServiceConfiguration config;
	config.mPresetDirectory = dir.path() + "/fallback";
	config.mPresetDirectories = { dir.path() + "/mnt/data/presets" };
	ParameterService service(&config);
	bool mounted = true;
	service.setMountCheck([&](const std::string&) { return mounted; });
	skev::utility::ErrorState error;
	ASSERT_TRUE(service.init(error));
	ASSERT_EQ(service.getPresetDirectory(), dir.path() + "/mnt/data/presets");

	// Gone, and the last resort blocked by a file: refused.
	mounted = false;
	dir.write("fallback", "not a folder");
	Settings settings;
	skev::utility::ErrorState refused;
	EXPECT_FALSE(service.savePreset(settings.group, "dvs_preferences", refused));
	EXPECT_NE(refused.toString().find("cannot be made"), std::string::npos) << refused.toString();
	EXPECT_FALSE(fs::exists(dir.path() + "/mnt/data/presets"));

	// The last resort free: the preset goes there, still no folder under the mount point.
	fs::remove(dir.path() + "/fallback");
	std::string savedTo;
	ASSERT_TRUE(service.savePreset(settings.group, "dvs_preferences", savedTo, error)) << error.toString();
	EXPECT_EQ(savedTo, dir.path() + "/fallback/Settings/dvs_preferences.json");
	EXPECT_FALSE(fs::exists(dir.path() + "/mnt/data/presets"));

	mounted = true;
	ASSERT_TRUE(service.savePreset(settings.group, "dvs_preferences", savedTo, error)) << error.toString();
	EXPECT_EQ(savedTo, dir.path() + "/mnt/data/presets/Settings/dvs_preferences.json");
	EXPECT_TRUE(fs::is_regular_file(savedTo));
}


TEST(ParameterService, TheMountCheckTellsAMountPointByItsDevice)
{
	dtest::TempDir dir;
	fs::create_directories(dir.path() + "/folder");
	struct Case { std::string mFolder; bool mMountPoint; };
	const Case cases[] = {
		{ "/", true },
		{ "/proc", true },
		{ dir.path() + "/folder", false },
		{ dir.path() + "/missing", false },
		{ dir.write("file", "not a folder"), false },
	};
	for (const Case& c : cases)
		EXPECT_EQ(ParameterService::isMountPoint(c.mFolder), c.mMountPoint) << c.mFolder;
}


TEST(ParameterService, ReadsTheNewestPresetWhereverItIs)
{
	// The device's data partition (its preset folder exists) and the home
	// folder. Each start of the device chooses anew, reads the settings and,
	// when given a gain, saves it; every save is stamped with the time of its
	// start, as saves of different starts are.
	dtest::TempDir dir;
	fs::create_directories(dir.path() + "/data/presets/Settings");
	fs::create_directories(dir.path() + "/home");
	const char* home = std::getenv("HOME");
	const std::string previousHome = home != nullptr ? home : "";
	setenv("HOME", (dir.path() + "/home").c_str(), 1);
	const std::string onData = dir.path() + "/data/presets/Settings/dvs_preferences.json";
	const std::string inHome = dir.path() + "/home/.moxelpreview/Settings/dvs_preferences.json";

	auto stamp = [](const std::string& path, time_t seconds)
	{
		const struct timespec times[2] = { { seconds, 0 }, { seconds, 0 } };
		EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
	};
	time_t now = 1000000;
	struct Start { float mLoaded; std::string mSavedTo; };
	auto start = [&](float gain)
	{
		now += 100;
		ParameterServiceConfiguration config;
		config.mPresetDirectory = dir.path() + "/fallback";
		config.mPresetDirectories = { dir.path() + "/data/presets", "$HOME/.moxelpreview" };
		ParameterService service(&config);
		service.setMountCheck([](const std::string&) { return false; });
		skev::utility::ErrorState error;
		EXPECT_TRUE(service.init(error));
		// Read wherever the newest preset is; without one the defaults stay.
		Settings settings;
		EXPECT_EQ(service.loadPreset(settings.group, "dvs_preferences", error), !service.findPreset("Settings", "dvs_preferences").empty());
		Start result { settings.gain.mValue, "" };
		if (gain < 0.0f)
			return result;
		settings.gain.setValue(gain);
		EXPECT_TRUE(service.savePreset(settings.group, "dvs_preferences", error)) << error.toString();
		result.mSavedTo = service.getPresetPath("Settings", "dvs_preferences");
		stamp(result.mSavedTo, now);
		return result;
	};
	// A first start finds no preset and saves to the data partition.
	const Start first = start(0.25f);
	EXPECT_EQ(first.mLoaded, 1.0f);
	EXPECT_EQ(first.mSavedTo, onData);

	// The data partition comes up read-only: its preset is read, the change goes home.
	{
		skev::test::ReadOnlyFolder settingsFolder(dir.path() + "/data/presets/Settings");
		skev::test::ReadOnlyFolder presetFolder(dir.path() + "/data/presets");
		if (!settingsFolder.holds() || !presetFolder.holds())
		{
			setenv("HOME", previousHome.c_str(), 1);
			GTEST_SKIP() << settingsFolder.why() << presetFolder.why();
		}
		const Start readOnly = start(0.5f);
		EXPECT_EQ(readOnly.mLoaded, 0.25f);
		EXPECT_EQ(readOnly.mSavedTo, inHome);
		// Still read-only: the newer copy at home wins.
		EXPECT_EQ(start(-1.0f).mLoaded, 0.5f);
	}

	// Writable again: the newer copy at home is read, the next change goes to the data partition.
	const Start writable = start(0.75f);
	EXPECT_EQ(writable.mLoaded, 0.5f);
	EXPECT_EQ(writable.mSavedTo, onData);
	EXPECT_EQ(start(-1.0f).mLoaded, 0.75f);
	setenv("HOME", previousHome.c_str(), 1);
}


TEST(ParameterService, ASaveTheFolderRefusesGoesToTheNextAndBackOnceItWorks)
{
	// The data partition's folder (chosen), the home folder and the last
	// resort. The data folder fails during the session in each way below;
	// every save still lands where the next start reads it, and saves go
	// back to the data folder as soon as it takes them again.
	struct Case
	{
		const char* mName;
		std::function<bool(const std::string& data, bool& mounted, std::string& why)> mBreak;
		std::function<void(const std::string& data, bool& mounted)> mMend;
	};
	std::unique_ptr<skev::test::ReadOnlyFolder> readOnly;
	const Case cases[] = {
		{ "a file where the group's folder belongs",
			[](const std::string& data, bool&, std::string&) {
				fs::rename(data + "/Settings", data + "/Settings.aside");
				writeText(data + "/Settings", "not a folder");
				return true;
			},
			[](const std::string& data, bool&) {
				fs::remove(data + "/Settings");
				fs::rename(data + "/Settings.aside", data + "/Settings");
			} },
		{ "the partition gone",
			[](const std::string& data, bool& mounted, std::string&) {
				fs::rename(data, data + ".aside");
				mounted = false;
				return true;
			},
			[](const std::string& data, bool& mounted) {
				fs::rename(data + ".aside", data);
				mounted = true;
			} },
		{ "a read-only folder",
			[&](const std::string& data, bool&, std::string& why) {
				readOnly = std::make_unique<skev::test::ReadOnlyFolder>(data + "/Settings");
				why = readOnly->why();
				return readOnly->holds();
			},
			[&](const std::string&, bool&) { readOnly.reset(); } },
	};

	const char* home = std::getenv("HOME");
	const std::string previousHome = home != nullptr ? home : "";
	for (const Case& c : cases)
	{
		dtest::TempDir dir;
		fs::create_directories(dir.path() + "/mnt/data");
		fs::create_directories(dir.path() + "/home");
		setenv("HOME", (dir.path() + "/home").c_str(), 1);
		const std::string data = dir.path() + "/mnt/data/presets";
		const std::string onData = data + "/Settings/dvs_preferences.json";
		const std::string inHome = dir.path() + "/home/.moxelpreview/Settings/dvs_preferences.json";
		const std::string lastResort = dir.path() + "/fallback/Settings/dvs_preferences.json";

		ParameterServiceConfiguration config;
		config.mPresetDirectory = dir.path() + "/fallback";
		config.mPresetDirectories = { data, "$HOME/.moxelpreview" };
		bool mounted = true;
		const std::string mountPoint = dir.path() + "/mnt/data";
		auto startService = [&](ParameterService& service) {
			service.setMountCheck([&](const std::string& folder) { return mounted && folder == mountPoint; });
			skev::utility::ErrorState error;
			EXPECT_TRUE(service.init(error));
		};
		ParameterService service(&config);
		startService(service);
		ASSERT_EQ(service.getPresetPath("Settings", "dvs_preferences"), onData) << c.mName;

		skev::test::LogRecorder log;
		Settings settings;
		auto save = [&](float gain, std::string& savedTo) {
			settings.gain.setValue(gain);
			skev::utility::ErrorState error;
			const bool saved = service.savePreset(settings.group, "dvs_preferences", savedTo, error);
			EXPECT_TRUE(saved) << c.mName << ": " << error.toString();
			return saved;
		};
		// What the next start reads.
		auto nextStart = [&]() {
			ParameterService restarted(&config);
			startService(restarted);
			Settings read;
			skev::utility::ErrorState error;
			EXPECT_TRUE(restarted.loadPreset(read.group, "dvs_preferences", error)) << c.mName << ": " << error.toString();
			return read.gain.mValue;
		};

		// Saved at an earlier start, an hour ago.
		std::string savedTo;
		ASSERT_TRUE(save(0.25f, savedTo));
		EXPECT_EQ(savedTo, onData) << c.mName;
		const struct timespec earlier[2] = { { time(nullptr) - 3600, 0 }, { time(nullptr) - 3600, 0 } };
		ASSERT_EQ(utimensat(AT_FDCWD, onData.c_str(), earlier, 0), 0);

		std::string why;
		if (!c.mBreak(data, mounted, why))
		{
			setenv("HOME", previousHome.c_str(), 1);
			GTEST_SKIP() << c.mName << ": " << why;
		}

		// Two saves while it fails: both at home, one warning naming both folders.
		ASSERT_TRUE(save(0.5f, savedTo));
		EXPECT_EQ(savedTo, inHome) << c.mName;
		ASSERT_TRUE(save(0.75f, savedTo));
		EXPECT_EQ(savedTo, inHome) << c.mName;
		EXPECT_EQ(log.countExactly(skev::Logger::warnLevel(), "cannot be saved in '" + data + "'"), 1) << c.mName;
		EXPECT_EQ(log.countExactly(skev::Logger::warnLevel(), "it is saved in '" + dir.path() + "/home/.moxelpreview'"), 1) << c.mName;
		EXPECT_EQ(nextStart(), 0.75f) << c.mName;

		// The home folder fails as well: the last resort takes it.
		fs::rename(dir.path() + "/home/.moxelpreview", dir.path() + "/home/.moxelpreview.aside");
		writeText(dir.path() + "/home/.moxelpreview", "not a folder");
		ASSERT_TRUE(save(1.25f, savedTo));
		EXPECT_EQ(savedTo, lastResort) << c.mName;
		EXPECT_EQ(log.countExactly(skev::Logger::warnLevel(), "it is saved in '" + dir.path() + "/fallback'"), 1) << c.mName;
		EXPECT_EQ(nextStart(), 1.25f) << c.mName;
		// Then the clock is set back by an hour: that copy seems to come from the future.
		const struct timespec ahead[2] = { { time(nullptr) + 3600, 0 }, { time(nullptr) + 3600, 0 } };
		ASSERT_EQ(utimensat(AT_FDCWD, lastResort.c_str(), ahead, 0), 0);

		// And the last resort: nothing takes it; the error names each folder, every copy stays.
		fs::rename(dir.path() + "/fallback", dir.path() + "/fallback.aside");
		writeText(dir.path() + "/fallback", "not a folder");
		settings.gain.setValue(1.5f);
		skev::utility::ErrorState refused;
		std::string untouched = "unchanged";
		EXPECT_FALSE(service.savePreset(settings.group, "dvs_preferences", untouched, refused)) << c.mName;
		EXPECT_EQ(untouched, "unchanged") << c.mName;
		for (const std::string& folder : { data, dir.path() + "/home/.moxelpreview", dir.path() + "/fallback" })
			EXPECT_NE(refused.toString().find(folder), std::string::npos) << c.mName << ": " << folder << " in " << refused.toString();
		EXPECT_NE(refused.toString().find("Unable to save preset 'dvs_preferences' of group 'Settings'"), std::string::npos) << c.mName;
		fs::remove(dir.path() + "/fallback");
		fs::rename(dir.path() + "/fallback.aside", dir.path() + "/fallback");
		fs::remove(dir.path() + "/home/.moxelpreview");
		fs::rename(dir.path() + "/home/.moxelpreview.aside", dir.path() + "/home/.moxelpreview");

		// The data folder works again, still holding its older copy: the next
		// start reads the newer one, and the next save goes back, once logged,
		// and is the one read although the clock stands behind the other copy's time.
		c.mMend(data, mounted);
		EXPECT_NE(readText(onData).find("0.25"), std::string::npos) << c.mName << ": " << readText(onData);
		EXPECT_EQ(nextStart(), 1.25f) << c.mName;
		ASSERT_TRUE(save(1.75f, savedTo));
		EXPECT_EQ(savedTo, onData) << c.mName;
		ASSERT_TRUE(save(2.0f, savedTo));
		EXPECT_EQ(savedTo, onData) << c.mName;
		EXPECT_EQ(log.countExactly(skev::Logger::infoLevel(), "is saved in '" + data + "' again"), 1) << c.mName;
		EXPECT_EQ(log.countExactly(skev::Logger::warnLevel(), "cannot be saved in"), 2) << c.mName;
		EXPECT_EQ(nextStart(), 2.0f) << c.mName;
	}
	setenv("HOME", previousHome.c_str(), 1);
}


TEST(ParameterService, AnUnreadableNewestCopyIsSkippedForTheNextThatReads)
{
	// The data partition's copy is the newest, by save count and by file
	// time; the home folder's holds an earlier save. Each way the newest can
	// be spoiled (a power cut, a stray edit): the earlier save is read, the
	// skip is logged with its reason.
	auto insertBefore = [](std::string text, const std::string& where, const std::string& what) {
		const std::size_t at = text.find(where);
		EXPECT_NE(at, std::string::npos) << text;
		return at == std::string::npos ? text : text.insert(at, what);
	};
	const std::string count = R"({ "Type": "skev::ParameterIVec2", "mID": "PresetSaveCount", "Value": [ 9, 0 ] })";
	struct Case
	{
		const char* mName;
		std::function<std::string(const std::string& good)> mSpoil;
		std::string mReason;
	};
	const Case cases[] = {
		{ "empty", [](const std::string&) { return std::string(); }, "invalid JSON" },
		{ "cut short", [](const std::string& good) { return good.substr(0, good.size() / 2); }, "invalid JSON" },
		{ "an unknown property", [&](const std::string& good) { return insertBefore(good, "\"Value\"", "\"Volume\": 1, "); },
			"unknown property of skev::ParameterFloat" },
		{ "a value the group cannot take", [&](const std::string&) {
				return R"({ "Objects": [ { "Type": "ptest::EModeParameter", "mID": "Gain", "Value": "Fast" }, )" + count + " ] }";
			}, "parameter 'Gain' is a skev::ParameterFloat, the preset holds a ptest::EModeParameter" },
	};
	for (const Case& c : cases)
	{
		DeviceFolders device;
		ASSERT_EQ(device.change(0.25f), device.onData()) << c.mName;
		const std::string earlier = readText(device.inHome());
		ASSERT_EQ(device.change(0.5f), device.onData()) << c.mName;
		const std::string good = readText(device.onData());
		writeText(device.inHome(), earlier);
		setFileTime(device.inHome(), time(nullptr) - 3600);
		writeText(device.onData(), c.mSpoil(good));

		{
			skev::test::LogRecorder log;
			EXPECT_EQ(device.read(), 0.25f) << c.mName;
			EXPECT_EQ(log.countExactly(skev::Logger::warnLevel(), "the copy '" + device.onData() + "' cannot be read, '" +
				device.inHome() + "' is read instead"), 1) << c.mName << ": " << log.all();
			EXPECT_EQ(log.countExactly(skev::Logger::warnLevel(), c.mReason), 1) << c.mName << ": " << log.all();
		}

		// The next save replaces the spoiled copy, and is read.
		EXPECT_EQ(device.change(0.75f), device.onData()) << c.mName;
		skev::test::LogRecorder log;
		EXPECT_EQ(device.read(), 0.75f) << c.mName;
		EXPECT_EQ(log.count(skev::Logger::warnLevel(), ""), 0) << c.mName << ": " << log.all();
	}

	// No copy reads: nothing changes, and the error gives each copy's reason.
	DeviceFolders device;
	ASSERT_EQ(device.change(0.5f), device.onData());
	writeText(device.onData(), "");
	writeText(device.inHome(), "{");
	auto service = device.start();
	Settings settings;
	skev::utility::ErrorState error;
	EXPECT_FALSE(service->loadPreset(settings.group, "dvs_preferences", error));
	EXPECT_EQ(settings.gain.mValue, 1.0f);
	EXPECT_EQ(settings.signals, 0);
	for (const std::string& path : { device.onData(), device.inHome() })
		EXPECT_NE(error.toString().find(path + ": invalid JSON"), std::string::npos) << path << " in " << error.toString();
}


TEST(ParameterService, TheLastSaveIsReadAfterTheClockWentBack)
{
	// The device has no real-time clock: after a power cut its clock can
	// stand behind the file times of earlier saves.
	DeviceFolders device;
	// Two starts with the data partition save there, and to the home folder;
	// the last resort only serves when neither takes a save.
	EXPECT_EQ(device.change(0.25f), device.onData());
	EXPECT_EQ(device.change(0.5f), device.onData());
	EXPECT_EQ(saveCountIn(readText(device.onData())), 2);
	EXPECT_EQ(readText(device.inHome()), readText(device.onData()));
	EXPECT_FALSE(fs::exists(device.dir.path() + "/fallback"));
	// Then the clock goes back an hour: those saves seem to come from the future.
	setFileTime(device.onData(), time(nullptr) + 3600);
	setFileTime(device.inHome(), time(nullptr) + 3600);

	// The next start runs without the partition: it reads the home folder's
	// copy, saves there, and makes nothing under the empty mount point.
	const std::string aside = device.dir.path() + "/presets.aside";
	fs::rename(device.data(), aside);
	device.mounted = false;
	EXPECT_EQ(device.read(), 0.5f);
	EXPECT_EQ(device.change(0.75f), device.inHome());
	EXPECT_FALSE(fs::exists(device.data()));

	// The partition is back with the earlier save, in the newer file: the last
	// save is read, and the log says which copy it skipped and why.
	fs::rename(aside, device.data());
	device.mounted = true;
	struct stat onData;
	struct stat inHome;
	ASSERT_EQ(stat(device.onData().c_str(), &onData), 0);
	ASSERT_EQ(stat(device.inHome().c_str(), &inHome), 0);
	ASSERT_GT(onData.st_mtim.tv_sec, inHome.st_mtim.tv_sec);
	{
		skev::test::LogRecorder log;
		EXPECT_EQ(device.read(), 0.75f);
		EXPECT_EQ(log.countExactly(skev::Logger::infoLevel(), "reading '" + device.inHome() + "' (save count 3), not the newer '" +
			device.onData() + "' (save count 2): the higher count is the later save"), 1) << log.all();
	}

	// The next save goes to the partition again, and is the one read. The
	// home folder's copy of that save is the newer file: nothing is skipped.
	EXPECT_EQ(device.change(1.25f), device.onData());
	skev::test::LogRecorder log;
	EXPECT_EQ(device.read(), 1.25f);
	EXPECT_EQ(log.count("not the newer"), 0) << log.all();
}


TEST(ParameterService, ACopyWithoutASaveCountIsReadWhenNewerThanEveryCountedOne)
{
	// Presets without a count (saved by a build that predates it) beside ones
	// that hold one, in the data partition's, the home folder's and the last
	// resort's copy. A copy without a count whose file is newer than every
	// counted copy was saved after them all: it is read.
	constexpr int none = std::numeric_limits<int>::min();
	auto preset = [](float gain, int count) {
		std::string text = R"({ "Objects": [ { "Type": "skev::ParameterFloat", "mID": "Gain", "Value": )" + std::to_string(gain) + " }";
		if (count != none)
			text += R"(, { "Type": "skev::ParameterIVec2", "mID": "PresetSaveCount", "Value": [ )" + std::to_string(count) + ", 0 ] }";
		return text + " ] }";
	};
	enum class Where { Data, Home, LastResort };
	struct Copy
	{
		Where mWhere;
		float mGain;
		int mCount;		// none: the preset holds no count
		time_t mAge;	// seconds before now
	};
	struct Case
	{
		const char* mName;
		std::vector<Copy> mCopies;
		float mRead;
		int mNextCount;
	};
	const Case cases[] = {
		{ "none holds one: the newer file", { { Where::Data, 0.25f, none, 100 }, { Where::Home, 0.5f, none, 0 } }, 0.5f, 1 },
		{ "none holds one, one file time: the earlier folder", { { Where::Data, 0.25f, none, 0 }, { Where::Home, 0.5f, none, 0 } }, 0.25f, 1 },
		{ "one without, saved after the counted one: it is read",
			{ { Where::Data, 0.25f, 1, 3600 }, { Where::Home, 0.5f, none, 0 } }, 0.5f, 2 },
		{ "one without, saved before the counted one: the counted one",
			{ { Where::Data, 0.25f, 1, 0 }, { Where::Home, 0.5f, none, 3600 } }, 0.25f, 2 },
		{ "one without, at the counted one's file time: the counted one",
			{ { Where::Data, 0.25f, none, 0 }, { Where::Home, 0.5f, 1, 0 } }, 0.5f, 2 },
		{ "one without, newer than the highest count but not every counted copy: the highest count",
			{ { Where::Data, 0.25f, 5, 3600 }, { Where::Home, 0.5f, none, 1800 }, { Where::LastResort, 0.75f, 4, 0 } }, 0.25f, 6 },
		{ "a count below zero is none: newer than the counted one, it is read",
			{ { Where::Data, 0.25f, 3, 3600 }, { Where::Home, 0.5f, -1, 0 } }, 0.5f, 4 },
		{ "the higher count wins over a newer file", { { Where::Data, 0.25f, 7, 0 }, { Where::Home, 0.5f, 8, 3600 } }, 0.5f, 9 },
		{ "one count: the earlier folder", { { Where::Data, 0.25f, 3, 3600 }, { Where::Home, 0.5f, 3, 0 } }, 0.25f, 4 },
	};
	for (const Case& c : cases)
	{
		DeviceFolders device;
		const time_t now = time(nullptr);
		for (const Copy& copy : c.mCopies)
		{
			const std::string path = copy.mWhere == Where::Data ? device.onData() :
				copy.mWhere == Where::Home ? device.inHome() : device.dir.path() + "/fallback/Settings/dvs_preferences.json";
			fs::create_directories(fs::path(path).parent_path());
			writeText(path, preset(copy.mGain, copy.mCount));
			setFileTime(path, now - copy.mAge);
		}
		EXPECT_EQ(device.read(), c.mRead) << c.mName;

		// A save counts on from the highest count there is, in both folders, and is read.
		EXPECT_EQ(device.change(1.5f), device.onData()) << c.mName;
		EXPECT_EQ(saveCountIn(readText(device.onData())), c.mNextCount) << c.mName;
		EXPECT_EQ(saveCountIn(readText(device.inHome())), c.mNextCount) << c.mName;
		EXPECT_EQ(device.read(), 1.5f) << c.mName;
	}
}


TEST(ParameterService, ASaveCountThatCannotBeReadIsIgnored)
{
	// Two saves in both folders (count 2); then the data partition's copy
	// holds a newer gain beside a count that cannot be read, the home
	// folder's copy an hour older. The count is ignored with a warning, the
	// copy's values load (it is newer than every counted copy), and the next
	// save counts on from the counts that read.
	const std::string gain = R"({ "Type": "skev::ParameterFloat", "mID": "Gain", "Value": 0.75 })";
	auto countOf = [](const std::string& type, const std::string& value) {
		return R"({ "Type": ")" + type + R"(", "mID": "PresetSaveCount", "Value": )" + value + " }";
	};
	struct Case
	{
		const char* mName;
		std::string mCount;		// the count's object or objects
	};
	const Case cases[] = {
		{ "below zero", countOf("skev::ParameterIVec2", "[ -1, 0 ]") },
		{ "text in the vector", countOf("skev::ParameterIVec2", R"([ "nine", 0 ])") },
		{ "text for the vector", countOf("skev::ParameterIVec2", R"("9")") },
		{ "another type of parameter", countOf("skev::ParameterFloat", "9") },
		{ "beyond the range of a count", countOf("skev::ParameterIVec2", "[ 4294967296, 0 ]") },
		{ "given twice", countOf("skev::ParameterIVec2", "[ 9, 0 ]") + ", " + countOf("skev::ParameterIVec2", "[ 10, 0 ]") },
	};
	for (const Case& c : cases)
	{
		DeviceFolders device;
		ASSERT_EQ(device.change(0.25f), device.onData()) << c.mName;
		ASSERT_EQ(device.change(0.5f), device.onData()) << c.mName;
		setFileTime(device.inHome(), time(nullptr) - 3600);
		writeText(device.onData(), R"({ "Objects": [ )" + gain + ", " + c.mCount + " ] }");

		{
			skev::test::LogRecorder log;
			EXPECT_EQ(device.read(), 0.75f) << c.mName << ": " << log.all();
			EXPECT_EQ(log.countExactly(skev::Logger::warnLevel(), "the save count in '" + device.onData() + "' cannot be read and is ignored"), 1)
				<< c.mName << ": " << log.all();
			EXPECT_EQ(log.count("cannot be read, "), 0) << c.mName << ": " << log.all();
		}

		EXPECT_EQ(device.change(1.25f), device.onData()) << c.mName;
		EXPECT_EQ(saveCountIn(readText(device.onData())), 3) << c.mName;
		EXPECT_EQ(saveCountIn(readText(device.inHome())), 3) << c.mName;
		EXPECT_EQ(device.read(), 1.25f) << c.mName;
	}
}


TEST(ParameterService, TheSaveCountIsAParameterToABuildThatPredatesIt)
{
	// A build without the count takes every object of a preset for a
	// parameter and skips those its group lacks: the count must be one.
	Presets presets;
	Settings settings;
	for (int save = 1; save <= 2; ++save)
	{
		skev::utility::ErrorState error;
		ASSERT_TRUE(presets.service.savePreset(settings.group, "dvs_preferences", error)) << error.toString();
		const std::string text = readText(presets.path());
		skev::rtti::Factory factory;
		skev::rtti::DeserializeResult read;
		ASSERT_TRUE(skev::rtti::deserializeJSON(text, "preset", skev::rtti::EPropertyValidationMode::DisallowMissingProperties,
			factory, read, error)) << error.toString();
		std::vector<std::string> identifiers;
		for (const auto& object : read.mReadObjects)
		{
			EXPECT_TRUE(object->get_type().is_derived_from<skev::Parameter>()) << object->mID;
			identifiers.push_back(object->mID);
		}
		EXPECT_EQ(identifiers, (std::vector<std::string>{ "Gain", "Mode", "Range", "Depth", "PresetSaveCount" }));
		EXPECT_EQ(saveCountIn(text), save);
	}

	// A group may not hold a parameter under the count's identifier: the save is refused, the preset kept.
	const std::string before = readText(presets.path());
	ParameterFloat clash;
	clash.mID = ParameterService::saveCountID;
	settings.group.mMembers.emplace_back(&clash);
	skev::utility::ErrorState refused;
	EXPECT_FALSE(presets.service.savePreset(settings.group, "dvs_preferences", refused));
	settings.group.mMembers.pop_back();
	EXPECT_NE(refused.toString().find("parameter 'PresetSaveCount' has the identifier of the preset's save count"), std::string::npos)
		<< refused.toString();
	EXPECT_EQ(readText(presets.path()), before);
}
