// The settings page on the real audio road (manual backend, a generated sine
// track) with a real parameter service keeping its presets in a scratch
// folder, driven frame by frame through pointer events that are routed to
// the entities as the application routes them: the values pushed at start
// (with and without a preset, and with a preset that is refused), each row
// changing its component and the store, the engine's values shown, the
// meters by player mode and their smoothing, the track meter under a record
// standing or turning backwards, the overlay, close and sleep buttons, a
// restart that restores every setting, a stop that saves what was not
// saved yet, a preset restored from a folder that came up read-only, a
// change kept through a restart while its folder fails, a change in the
// first frame that the preset does not overwrite; and one picture of the
// page in a real window under Xvfb.

#include "tests/gui/browserfixtures.h"
#include "tests/support/deckfixtures.h"
#include "tests/gui/headlessgui.h"
#include "tests/support/readonlyfolder.h"

#include "module/gui/moxeldvsguiplaycomponent.h"
#include "module/gui/moxeldvsguisettingscomponent.h"
#include "module/gui/moxeldvsparameters.h"
#include "module/gui/moxeldvswidgets.h"
#include "platform/audio/audioservice.h"
#include "platform/imgui/imguiservice.h"
#include "platform/input/inputservice.h"
#include "platform/parameter/parameterservice.h"
#include "platform/render/renderservice.h"
#include "platform/render/renderwindow.h"
#include "platform/xwax/timecodegenerator.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

using namespace skev;
using namespace skev::test;
using Mode = MoxelDVSGuiPlayComponent::EQuantizeMode;
using audio::ETimeCodeSpeed;

namespace fs = std::filesystem;

namespace
{
	// Centres of the page's controls (a 720-pixel page: controls from x 280).
	const ImVec2 speed33(350.0f, 157.0f);
	const ImVec2 speed78(630.0f, 157.0f);
	const ImVec2 medium(490.0f, 245.0f);
	const ImVec2 phono(385.0f, 420.0f);
	const ImVec2 quantize(490.0f, 595.0f);
	const ImVec2 closeButton(664.0f, 55.0f);
	const ImVec2 devButton(55.0f, 669.0f);
	const ImVec2 sleepButton(125.0f, 669.0f);

	// The input gain knob at a gain (range 0 to 3.5 over 350 pixels).
	ImVec2 gainKnob(float gain) { return ImVec2(315.0f + 100.0f * gain, 332.0f); }

	// The BPM range knobs at a BPM (range 40 to 215 over 140 pixels each).
	ImVec2 lowKnob(float bpm) { return ImVec2(315.0f + (bpm - 40.0f) * 0.8f, 507.0f); }
	ImVec2 highKnob(float bpm) { return ImVec2(525.0f + (bpm - 40.0f) * 0.8f, 507.0f); }

	constexpr float configuredGain = 1.7f;

	// The settings store with the values a data file gives it.
	std::string settingsStore()
	{
		return R"({ "Type": "skev::MoxelDVSSettings", "mID": "Settings",
			"ControlType": { "Type": "skev::ETimeCodeControlParameter", "mID": "ControlType", "Value": "Moxel 1 kHz" },
			"ControlSpeed": { "Type": "skev::ETimeCodeSpeedParameter", "mID": "ControlSpeed", "Value": "45 RPM" },
			"InputSource": { "Type": "skev::EInputSourceParameter", "mID": "InputSource", "Value": "Line" },
			"InputGain": { "Type": "skev::ParameterFloat", "mID": "InputGain", "Value": 0.5, "Minimum": 0.0, "Maximum": 3.5 },
			"OutputGain": { "Type": "skev::ParameterFloat", "mID": "OutputGain", "Value": 0.8, "Minimum": 0.0, "Maximum": 1.0 },
			"HeadWindowSize": { "Type": "skev::ParameterFloat", "mID": "HeadWindowSize", "Value": 2.0, "Minimum": 0.0, "Maximum": 10.0 },
			"BPMRange": { "Type": "skev::ParameterIVec2", "mID": "BPMRange", "Value": [ 60, 200 ], "Clamp": true, "Minimum": 40, "Maximum": 215 },
			"Quantize": { "Type": "skev::EQuantizeParameter", "mID": "Quantize", "Value": "Low Precision" } })";
	}

	struct Options
	{
		bool mScreenEnabled = true;		// the screen controller switches
		bool mControlEnabled = false;	// the record steers the player
		bool mWindow = false;			// a real window (under an X server) instead of a headless target
		bool mFirstFrame = true;		// start runs one frame, so that ImGui knows the page's window
	};

	// The preset folders, as JSON strings separated by commas.
	std::string jsonList(const std::vector<std::string>& folders)
	{
		std::string list;
		for (const std::string& folder : folders)
			list += (list.empty() ? "\"" : ", \"") + folder + "\"";
		return list;
	}

	// The deck's audio road, the player, statistics and settings pages under a
	// page controller showing the settings page, a screen control with its
	// pointer input, the settings store and a parameter service keeping its
	// presets in the first of `presets` it can write to. The folders exist, as
	// the preset folder on the device's data partition does.
	class SettingsDeck
	{
	public:
		SettingsDeck(const std::vector<std::string>& presets, const Options& options = Options()) :
			mOptions(options),
			mProject(std::string(R"(["skevaudio", "skevxwax", "skevmount", "skevinput", "skevimgui", "skevparameter", )") +
				(options.mWindow ? R"("skevrender", )" : "") + R"("skevmoxelpreview"])",
				R"({ "Type": "skev::audio::AudioServiceConfiguration", "mID": "Audio", "Backend": "manual", "SampleRate": 44100,
					 "BufferSize": 256, "InputChannelCount": 2, "OutputChannelCount": 2 },
				   { "Type": "skev::MountServiceConfiguration", "mID": "Mount", "MountTable": "", "Directories": [] },
				   { "Type": "skev::ParameterServiceConfiguration", "mID": "Parameters", "PresetDirectory": "unused",
					 "PresetDirectories": [ )" + jsonList(presets) + R"( ] },
				   { "Type": "skev::MoxelPreviewServiceConfiguration", "mID": "Module", "InputGain": 1.7, "Root": ")" +
				mScratch.file("drives") + R"(", "UpdateStoragePath": ")" + mScratch.file("update") + "\" }" +
				(options.mWindow ? R"(, { "Type": "skev::RenderServiceConfiguration", "mID": "Render", "VideoDriver": "X11" })" : "")),
			mInput(2, std::vector<float>(Deck::block, 0.0f)),
			mOutput(2, std::vector<float>(Deck::block, 0.0f))
		{
			for (const std::string& folder : presets)
				fs::create_directories(folder);
		}

		bool start(utility::ErrorState& error)
		{
			const std::string track = mScratch.file("sine.wav");
			if (!writeAudioFile(track, makeSine(440.0, Deck::rate, 20.0, 0.5f), 1, Deck::rate, error))
				return false;
			const std::string icons = std::string(MOXEL_SOURCE_DIR) + "/data/icons/";
			const std::string objects = deckAudio(track, mOptions.mControlEnabled) + ",\n" + deckIcons() + R"(,
				{ "Type": "skev::ImageFromFile", "mID": "CloseIcon", "ImagePath": ")" + icons + R"(close.png" },
				{ "Type": "skev::ImageFromFile", "mID": "DevIcon", "ImagePath": ")" + icons + R"(dev.png" },
				{ "Type": "skev::ImageFromFile", "mID": "SleepIcon", "ImagePath": ")" + icons + R"(sleep.png" },
				{ "Type": "skev::SoftwareScreenController", "mID": "ScreenController", "Enabled": )" +
				(mOptions.mScreenEnabled ? "true" : "false") + " },\n" + settingsStore() + ",\n" +
				(mOptions.mWindow ? R"({ "Type": "skev::RenderWindow", "mID": "Window" },)" : "") + R"(
				{ "Type": "skev::Entity", "mID": "GuiEntity", "Components": [
					{ "Type": "skev::PointerInputComponent", "mID": "Pointer" },
					{ "Type": "skev::ScreenControlComponent", "mID": "ScreenControl", "Controller": "ScreenController", "PointerInput": "Pointer" },
					)" + deckPlayPage() + ",\n" + deckStatsPage() + R"(,
					{ "Type": "skev::MoxelDVSGuiSettingsComponent", "mID": "SettingsPage", "CloseIcon": "CloseIcon", "DevIcon": "DevIcon",
					  "SleepIcon": "SleepIcon", "Player": "Player", "DVSController": "TimecodeControl", "Loader": "TrackLoader",
					  "Screen": "ScreenControl", "GUIPlayer": "PlayPage", "Settings": "Settings" },
					)" + deckController(R"([ "SettingsPage", "PlayPage" ])") + " ] }";
			if (!mProject.start(error) || !mProject.load(objects, error))
				return false;
			mPages = mProject.component<MoxelDVSGuiControlComponentInstance>("GuiEntity");
			mPage = mProject.component<MoxelDVSGuiSettingsComponentInstance>("GuiEntity");
			mPlayPage = mProject.component<MoxelDVSGuiPlayComponentInstance>("GuiEntity");
			mScreen = mProject.component<ScreenControlComponentInstance>("GuiEntity");
			mPlayer = mProject.component<audio::XwaxPlayComponentInstance>("AudioTrackEntity");
			mControl = mProject.component<audio::XwaxControlComponentInstance>("AudioTrackEntity");
			mLoader = mProject.component<LoadAudioFileComponentInstance>("AudioTrackEntity");
			mSettings = mProject.find<MoxelDVSSettings>("Settings");
			mWindow = mProject.find<RenderWindow>("Window");
			if (!error.check(mPages != nullptr && mPage != nullptr && mSettings != nullptr, "the settings deck is incomplete"))
				return false;
			// ImGui finds the hovered window among the windows of the frame before.
			if (mOptions.mFirstFrame)
				frame();
			return true;
		}

		// One frame as the application runs it: an audio block, the queued
		// pointer events routed to the entities, the pages built, the GUI drawn.
		void frame()
		{
			process(1);
			std::function<void(double)> update = [this](double deltaTime)
			{
				std::vector<EntityInstance*> roots;
				for (EntityInstance* entity : mProject.resources().getEntities())
					if (entity->getParent() == nullptr)
						roots.push_back(entity);
				DefaultInputRouter router(true);
				mProject.core().getService<InputService>()->processAllEvents(router, roots);
				mPages->update(target(), deltaTime);
			};
			mProject.core().update(update);
			if (mWindow == nullptr)
			{
				mPages->draw(mTarget);
				return;
			}
			RenderService& render = *mProject.core().getService<RenderService>();
			render.beginFrame();
			if (render.beginRecording(*mWindow))
			{
				mWindow->beginRendering();
				mPages->draw(*mWindow);
				mWindow->endRendering();
				render.endRecording();
			}
			render.endFrame();
		}

		void frames(int count)
		{
			for (int i = 0; i < count; ++i)
				frame();
		}

		void process(int blocks)
		{
			audio::NodeManager& nodes = mProject.core().getService<audio::AudioService>()->getNodeManager();
			for (int i = 0; i < blocks; ++i)
			{
				if (mSignal)
					mSignal(mInput[0].data(), mInput[1].data(), Deck::block);
				nodes.process(mInput, mOutput);
			}
		}

		void pointer(InputEventPtr event)
		{
			mProject.core().getService<InputService>()->addEvent(std::move(event));
		}

		void tap(const ImVec2& p)
		{
			pointer(std::make_unique<PointerMoveEvent>(0, 0, static_cast<int>(p.x), static_cast<int>(p.y)));
			frame();
			pointer(std::make_unique<PointerPressEvent>(static_cast<int>(p.x), static_cast<int>(p.y), EPointerButton::Left));
			frame();
			pointer(std::make_unique<PointerReleaseEvent>(static_cast<int>(p.x), static_cast<int>(p.y), EPointerButton::Left));
			frame();
		}

		void drag(const ImVec2& from, const ImVec2& to)
		{
			pointer(std::make_unique<PointerMoveEvent>(0, 0, static_cast<int>(from.x), static_cast<int>(from.y)));
			frame();
			pointer(std::make_unique<PointerPressEvent>(static_cast<int>(from.x), static_cast<int>(from.y), EPointerButton::Left));
			frame();
			const ImVec2 middle((from.x + to.x) * 0.5f, (from.y + to.y) * 0.5f);
			for (const ImVec2& p : { middle, to })
			{
				pointer(std::make_unique<PointerMoveEvent>(0, 0, static_cast<int>(p.x), static_cast<int>(p.y)));
				frame();
			}
			pointer(std::make_unique<PointerReleaseEvent>(static_cast<int>(to.x), static_cast<int>(to.y), EPointerButton::Left));
			frame();
		}

		// What the page drew in the last frame inside a rectangle.
		DrawSpan drawn(const ImRect& area) const
		{
			DrawSpan span;
			span.mWhiteUV = ImGui::GetDrawListSharedData()->TexUvWhitePixel;
			const ImGuiWindow* window = ImGui::FindWindowByName("MoxelDVSSettings");
			if (window == nullptr || !window->Active)
				return span;
			const ImDrawList& list = *window->DrawList;
			for (const ImDrawVert& vertex : list.VtxBuffer)
				if (area.Contains(vertex.pos))
					span.mVertices.push_back(vertex);
			return span;
		}

		ParameterService& parameters() { return *mProject.core().getService<ParameterService>(); }

		// Stops the store's clock: nothing is saved by the quiet period, only by flush.
		void freezeClock() { mSettings->setClock([] { return MoxelDVSSettings::Clock::time_point(); }); }
		bool noMouse() const { return (ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouse) != 0; }
		const IRenderTarget& target() const { return mWindow != nullptr ? static_cast<const IRenderTarget&>(*mWindow) : mTarget; }

		Options mOptions;
		ScratchDir mScratch;
		Project mProject;
		HeadlessTarget mTarget;
		MoxelDVSGuiControlComponentInstance* mPages = nullptr;
		MoxelDVSGuiSettingsComponentInstance* mPage = nullptr;
		MoxelDVSGuiPlayComponentInstance* mPlayPage = nullptr;
		ScreenControlComponentInstance* mScreen = nullptr;
		audio::XwaxPlayComponentInstance* mPlayer = nullptr;
		audio::XwaxControlComponentInstance* mControl = nullptr;
		LoadAudioFileComponentInstance* mLoader = nullptr;
		MoxelDVSSettings* mSettings = nullptr;
		RenderWindow* mWindow = nullptr;
		std::function<void(float*, float*, int)> mSignal;

	private:
		std::vector<std::vector<float>> mInput;
		std::vector<std::vector<float>> mOutput;
	};

	// The page under test, with its presets in a folder that outlives restarts.
	class SettingsPage : public ::testing::Test
	{
	protected:
		std::unique_ptr<SettingsDeck> startDeck(const Options& options = Options())
		{
			std::vector<std::string> presets = { presetFolder() };
			presets.insert(presets.end(), mMorePresets.begin(), mMorePresets.end());
			auto deck = std::make_unique<SettingsDeck>(presets, options);
			utility::ErrorState error;
			EXPECT_TRUE(deck->start(error)) << error.toString();
			return deck;
		}

		std::string presetFolder() const { return mPresets.file("presets"); }
		std::string presetPath() const { return presetFolder() + "/Settings/dvs_preferences.json"; }

		// The player's output level after some blocks of the playing sine.
		static float playerLevel(SettingsDeck& deck)
		{
			deck.process(20);
			return deck.mPlayer->getLevelMeter()->getLevel();
		}

		// Errors of the page and the store (this machine's missing sound card logs its own).
		int settingsErrors() const
		{
			int count = 0;
			for (const char* text : { "Unable to load", "Unable to apply setting", "Failed to write", "Unable to execute" })
				count += mLog.count(Logger::errorLevel(), text);
			return count;
		}

		LogRecorder mLog;	// before the decks: the loader's worker logs
		ScratchDir mPresets;
		std::vector<std::string> mMorePresets;	// preset folders after presetFolder()
	};
}


// --- Start ---

TEST_F(SettingsPage, WithoutPresetPushesTheDataFileAndTheConfiguredInputGain)
{
	auto deck = startDeck();
	EXPECT_EQ(deck->mControl->getRPM(), ETimeCodeSpeed::RPM45);
	EXPECT_EQ(deck->mControl->getControl(), audio::ETimecodeContol::Moxel1k);
	EXPECT_EQ(deck->mControl->getInputSource(), EInputSource::Line);
	// The configured gain, whatever the data file gives the parameter.
	EXPECT_EQ(deck->mControl->getInputGain(), configuredGain);
	EXPECT_EQ(deck->mSettings->mInputGain->mValue, configuredGain);
	EXPECT_NEAR(playerLevel(*deck), 0.5f * 0.8f, 0.01f);
	// The page sets the head window's range (1 to 6 s) without touching its value.
	EXPECT_EQ(deck->mSettings->mHeadWindowSize->mMinimum, 1.0f);
	EXPECT_EQ(deck->mSettings->mHeadWindowSize->mMaximum, 6.0f);
	EXPECT_EQ(deck->mLoader->getHeadDuration(), 2.0f);
	EXPECT_EQ(deck->mLoader->getBPMRange(), glm::vec2(60.0f, 200.0f));
	EXPECT_EQ(deck->mPlayPage->getQuantizeMode(), Mode::LowPrecision);

	// Nothing changed, nothing saved; nothing logged as failing.
	deck->frames(5);
	EXPECT_FALSE(deck->mSettings->isDirty());
	deck.reset();
	EXPECT_FALSE(fs::exists(presetPath()));
	EXPECT_EQ(settingsErrors(), 0);
	EXPECT_EQ(mLog.count(Logger::infoLevel(), "Presets are kept in '" + presetFolder() + "'"), 1);
}


TEST_F(SettingsPage, ARestartRestoresEverySettingAndAStopSavesWhatWasNotSavedYet)
{
	auto deck = startDeck();
	deck->freezeClock();
	deck->tap(speed78);
	deck->tap(phono);
	deck->drag(gainKnob(configuredGain), gainKnob(2.5f));
	deck->drag(lowKnob(60.0f), lowKnob(82.5f));
	deck->drag(highKnob(200.0f), highKnob(178.75f));
	deck->tap(quantize);
	// The two the page offers no control for.
	deck->mSettings->apply<ParameterFloat, float>("OutputGain", 0.6f);
	deck->mSettings->apply<ParameterFloat, float>("HeadWindowSize", 4.5f);
	ASSERT_TRUE(deck->mSettings->isDirty());
	deck->frames(3);
	EXPECT_FALSE(fs::exists(presetPath()));		// within the quiet period

	// The application stops before the quiet period is over: nothing is lost.
	deck.reset();
	ASSERT_TRUE(fs::exists(presetPath()));
	EXPECT_EQ(mLog.count(Logger::infoLevel(), "Saving settings to '" + presetPath() + "'"), 1);

	deck = startDeck();
	EXPECT_EQ(deck->mControl->getRPM(), ETimeCodeSpeed::RPM78);
	EXPECT_EQ(deck->mControl->getInputSource(), EInputSource::Phono);
	EXPECT_NEAR(deck->mControl->getInputGain(), 2.5f, 1e-4f);		// the preset's, not the configured gain
	EXPECT_EQ(deck->mLoader->getBPMRange(), glm::vec2(83.0f, 179.0f));
	EXPECT_EQ(deck->mLoader->getHeadDuration(), 4.5f);
	EXPECT_NEAR(playerLevel(*deck), 0.5f * 0.6f, 0.01f);
	EXPECT_EQ(deck->mPlayPage->getQuantizeMode(), Mode::HighPrecision);
	EXPECT_FALSE(deck->mSettings->isDirty());
	EXPECT_EQ(settingsErrors(), 0);
}


TEST_F(SettingsPage, APresetThatCannotBeTakenIsRefusedWholeNamingTheParameter)
{
	// A good preset to spoil: every value differs from the data file's.
	{
		auto deck = startDeck();
		deck->mSettings->apply<ParameterEnumBase, int>("ControlSpeed", 2);
		deck->mSettings->apply<ParameterFloat, float>("InputGain", 2.25f);
		deck->mSettings->apply<EQuantizeParameter, int>("Quantize", 3);
	}
	const std::string good = readText(presetPath());
	ASSERT_NE(good.find("\"78 RPM\""), std::string::npos) << good;
	ASSERT_NE(good.find("2.25"), std::string::npos) << good;

	struct Case { const char* mName; std::string mFrom; std::string mTo; const char* mReason; };
	const Case cases[] = {
		{ "a record speed the enum lacks", "\"78 RPM\"", "\"99 RPM\"", "99 RPM" },
		{ "a gain that is not a number", "2.25", "NaN", "InputGain" },
		{ "a gain that is infinite", "2.25", "Infinity", "InputGain" },
		{ "a quantize mode by number", "\"Disabled\"", "7", "Quantize" },
		{ "half a file", "", "", "dvs_preferences" },
	};
	for (const Case& c : cases)
	{
		std::string spoiled = good;
		if (c.mFrom.empty())
			spoiled = good.substr(0, good.size() / 2);
		else
			spoiled.replace(spoiled.find(c.mFrom), c.mFrom.size(), c.mTo);
		writeText(presetPath(), spoiled);

		const int refusals = mLog.count(Logger::errorLevel(), "Unable to load 'dvs_preferences'");
		const int reasons = mLog.count(Logger::errorLevel(), c.mReason);
		auto deck = startDeck();
		EXPECT_EQ(mLog.count(Logger::errorLevel(), "Unable to load 'dvs_preferences'"), refusals + 1) << c.mName;
		EXPECT_GT(mLog.count(Logger::errorLevel(), c.mReason), reasons) << c.mName;
		// Every value as the data file and the configuration give it; nothing of the preset.
		EXPECT_EQ(deck->mControl->getRPM(), ETimeCodeSpeed::RPM45) << c.mName;
		EXPECT_EQ(deck->mControl->getInputGain(), configuredGain) << c.mName;
		EXPECT_EQ(deck->mPlayPage->getQuantizeMode(), Mode::LowPrecision) << c.mName;
		EXPECT_FALSE(deck->mSettings->isDirty()) << c.mName;
		deck.reset();
		// The refused preset stays as it is until a change replaces it.
		EXPECT_EQ(readText(presetPath()), spoiled) << c.mName;
	}
}


TEST_F(SettingsPage, APresetInAFolderThatCameUpReadOnlyIsRestored)
{
	// The data partition's folder first, then a second one.
	mMorePresets = { mPresets.file("second") };
	const std::string secondPath = mPresets.file("second/Settings/dvs_preferences.json");
	{
		auto deck = startDeck();
		deck->mSettings->apply<ParameterEnumBase, int>("ControlSpeed", 2);
		deck->mSettings->apply<ParameterFloat, float>("InputGain", 2.25f);
	}
	ASSERT_TRUE(fs::exists(presetPath()));
	// Saved at an earlier start.
	const struct timespec earlier[2] = { { time(nullptr) - 3600, 0 }, { time(nullptr) - 3600, 0 } };
	ASSERT_EQ(utimensat(AT_FDCWD, presetPath().c_str(), earlier, 0), 0);

	{
		ReadOnlyFolder settingsFolder(presetFolder() + "/Settings");
		ReadOnlyFolder folder(presetFolder());
		if (!settingsFolder.holds() || !folder.holds())
			GTEST_SKIP() << settingsFolder.why() << folder.why();
		auto deck = startDeck();
		EXPECT_EQ(deck->mControl->getRPM(), ETimeCodeSpeed::RPM78);
		EXPECT_NEAR(deck->mControl->getInputGain(), 2.25f, 1e-4f);
		EXPECT_EQ(mLog.count(Logger::infoLevel(), "Presets are kept in '" + mPresets.file("second") + "'"), 1);
		// A change goes to the folder that takes it.
		deck->mSettings->apply<EQuantizeParameter, int>("Quantize", 3);
		deck.reset();
		EXPECT_TRUE(fs::exists(secondPath));
	}

	// Writable again: the newer copy holds every setting.
	auto deck = startDeck();
	EXPECT_EQ(deck->mControl->getRPM(), ETimeCodeSpeed::RPM78);
	EXPECT_NEAR(deck->mControl->getInputGain(), 2.25f, 1e-4f);
	EXPECT_EQ(deck->mPlayPage->getQuantizeMode(), Mode::Disabled);
	EXPECT_EQ(settingsErrors(), 0);
}


TEST_F(SettingsPage, AChangeMadeWhileThePresetFolderFailsIsThereAtTheNextStart)
{
	// The data partition's folder first, then the home folder.
	mMorePresets = { mPresets.file("home") };
	const std::string homePath = mPresets.file("home/Settings/dvs_preferences.json");
	const std::string aside = mPresets.file("aside");
	{
		auto deck = startDeck();
		deck->mSettings->apply<ParameterEnumBase, int>("ControlSpeed", 2);
	}
	ASSERT_TRUE(fs::exists(presetPath()));
	// Saved at an earlier start.
	const struct timespec earlier[2] = { { time(nullptr) - 3600, 0 }, { time(nullptr) - 3600, 0 } };
	ASSERT_EQ(utimensat(AT_FDCWD, presetPath().c_str(), earlier, 0), 0);

	// The folder fails during the session (a file takes its group folder's
	// place), then 33 RPM is chosen on the page and the application stops.
	{
		auto deck = startDeck();
		ASSERT_EQ(deck->mControl->getRPM(), ETimeCodeSpeed::RPM78);
		fs::rename(presetFolder() + "/Settings", aside);
		writeText(presetFolder() + "/Settings", "not a folder");
		deck->tap(speed33);
		ASSERT_EQ(deck->mControl->getRPM(), ETimeCodeSpeed::RPM33);
	}
	EXPECT_EQ(settingsErrors(), 0);
	EXPECT_EQ(mLog.count(Logger::warnLevel(), "it is saved in '" + mPresets.file("home") + "'"), 1);
	EXPECT_NE(readText(homePath).find("\"33 RPM\""), std::string::npos) << readText(homePath);

	// Still failing at the next start: the change is there.
	{
		auto deck = startDeck();
		EXPECT_EQ(deck->mControl->getRPM(), ETimeCodeSpeed::RPM33);
	}

	// Working again, its older copy back in place: the newer copy still wins,
	// and the next change goes back to the first folder.
	fs::remove(presetFolder() + "/Settings");
	fs::rename(aside, presetFolder() + "/Settings");
	{
		auto deck = startDeck();
		EXPECT_EQ(deck->mControl->getRPM(), ETimeCodeSpeed::RPM33);
		deck->tap(speed78);
	}
	EXPECT_NE(readText(presetPath()).find("\"78 RPM\""), std::string::npos) << readText(presetPath());
	auto deck = startDeck();
	EXPECT_EQ(deck->mControl->getRPM(), ETimeCodeSpeed::RPM78);
	EXPECT_EQ(settingsErrors(), 0);
}


TEST_F(SettingsPage, AChangeInTheFirstFrameIsKeptAndSaved)
{
	// A preset of an earlier start: 78 RPM, no quantising.
	{
		auto deck = startDeck();
		deck->mSettings->apply<ParameterEnumBase, int>("ControlSpeed", 2);
		deck->mSettings->apply<EQuantizeParameter, int>("Quantize", 3);
	}
	Options options;
	options.mFirstFrame = false;
	{
		auto deck = startDeck(options);
		EXPECT_EQ(deck->mControl->getRPM(), ETimeCodeSpeed::RPM78);
		// 33 RPM as the page's row sets it, with the first frame's input, and
		// the quantising by a tap in the frames after.
		deck->mControl->setRPM(ETimeCodeSpeed::RPM33);
		deck->mSettings->apply<ParameterEnumBase, int>("ControlSpeed", 0);
		deck->tap(quantize);
		deck->frames(3);
		EXPECT_EQ(deck->mControl->getRPM(), ETimeCodeSpeed::RPM33);
		EXPECT_EQ(deck->mSettings->mControlSpeed->mValue, ETimeCodeSpeed::RPM33);
		EXPECT_EQ(deck->mPlayPage->getQuantizeMode(), Mode::Beat);
		EXPECT_EQ(deck->mSettings->mQuantize->mValue, Mode::Beat);
	}
	auto deck = startDeck();
	EXPECT_EQ(deck->mControl->getRPM(), ETimeCodeSpeed::RPM33);
	EXPECT_EQ(deck->mPlayPage->getQuantizeMode(), Mode::Beat);
	EXPECT_EQ(settingsErrors(), 0);
}


// --- Rows ---

TEST_F(SettingsPage, EachRowChangesItsComponentThenTheStore)
{
	auto deck = startDeck();
	deck->freezeClock();
	MoxelDVSSettings& settings = *deck->mSettings;
	struct Row
	{
		const char* mName;
		std::function<void(SettingsDeck&)> mTouch;
		std::function<void(SettingsDeck&)> mCheck;
	};
	const Row rows[] = {
		{ "control speed", [](SettingsDeck& d) { d.tap(speed78); }, [&](SettingsDeck& d) {
			EXPECT_EQ(d.mControl->getRPM(), ETimeCodeSpeed::RPM78);
			EXPECT_EQ(settings.mControlSpeed->mValue, ETimeCodeSpeed::RPM78); } },
		// One control medium only: the choice wraps to it and the store still takes it.
		{ "control medium", [](SettingsDeck& d) { d.tap(medium); }, [&](SettingsDeck& d) {
			EXPECT_EQ(d.mControl->getControl(), audio::ETimecodeContol::Moxel1k);
			EXPECT_EQ(settings.mControlType->mValue, audio::ETimecodeContol::Moxel1k); } },
		{ "input gain", [](SettingsDeck& d) { d.drag(gainKnob(configuredGain), gainKnob(2.5f)); }, [&](SettingsDeck& d) {
			EXPECT_NEAR(d.mControl->getInputGain(), 2.5f, 1e-4f);
			EXPECT_EQ(settings.mInputGain->mValue, d.mControl->getInputGain()); } },
		{ "input source", [](SettingsDeck& d) { d.tap(phono); }, [&](SettingsDeck& d) {
			EXPECT_EQ(d.mControl->getInputSource(), EInputSource::Phono);
			EXPECT_EQ(settings.mInputSource->mValue, EInputSource::Phono); } },
		// The loader gets the knobs' values, the store whole BPM, halves away from zero.
		{ "BPM range", [](SettingsDeck& d) { d.drag(lowKnob(60.0f), lowKnob(82.5f)); d.drag(highKnob(200.0f), highKnob(178.75f)); },
		  [&](SettingsDeck& d) {
			EXPECT_EQ(d.mLoader->getBPMRange(), glm::vec2(82.5f, 178.75f));
			EXPECT_EQ(settings.mBPMRange->mValue, glm::ivec2(83, 179)); } },
		{ "BPM quantize", [](SettingsDeck& d) { d.tap(quantize); }, [&](SettingsDeck& d) {
			EXPECT_EQ(d.mPlayPage->getQuantizeMode(), Mode::HighPrecision);
			EXPECT_EQ(settings.mQuantize->mValue, Mode::HighPrecision); } },
	};
	for (const Row& row : rows)
	{
		settings.flush(deck->parameters());
		ASSERT_FALSE(settings.isDirty()) << row.mName;
		row.mTouch(*deck);
		row.mCheck(*deck);
		EXPECT_TRUE(settings.isDirty()) << row.mName;
	}
	EXPECT_EQ(settingsErrors(), 0);
}


TEST_F(SettingsPage, ShowsTheEnginesValuesWhereverTheyWereChanged)
{
	auto deck = startDeck();
	// A row's area of the page, right of its label.
	auto row = [](float y) { return ImRect(ImVec2(275.0f, y - 5.0f), ImVec2(705.0f, y + 75.0f)); };
	struct Case
	{
		const char* mName;
		std::function<void(SettingsDeck&)> mChange;
		float mRow;
		std::string mText;			// bright text shown in the row
		float mHighlightLeft;		// the selected cell's left edge; < 0: not a choice
	};
	const Case cases[] = {
		{ "record speed", [](SettingsDeck& d) { d.mControl->setRPM(ETimeCodeSpeed::RPM33); }, 122.5f, "33RPM45RPM78RPM", 280.0f },
		{ "input source", [](SettingsDeck& d) { d.mControl->setInputSource(EInputSource::Phono); }, 385.0f, "PhonoLine", 280.0f },
		{ "input gain", [](SettingsDeck& d) { d.mControl->setInputGain(0.9f); }, 297.5f, "0.9", -1.0f },
		{ "BPM range", [](SettingsDeck& d) { d.mLoader->setBPMRange(glm::vec2(100.0f, 150.0f)); }, 472.5f, "100150", -1.0f },
		{ "quantize on the player page", [](SettingsDeck& d) { d.mPlayPage->setQuantizeMode(Mode::Disabled); }, 560.0f, "Disabled", -1.0f },
	};
	for (const Case& c : cases)
	{
		c.mChange(*deck);
		deck->frame();
		const DrawSpan span = deck->drawn(row(c.mRow));
		EXPECT_EQ(span.text(dvs::clr::ubright), c.mText) << c.mName;
		if (c.mHighlightLeft >= 0.0f)
		{
			const ImRect outline = span.shapeBounds(dvs::clr::ubright);
			EXPECT_NEAR(outline.Min.x, c.mHighlightLeft, 3.0f) << c.mName;
		}
	}
	EXPECT_FALSE(deck->mSettings->isDirty());
}


// --- Meters ---

TEST_F(SettingsPage, MetersFollowThePlayersMode)
{
	auto deck = startDeck();
	// A quiet input (below the timecode meter's range) and the sine on the player.
	deck->mControl->setInputGain(1.0f);
	const float input = 0.03f;
	deck->mSignal = [&](float* left, float* right, int frames) {
		std::fill(left, left + frames, input);
		std::fill(right, right + frames, input);
	};
	const float width = 720.0f - 127.5f;
	const ImRect upper(ImVec2(15.0f, 15.0f), ImVec2(20.0f + width + 5.0f, 45.0f));
	const ImRect lower(ImVec2(15.0f, 62.0f), ImVec2(20.0f + width + 5.0f, 92.0f));

	struct Case
	{
		audio::ETimecodeMode mMode;
		bool mUpperWhite;		// the input meter fills white (a threshold meter) or not (a range meter below its range)
		float mLowerLevel;		// what the lower meter shows
	};
	const Case cases[] = {
		// Pass-through: input and output (the input passed through).
		{ audio::ETimecodeMode::PassThrough, true, input },
		// Timecode: the input against the timecode's range, and the track.
		{ audio::ETimecodeMode::Timecode, false, 0.5f * 0.8f },
	};
	for (const Case& c : cases)
	{
		const int mode = static_cast<int>(c.mMode);
		deck->mPlayer->setMode(c.mMode);
		deck->frames(30);
		// Frames here take far less than the device's; let the meters settle.
		deck->mPage->update(1.0);
		deck->frame();
		const DrawSpan top = deck->drawn(upper);
		const DrawSpan bottom = deck->drawn(lower);
		if (c.mUpperWhite)
		{
			EXPECT_NEAR(top.shapeBounds(dvs::clr::usafety).Max.x, 20.0f + input * width, 1.5f) << mode;
		}
		else
		{
			EXPECT_EQ(top.shapeVertices(dvs::clr::usafety), 0) << mode;
			const std::vector<ImDrawVert> shapes = top.shapes();
			// Between orange and red: full red, no blue, opaque.
			EXPECT_TRUE(std::any_of(shapes.begin(), shapes.end(), [](const ImDrawVert& v) {
				return (v.col & 0xFF) == 0xFF && ((v.col >> 16) & 0xFF) == 0 && (v.col >> 24) == 0xFF; })) << mode;
		}
		EXPECT_NEAR(bottom.shapeBounds(dvs::clr::usafety).Max.x, 20.0f + c.mLowerLevel * width, 3.0f) << mode;
		// The meter as wide as the page less the close button's column: its outline.
		float left = FLT_MAX;
		float right = -FLT_MAX;
		for (const ImDrawVert& v : top.mVertices)
		{
			if (v.col == dvs::clr::udimmed)
			{
				left = std::min(left, v.pos.x);
				right = std::max(right, v.pos.x);
			}
		}
		EXPECT_NEAR(right - left, width + dvs::outlineIdle, 1.5f) << mode;
	}
}


TEST_F(SettingsPage, ARisingLevelShowsAtOnceAFallingOneDecays)
{
	auto deck = startDeck();
	deck->mControl->setInputGain(1.0f);
	float level = 0.2f;
	deck->mSignal = [&](float* left, float* right, int frames) {
		std::fill(left, left + frames, level);
		std::fill(right, right + frames, level);
	};
	auto settle = [&](int updates) {
		for (int i = 0; i < updates; ++i)
		{
			deck->process(1);
			deck->mPage->update(1.0 / 60.0);
		}
	};
	settle(10);
	EXPECT_FLOAT_EQ(deck->mPage->getInputLevel(), 0.2f);
	level = 0.9f;
	deck->process(8);
	deck->mPage->update(1.0 / 60.0);
	EXPECT_FLOAT_EQ(deck->mPage->getInputLevel(), 0.9f);

	level = 0.2f;
	deck->process(8);
	deck->mPage->update(1.0 / 60.0);
	const float oneFrame = deck->mPage->getInputLevel();
	EXPECT_LT(oneFrame, 0.9f);
	EXPECT_GT(oneFrame, 0.8f);
	settle(8);		// 0.15 s in all: most of the way down
	EXPECT_LT(deck->mPage->getInputLevel(), 0.6f);
	EXPECT_GT(deck->mPage->getInputLevel(), 0.3f);
	settle(60);
	EXPECT_NEAR(deck->mPage->getInputLevel(), 0.2f, 0.005f);
}


TEST_F(SettingsPage, TheTrackMeterReadsNothingWhileTheRecordStandsOrTurnsBackwards)
{
	Options options;
	options.mControlEnabled = true;
	auto deck = startDeck(options);
	ASSERT_TRUE(deck->mPlayer->isControlled());
	audio::TimecodeGenerator generator(static_cast<float>(Deck::rate));
	generator.setPosition(10.0);
	deck->mSignal = [&](float* left, float* right, int frames) { generator.generate(left, right, frames); };
	auto run = [&](int updates) {
		for (int i = 0; i < updates; ++i)
		{
			deck->process(1);
			deck->mControl->update(1.0 / 60.0);
			deck->mPlayer->update(1.0 / 60.0);
			deck->mPage->update(1.0 / 60.0);
		}
	};

	struct Case { const char* mName; double mSpeed; bool mShown; };
	const Case cases[] = {
		{ "forwards", 1.0, true }, { "backwards", -1.0, false }, { "forwards again", 1.0, true }, { "standing", 0.0, false },
	};
	for (const Case& c : cases)
	{
		generator.setSpeed(c.mSpeed);
		run(120);
		if (c.mShown)
		{
			EXPECT_GT(deck->mPage->getTrackLevel(), 0.3f) << c.mName;
			continue;
		}
		EXPECT_LT(deck->mPage->getTrackLevel(), 0.001f) << c.mName;
		if (c.mSpeed < 0.0)
		{
			// Not for want of sound: the player plays the sine backwards.
			EXPECT_GT(deck->mPlayer->getLevelMeter()->getLevel(), 0.3f) << c.mName;
		}
	}
}


// --- Buttons ---

TEST_F(SettingsPage, TheOverlayButtonFlipsTheOverlayAndCloseAsksForTheBrowser)
{
	auto deck = startDeck();
	ASSERT_FALSE(deck->mPages->mShowStats);
	deck->tap(devButton);
	EXPECT_TRUE(deck->mPages->mShowStats);
	deck->tap(devButton);
	EXPECT_FALSE(deck->mPages->mShowStats);

	// The browser page is not among this controller's pages: asked for, it stays as it is.
	deck->tap(closeButton);
	EXPECT_EQ(mLog.count(Logger::warnLevel(), "Gui 'skev::MoxelDVSGuiBrowserComponentInstance' not available"), 1);
	EXPECT_EQ(deck->mPages->getCurrentWindow(), deck->mPage);
}


TEST_F(SettingsPage, AfterSleepTheNextTouchWakesTheScreenAndTheGUITakesTouchesAgain)
{
	struct Case { const char* mName; bool mScreenEnabled; };
	const Case cases[] = { { "a screen that switches", true }, { "a screen controller that is disabled", false } };
	for (const Case& c : cases)
	{
		Options options;
		options.mScreenEnabled = c.mScreenEnabled;
		auto deck = startDeck(options);
		deck->tap(sleepButton);
		if (c.mScreenEnabled)
		{
			EXPECT_FALSE(deck->mScreen->getState()) << c.mName;
			EXPECT_TRUE(deck->noMouse()) << c.mName;

			// The waking touch lands on "Phono" and presses nothing.
			deck->tap(phono);
			EXPECT_TRUE(deck->mScreen->getState()) << c.mName;
			EXPECT_FALSE(deck->noMouse()) << c.mName;
			EXPECT_EQ(deck->mControl->getInputSource(), EInputSource::Line) << c.mName;
		}
		else
		{
			EXPECT_TRUE(deck->mScreen->getState()) << c.mName;
			EXPECT_FALSE(deck->noMouse()) << c.mName;
		}

		// Touches work.
		deck->tap(phono);
		EXPECT_EQ(deck->mControl->getInputSource(), EInputSource::Phono) << c.mName;
	}
}


// --- Picture ---

TEST(SettingsPagePicture, DrawsThePageInARealWindow)
{
#ifdef __SANITIZE_ADDRESS__
	// SDL's X11 video leaves allocations in a library it unloads at shutdown.
	__lsan::ScopedDisabler thirdParty;
#endif
	XServer server("720x720x24");
	ASSERT_TRUE(server.isRunning()) << server.error();
	ScratchDir presets;
	Options options;
	options.mWindow = true;
	SettingsDeck deck({ presets.file("presets") }, options);
	utility::ErrorState error;
	ASSERT_TRUE(deck.start(error)) << error.toString();
	ASSERT_NE(deck.mWindow, nullptr);
	deck.mWindow->setClearColor(RGBAColorFloat(0.0f, 0.0f, 0.0f, 1.0f));

	// A level on the input, the record speed and the quantising changed by touch.
	deck.mSignal = [](float* left, float* right, int frames) {
		std::fill(left, left + frames, 0.35f);
		std::fill(right, right + frames, 0.35f);
	};
	deck.tap(speed33);
	deck.tap(quantize);
	deck.frames(20);

	std::vector<uint8_t> rgba;
	ASSERT_TRUE(deck.mWindow->readPixels(rgba, error)) << error.toString();
	fs::create_directories(std::string(MOXEL_BIN_DIR) + "/screenshots");
	const std::string picture = std::string(MOXEL_BIN_DIR) + "/screenshots/settings_page.png";
	ASSERT_TRUE(deck.mWindow->savePNG(picture, error)) << error.toString();
	struct stat info;
	ASSERT_EQ(stat(picture.c_str(), &info), 0);
	EXPECT_GT(info.st_size, 1000);

	// White where the level meter is filled, black beside it.
	ASSERT_EQ(rgba.size(), 720u * 720u * 4u);
	auto pixel = [&](int x, int y) { return &rgba[(static_cast<std::size_t>(y) * 720u + static_cast<std::size_t>(x)) * 4u]; };
	EXPECT_EQ(pixel(40, 32)[0], 255);
	EXPECT_EQ(pixel(40, 100)[0], 0);
}
