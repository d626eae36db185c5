// The track player component, built from a data file on the manual audio
// backend: BPM scaling and tempo lock with real analysed tracks, mode and
// gains, positions and loops, the stable pitch, and what holds before the
// first track.

#include "tests/audio/playerfixtures.h"

#include "module/audio/audiotag.h"
#include "platform/audio/gainnode.h"
#include "module/audio/moxeldvsaudiofile.h"
#include "module/audio/xwaxcontrolcomponent.h"
#include "module/audio/xwaxplaycomponent.h"
#include "platform/core/logger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace skev;
using namespace skev::test;
using skev::audio::ETimecodeMode;
using skev::audio::XwaxPlayComponent;
using skev::audio::XwaxPlayComponentInstance;
using Scale = skev::audio::XwaxPlayComponent::EBPMScale;

namespace
{
	// A started project with the playback road (no loader) loaded.
	class XwaxPlayComponentTest : public ::testing::Test
	{
	protected:
		// Stops the test as soon as the project fails to start or the scene fails to load, so
		// every test body can use mPlayer without a null check. The scene turns the control's
		// steering off and adds an output component that reads "Player", so process() returns the
		// deck's own sound.
		void SetUp() override
		{
			std::string message;
			ASSERT_TRUE(mProject.start(message)) << message;
			ASSERT_TRUE(mProject.load(mProject.write("scene.json", playerScene("", "\"Enabled\": false", "",
				"", R"({ "Type": "skev::audio::OutputComponent", "mID": "Out", "Input": "Player" })")), message)) << message;
			// find returns null when no XwaxPlayComponentInstance has the ID "Deck"; the assertion
			// ends the test before anything dereferences it.
			mPlayer = mProject.find<XwaxPlayComponentInstance>("Deck");
			ASSERT_NE(mPlayer, nullptr);
		}

		// An analysed track of clicks at bpm with the given tag BPM (0: untagged).
		std::unique_ptr<MoxelDVSAudioFile> clickTrack(const std::string& name, double bpm, const std::string& tagBPM = "",
			glm::vec2 range = { 70.0f, 200.0f })
		{
			// The track is 20 seconds of clicks, mono, at playerRate, written into the project
			// folder. EXPECT is used instead of ASSERT because gtest's ASSERT macros can only be
			// used in functions that return void.
			const std::string path = mProject.mDir.file(name + ".wav");
			utility::ErrorState error;
			EXPECT_TRUE(writeAudioFile(path, makeClickTrack(bpm, playerRate, 20.0), 1, playerRate, error)) << error.toString();
			// An empty tagBPM writes no tag at all. That untagged case is the one the player
			// answers with x1/1.
			if (!tagBPM.empty())
			{
				EXPECT_TRUE(writeTags(path, { { "BPM", { tagBPM } } }, error)) << error.toString();
			}
			return analysed(path, range);
		}

		// The BPM range is set before init, so the analysis inside init sees it. The 64.2 track
		// passes 50..100 because the default range starts at 70, above its tempo.
		std::unique_ptr<MoxelDVSAudioFile> analysed(const std::string& path, glm::vec2 range = { 70.0f, 200.0f })
		{
			auto track = std::make_unique<MoxelDVSAudioFile>(mProject.mCore, path);
			track->mBPMRange = range;
			utility::ErrorState error;
			EXPECT_TRUE(track->init(error)) << error.toString();
			return track;
		}

		// Every call writes to the same "ramp.wav", so a second ramp in one test replaces the
		// first file on disk.
		std::unique_ptr<MoxelDVSAudioFile> rampTrack(double seconds)
		{
			const std::string path = mProject.mDir.file("ramp.wav");
			utility::ErrorState error;
			EXPECT_TRUE(writeRampTrack(path, seconds, playerRate, error)) << error.toString();
			return analysed(path);
		}

		bool setFile(MoxelDVSAudioFile& track)
		{
			utility::ErrorState error;
			// Returns the outcome so callers can ASSERT on it; the error text is printed only when
			// setting the file fails.
			const bool set = mPlayer->setFile(track, error);
			EXPECT_TRUE(set) << error.toString();
			return set;
		}

		float outputGain(int channel)
		{
			// static_cast does not check the node's type. This reads a gain only because the
			// component's output for each channel is a GainNode.
			return static_cast<audio::GainNode&>(mPlayer->getOutputForChannel(channel).getNode()).getGain();
		}

		// Runs blocks of silent input; returns the last output.
		Channels process(int blocks)
		{
			// output is refilled on every call, so only the last block comes back. With blocks of
			// 0 it is returned empty.
			Channels input = silentInput(), output;
			for (int i = 0; i < blocks; ++i)
				mProject.nodeManager().process(input, output);
			return output;
		}

		// On the manual backend nothing is processed unless the test calls process(), so positions
		// move only block by block.
		PlayerProject mProject{ manualAudio() };
		XwaxPlayComponentInstance* mPlayer = nullptr;
	};
}


TEST(XwaxPlayComponent, ScaleNamesAndNearestScale)
{
	// The names follow the scale order Half, Single, OneAndHalf, Double.
	EXPECT_EQ(XwaxPlayComponent::toList(), (std::vector<std::string>{ "x1/2", "x1/1", "x3/2", "x2/1" }));

	struct Case { float bpm; float target; Scale expected; };
	const Case cases[] = {
		{ 87.3f, 174.0f, Scale::Double },
		{ 100.0f, 125.0f, Scale::Single },		// 150 and 100 both 25 away: the earlier wins
		{ 64.2f, 128.0f, Scale::Double },
		{ 120.0f, 60.0f, Scale::Half },
		{ 80.0f, 120.0f, Scale::OneAndHalf },
		{ 120.0f, 121.0f, Scale::Single },
	};
	// toScale picks the factor whose scaled BPM is nearest the target. For 87.3 to 174 the
	// candidates are 43.65, 87.3, 130.95 and 174.6, so Double wins. For 80 to 120, 1.5 gives
	// exactly 120.
	for (const Case& c : cases)
		EXPECT_EQ(XwaxPlayComponent::toScale(c.bpm, c.target), c.expected) << c.bpm << " to " << c.target;

	EXPECT_EQ(XwaxPlayComponent::toFactor(Scale::Half), 0.5f);
	EXPECT_EQ(XwaxPlayComponent::toFactor(Scale::OneAndHalf), 1.5f);
	// A value outside the enum gets the neutral factor 1.
	EXPECT_EQ(XwaxPlayComponent::toFactor(static_cast<Scale>(9)), 1.0f);
}


TEST(XwaxPlayComponent, InitRefusesOneChannelOnBothOutputs)
{
	PlayerProject project(manualAudio());
	std::string message;
	ASSERT_TRUE(project.start(message)) << message;
	// Both outputs routed to channel 1 fail the load with the duplicate message. No Deck instance
	// is left behind.
	EXPECT_FALSE(project.load(project.write("scene.json", playerScene("", "\"Enabled\": false", "\"ChannelRouting\": [1, 1]")), message));
	EXPECT_NE(message.find("Duplicate channel assignment, 1"), std::string::npos) << message;
	EXPECT_EQ(project.find<XwaxPlayComponentInstance>("Deck"), nullptr);
}


TEST_F(XwaxPlayComponentTest, BeforeTheFirstTrackNothingIsRead)
{
	EXPECT_EQ(mPlayer->getBuffer(), nullptr);
	EXPECT_EQ(mPlayer->getPosition(), 0.0);
	EXPECT_EQ(mPlayer->getSamplePosition(), 0u);
	EXPECT_TRUE(mPlayer->getSamples(0).empty());
	EXPECT_TRUE(mPlayer->getTag().mTitle.empty());
	EXPECT_EQ(mPlayer->getTrackBPM(), 0.0f);
	EXPECT_FALSE(mPlayer->hasTrackBPM());
	EXPECT_EQ(mPlayer->getCurrentBPM(), 0.0f);
	EXPECT_EQ(mPlayer->getDuration(), 0.0);
	// Without a buffer there is nothing to seek in, so the sample position stays 0.
	mPlayer->setPosition(5.0);
	EXPECT_EQ(mPlayer->getSamplePosition(), 0u);

	mPlayer->zeroBPM(120.0f);
	EXPECT_EQ(mPlayer->getTempo(), 1.0f) << "zeroBPM without a track changes nothing";

	// The mode applied at init: playing, outputs at "Gain", the control's thru gains closed.
	EXPECT_EQ(mPlayer->getMode(), ETimecodeMode::Timecode);
	EXPECT_TRUE(mPlayer->getPlaying());
	EXPECT_EQ(outputGain(0), 1.0f);
	EXPECT_EQ(mPlayer->getControlComponent()->getThruGain(0)->getGain(), 0.0f);
	EXPECT_FALSE(mPlayer->isControlled()) << "the control's steering is off in this scene";

	// A track that was never decoded is refused and changes nothing.
	MoxelDVSAudioFile undecoded(mProject.mCore, mProject.mDir.file("none.wav"));
	utility::ErrorState error;
	EXPECT_FALSE(mPlayer->setFile(undecoded, error));
	EXPECT_EQ(error.toString(), "Invalid buffer sample rate");
	EXPECT_EQ(mPlayer->getTrack(), nullptr);
	EXPECT_EQ(outputGain(0), 1.0f);
	EXPECT_EQ(outputGain(1), 1.0f);
}


TEST_F(XwaxPlayComponentTest, NewTracksTakeTheScaleOfTheirTagOrOfTheLock)
{
	auto track87 = clickTrack("c87", 87.3, "174");
	const float estimated87 = track87->getEstimatedBPM();
	ASSERT_NEAR(estimated87, 87.3f, 0.4f);
	ASSERT_TRUE(setFile(*track87));
	EXPECT_EQ(mPlayer->getBPMScale(), Scale::Double);
	// The track BPM comes from the estimate, not the tag. An estimate near 87.3 doubles to about
	// 174.6, which then rounds, while the tag's 174 is only kept in getTag().
	EXPECT_EQ(mPlayer->getTrackBPM(), std::round(estimated87 * 2.0f));
	EXPECT_EQ(mPlayer->getTempo(), 1.0f);
	EXPECT_NEAR(mPlayer->getDuration(), 20.0, 1e-6);
	EXPECT_EQ(mPlayer->getTag().mBPM, 174.0f);

	auto track120 = clickTrack("c120", 120.0);
	const float estimated120 = track120->getEstimatedBPM();
	ASSERT_NEAR(estimated120, 120.0f, 0.4f);
	ASSERT_TRUE(setFile(*track120));
	EXPECT_EQ(mPlayer->getBPMScale(), Scale::Single) << "untagged: x1/1";
	EXPECT_EQ(mPlayer->getTrackBPM(), 120.0f);

	// Locked at 125: 100 x1/1 and 100 x3/2 are both 25 away, the earlier wins.
	auto track100 = clickTrack("c100", 100.0);
	ASSERT_EQ(std::round(track100->getEstimatedBPM()), 100.0f);
	// lock is set before any track is loaded. The next setFile applies it: 125 / 100 gives a tempo
	// of 1.25.
	EXPECT_TRUE(mPlayer->lock(125.0f));
	ASSERT_TRUE(setFile(*track100));
	EXPECT_EQ(mPlayer->getBPMScale(), Scale::Single);
	EXPECT_FLOAT_EQ(mPlayer->getTempo(), 1.25f);
	EXPECT_FLOAT_EQ(mPlayer->getCurrentBPM(), 125.0f);

	// Locked at 128, a track at 64.2 plays at x2/1.
	mPlayer->lock(128.0f);
	auto track64 = clickTrack("c64", 64.2, "", { 50.0f, 100.0f });
	ASSERT_NEAR(track64->getEstimatedBPM(), 64.2f, 0.4f);
	// The doubled estimate is rounded once, e.g. 64.2 × 2 = 128.4 rounds to 128, so the expected
	// tempo is 128 / 128.
	const float scaled64 = std::round(track64->getEstimatedBPM() * 2.0f);
	ASSERT_TRUE(setFile(*track64));
	EXPECT_EQ(mPlayer->getBPMScale(), Scale::Double);
	EXPECT_FLOAT_EQ(mPlayer->getTempo(), 128.0f / scaled64);

	// A track without an estimate unlocks.
	const std::string silencePath = mProject.mDir.file("silence.wav");
	utility::ErrorState error;
	ASSERT_TRUE(writeAudioFile(silencePath, makeSilence(playerRate, 5.0), 1, playerRate, error)) << error.toString();
	// Five seconds of silence give an estimate of 0. setFile then falls back to x1/1, drops the
	// lock and resets the tempo to 1.
	auto silence = analysed(silencePath);
	ASSERT_EQ(silence->getEstimatedBPM(), 0.0f);
	ASSERT_TRUE(setFile(*silence));
	EXPECT_EQ(mPlayer->getBPMScale(), Scale::Single);
	EXPECT_EQ(mPlayer->getLockedBPM(), 0.0f);
	EXPECT_EQ(mPlayer->getTempo(), 1.0f);
	EXPECT_FALSE(mPlayer->hasTrackBPM());
	mPlayer->setBPMScale(Scale::Double);
	EXPECT_EQ(mPlayer->getTempo(), 1.0f) << "unlocked: a scale change keeps the tempo";
}


TEST_F(XwaxPlayComponentTest, LockAndZeroBPMMoveTheTempo)
{
	auto track = clickTrack("c128", 128.4);
	const float estimated = track->getEstimatedBPM();
	ASSERT_EQ(std::round(estimated), 128.0f) << estimated;
	ASSERT_TRUE(setFile(*track));
	// With tempo 1 the current BPM is the rounded estimate, which is 128 for the 128.4 clicks.
	ASSERT_EQ(mPlayer->getCurrentBPM(), 128.0f);

	// The lock itself leaves the tempo; the next scale change applies it.
	EXPECT_TRUE(mPlayer->lock(130.0f));
	EXPECT_EQ(mPlayer->getLockedBPM(), 130.0f);
	EXPECT_EQ(mPlayer->getTempo(), 1.0f);
	mPlayer->setBPMScale(Scale::Single);
	// 130 / 128 = 1.015625.
	EXPECT_FLOAT_EQ(mPlayer->getTempo(), 130.0f / 128.0f);
	mPlayer->setBPMScale(Scale::Double);
	// Under Double the divisor is round(estimate × 2). For an estimate of 128.4 that is
	// round(256.8) = 257, giving 130 / 257.
	EXPECT_FLOAT_EQ(mPlayer->getTempo(), 130.0f / std::round(estimated * 2.0f)) << "the scaled estimate is rounded once";
	EXPECT_FLOAT_EQ(mPlayer->getCurrentBPM(), 130.0f);

	// zeroBPM while locked moves the lock along.
	mPlayer->setBPMScale(Scale::Single);
	// Locked, zeroBPM sets the tempo to 126 / 128 and also moves the locked BPM to 126.
	mPlayer->zeroBPM(126.0f);
	EXPECT_FLOAT_EQ(mPlayer->getTempo(), 126.0f / 128.0f);
	EXPECT_EQ(mPlayer->getLockedBPM(), 126.0f);

	mPlayer->unlock();
	EXPECT_EQ(mPlayer->getTempo(), 1.0f);
	EXPECT_EQ(mPlayer->getLockedBPM(), 0.0f);
	mPlayer->zeroBPM(126.0f);
	EXPECT_FLOAT_EQ(mPlayer->getTempo(), 126.0f / 128.0f);
	EXPECT_EQ(mPlayer->getLockedBPM(), 0.0f) << "unlocked stays unlocked";

	// A current BPM of 0 (a stopped record) refuses.
	mPlayer->getPlayer()->setTempo(0.0f);
	mPlayer->zeroBPM(120.0f);
	EXPECT_EQ(mPlayer->getTempo(), 0.0f);
}


TEST_F(XwaxPlayComponentTest, ModeSwitchesOutputsAndControl)
{
	auto track = rampTrack(2.0);
	ASSERT_TRUE(setFile(*track));
	EXPECT_FALSE(mPlayer->getPlaying()) << "a new track waits for its caller to start it";
	mPlayer->play();
	mPlayer->setPosition(0.5);
	Channels out = process(4);
	// The position is read between blocks, so it is where the next block starts reading. The
	// block's first sample must therefore equal rampValue(at).
	const std::size_t at = mPlayer->getSamplePosition();
	out = process(1);
	EXPECT_EQ(out[0][0], rampValue(at)) << "mode 1 at gain 1: the track as it is";

	// PassThrough stops playback, closes both output gains and opens the control's thru gains.
	// With silent input and closed player gains, the output is silence.
	mPlayer->setMode(ETimecodeMode::PassThrough);
	EXPECT_FALSE(mPlayer->getPlaying());
	EXPECT_EQ(outputGain(0), 0.0f);
	EXPECT_EQ(outputGain(1), 0.0f);
	EXPECT_EQ(mPlayer->getControlComponent()->getThruGain(0)->getGain(), 1.0f);
	EXPECT_EQ(mPlayer->getControlComponent()->getThruGain(1)->getGain(), 1.0f);
	out = process(2);
	EXPECT_EQ(out[0], std::vector<float>(playerBlock, 0.0f));

	// The gain is only stored in PassThrough. Switching back to Timecode applies it, together with
	// playing again and closing the thru gains.
	mPlayer->setOutputGain(0.5f);
	EXPECT_EQ(outputGain(0), 0.0f) << "mode 0 only stores the gain";
	mPlayer->setMode(ETimecodeMode::Timecode);
	EXPECT_TRUE(mPlayer->getPlaying());
	EXPECT_EQ(outputGain(0), 0.5f);
	EXPECT_EQ(mPlayer->getControlComponent()->getThruGain(0)->getGain(), 0.0f);
	process(2);
	const std::size_t now = mPlayer->getSamplePosition();
	out = process(1);
	EXPECT_EQ(out[0][10], 0.5f * rampValue(now + 10));
	// Channel 1 of the ramp file holds the negated ramp, so at gain 0.5 it reads as −0.5 × ramp.
	EXPECT_EQ(out[1][10], -0.5f * rampValue(now + 10));

	// A value beyond the enum is stored and does nothing else.
	mPlayer->setMode(static_cast<ETimecodeMode>(7));
	EXPECT_EQ(static_cast<int>(mPlayer->getMode()), 7);
	EXPECT_TRUE(mPlayer->getPlaying());
	EXPECT_FALSE(mPlayer->isControlled());
}


TEST_F(XwaxPlayComponentTest, PositionsAndLoopsClampTheirRequests)
{
	// 10 seconds at playerRate. 2.5 seconds mapping to 110250 samples puts playerRate at 44100.
	auto track = rampTrack(10.0);
	ASSERT_TRUE(setFile(*track));
	const uint64_t length = 10 * playerRate;
	ASSERT_EQ(mPlayer->getSamples(0).size(), length);
	ASSERT_EQ(mPlayer->getSamples(1)[5], -rampValue(5));
	EXPECT_TRUE(mPlayer->getSamples(2).empty());
	EXPECT_TRUE(mPlayer->getSamples(-1).empty());

	const double inf = std::numeric_limits<double>::infinity();
	struct Case { double seconds; uint64_t samples; };
	// setPosition clamps to [0, length − 1]. Negative, −inf and NaN give 0; 10 s, 1e9 and inf give
	// the last sample. Half a sample's time reads as sample 0.
	const Case cases[] = {
		{ 2.5, 110250 }, { -1.0, 0 }, { 0.0, 0 }, { 1e9, length - 1 }, { 10.0, length - 1 },
		{ inf, length - 1 }, { -inf, 0 }, { std::nan(""), 0 }, { 1.0 / playerRate * 0.5, 0 },
	};
	for (const Case& c : cases)
	{
		mPlayer->setPosition(c.seconds);
		EXPECT_EQ(mPlayer->getSamplePosition(), c.samples) << c.seconds;
		EXPECT_DOUBLE_EQ(mPlayer->getPosition(), static_cast<double>(c.samples) / playerRate) << c.seconds;
	}

	// Positions read back clamped to the track, whatever the player holds.
	mPlayer->setSamplePosition(length + 1000);
	EXPECT_EQ(mPlayer->getSamplePosition(), length);
	EXPECT_DOUBLE_EQ(mPlayer->getPosition(), 10.0);
	// overridePosition writes the node directly and skips the component's clamp. The getters still
	// report 0 for the negative value.
	mPlayer->getPlayer()->overridePosition(-50.0);
	EXPECT_EQ(mPlayer->getSamplePosition(), 0u);
	EXPECT_EQ(mPlayer->getPosition(), 0.0);

	struct LoopCase { double seconds; bool looping; };
	// Only finite positive lengths start a loop. 0, negative, infinite and NaN lengths leave
	// looping off.
	const LoopCase loops[] = { { 0.5, true }, { 0.0, false }, { 0.25, true }, { -1.0, false }, { inf, false }, { std::nan(""), false } };
	for (const LoopCase& c : loops)
	{
		mPlayer->loop(c.seconds);
		EXPECT_EQ(mPlayer->getLooping(), c.looping) << c.seconds;
	}
}


TEST_F(XwaxPlayComponentTest, NegativeRoutingPlaysTheFirstChannel)
{
	PlayerProject project(manualAudio());
	std::string message;
	ASSERT_TRUE(project.start(message)) << message;
	// Routing [-3, 0] makes both outputs carry channel 0. The positive ramp appears on each, not
	// the negated second channel.
	ASSERT_TRUE(project.load(project.write("scene.json", playerScene("", "\"Enabled\": false", "\"ChannelRouting\": [-3, 0]", "",
		R"({ "Type": "skev::audio::OutputComponent", "mID": "Out", "Input": "Player" })")), message)) << message;
	auto* player = project.find<XwaxPlayComponentInstance>("Deck");
	ASSERT_NE(player, nullptr);
	const std::string path = project.mDir.file("ramp.wav");
	utility::ErrorState error;
	ASSERT_TRUE(writeRampTrack(path, 1.0, playerRate, error));
	MoxelDVSAudioFile track(project.mCore, path);
	ASSERT_TRUE(track.init(error)) << error.toString();
	ASSERT_TRUE(player->setFile(track, error)) << error.toString();
	player->play();
	player->setSamplePosition(1000);

	Channels input = silentInput(), output;
	project.nodeManager().process(input, output);
	project.nodeManager().process(input, output);
	// Read between the second and third blocks, so the third block starts at this sample.
	const std::size_t at = player->getSamplePosition();
	project.nodeManager().process(input, output);
	EXPECT_EQ(output[0][3], rampValue(at + 3));
	EXPECT_EQ(output[1][3], rampValue(at + 3));
}


TEST_F(XwaxPlayComponentTest, StablePitchFollowsASteadyRecord)
{
	const double frame = 1.0 / 60.0;
	audio::XwaxBufferPlayerNode* node = mPlayer->getPlayer();

	// The window is measured over the first 0.4 s: 24 frames at 60 per second.
	for (int i = 0; i < 24; ++i)
		mPlayer->update(frame);
	EXPECT_EQ(mPlayer->getPitchWindowSize(), 0u);
	mPlayer->update(frame);
	EXPECT_EQ(mPlayer->getPitchWindowSize(), 24u);
	EXPECT_EQ(mPlayer->getStablePitch(), 1.0f);

	node->setPitch(1.02f);
	// 60 frames at 1.02 replace every value in the 24-value window, so the average settles at
	// 1.02.
	for (int i = 0; i < 60; ++i)
		mPlayer->update(frame);
	EXPECT_NEAR(mPlayer->getStablePitch(), 1.02f, 1e-5f);

	auto track = clickTrack("c120", 120.0);
	ASSERT_TRUE(setFile(*track));
	// The current BPM is the rounded estimate times the stable pitch. For 120 clicks that is about
	// 120 × 1.02 = 122.4.
	EXPECT_NEAR(mPlayer->getCurrentBPM(), std::round(track->getEstimatedBPM()) * 1.02f, 1e-3f);

	// A backward or stopped record never becomes the readout; a wobbling one resets the wait.
	for (float pitch : { -1.0f, 0.0f, -0.0f })
	{
		node->setPitch(pitch);
		for (int i = 0; i < 60; ++i)
			mPlayer->update(frame);
		EXPECT_NEAR(mPlayer->getStablePitch(), 1.02f, 1e-5f) << pitch;
	}
	// Alternating 0.9 and 1.1 never counts as steady, so the readout keeps the earlier 1.02.
	for (int i = 0; i < 120; ++i)
	{
		node->setPitch(i % 2 == 0 ? 0.9f : 1.1f);
		mPlayer->update(frame);
	}
	EXPECT_NEAR(mPlayer->getStablePitch(), 1.02f, 1e-5f);

	node->setPitch(0.5f);
	// resetPitch writes the stable pitch back into the node, replacing the 0.5 set just before.
	mPlayer->resetPitch();
	EXPECT_NEAR(node->getPitch(), 1.02f, 1e-5f);
}


TEST_F(XwaxPlayComponentTest, RollingAverageKeepsItsWindow)
{
	// Calibration collects values until 0.4 s have passed, then the window turns.
	for (int i = 0; i < 4; ++i)
		EXPECT_EQ(mPlayer->updateRollingPitch(1.0f, 0.1), 0.0f);
	// Four calls of 0.1 s reach the 0.4 s calibration and return 0 while collecting. This call
	// turns the window: one of the four 1.0 values is replaced by 2.0, giving 5.0 / 4 = 1.25.
	EXPECT_FLOAT_EQ(mPlayer->updateRollingPitch(2.0f, 0.1), (1.0f + 1.0f + 1.0f + 2.0f) / 4.0f) << "oldest value replaced";
	EXPECT_EQ(mPlayer->getPitchWindowSize(), 4u);
	EXPECT_FLOAT_EQ(mPlayer->updateRollingPitch(2.0f, 0.1), 1.5f);
	// A long step of 5 s does not grow the window. It stays at four values, and replacing one more
	// 1.0 with 2.0 gives 7.0 / 4 = 1.75.
	EXPECT_FLOAT_EQ(mPlayer->updateRollingPitch(2.0f, 5.0), 1.75f) << "the window length stays";
	EXPECT_FLOAT_EQ(mPlayer->updateRollingPitch(2.0f, 0.1), 2.0f);
}
