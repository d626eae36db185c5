// The player page on the real audio road (manual backend, a generated 120 BPM
// click track), driven frame by frame through pointer events: play and pause,
// the hold that hands the deck to the record, cue tap and hold, loop lengths,
// lock, zero BPM, BPM scale, pass-through, the waveform's drag and tap, the
// BPM readout's quantising, averaging and refresh timing, and a player
// without track.

#include "tests/gui/browserfixtures.h"
#include "tests/support/deckfixtures.h"

#include "module/audio/moxeldvsaudiofile.h"
#include "module/gui/moxeldvsguiplaycomponent.h"
#include "module/gui/moxeldvswidgets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace skev;
using namespace skev::test;
using Mode = MoxelDVSGuiPlayComponent::EQuantizeMode;
using audio::ETimecodeMode;

namespace
{
	// Centres of the deck's controls.
	const ImVec2 playControl(66.0f, 51.0f);
	const ImVec2 loopFour(61.0f, 412.0f);
	const ImVec2 passThrough(61.0f, 658.0f);
	const ImVec2 zeroBPM(655.0f, 202.0f);
	const ImVec2 pitchRange(655.0f, 520.0f);
	const ImVec2 bpmScale(655.0f, 589.0f);
	const ImVec2 pitchLock(655.0f, 658.0f);
	const ImVec2 cue(358.0f, 430.0f);

	// The playhead's handle on the track waveform at a fraction of the track.
	ImVec2 playhead(float fraction) { return ImVec2(26.0f + fraction * 665.0f, 100.0f); }

	constexpr double trackSeconds = 30.0;
	constexpr double longHold = 0.75;

	void backdate(SteadyTimer& timer, std::chrono::milliseconds by)
	{
		timer.setStartTime(std::chrono::steady_clock::now() - by);
	}

	// The deck with one page, the player page, playing its default track directly.
	class PlayPage : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			utility::ErrorState error;
			mTrack = writeDeckTrack(mScratch, "click", trackSeconds, error);
			ASSERT_FALSE(error.hasErrors()) << error.toString();
			ASSERT_TRUE(mDeck.start(deckAudio(mTrack, mControlEnabled) + ",\n" + deckIcons() + ",\n" + deckGui(R"([ "PlayPage" ])"), error))
				<< error.toString();
			mPage = mDeck.mProject.component<MoxelDVSGuiPlayComponentInstance>("GuiEntity");
			ASSERT_NE(mPage, nullptr);
			ASSERT_EQ(mDeck.mPlayer->getTrackBPM(), 120.0f);
		}

		// Loads a track on this thread and selects it, as the browser does.
		void select(const std::string& path)
		{
			utility::ErrorState error;
			LoadAudioFileComponentInstance::TrackPtr track = mDeck.mLoader->load(path, LoadAudioFileComponentInstance::LoadSettings(), error);
			ASSERT_TRUE(track->isValid()) << error.toString();
			ASSERT_TRUE(mDeck.mLoader->select(std::move(track), error)) << error.toString();
		}

		// Sets the player's tempo so that the deck plays at `bpm`.
		void playAt(float bpm)
		{
			mDeck.mPlayer->zeroBPM(bpm);
			ASSERT_NEAR(mDeck.mPlayer->getCurrentBPM(), bpm, 1e-3f);
		}

		// Frames until the readout shows `bpm` (at most two seconds of frames).
		void settle(float bpm)
		{
			for (int i = 0; i < 120 && mPage->getDisplayedBPM() != bpm; ++i)
			{
				backdate(mPage->getRefreshTimer(), std::chrono::milliseconds(100));
				mDeck.frame();
			}
			ASSERT_EQ(mPage->getDisplayedBPM(), bpm);
		}

		bool showsTexture(const char* icon)
		{
			const ImTextureID texture = static_cast<ImTextureID>(mDeck.mProject.find<Texture2D>(icon));
			const std::vector<ImTextureID> textures = mDeck.textures("MoxelDVSPlayer");
			return std::find(textures.begin(), textures.end(), texture) != textures.end();
		}

		LogRecorder mLog;	// before the deck: the loader's worker logs
		ScratchDir mScratch;
		bool mControlEnabled = false;
		Deck mDeck;
		std::string mTrack;
		MoxelDVSGuiPlayComponentInstance* mPage = nullptr;
	};
}


TEST(PlayPageReadout, QuantisesToTheModesStep)
{
	struct Case { float mValue; float mStep; float mShown; };
	const Case cases[] = {
		{ 127.5f, 1.0f, 128.0f }, { 127.49f, 1.0f, 127.0f }, { 120.0f, 1.0f, 120.0f }, { 0.0f, 1.0f, 0.0f },
		{ 127.74f, 0.5f, 127.5f }, { 127.75f, 0.5f, 128.0f }, { 127.24f, 0.5f, 127.0f },
		{ 127.25f, 0.2f, 127.2f }, { 127.35f, 0.2f, 127.4f }, { 127.15f, 0.2f, 127.2f }, { 127.05f, 0.2f, 127.0f },
	};
	for (const Case& c : cases)
		EXPECT_FLOAT_EQ(MoxelDVSGuiPlayComponentInstance::quantize(c.mValue, c.mStep), c.mShown) << c.mValue << " step " << c.mStep;

	EXPECT_EQ(MoxelDVSGuiPlayComponent::quantizeOptions(),
		(std::vector<std::string> { "Beat", "Low Precision", "High Precision", "Disabled" }));
	EXPECT_EQ(rttr::type::get<Mode>().get_name().to_string(), "skev::MoxelDVSGuiPlayComponent::EQuantizeMode");
}


TEST_F(PlayPage, StepAndFormatFollowTheQuantizeMode)
{
	struct Case { Mode mMode; float mStep; const char* mFormat; };
	const Case cases[] = {
		{ Mode::Beat, 1.0f, "%.0f" }, { Mode::LowPrecision, 0.5f, "%.1f" },
		{ Mode::HighPrecision, 0.2f, "%.1f" }, { Mode::Disabled, 1.0f, "%.0f" },
	};
	for (const Case& c : cases)
	{
		mPage->setQuantizeMode(c.mMode);
		EXPECT_EQ(mPage->getQuantizeMode(), c.mMode);
		EXPECT_EQ(mPage->quantizeScalar(), c.mStep);
		EXPECT_STREQ(mPage->quantizeFormat(), c.mFormat);
	}

	// The data file's "Quantize" is applied at init.
	Deck deck;
	utility::ErrorState error;
	ASSERT_TRUE(deck.start(deckAudio(mTrack, false) + ",\n" + deckIcons() + ",\n" + deckGui(R"([ "PlayPage" ])", R"("Quantize": "High Precision")"), error))
		<< error.toString();
	EXPECT_EQ(deck.mProject.component<MoxelDVSGuiPlayComponentInstance>("GuiEntity")->getQuantizeMode(), Mode::HighPrecision);
}


TEST_F(PlayPage, ShowsTheTrackItsKeyTimeAndBPM)
{
	mDeck.mPlayer->stop();
	mDeck.mPlayer->setPosition(7.55);
	mDeck.frames(2);

	// Spaces draw no glyphs.
	EXPECT_NE(mDeck.text("MoxelDVSPlayer", dvs::clr::ubright).find("Click-Metronome"), std::string::npos) << mDeck.text("MoxelDVSPlayer", dvs::clr::ubright);
	EXPECT_NE(mDeck.text("MoxelDVSPlayer", dvs::clr::ubright).find("-00:23"), std::string::npos);
	const std::string medium = mDeck.text("MoxelDVSPlayer", dvs::clr::umedium);
	EXPECT_NE(medium.find("8A"), std::string::npos) << medium;
	EXPECT_NE(medium.find("120"), std::string::npos) << medium;
	EXPECT_TRUE(showsTexture("PauseIcon") || showsTexture("PlayIcon"));
}


TEST_F(PlayPage, TapsPlayAndPauseAndTheHoldHandsTheDeckToTheRecord)
{
	ASSERT_TRUE(mDeck.mPlayer->getPlaying());
	EXPECT_TRUE(showsTexture("PauseIcon"));

	mDeck.tap(playControl);
	EXPECT_FALSE(mDeck.mPlayer->getPlaying());
	mDeck.frame();
	EXPECT_TRUE(showsTexture("PlayIcon"));
	EXPECT_FALSE(showsTexture("PauseIcon"));

	mDeck.tap(playControl);
	EXPECT_TRUE(mDeck.mPlayer->getPlaying());

	// Held: the record takes over and the deck plays.
	mDeck.mPlayer->stop();
	mDeck.hold(playControl, longHold);
	EXPECT_TRUE(mDeck.mControl->getEnabled());
	EXPECT_TRUE(mDeck.mPlayer->getPlaying());
	mDeck.frame();
	EXPECT_TRUE(showsTexture("ControlIcon"));

	// A tap does nothing while the record steers.
	mDeck.tap(playControl);
	EXPECT_TRUE(mDeck.mControl->getEnabled());
	EXPECT_TRUE(mDeck.mPlayer->getPlaying());

	// Held again with the record standing still (no timecode on the input): the deck stops.
	ASSERT_LT(std::fabs(mDeck.mPlayer->getSpeed()), 0.01f);
	mDeck.hold(playControl, longHold);
	EXPECT_FALSE(mDeck.mControl->getEnabled());
	EXPECT_FALSE(mDeck.mPlayer->getPlaying());

	// Played from a standstill: the pitch the record left behind is reset.
	ASSERT_LT(std::fabs(mDeck.mPlayer->getSpeed()), 0.01f);
	mDeck.tap(playControl);
	EXPECT_TRUE(mDeck.mPlayer->getPlaying());
	EXPECT_FLOAT_EQ(mDeck.mPlayer->getSpeed(), mDeck.mPlayer->getStablePitch() * mDeck.mPlayer->getTempo());
}


TEST_F(PlayPage, PlayedFromAStandstillUpToTheThresholdEitherWayThePitchIsReset)
{
	// Standing still is at most 0.01 either way, as for the record's steering;
	// a deck just faster keeps its pitch.
	ASSERT_EQ(mDeck.mPlayer->getTempo(), 1.0f);
	const float justAbove = std::nextafter(0.01f, 1.0f);
	struct Case { float mPitch; bool mReset; };
	for (const Case& c : { Case{ 0.0f, true }, Case{ 0.01f, true }, Case{ -0.01f, true }, Case{ justAbove, false }, Case{ -justAbove, false } })
	{
		SCOPED_TRACE(c.mPitch);
		mDeck.mPlayer->stop();
		mDeck.mPlayer->getPlayer()->setPitch(c.mPitch);
		ASSERT_EQ(mDeck.mPlayer->getSpeed(), c.mPitch);
		mDeck.tap(playControl);
		ASSERT_TRUE(mDeck.mPlayer->getPlaying());
		ASSERT_GT(mDeck.mPlayer->getStablePitch(), 0.5f);
		EXPECT_EQ(mDeck.mPlayer->getSpeed(), c.mReset ? mDeck.mPlayer->getStablePitch() : c.mPitch);
	}
}


TEST_F(PlayPage, CueHoldSetsThePointATapJumpsThereANewTrackClearsIt)
{
	mDeck.mPlayer->stop();
	mDeck.mPlayer->setPosition(6.0);
	mDeck.frame();

	mDeck.hold(cue, longHold);
	EXPECT_DOUBLE_EQ(mPage->getCuePoint(), 6.0);
	EXPECT_FLOAT_EQ(mPage->getWaveData().mMarker, static_cast<float>(6.0 / trackSeconds));

	mDeck.mPlayer->setPosition(20.0);
	mDeck.frame();
	mDeck.tap(cue);
	EXPECT_DOUBLE_EQ(mDeck.mPlayer->getPosition(), 6.0);
	EXPECT_DOUBLE_EQ(mPage->getCuePoint(), 6.0);

	// A short touch never moves the cue point.
	mDeck.mPlayer->setPosition(12.0);
	mDeck.tap(cue);
	EXPECT_DOUBLE_EQ(mPage->getCuePoint(), 6.0);

	select(mTrack);
	EXPECT_EQ(mPage->getCuePoint(), 0.0);
	EXPECT_EQ(mPage->getWaveData().mMarker, 0.0f);
}


TEST_F(PlayPage, FourBeatsAt120LoopTwoSecondsUntilThePlayerStopsLooping)
{
	mDeck.mPlayer->setPosition(3.0);
	mDeck.frame();
	mDeck.tap(loopFour);
	ASSERT_TRUE(mDeck.mPlayer->getLooping());
	EXPECT_EQ(mPage->getLoopData().mBeats, dvs::loop::EBeats::Four);

	// Three seconds of audio stay inside a two-second stretch and wrap once.
	double lowest = 1e9;
	double highest = 0.0;
	int wraps = 0;
	double previous = mDeck.mPlayer->getPosition();
	for (int i = 0; i < 3 * Deck::rate / Deck::block; ++i)
	{
		mDeck.process(1);
		const double position = mDeck.mPlayer->getPosition();
		wraps += position < previous ? 1 : 0;
		lowest = std::min(lowest, position);
		highest = std::max(highest, position);
		previous = position;
	}
	const double blockSeconds = static_cast<double>(Deck::block) / Deck::rate;
	// Positions are read once per block: the stretch shows a block short at most.
	EXPECT_EQ(wraps, 1);
	EXPECT_LE(highest - lowest, 2.0);
	EXPECT_GE(highest - lowest, 2.0 - blockSeconds * 1.01);

	// Touching the selected length ends the loop.
	mDeck.tap(loopFour);
	EXPECT_FALSE(mDeck.mPlayer->getLooping());
	EXPECT_EQ(mPage->getLoopData().mBeats, dvs::loop::none);

	// A jump ends the player's loop; the page follows in its next frame.
	mDeck.tap(loopFour);
	ASSERT_TRUE(mDeck.mPlayer->getLooping());
	mDeck.mPlayer->setPosition(10.0);
	mDeck.process(1);
	ASSERT_FALSE(mDeck.mPlayer->getLooping());
	mDeck.frame();
	EXPECT_EQ(mPage->getLoopData().mBeats, dvs::loop::none);
	EXPECT_EQ(mLog.count(Logger::warnLevel(), "Loop setup failed"), 0);
}


TEST_F(PlayPage, ALoopWithoutBPMIsRefusedWithAWarning)
{
	utility::ErrorState error;
	const std::string silence = mScratch.file("silence.wav");
	ASSERT_TRUE(writeAudioFile(silence, makeSilence(Deck::rate, 10.0), 1, Deck::rate, error)) << error.toString();
	select(silence);
	ASSERT_FALSE(mDeck.mPlayer->hasTrackBPM());

	mDeck.tap(loopFour);
	EXPECT_EQ(mLog.count(Logger::warnLevel(), "Loop setup failed; no BPM information available"), 1);
	EXPECT_FALSE(mDeck.mPlayer->getLooping());
	mDeck.frame();
	EXPECT_EQ(mPage->getLoopData().mBeats, dvs::loop::none);

	// Without BPM the readout shows the elapsed time instead.
	mDeck.mPlayer->stop();
	mDeck.mPlayer->setPosition(4.2);
	mDeck.frames(2);
	const std::string medium = mDeck.text("MoxelDVSPlayer", dvs::clr::umedium);
	EXPECT_NE(medium.find("00:04"), std::string::npos) << medium;
}


TEST_F(PlayPage, ZeroAndLockTakeTheReadoutsBPM)
{
	playAt(122.6f);
	settle(123.0f);

	mDeck.tap(zeroBPM);
	EXPECT_NEAR(mDeck.mPlayer->getCurrentBPM(), 123.0f, 1e-3f);

	playAt(122.6f);
	settle(123.0f);
	mDeck.tap(pitchLock);
	EXPECT_EQ(mDeck.mPlayer->getLockedBPM(), 123.0f);
	mDeck.frame();
	EXPECT_TRUE(showsTexture("LockIcon"));

	mDeck.tap(pitchLock);
	EXPECT_EQ(mDeck.mPlayer->getLockedBPM(), 0.0f);
	EXPECT_EQ(mDeck.mPlayer->getTempo(), 1.0f);
	mDeck.frame();
	EXPECT_TRUE(showsTexture("ReleaseIcon"));

	// "Disabled" hands over the player's own BPM, unrounded.
	mPage->setQuantizeMode(Mode::Disabled);
	playAt(122.6f);
	settle(123.0f);
	mDeck.tap(pitchLock);
	EXPECT_NEAR(mDeck.mPlayer->getLockedBPM(), 122.6f, 1e-3f);
	mDeck.tap(pitchLock);
	playAt(122.6f);
	mDeck.tap(zeroBPM);
	EXPECT_NEAR(mDeck.mPlayer->getCurrentBPM(), 122.6f, 1e-3f);

	// Without a track BPM the lock stays open.
	utility::ErrorState error;
	const std::string silence = mScratch.file("silence.wav");
	ASSERT_TRUE(writeAudioFile(silence, makeSilence(Deck::rate, 10.0), 1, Deck::rate, error)) << error.toString();
	select(silence);
	mDeck.tap(pitchLock);
	EXPECT_EQ(mDeck.mPlayer->getLockedBPM(), 0.0f);
}


TEST_F(PlayPage, BPMScaleAndPitchRangeStepThroughTheirOptions)
{
	settle(120.0f);
	mDeck.tap(bpmScale);
	EXPECT_EQ(mDeck.mPlayer->getBPMScale(), audio::XwaxPlayComponent::EBPMScale::OneAndHalf);
	EXPECT_EQ(mDeck.mPlayer->getTrackBPM(), 180.0f);
	// The averaging restarted: the next refresh shows the new BPM alone.
	mDeck.frame();
	EXPECT_EQ(mPage->getDisplayedBPM(), 180.0f);
	EXPECT_NE(mDeck.text("MoxelDVSPlayer", dvs::clr::umedium).find("180"), std::string::npos);
	EXPECT_NE(mDeck.text("MoxelDVSPlayer", dvs::clr::ubright).find("x3/2"), std::string::npos);

	EXPECT_EQ(mPage->getPitchData().mRange, dvs::pitch::ERange::Sixteen);
	mDeck.tap(pitchRange);
	EXPECT_EQ(mPage->getPitchData().mRange, dvs::pitch::ERange::ThirtyTwo);
	mDeck.tap(pitchRange);
	mDeck.tap(pitchRange);
	EXPECT_EQ(mPage->getPitchData().mRange, dvs::pitch::ERange::Eight);
}


TEST_F(PlayPage, PassThroughSwitchesAfterAHold)
{
	ASSERT_EQ(mDeck.mPlayer->getMode(), ETimecodeMode::Timecode);
	settle(120.0f);
	mDeck.frame();
	EXPECT_EQ(mPage->getPitchData().mValue, 120.0f);
	EXPECT_STREQ(mPage->getPitchData().mFormat, "%.0f");

	mDeck.tap(passThrough);
	EXPECT_EQ(mDeck.mPlayer->getMode(), ETimecodeMode::Timecode);

	mDeck.hold(passThrough, longHold);
	EXPECT_EQ(mDeck.mPlayer->getMode(), ETimecodeMode::PassThrough);
	mDeck.frame();
	// The indicator shows the percentage.
	EXPECT_EQ(mPage->getPitchData().mValue, 0.0f);
	EXPECT_EQ(mPage->getPitchData().mSpeed, 1.0f);
	EXPECT_NE(mDeck.text("MoxelDVSPlayer", dvs::clr::ubright).find("0.0"), std::string::npos);

	mDeck.hold(passThrough, longHold);
	EXPECT_EQ(mDeck.mPlayer->getMode(), ETimecodeMode::Timecode);
}


TEST_F(PlayPage, DraggingThePlayheadSeeksATapGoesToTheBrowser)
{
	mDeck.mPlayer->stop();
	mDeck.mPlayer->setPosition(6.0);
	mDeck.frame();

	mDeck.drag({ playhead(0.2f), playhead(0.35f), playhead(0.5f) });
	EXPECT_NEAR(mDeck.mPlayer->getPosition(), 15.0, trackSeconds / 665.0);
	EXPECT_EQ(mDeck.mPages->getCurrentWindow(), mPage);
	EXPECT_EQ(mLog.count(Logger::warnLevel(), "not available"), 0);

	// A tap away from the handle asks for the browser, which this deck lacks.
	mDeck.tap(ImVec2(600.0f, 130.0f));
	EXPECT_EQ(mLog.count(Logger::warnLevel(), "Gui 'skev::MoxelDVSGuiBrowserComponentInstance' not available"), 1);
	EXPECT_EQ(mDeck.mPages->getCurrentWindow(), mPage);
	EXPECT_NEAR(mDeck.mPlayer->getPosition(), 15.0, trackSeconds / 665.0);
}


TEST_F(PlayPage, ASteadyReadoutRefreshesEveryTwelfthOfASecond)
{
	settle(120.0f);
	SteadyTimer& timer = mPage->getRefreshTimer();

	backdate(timer, std::chrono::milliseconds(20));
	auto before = timer.getStartTime();
	mPage->update(1.0 / 60.0);
	EXPECT_EQ(timer.getStartTime(), before) << "refreshed before 1/12 s";

	backdate(timer, std::chrono::milliseconds(90));
	before = timer.getStartTime();
	mPage->update(1.0 / 60.0);
	EXPECT_GT(timer.getStartTime(), before) << "not refreshed after 1/12 s";

	// A whole step refreshes at once.
	playAt(121.2f);
	before = timer.getStartTime();
	mPage->update(1.0 / 60.0);
	EXPECT_GT(timer.getStartTime(), before);
}


TEST_F(PlayPage, TheReadoutIsTheMeanOfTheLastTwelveSamples)
{
	// Twelve steady samples of 120 ...
	settle(120.0f);
	for (int i = 0; i < 12; ++i)
	{
		backdate(mPage->getRefreshTimer(), std::chrono::milliseconds(100));
		mPage->update(1.0 / 60.0);
	}

	// ... then 121.2: every update is a jump that enters 121.2 for one of them;
	// the mean reaches 120.5 with the fifth.
	playAt(121.2f);
	int updates = 0;
	while (mPage->getDisplayedBPM() == 120.0f && updates < 20)
	{
		mPage->getRefreshTimer().setStartTime(std::chrono::steady_clock::now() + std::chrono::hours(1));
		mPage->update(1.0 / 60.0);
		++updates;
	}
	EXPECT_EQ(updates, 5);
	EXPECT_EQ(mPage->getDisplayedBPM(), 121.0f);

	// A new track restarts the average: its first jump shows at once.
	select(mTrack);
	playAt(125.3f);
	mPage->update(1.0 / 60.0);
	EXPECT_EQ(mPage->getDisplayedBPM(), 125.0f);
}


TEST_F(PlayPage, HighPrecisionShowsTenthsOnTheIndicator)
{
	mPage->setQuantizeMode(Mode::HighPrecision);
	playAt(121.27f);
	settle(121.2f);
	mDeck.frame();
	EXPECT_STREQ(mPage->getPitchData().mFormat, "%.1f");
	EXPECT_NE(mDeck.text("MoxelDVSPlayer", dvs::clr::ubright).find("121.2"), std::string::npos);
}


TEST(PlayPageWithoutTrack, ReadsZeroForEveryPositionAndFraction)
{
	// The page's player has no track (the loader feeds another player).
	LogRecorder log;
	ScratchDir scratch;
	Deck deck;
	utility::ErrorState error;
	const std::string track = writeDeckTrack(scratch, "click", 10.0, error);
	ASSERT_FALSE(error.hasErrors()) << error.toString();
	ASSERT_TRUE(deck.start(deckAudio(track, false) + ",\n" + deckIcons() + R"(,
		{ "Type": "skev::Entity", "mID": "IdleEntity", "Components": [
			{ "Type": "skev::audio::AudioInputComponent", "mID": "IdleInput", "Channels": [ 0, 1 ] },
			{ "Type": "skev::audio::XwaxControlComponent", "mID": "IdleControl", "Enabled": false, "Input": "IdleInput", "RIAAFilter": "RIAAFilter" },
			{ "Type": "skev::audio::XwaxPlayComponent", "mID": "IdlePlayer", "Controller": "IdleControl" } ] },
		)" + deckGui(R"([ "PlayPage" ])", "", "IdlePlayer"), error))
		<< error.toString();
	auto* page = deck.mProject.component<MoxelDVSGuiPlayComponentInstance>("GuiEntity");
	auto* idle = deck.mProject.component<audio::XwaxPlayComponentInstance>("IdleEntity");
	ASSERT_EQ(idle->getTrack(), nullptr);

	deck.frames(3);
	EXPECT_EQ(page->getWaveData().mPosition, 0.0f);
	EXPECT_EQ(page->getDisplayedBPM(), 0.0f);
	EXPECT_NE(deck.text("MoxelDVSPlayer", dvs::clr::ubright).find("00:00"), std::string::npos);
	EXPECT_NE(deck.text("MoxelDVSPlayer", dvs::clr::umedium).find("00:00"), std::string::npos);

	// The loader's waveform is shown; dragging it seeks the empty player to 0.
	deck.drag({ playhead(0.0f), playhead(0.5f) });
	EXPECT_EQ(idle->getPosition(), 0.0);
	deck.hold(cue, longHold);
	EXPECT_EQ(page->getCuePoint(), 0.0);
	EXPECT_EQ(page->getWaveData().mMarker, 0.0f);
	deck.tap(loopFour);
	EXPECT_EQ(log.count(Logger::warnLevel(), "Loop setup failed; no BPM information available"), 1);
}
