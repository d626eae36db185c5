// The timecode control component loaded from a data file by the real core,
// on the manual audio backend: routing checks, the input source with the
// sound card's capture gain (a stand-in amixer first on PATH records its
// arguments), modes, record speeds, and the generated timecode steering a
// track player through the whole chain.

#include "module/audio/xwaxcontrolcomponent.h"

#include "platform/audio/audioinputcomponent.h"
#include "platform/audio/audioservice.h"
#include "platform/audio/multisamplebuffer.h"
#include "platform/audio/nodemanager.h"
#include "platform/core/core.h"
#include "platform/core/logger.h"
#include "module/framework/errorstate.h"
#include "module/framework/signalslot.h"
#include "tests/support/logrecorder.h"
#include "tests/support/audiofixtures.h"
#include "platform/xwax/timecodegenerator.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace skev;
using namespace skev::audio;
using skev::test::ScratchDir;
using skev::test::readText;
using skev::test::LogRecorder;

namespace
{
	constexpr int blockSize = 256;
	constexpr float boostLevel = 52.666668f;

	// What the stand-in amixer does.
	enum class Mixer
	{
		Succeeds,	// records its arguments, exits 0
		Fails,		// records its arguments, exits 1
		Hangs,		// records its arguments, never exits (a helper holds its output)
		Missing		// no amixer on PATH at all
	};

	struct RigSetup
	{
		std::string inputChannels = "[0, 1]";	// device channels of the input component
		std::string routing = "[0, 1]";
		bool flip = false;
		float sampleRate = 48000.0f;
		std::string source = "Line";
		std::string rpm = "33 RPM";
		bool enabled = true;
		int phonoGain = 36;
		bool boost = false;
		float inputGain = 1.0f;
		Mixer mixer = Mixer::Succeeds;
		bool output = false;					// send the thru gains to device outputs 0 and 1
	};

	// A project with the audio service on the manual backend, the module's
	// service and a scene: an audio input, the control component and, when
	// asked, an output of the thru gains. PATH starts with a folder that holds
	// the stand-in amixer while the rig lives.
	class Rig
	{
	public:
		explicit Rig(const RigSetup& setup) : mSetup(setup)
		{
			const char* path = std::getenv("PATH");
			mOldPath = path != nullptr ? path : "";
			const std::string bin = mDir.file("bin");
			::mkdir(bin.c_str(), 0755);
			if (setup.mixer != Mixer::Missing)
			{
				const std::string script = bin + "/amixer";
				std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\" >> '" << mixerLog() << "'; done\n"
					<< "echo >> '" << mixerLog() << "'\n"
					<< (setup.mixer == Mixer::Fails ? "echo 'amixer: Unable to find simple control' >&2\nexit 1\n"
						: setup.mixer == Mixer::Hangs ? "sleep 100000 &\nexec sleep 100000\n" : "exit 0\n");
				::chmod(script.c_str(), 0755);
			}
			// Without a mixer PATH holds only the empty folder, so no amixer of the machine is found.
			const std::string newPath = setup.mixer == Mixer::Missing ? bin : bin + ":" + mOldPath;
			::setenv("PATH", newPath.c_str(), 1);
		}

		~Rig()
		{
			// Handed over while the node manager still lives.
			mMeter = SafeOwner<LevelMeterNode>();
			mPlayer = SafeOwner<XwaxBufferPlayerNode>();
			mBuffer = SafeOwner<MultiSampleBuffer>();
			mServices.reset();
			::setenv("PATH", mOldPath.c_str(), 1);
		}

		std::string mixerLog() const { return mDir.file("amixer.log"); }

		// The recorded mixer calls, one line per call, arguments ended by '|'.
		std::vector<std::string> mixerCalls() const
		{
			std::vector<std::string> calls;
			std::istringstream lines(readText(mixerLog()));
			for (std::string line; std::getline(lines, line);)
				calls.push_back(line);
			return calls;
		}

		// Starts the services and loads the RIAA data file and the scene.
		bool start(std::string& message)
		{
			const std::string project = write("app.json", R"({ "Objects": [ { "Type": "skev::ProjectInfo", "mID": "Project", "Title": "control", "Version": "1",
				"ServiceConfig": "config.json", "Modules": ["skevmoxelpreview"] } ] })");
			std::ostringstream config;
			config << R"({ "Objects": [ { "Type": "skev::audio::AudioServiceConfiguration", "mID": "Audio", "Backend": "manual", )"
				<< "\"SampleRate\": " << mSetup.sampleRate << ", \"BufferSize\": " << blockSize
				<< R"(, "InputChannelCount": 3, "OutputChannelCount": 2 },
				{ "Type": "skev::MountServiceConfiguration", "mID": "Mount", "MountTable": "", "Directories": [] },
				{ "Type": "skev::MoxelPreviewServiceConfiguration", "mID": "Module", )"
				<< "\"PhonoGain\": " << mSetup.phonoGain << ", \"BoostPhono\": " << (mSetup.boost ? "true" : "false")
				<< ", \"FlipInput\": " << (mSetup.flip ? "true" : "false")
				<< ", \"UpdateStoragePath\": \"" << mDir.file("update") << "\" } ] }";
			write("config.json", config.str());

			std::ostringstream scene;
			scene << R"({ "Objects": [ { "Type": "skev::Entity", "mID": "Deck", "Components": [
				{ "Type": "skev::audio::AudioInputComponent", "mID": "In", "Channels": )" << mSetup.inputChannels
				<< ", \"Gain\": " << mSetup.inputGain << R"( },
				{ "Type": "skev::audio::XwaxControlComponent", "mID": "Control", "Input": "In", "RIAAFilter": "RIAA", )"
				<< "\"Enabled\": " << (mSetup.enabled ? "true" : "false") << ", \"ChannelRouting\": " << mSetup.routing
				<< ", \"RPM\": \"" << mSetup.rpm << "\", \"InputSource\": \"" << mSetup.source << "\" }";
			if (mSetup.output)
				scene << R"(, { "Type": "skev::audio::OutputComponent", "mID": "Out", "Input": "Control", "Routing": [0, 1] })";
			scene << " ] } ] }";

			utility::ErrorState error;
			bool started = mCore.initializeEngine(error, project);
			if (started)
			{
				mServices = mCore.initializeServices(error);
				started = mServices != nullptr;
			}
			if (started)
				started = mCore.getResourceManager()->loadFile(std::string(MOXEL_SOURCE_DIR) + "/tests/data/riaafilter.json", error);
			if (started)
				started = mCore.getResourceManager()->loadFile(write("scene.json", scene.str()), error);
			message = error.toString();
			return started;
		}

		NodeManager& manager() { return mCore.getService<AudioService>()->getNodeManager(); }

		XwaxControlComponentInstance& control()
		{
			return *mCore.getResourceManager()->findEntity("Deck")->findComponent<XwaxControlComponentInstance>();
		}

		AudioInputComponentInstance& input()
		{
			return *mCore.getResourceManager()->findEntity("Deck")->findComponent<AudioInputComponentInstance>();
		}

		// One block with constant device inputs (channels 0, 1, 2).
		void block(float in0, float in1, float in2 = 0.0f)
		{
			for (int i = 0; i < blockSize; ++i)
			{
				mIn[0][i] = in0;
				mIn[1][i] = in1;
				mIn[2][i] = in2;
			}
			manager().process(mIn, mOut);
		}

		// Blocks of a sine on device input 0 and 1.
		void sine(double frequency, float amplitude, int blocks)
		{
			for (int b = 0; b < blocks; ++b)
			{
				for (int i = 0; i < blockSize; ++i, ++mSineSample)
				{
					const float x = amplitude * static_cast<float>(std::sin(2.0 * M_PI * frequency * mSineSample / mSetup.sampleRate));
					mIn[0][i] = x;
					mIn[1][i] = x;
				}
				manager().process(mIn, mOut);
			}
		}

		// Blocks of the generator's signal on device inputs 0 (left) and 1 (right).
		void timecode(TimecodeGenerator& generator, int blocks)
		{
			for (int b = 0; b < blocks; ++b)
			{
				generator.generate(mIn[0].data(), mIn[1].data(), blockSize);
				manager().process(mIn, mOut);
				control().update(blockSize / mSetup.sampleRate);
			}
		}

		// A track player that the control steers, kept running by a root meter.
		XwaxBufferPlayerNode& addPlayer()
		{
			NodeManager& nodes = manager();
			mBuffer = nodes.makeSafe<MultiSampleBuffer>(2, static_cast<std::size_t>(mSetup.sampleRate));
			mPlayer = nodes.makeSafe<XwaxBufferPlayerNode>(nodes, std::array<int, 2>{ 0, 1 });
			mPlayer->setBuffer(SafePtr<MultiSampleBuffer>(mBuffer));
			mMeter = nodes.makeSafe<LevelMeterNode>(nodes, 20.0f, true);
			mMeter->input.connect(mPlayer->audioOutputLeft);
			control().setPlayer(SafePtr<XwaxBufferPlayerNode>(mPlayer));
			mPlayer->play();
			return *mPlayer;
		}

		std::vector<std::vector<float>> mOut;

	private:
		std::string write(const std::string& name, const std::string& text) const
		{
			const std::string path = mDir.file(name);
			std::ofstream(path) << text;
			return path;
		}

		RigSetup mSetup;
		ScratchDir mDir;
		std::string mOldPath;
		Core mCore;
		std::unique_ptr<Core::Services> mServices;
		std::vector<std::vector<float>> mIn{ 3, std::vector<float>(blockSize, 0.0f) };
		long mSineSample = 0;
		SafeOwner<MultiSampleBuffer> mBuffer;
		SafeOwner<XwaxBufferPlayerNode> mPlayer;
		SafeOwner<LevelMeterNode> mMeter;
	};
}


// --- Registration ---

TEST(XwaxControlComponent, InputSourceIsReflectedByName)
{
	const rttr::type type = rttr::type::get_by_name("skev::EInputSource");
	ASSERT_TRUE(type.is_valid());
	ASSERT_TRUE(type.is_enumeration());
	EXPECT_EQ(type, rttr::type::get<EInputSource>());
	const rttr::enumeration enumeration = type.get_enumeration();
	EXPECT_EQ(enumeration.value_to_name(EInputSource::Phono), "Phono");
	EXPECT_EQ(enumeration.value_to_name(EInputSource::Line), "Line");
	EXPECT_EQ(static_cast<int>(EInputSource::Phono), 0);
	EXPECT_EQ(static_cast<int>(EInputSource::Line), 1);

	// Properties in their order, with their flags.
	const rttr::type component = rttr::type::get_by_name("skev::audio::XwaxControlComponent");
	ASSERT_TRUE(component.is_valid());
	struct Property { const char* name; uint32_t flags; };
	const std::vector<Property> expected = { { "Enabled", 0 }, { "Input", 1 }, { "ChannelRouting", 0 }, { "Control", 0 },
		{ "RPM", 0 }, { "InputSource", 0 }, { "RIAAFilter", 1 } };
	std::vector<std::string> own;
	for (const rttr::property& property : component.get_properties())
		if (property.get_declaring_type() == component)
			own.push_back(property.get_name().to_string());
	ASSERT_EQ(own.size(), expected.size());
	for (std::size_t i = 0; i < expected.size(); ++i)
	{
		EXPECT_EQ(own[i], expected[i].name);
		EXPECT_EQ(rtti::getPropertyFlags(component.get_property(expected[i].name)), expected[i].flags) << expected[i].name;
	}
	const rttr::type instance = rttr::type::get_by_name("skev::audio::XwaxControlComponentInstance");
	ASSERT_TRUE(instance.is_valid());
	EXPECT_TRUE(instance.is_derived_from<AudioComponentBaseInstance>());
	EXPECT_EQ(XwaxControlComponent().getInstanceType(), instance);
}


// --- Init ---

TEST(XwaxControlComponent, InitRefusesRoutingItCannotHonour)
{
	struct Case { const char* name; RigSetup setup; const char* message; };
	auto setup = [](std::string channels, std::string routing, float rate = 48000.0f, bool flip = false)
	{
		RigSetup s;
		s.inputChannels = channels;
		s.routing = routing;
		s.sampleRate = rate;
		s.flip = flip;
		return s;
	};
	const std::vector<Case> cases = {
		{ "mono input", setup("[0]", "[0, 1]"), "Input must be stereo and have 2 channels, got 1 instead" },
		{ "one channel twice", setup("[0, 1]", "[1, 1]"), "Duplicate channel assignment, 1" },
		{ "channel beyond a stereo input", setup("[0, 1]", "[0, 2]"), "Channel 2 exceeds input channel count of 2" },
		{ "left channel beyond the input", setup("[0, 1]", "[5, 0]"), "Channel 5 exceeds input channel count of 2" },
		{ "negative left channel", setup("[0, 1]", "[-1, 1]"), "Channel -1 is negative: input channels count from 0" },
		{ "negative right channel", setup("[0, 1, 2]", "[0, -2]"), "Channel -2 is negative: input channels count from 0" },
		{ "negative channel moved right by the flip", setup("[0, 1]", "[-1, 0]", 48000.0f, true), "Channel -1 is negative: input channels count from 0" },
		{ "no RIAA stages for the rate", setup("[0, 1]", "[0, 1]", 96000.0f), "No biquad filter definition found for sample rate 96000" },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Rig rig(c.setup);
		std::string message;
		EXPECT_FALSE(rig.start(message));
		EXPECT_NE(message.find(c.message), std::string::npos) << message;
	}
}


TEST(XwaxControlComponent, RoutingPicksTheInputChannelOfEachPath)
{
	// Device inputs carry 0.1, 0.2 and 0.3; the input meter watches the left path.
	struct Case { std::string routing; bool flip; std::array<int, 2> used; float leftLevel; };
	const std::vector<Case> cases = {
		{ "[0, 1]", false, { 0, 1 }, 0.1f },
		{ "[0, 1]", true, { 1, 0 }, 0.2f },
		{ "[2, 0]", false, { 2, 0 }, 0.3f },
		{ "[2, 1]", true, { 1, 2 }, 0.2f },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.routing + (c.flip ? " flipped" : ""));
		RigSetup setup;
		setup.inputChannels = "[0, 1, 2]";
		setup.routing = c.routing;
		setup.flip = c.flip;
		setup.output = true;
		Rig rig(setup);
		std::string message;
		ASSERT_TRUE(rig.start(message)) << message;
		EXPECT_EQ(rig.control().getChannelRouting(), c.used);
		for (int b = 0; b < 12; ++b)
			rig.block(0.1f, 0.2f, 0.3f);
		EXPECT_FLOAT_EQ(rig.control().getInputMeter()->getLevel(), c.leftLevel);
		// Pass-through until the first mode change: both paths reach the outputs.
		ASSERT_EQ(rig.mOut.size(), 2u);
		const float levels[] = { 0.1f, 0.2f, 0.3f };
		EXPECT_FLOAT_EQ(rig.mOut[0].back(), levels[c.used[0]]);
		EXPECT_FLOAT_EQ(rig.mOut[1].back(), levels[c.used[1]]);
		EXPECT_FLOAT_EQ(rig.control().getOutputMeter()->getLevel(), c.leftLevel);
	}
}


// --- Input source, capture gain and input gain ---

TEST(XwaxControlComponent, InputSourceSetsRIAACaptureGainAndInputGain)
{
	struct Case { const char* name; std::string source; int phonoGain; bool boost; float inputGain; const char* call; const char* line; bool riaa; float appliedGain; };
	const std::vector<Case> cases = {
		{ "phono, boosted", "Phono", 36, true, 0.5f, "sset|ADC|36db|", "amixer sset ADC 36db", true, 0.5f * boostLevel },
		{ "phono, plain", "Phono", 20, false, 2.0f, "sset|ADC|20db|", "amixer sset ADC 20db", true, 2.0f },
		{ "phono, negative gain", "Phono", -6, true, 1.0f, "sset|ADC|-6db|", "amixer sset ADC -6db", true, boostLevel },
		{ "line, boost unused", "Line", 36, true, 0.5f, "sset|ADC|0db|", "amixer sset ADC 0db", false, 0.5f },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		RigSetup setup;
		setup.source = c.source;
		setup.phonoGain = c.phonoGain;
		setup.boost = c.boost;
		setup.inputGain = c.inputGain;
		Rig rig(setup);
		LogRecorder log;
		std::string message;
		ASSERT_TRUE(rig.start(message)) << message;
		XwaxControlComponentInstance& control = rig.control();

		EXPECT_EQ(rig.mixerCalls(), std::vector<std::string>{ c.call });
		EXPECT_TRUE(log.countExactly(Logger::infoLevel(), std::string("Set ALSA ADC gain with command: ") + c.line) == 1) << log.all();
		EXPECT_FALSE(log.contains("Unable to apply ALSA ADC gain"));
		EXPECT_EQ(control.getInputSource(), c.source == "Phono" ? EInputSource::Phono : EInputSource::Line);
		EXPECT_EQ(control.getRIAANode(0)->isEnabled(), c.riaa);
		EXPECT_EQ(control.getRIAANode(1)->isEnabled(), c.riaa);
		// The stored gain is the input's own, before the boost.
		EXPECT_FLOAT_EQ(control.getInputGain(), c.inputGain);
		EXPECT_FLOAT_EQ(rig.input().getGain(), c.appliedGain);

		// A new input gain is boosted only for phono.
		control.setInputGain(0.25f);
		EXPECT_FLOAT_EQ(control.getInputGain(), 0.25f);
		EXPECT_FLOAT_EQ(rig.input().getGain(), c.appliedGain / c.inputGain * 0.25f);
	}
}


TEST(XwaxControlComponent, SwitchingTheSourceReappliesEverything)
{
	RigSetup setup;
	setup.boost = true;
	setup.phonoGain = 30;
	setup.inputGain = 0.75f;
	Rig rig(setup);
	std::string message;
	ASSERT_TRUE(rig.start(message)) << message;
	XwaxControlComponentInstance& control = rig.control();
	EXPECT_FLOAT_EQ(control.getPhonoBoost(), boostLevel);
	EXPECT_EQ(control.getPhonoGain(), 30);

	control.setInputSource(EInputSource::Phono);
	EXPECT_TRUE(control.getRIAANode(0)->isEnabled());
	EXPECT_FLOAT_EQ(rig.input().getGain(), 0.75f * boostLevel);
	control.setInputSource(EInputSource::Line);
	EXPECT_FALSE(control.getRIAANode(1)->isEnabled());
	EXPECT_FLOAT_EQ(rig.input().getGain(), 0.75f);
	EXPECT_EQ(rig.mixerCalls(), (std::vector<std::string>{ "sset|ADC|0db|", "sset|ADC|30db|", "sset|ADC|0db|" }));
}


TEST(XwaxControlComponent, RIAAFilterShapesOnlyThePhonoInput)
{
	// The chain is 0 dB at 1 kHz and lifts the bass by about 13 dB at 100 Hz.
	struct Case { double frequency; float lineLevel; float phonoMin; float phonoMax; };
	const std::vector<Case> cases = {
		{ 100.0, 0.1f, 0.35f, 0.55f },
		{ 1000.0, 0.1f, 0.095f, 0.105f },
		{ 10000.0, 0.1f, 0.015f, 0.04f },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.frequency);
		Rig rig(RigSetup{});
		std::string message;
		ASSERT_TRUE(rig.start(message)) << message;
		rig.sine(c.frequency, 0.1f, 40);
		EXPECT_NEAR(rig.control().getInputMeter()->getLevel(), c.lineLevel, 0.002f);
		rig.control().setInputSource(EInputSource::Phono);
		rig.sine(c.frequency, 0.1f, 80);
		const float phono = rig.control().getInputMeter()->getLevel();
		EXPECT_GT(phono, c.phonoMin);
		EXPECT_LT(phono, c.phonoMax);
	}
}


TEST(XwaxControlComponent, FailingMixerIsLoggedAndStartUpGoesOn)
{
	struct Case { Mixer mMixer; const char* mName; const char* mStatus; };
	for (const Case& c : { Case { Mixer::Fails, "amixer fails", "exit code 1" }, Case { Mixer::Missing, "no amixer", "exit code 127" },
			 Case { Mixer::Hangs, "amixer hangs", "signal 9: Stopped 'amixer': no exit within 2.0 s" } })
	{
		SCOPED_TRACE(c.mName);
		const Mixer mixer = c.mMixer;
		RigSetup setup;
		setup.source = "Phono";
		setup.boost = true;
		setup.inputGain = 0.5f;
		setup.mixer = mixer;
		Rig rig(setup);
		LogRecorder log;
		std::string message;
		ASSERT_TRUE(rig.start(message)) << message;
		EXPECT_TRUE(log.countExactly(Logger::infoLevel(), "Set ALSA ADC gain with command: amixer sset ADC 36db") == 1) << log.all();
		EXPECT_TRUE(log.countExactly(Logger::errorLevel(), "Unable to apply ALSA ADC gain") == 1) << log.all();
		EXPECT_TRUE(log.contains(c.mStatus)) << log.all();
		if (mixer != Mixer::Missing)
		{
			EXPECT_EQ(rig.mixerCalls(), std::vector<std::string>{ "sset|ADC|36db|" });
		}
		// The rest of the source switch still applies.
		EXPECT_TRUE(rig.control().getRIAANode(0)->isEnabled());
		EXPECT_FLOAT_EQ(rig.input().getGain(), 0.5f * boostLevel);
	}
}


// --- Modes ---

TEST(XwaxControlComponent, ModeSequences)
{
	using M = ETimecodeMode;
	struct Case { const char* name; bool enabled; std::vector<M> modes; bool enabledAfter; float thruGain; };
	const std::vector<Case> cases = {
		{ "before any mode", true, {}, true, 1.0f },
		{ "disabled before any mode", false, {}, false, 1.0f },
		{ "pass-through", true, { M::PassThrough }, false, 1.0f },
		{ "timecode", true, { M::Timecode }, true, 0.0f },
		{ "pass-through, then timecode", true, { M::PassThrough, M::Timecode }, true, 0.0f },
		{ "disabled: pass-through, then timecode", false, { M::PassThrough, M::Timecode }, false, 0.0f },
		{ "pass-through twice, then timecode", true, { M::PassThrough, M::PassThrough, M::Timecode }, false, 0.0f },
		{ "an unknown mode changes nothing", true, { M::Timecode, static_cast<M>(2) }, true, 0.0f },
		{ "an unknown mode after pass-through", true, { M::PassThrough, static_cast<M>(7) }, false, 1.0f },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		RigSetup setup;
		setup.enabled = c.enabled;
		setup.output = true;
		Rig rig(setup);
		std::string message;
		ASSERT_TRUE(rig.start(message)) << message;
		XwaxControlComponentInstance& control = rig.control();
		for (M mode : c.modes)
			control.setMode(mode);
		EXPECT_EQ(control.getEnabled(), c.enabledAfter);
		EXPECT_EQ(control.getControlNode()->isEnabled(), c.enabledAfter);
		EXPECT_EQ(control.getThruGain(0)->getGain(), c.thruGain);
		EXPECT_EQ(control.getThruGain(1)->getGain(), c.thruGain);

		// The thru gains are the component's outputs: the input is heard only in pass-through.
		for (int b = 0; b < 4; ++b)
			rig.block(0.4f, -0.2f);
		ASSERT_EQ(rig.mOut.size(), 2u);
		EXPECT_FLOAT_EQ(rig.mOut[0].back(), 0.4f * c.thruGain);
		EXPECT_FLOAT_EQ(rig.mOut[1].back(), -0.2f * c.thruGain);
	}
}


TEST(XwaxControlComponent, SetEnabledForwardsToTheControlNode)
{
	RigSetup setup;
	setup.enabled = false;
	Rig rig(setup);
	std::string message;
	ASSERT_TRUE(rig.start(message)) << message;
	XwaxControlComponentInstance& control = rig.control();
	EXPECT_FALSE(control.getEnabled());
	control.setEnabled(true);
	EXPECT_TRUE(control.getEnabled());
	// Remembered by pass-through and restored by timecode mode.
	control.setMode(ETimecodeMode::PassThrough);
	EXPECT_FALSE(control.getEnabled());
	control.setMode(ETimecodeMode::Timecode);
	EXPECT_TRUE(control.getEnabled());
	control.setEnabled(false);
	EXPECT_FALSE(control.getEnabled());
}


// --- Record speed and control type ---

TEST(XwaxControlComponent, RecordSpeedSetsTheDecoderReferenceSpeed)
{
	struct Case { int speed; float reference; };
	const std::vector<Case> cases = { { 1, 1.350135f }, { 2, 2.3402338f }, { 0, 1.0f }, { 7, 1.0f }, { 255, 1.0f } };
	RigSetup setup;
	setup.rpm = "78 RPM";
	Rig rig(setup);
	std::string message;
	ASSERT_TRUE(rig.start(message)) << message;
	XwaxControlComponentInstance& control = rig.control();
	// Built with the data file's speed.
	EXPECT_EQ(control.getRPM(), ETimeCodeSpeed::RPM78);
	EXPECT_EQ(control.getDecoder()->getReferenceSpeed(), 2.3402338f);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.speed);
		const ETimeCodeSpeed speed = static_cast<ETimeCodeSpeed>(c.speed);
		control.setRPM(speed);
		EXPECT_EQ(control.getRPM(), speed);
		EXPECT_EQ(control.getDecoder()->getReferenceSpeed(), c.reference);
		EXPECT_EQ(toReferenceSpeed(speed), c.reference);
	}
	// The next graph is built with the last speed given.
	control.setRPM(ETimeCodeSpeed::RPM45);
	control.createGraph(true);
	EXPECT_EQ(control.getDecoder()->getReferenceSpeed(), 1.350135f);
}


TEST(XwaxControlComponent, SetControlLeavesTheStoredType)
{
	Rig rig(RigSetup{});
	std::string message;
	ASSERT_TRUE(rig.start(message)) << message;
	XwaxControlComponentInstance& control = rig.control();
	EXPECT_EQ(control.getControl(), ETimecodeContol::Moxel1k);

	// A signal the decoder cannot read: the decoder keeps its own, nothing is stored.
	const ETimecodeContol unreadable = static_cast<ETimecodeContol>(9);
	control.setControl(unreadable);
	EXPECT_EQ(control.getStoredControl(), ETimecodeContol::Moxel1k);
	EXPECT_EQ(control.getControl(), ETimecodeContol::Moxel1k);
	control.setControl(ETimecodeContol::Moxel1k);
	EXPECT_EQ(control.getControl(), ETimecodeContol::Moxel1k);

	// A rebuilt graph still decodes (the new decoder took the stored type) and still
	// steers the player it was given before.
	XwaxBufferPlayerNode& player = rig.addPlayer();
	control.createGraph(true);
	EXPECT_EQ(control.getControl(), ETimecodeContol::Moxel1k);
	TimecodeGenerator generator(48000.0f);
	generator.setPosition(30.0);
	rig.timecode(generator, 40);
	EXPECT_TRUE(control.isTimecodeValid());
	EXPECT_NEAR(player.getPosition(), 48000.0 * 30.0, 0.25 * 48000.0);
}


// --- The whole chain ---

TEST(XwaxControlComponent, GeneratedTimecodeSteersThePlayer)
{
	struct Case { const char* rpm; ETimeCodeSpeed speed; double carrier; };
	const std::vector<Case> cases = {
		{ "33 RPM", ETimeCodeSpeed::RPM33, 1.0 },
		{ "45 RPM", ETimeCodeSpeed::RPM45, 1.350135 },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.rpm);
		RigSetup setup;
		setup.rpm = c.rpm;
		Rig rig(setup);
		std::string message;
		ASSERT_TRUE(rig.start(message)) << message;
		XwaxControlComponentInstance& control = rig.control();
		XwaxBufferPlayerNode& player = rig.addPlayer();
		control.setMode(ETimecodeMode::Timecode);

		const double sampleRate = 48000.0;
		const double reference = static_cast<double>(toReferenceSpeed(c.speed));
		// The control node steers with what the decoder found in the previous block, and a
		// jump lands through a task before the next one: the player trails the record by
		// one block played at the record's speed.
		auto expectedPosition = [&](const TimecodeGenerator& generator)
		{
			const double lastSample = generator.getPosition() - generator.getSpeed() / sampleRate;
			return sampleRate * lastSample / reference - generator.getSpeed() / reference * blockSize;
		};
		const double tolerance = 0.001 * sampleRate;

		// Record playing from 12 s on: the player jumps there once the decoder locks,
		// then follows by pitch.
		TimecodeGenerator generator(48000.0f);
		generator.setSpeed(c.carrier);
		generator.setPosition(12.0);
		rig.timecode(generator, 190);	// about a second
		EXPECT_TRUE(control.isTimecodeValid());
		EXPECT_NEAR(control.getTimecodePitch(), 1.0, 0.01);
		EXPECT_NEAR(control.getTimecodeTime(), generator.getPosition(), 0.01);
		EXPECT_NEAR(player.getPitch(), 1.0f, 0.01f);
		EXPECT_NEAR(player.getPosition(), expectedPosition(generator), tolerance);

		// Needle lifted, then dropped at 200 s.
		for (int b = 0; b < 20; ++b)
			rig.block(0.0f, 0.0f);
		std::this_thread::sleep_for(std::chrono::milliseconds(10));	// the standstill is timed on the steady clock
		rig.block(0.0f, 0.0f);
		control.update(0.0);
		EXPECT_FALSE(control.isTimecodeValid());
		EXPECT_LT(player.getPosition(), 14.0 * sampleRate);

		generator.setPosition(200.0);
		rig.timecode(generator, 95);	// about half a second
		EXPECT_TRUE(control.isTimecodeValid());
		EXPECT_NEAR(player.getPosition(), expectedPosition(generator), tolerance);

		// Turned backwards at half speed: no resync while the record moves, so the player
		// runs backwards by pitch alone, over about the distance the record travelled.
		const double turned = player.getPosition();
		const double travelled = -0.5 * 95 * blockSize;
		generator.setSpeed(-0.5 * c.carrier);
		rig.timecode(generator, 95);
		EXPECT_NEAR(control.getTimecodePitch(), -0.5, 0.01);
		EXPECT_NEAR(player.getPitch(), -0.5f, 0.01f);
		EXPECT_NEAR(player.getPosition() - turned, travelled, 0.1 * std::abs(travelled));
	}
}


TEST(XwaxControlComponent, PassThroughLeavesThePlayerAlone)
{
	Rig rig(RigSetup{});
	std::string message;
	ASSERT_TRUE(rig.start(message)) << message;
	XwaxControlComponentInstance& control = rig.control();
	XwaxBufferPlayerNode& player = rig.addPlayer();
	player.setPitch(0.75f);
	control.setMode(ETimecodeMode::PassThrough);

	TimecodeGenerator generator(48000.0f);
	generator.setPosition(50.0);
	rig.timecode(generator, 100);
	// The decoder still decodes for the pages, but the player keeps its own speed and place.
	EXPECT_TRUE(control.isTimecodeValid());
	EXPECT_EQ(player.getPitch(), 0.75f);
	EXPECT_LT(player.getPosition(), 48000.0);
}
