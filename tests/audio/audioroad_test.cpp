// The whole audio road from the device's data file: input, timecode control
// with its RIAA chain, player, loader and outputs. The manual backend makes
// the test the audio thread, so every output sample is checked against the
// ramp track (each sample names its own position); the Threads suite runs the
// same calls against the null backend's real audio thread.

#include "tests/audio/audioroadtest.h"

#include "platform/audio/audiobackendnull.h"
#include "platform/audio/audioservice.h"
#include "module/audio/moxeldvsaudiofile.h"
#include "platform/core/core.h"
#include "platform/xwax/timecodegenerator.h"
#include "platform/xwax/timecodesource.h"
#include "tests/support/waituntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <cmath>
#include <filesystem>
#include <thread>

using namespace skev;
using namespace skev::test;
using skev::audio::ETimecodeMode;

namespace
{
	// The manual-backend road with a 20-second ramp track selected through the worker.
	class AudioRoadManual : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			std::string message;
			ASSERT_TRUE(mRoad.start(message)) << message;
			mRamp = mRoad.mProject.mDir.file("ramp.wav");
			utility::ErrorState error;
			ASSERT_TRUE(writeRampTrack(mRamp, 20.0, playerRate, error)) << error.toString();
		}

		void selectRamp()
		{
			std::string message;
			ASSERT_TRUE(mRoad.switchTrack(mRamp, message)) << message;
			ASSERT_EQ(mRoad.mPlayer->getSamples(0).size(), 20u * playerRate);
		}

		// One block with the given input; returns the output.
		const Channels& process(const Channels& input)
		{
			mRoad.mProject.nodeManager().process(input, mOutput);
			return mOutput;
		}

		// One block of timecode from the generator; the frame updates follow.
		const Channels& processTimecode(audio::TimecodeGenerator& generator)
		{
			generator.generate(mInput[0].data(), mInput[1].data(), playerBlock);
			process(mInput);
			const double frame = static_cast<double>(playerBlock) / playerRate;
			mRoad.mControl->update(frame);
			mRoad.mPlayer->update(frame);
			return mOutput;
		}

		void processTimecode(audio::TimecodeGenerator& generator, double seconds)
		{
			const int blocks = static_cast<int>(seconds * playerRate / playerBlock);
			for (int i = 0; i < blocks; ++i)
				processTimecode(generator);
		}

		// Plays blocks and checks every sample against the ramp at the expected
		// position, wrapping at the loop end as the player does. The first skip
		// samples of the first block (a crossfade) are not checked.
		void expectBlocks(int blocks, double& position, bool looping, double loopStart, double loopEnd, std::size_t skip = 0)
		{
			Channels input = silentInput();
			for (int b = 0; b < blocks; ++b)
			{
				process(input);
				for (std::size_t k = 0; k < static_cast<std::size_t>(playerBlock); ++k)
				{
					if (looping && loopEnd < position)
						position = position - loopEnd + loopStart;
					if (b > 0 || k >= skip)
					{
						const std::size_t at = static_cast<std::size_t>(position);
						ASSERT_EQ(mOutput[0][k], rampValue(at)) << "block " << b << " sample " << k;
						ASSERT_EQ(mOutput[1][k], -rampValue(at)) << "block " << b << " sample " << k;
					}
					position += 1.0;
				}
			}
		}

		AudioRoad mRoad{ manualAudio() };
		std::string mRamp;
		Channels mInput = silentInput();
		Channels mOutput;
	};


	double rms(const std::vector<float>& samples)
	{
		double sum = 0.0;
		for (float s : samples)
			sum += static_cast<double>(s) * s;
		return std::sqrt(sum / static_cast<double>(samples.size()));
	}
}


TEST_F(AudioRoadManual, TheDefaultTrackLoadsAndPlaysUnderTimecode)
{
	MoxelDVSAudioFile* track = mRoad.mLoader->getFile();
	ASSERT_NE(track, nullptr);
	EXPECT_TRUE(track->isValid());
	EXPECT_EQ(track->mPath, std::string(MOXEL_SOURCE_DIR) + "/data/default_track.flac");
	EXPECT_NEAR(track->getEstimatedBPM(), 120.0f, 0.5f);
	EXPECT_EQ(track->getTag().mBPM, 120.0f);
	EXPECT_FALSE(track->getTag().mTitle.empty());
	EXPECT_EQ(mRoad.mPlayer->getTrackBPM(), 120.0f);
	EXPECT_EQ(mRoad.mPlayer->getBPMScale(), audio::XwaxPlayComponent::EBPMScale::Single);
	EXPECT_NEAR(mRoad.mPlayer->getDuration(), 30.0, 0.01);
	EXPECT_EQ(mRoad.mPlayer->getSamples(0).size(), mRoad.mPlayer->getSamples(1).size());
	EXPECT_EQ(mRoad.mLoader->getHeadWindow().size(), 256u);
	EXPECT_EQ(mRoad.mPlayer->getMode(), ETimecodeMode::Timecode);
	EXPECT_TRUE(mRoad.mPlayer->isControlled());
	EXPECT_TRUE(mRoad.mPlayer->getPlaying());

	// Without a record the timecode holds the player still on the track's first sample.
	Channels input = silentInput();
	for (int i = 0; i < 20; ++i)
		process(input);
	EXPECT_EQ(mRoad.mPlayer->getSamplePosition(), 0u);
	EXPECT_EQ(mRoad.mPlayer->getSpeed(), 0.0f);
	EXPECT_EQ(mOutput[0], std::vector<float>(playerBlock, mRoad.mPlayer->getSamples(0)[0]));
}


TEST_F(AudioRoadManual, PassThroughCarriesTheInputAndTheRIAAChainShapesPhono)
{
	mRoad.mPlayer->setMode(ETimecodeMode::PassThrough);
	EXPECT_FALSE(mRoad.mPlayer->getPlaying());

	// Line: the input as it is on both outputs (after the gains' short ramp).
	Channels input = silentInput();
	for (int i = 0; i < 4; ++i)
	{
		for (std::size_t k = 0; k < input[0].size(); ++k)
		{
			input[0][k] = 0.25f * std::sin(0.03f * static_cast<float>(i * playerBlock + k));
			input[1][k] = -0.5f * input[0][k];
		}
		process(input);
	}
	EXPECT_EQ(mOutput[0], input[0]);
	EXPECT_EQ(mOutput[1], input[1]);

	// Phono: the shipped RIAA curve passes 1 kHz at about 0 dB and lifts 100 Hz by about 13 dB.
	mRoad.mControl->setInputSource(EInputSource::Phono);
	const auto gainAt = [&](double frequency) {
		double phase = 0.0;
		std::vector<float> in, out;
		for (int b = 0; b < 200; ++b)
		{
			Channels block = silentInput();
			for (float& s : block[0])
			{
				s = static_cast<float>(0.05 * std::sin(phase));
				phase += 2.0 * M_PI * frequency / playerRate;
			}
			block[1] = block[0];
			process(block);
			if (b >= 100)
			{
				in.insert(in.end(), block[0].begin(), block[0].end());
				out.insert(out.end(), mOutput[0].begin(), mOutput[0].end());
			}
		}
		return 20.0 * std::log10(rms(out) / rms(in));
	};
	const float boost = mRoad.mControl->getPhonoBoost();
	const double boostDb = 20.0 * std::log10(static_cast<double>(boost));
	EXPECT_NEAR(gainAt(1000.0) - boostDb, 0.0, 0.1);
	EXPECT_NEAR(gainAt(100.0) - boostDb, 13.1, 0.5);
	mRoad.mControl->setInputSource(EInputSource::Line);

	// Back to timecode: the thru path closes, the player holds still without a record.
	mRoad.mPlayer->setMode(ETimecodeMode::Timecode);
	for (int i = 0; i < 4; ++i)
		process(input);
	EXPECT_EQ(mOutput[0], std::vector<float>(playerBlock, mRoad.mPlayer->getSamples(0)[0]));
}


TEST_F(AudioRoadManual, DirectPlayFollowsPositionsLoopsAndJumpsSampleBySample)
{
	// The switch through the worker keeps the play position.
	const uint64_t before = mRoad.mPlayer->getSamplePosition();
	selectRamp();
	EXPECT_EQ(mRoad.mPlayer->getSamplePosition(), before);
	EXPECT_NE(mRoad.mLoader->getFile()->getTag().mPath, "");

	// Direct play: the timecode lets go, the pitch is the user's.
	mRoad.mControl->setEnabled(false);
	mRoad.mPlayer->getPlayer()->setPitch(1.0f);
	EXPECT_FALSE(mRoad.mPlayer->isControlled());

	const std::size_t fade = mRoad.mPlayer->getPlayer()->getCrossfadeLength();
	ASSERT_GT(fade, 0u);
	ASSERT_LE(fade, static_cast<std::size_t>(playerBlock));

	mRoad.mPlayer->setPosition(1.0);
	double position = playerRate;
	expectBlocks(12, position, false, 0.0, 0.0, fade);
	EXPECT_DOUBLE_EQ(mRoad.mPlayer->getPosition(), position / playerRate);

	// A loop of 50 ms repeats from where it was set.
	mRoad.mPlayer->loop(0.05);
	EXPECT_TRUE(mRoad.mPlayer->getLooping());
	const double loopStart = position;
	const double loopEnd = loopStart + 0.05 * static_cast<double>(playerRate);
	expectBlocks(40, position, true, loopStart, loopEnd);
	EXPECT_TRUE(mRoad.mPlayer->getLooping());
	EXPECT_GE(mRoad.mPlayer->getPosition() * playerRate, loopStart);
	EXPECT_LE(mRoad.mPlayer->getPosition() * playerRate, loopEnd + 1.0);

	// Ending the loop plays on from where the loop was.
	mRoad.mPlayer->loop(0.0);
	expectBlocks(8, position, false, 0.0, 0.0);
	EXPECT_FALSE(mRoad.mPlayer->getLooping());

	// A jump ends a loop and crossfades into the new place.
	mRoad.mPlayer->loop(0.02);
	expectBlocks(4, position, true, position, position + 0.02 * static_cast<double>(playerRate));
	mRoad.mPlayer->setPosition(15.5);
	position = 15.5 * playerRate;
	expectBlocks(6, position, false, 0.0, 0.0, fade);
	EXPECT_FALSE(mRoad.mPlayer->getLooping());

	// Past the end the player renders silence and the position reads the end.
	mRoad.mPlayer->setPosition(20.0);
	Channels input = silentInput();
	for (int i = 0; i < 4; ++i)
		process(input);
	EXPECT_EQ(mOutput[0], std::vector<float>(playerBlock, 0.0f));
	EXPECT_EQ(mRoad.mPlayer->getSamplePosition(), 20u * playerRate);
}


TEST_F(AudioRoadManual, TimecodeSteersSpeedDirectionAndPlace)
{
	selectRamp();
	ASSERT_TRUE(mRoad.mPlayer->isControlled());
	audio::TimecodeGenerator generator(playerRate);
	const auto seconds = [&] { return mRoad.mPlayer->getPosition(); };

	// Needle drop at 10 s: the player jumps there and plays along.
	generator.setPosition(10.0);
	generator.setSpeed(1.0);
	processTimecode(generator, 0.3);
	ASSERT_TRUE(mRoad.mControl->isTimecodeValid());
	EXPECT_NEAR(seconds(), generator.getPosition(), 0.01);
	EXPECT_NEAR(mRoad.mPlayer->getSpeed(), 1.0f, 0.01f);
	// What is heard is the track at that place.
	const double heard = static_cast<double>(mOutput[0].back()) * 1048576.0 / playerRate;
	EXPECT_NEAR(heard, seconds(), 0.01);

	// Faster: 1.5 times the distance, and the pitch readout settles on it.
	double from = seconds();
	processTimecode(generator, 1.0);
	from = seconds();
	generator.setSpeed(1.5);
	processTimecode(generator, 0.5);
	EXPECT_NEAR(seconds() - from, 0.75, 0.02);
	EXPECT_NEAR(mRoad.mPlayer->getSpeed(), 1.5f, 0.01f);
	processTimecode(generator, 1.0);
	EXPECT_NEAR(mRoad.mPlayer->getStablePitch(), 1.5f, 0.01f);
	EXPECT_NEAR(seconds(), generator.getPosition(), 0.02);

	// Backwards.
	generator.setSpeed(-1.0);
	processTimecode(generator, 0.3);
	from = seconds();
	processTimecode(generator, 0.5);
	EXPECT_NEAR(seconds() - from, -0.5, 0.02);
	EXPECT_LT(mRoad.mPlayer->getSpeed(), -0.99f);

	// Lift: no signal, the player stands (the record must stand still a few ms of wall time).
	generator.setSpeed(1.0);
	processTimecode(generator, 0.2);
	generator.setAmplitude(0.0f);
	processTimecode(generator, 0.1);
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	processTimecode(generator, 0.1);
	EXPECT_FALSE(mRoad.mControl->isTimecodeValid());
	EXPECT_EQ(mRoad.mPlayer->getSpeed(), 0.0f);
	const double lifted = seconds();
	processTimecode(generator, 0.1);
	EXPECT_EQ(seconds(), lifted);

	// Drop far away: the player resyncs to the new place.
	generator.setAmplitude(0.5f);
	generator.setPosition(3.0);
	processTimecode(generator, 0.3);
	EXPECT_NEAR(seconds(), generator.getPosition(), 0.01);

	// Lift and drop close by (within the groove threshold): no resync, the
	// player carries on from where it was.
	generator.setAmplitude(0.0f);
	processTimecode(generator, 0.1);
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	processTimecode(generator, 0.1);
	const double held = seconds();
	generator.setAmplitude(0.5f);
	generator.setPosition(generator.getPosition() + 2.0);
	processTimecode(generator, 0.3);
	EXPECT_NEAR(seconds(), held + 0.3, 0.05);
	EXPECT_GT(std::fabs(seconds() - generator.getPosition()), 1.5);
}


TEST(AudioRoadThreads, NullBackendRunsTheSameCalls)
{
	AudioRoad road("\"Backend\": \"null\", \"SampleRate\": 44100, \"BufferSize\": 256, \"InputChannelCount\": 2, \"OutputChannelCount\": 2");
	std::string message;
	ASSERT_TRUE(road.start(message)) << message;
	auto* service = road.mProject.mCore.getService<audio::AudioService>();
	ASSERT_EQ(service->getBackendName(), "null");
	ASSERT_NE(road.mLoader->getFile(), nullptr);
	const auto* backend = dynamic_cast<const audio::NullBackend*>(service->getBackend());
	ASSERT_NE(backend, nullptr);
	// Waits until the audio thread has begun `blocks` more blocks: what a
	// request asked for before has been taken, whatever the machine's load.
	const auto waitForBlocks = [backend](std::uint64_t blocks) {
		const std::uint64_t target = backend->getCycleCount() + blocks;
		return waitUntil([&] { return backend->getCycleCount() >= target; });
	};

	// Track switch through the worker while the audio thread plays.
	const std::string ramp = road.mProject.mDir.file("ramp.wav");
	utility::ErrorState error;
	ASSERT_TRUE(writeRampTrack(ramp, 20.0, playerRate, error)) << error.toString();
	ASSERT_TRUE(road.switchTrack(ramp, message)) << message;
	road.mLoader->update(1.0 / 60.0);

	// Direct play.
	road.mControl->setEnabled(false);
	road.mPlayer->getPlayer()->setPitch(1.0f);
	road.mPlayer->setPosition(2.0);
	EXPECT_TRUE(waitUntil([&] { return road.mPlayer->getPosition() > 2.05; }));
	EXPECT_LT(road.mPlayer->getPosition(), 5.0);

	// A loop keeps the position in its stretch once it has played it through
	// (0.3 s of blocks for a stretch of 0.1 s); it starts where the player was
	// when asked, between the positions read around the request.
	const double beforeLoop = road.mPlayer->getPosition();
	road.mPlayer->loop(0.1);
	const double loopStart = road.mPlayer->getPosition();
	ASSERT_TRUE(waitForBlocks(static_cast<std::uint64_t>(0.3 * playerRate / playerBlock) + 1));
	EXPECT_TRUE(road.mPlayer->getLooping());
	EXPECT_GE(road.mPlayer->getPosition(), beforeLoop);
	EXPECT_LE(road.mPlayer->getPosition(), loopStart + 0.1 + 2.0 * playerBlock / playerRate);

	// A jump ends it.
	road.mPlayer->setPosition(5.0);
	EXPECT_TRUE(waitUntil([&] { return !road.mPlayer->getLooping() && road.mPlayer->getPosition() > 5.0; }));

	// Pass-through stops the player where it is: once a block has begun since
	// (one may have been under way), the position stands for the blocks after.
	road.mPlayer->setMode(ETimecodeMode::PassThrough);
	ASSERT_TRUE(waitForBlocks(2));
	const double stopped = road.mPlayer->getPosition();
	ASSERT_TRUE(waitForBlocks(10));
	EXPECT_EQ(road.mPlayer->getPosition(), stopped);

	// Timecode from the null backend's input: the player follows the record.
	auto source = std::make_unique<audio::TimecodeSource>(static_cast<float>(playerRate));
	source->getGenerator().setPosition(8.0);
	const auto dropped = std::chrono::steady_clock::now();
	ASSERT_TRUE(service->setInputSource(std::move(source)));
	road.mPlayer->setMode(ETimecodeMode::Timecode);
	road.mControl->setEnabled(true);
	// It moves on with the record, never ahead of the time the record has played.
	double followed = 0.0;
	double elapsed = 0.0;
	EXPECT_TRUE(waitUntil([&] {
		followed = road.mPlayer->getPosition();
		elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - dropped).count();
		return followed > 8.1 && followed < 12.0;
	})) << followed;
	EXPECT_LT(followed, 8.0 + elapsed + 0.1);
	for (int i = 0; i < 10; ++i)
	{
		road.mControl->update(1.0 / 60.0);
		road.mPlayer->update(1.0 / 60.0);
		road.mLoader->update(1.0 / 60.0);
	}
	EXPECT_TRUE(road.mControl->isTimecodeValid());

	// Another track while the record plays, then everything goes while the audio thread runs.
	ASSERT_TRUE(road.switchTrack(std::string(MOXEL_SOURCE_DIR) + "/data/default_track.flac", message)) << message;
	road.mProject.clear();
}


TEST(AudioRoadThreads, TheShippedProjectStarts)
{
	// The device's own project file and service configuration, as the
	// application reads them, with the screen on SDL's dummy driver and the
	// data file's audio road alone.
	ScratchDir dir;
	const std::string data = std::string(MOXEL_SOURCE_DIR) + "/data/";
	const auto copy = [&](const std::string& name, const std::string& from, const std::string& to)
	{
		std::ifstream stream(data + name);
		std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
		const std::size_t at = text.find(from);
		ASSERT_NE(at, std::string::npos) << name << ": " << from;
		text.replace(at, from.size(), to);
		std::ofstream(dir.file(name)) << text;
	};
	copy("app.json", "\"moxelpreview.json\"", "\"road.json\"");
	copy("config.json", "\"VideoDriver\": \"X11\"", "\"VideoDriver\": \"Dummy\"");
	std::ofstream(dir.file("road.json")) << shippedAudioRoad();

	Core core;
	utility::ErrorState error;
	ASSERT_TRUE(core.initializeEngine(error, dir.file("app.json"))) << error.toString();
	auto services = core.initializeServices(error);
	ASSERT_NE(services, nullptr) << error.toString();
	const std::string backend = core.getService<audio::AudioService>()->getBackendName();
	EXPECT_EQ(backend, audio::AudioService::hasSoundCard() ? "alsa" : "null");
	// The application reads its data from the data folder, where the pictures it names lie.
	const std::filesystem::path previous = std::filesystem::current_path();
	std::filesystem::current_path(core.getProjectInfo()->getDataDirectory());
	const bool loaded = core.getResourceManager()->loadFile(core.getProjectInfo()->getDataFile(), error);
	std::filesystem::current_path(previous);
	ASSERT_TRUE(loaded) << error.toString();
	auto entity = core.getResourceManager()->findEntity("AudioTrackEntity");
	ASSERT_NE(entity, nullptr);
	auto* loader = entity->findComponent<LoadAudioFileComponentInstance>();
	ASSERT_NE(loader, nullptr);
	ASSERT_NE(loader->getFile(), nullptr);
	EXPECT_TRUE(loader->getFile()->isValid());
	EXPECT_TRUE(entity->findComponent<audio::XwaxPlayComponentInstance>()->getPlaying());
	core.getResourceManager()->clear();
}
