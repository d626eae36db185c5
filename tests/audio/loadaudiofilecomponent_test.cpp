// The track loader, built from a data file with the player on the manual
// audio backend: the default track, the setters' clamps, the length limit,
// the head window, selection; and its threads (the Threads suite): the
// newest request wins, settings travel with the request, destruction, a
// drive whose reads hang or fail (tests/support/stalldrive.h) holds only
// its own loads, and a load left running says what it was doing.

#include "tests/audio/playerfixtures.h"

#include "platform/audio/audiofileresource.h"
#include "module/audio/loadaudiofilecomponent.h"
#include "module/audio/moxeldvsaudiofile.h"
#include "module/audio/xwaxplaycomponent.h"

#include <gtest/gtest.h>

#include "tests/support/allocationfailure.h"
#include "tests/support/logrecorder.h"
#include "tests/support/stalldrive.h"
#include "tests/support/waituntil.h"

#include "platform/audio/audiodecoder.h"
#include "platform/core/leftthreads.h"
#include "platform/core/logger.h"

#include <poll.h>
#include <sndfile.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using namespace skev;
using namespace skev::test;
using skev::audio::XwaxPlayComponentInstance;
using Loader = skev::LoadAudioFileComponentInstance;

namespace
{
	// A started project whose loader selects a generated ramp track at init.
	class LoaderProject
	{
	public:
		explicit LoaderProject(const std::string& loaderProperties = "", double trackSeconds = 10.0)
		{
			utility::ErrorState error;
			mDefaultTrack = mProject.mDir.file("default.wav");
			EXPECT_TRUE(writeRampTrack(mDefaultTrack, trackSeconds, playerRate, error)) << error.toString();
			std::string message;
			mStarted = mProject.start(message);
			EXPECT_TRUE(mStarted) << message;
			if (!mStarted)
				return;
			mLoaded = mProject.load(mProject.write("scene.json", playerScene(mDefaultTrack, "\"Enabled\": false", "", loaderProperties)), message);
			mMessage = message;
			mLoader = mProject.find<Loader>("Deck");
			mPlayer = mProject.find<XwaxPlayComponentInstance>("Deck");
		}

		// A track file of clicks in the project folder.
		std::string clicks(const std::string& name, double seconds = 4.0)
		{
			const std::string path = mProject.mDir.file(name);
			utility::ErrorState error;
			EXPECT_TRUE(writeAudioFile(path, makeClickTrack(120.0, playerRate, seconds), 1, playerRate, error)) << error.toString();
			return path;
		}

		PlayerProject mProject{ manualAudio() };
		std::string mDefaultTrack;
		std::string mMessage;
		bool mStarted = false;
		bool mLoaded = false;
		Loader* mLoader = nullptr;
		XwaxPlayComponentInstance* mPlayer = nullptr;
	};


	// Tracks handed over by the worker's callbacks, in arrival order, and a
	// gate that holds a callback until the test opens it.
	class Mailbox
	{
	public:
		using Track = std::unique_ptr<MoxelDVSAudioFile>;

		// A callback that files the track under a name.
		Loader::Callback receiver(const std::string& name)
		{
			return [this, name](Track track) {
				std::lock_guard<std::mutex> lock(mMutex);
				mArrivals.push_back(name);
				mTracks.push_back(std::move(track));
				mChanged.notify_all();
			};
		}

		// A callback that reports its start, then waits for open() before filing the track.
		Loader::Callback gated(const std::string& name)
		{
			return [this, name](Track track) {
				std::unique_lock<std::mutex> lock(mMutex);
				mGateReached = true;
				mChanged.notify_all();
				mChanged.wait(lock, [this] { return mGateOpen; });
				mArrivals.push_back(name);
				mTracks.push_back(std::move(track));
				mChanged.notify_all();
			};
		}

		void open()
		{
			std::lock_guard<std::mutex> lock(mMutex);
			mGateOpen = true;
			mChanged.notify_all();
		}

		// Waits (at most 30 s: a hang guard, not a timing goal).
		bool waitForGate()
		{
			std::unique_lock<std::mutex> lock(mMutex);
			return mChanged.wait_for(lock, std::chrono::seconds(30), [this] { return mGateReached; });
		}

		bool waitFor(std::size_t arrivals)
		{
			std::unique_lock<std::mutex> lock(mMutex);
			return mChanged.wait_for(lock, std::chrono::seconds(30), [&] { return mArrivals.size() >= arrivals; });
		}

		std::vector<std::string> arrivals()
		{
			std::lock_guard<std::mutex> lock(mMutex);
			return mArrivals;
		}

		Track take(std::size_t index)
		{
			std::lock_guard<std::mutex> lock(mMutex);
			return std::move(mTracks[index]);
		}

	private:
		std::mutex mMutex;
		std::condition_variable mChanged;
		std::vector<std::string> mArrivals;
		std::vector<Track> mTracks;
		bool mGateReached = false;
		bool mGateOpen = false;
	};


	// A callback that records whether it ran and whose captured token shows when it is destroyed.
	struct Tracer
	{
		std::shared_ptr<int> mToken = std::make_shared<int>(0);
		std::shared_ptr<bool> mCalled = std::make_shared<bool>(false);

		Loader::Callback callback()
		{
			auto token = mToken;
			auto called = mCalled;
			return [token, called](std::unique_ptr<MoxelDVSAudioFile>) { *called = true; };
		}

		// The loader keeps no copy: only the test's own reference is left.
		bool dropped() const { return mToken.use_count() == 1; }
	};
}


TEST(LoadAudioFileComponent, InitSelectsTheDefaultTrackWithClampedSettings)
{
	LoaderProject project(R"("HeadDuration": 0.5, "BPMRange": [250, 200], "EnableSmoothing": false, "SmoothTime": 0.2, "SmoothMax": 2.0)");
	ASSERT_TRUE(project.mLoaded) << project.mMessage;
	Loader* loader = project.mLoader;
	ASSERT_NE(loader, nullptr);
	ASSERT_NE(loader->getFile(), nullptr);
	EXPECT_TRUE(loader->getFile()->isValid());
	EXPECT_EQ(loader->getFile()->mPath, project.mDefaultTrack);
	EXPECT_EQ(loader->getPlayer(), project.mPlayer);
	EXPECT_EQ(project.mPlayer->getTrack(), loader->getFile());
	EXPECT_TRUE(project.mPlayer->getPlaying());
	EXPECT_EQ(loader->getHeadWindow().size(), 256u);
	EXPECT_EQ(loader->getHeadDuration(), 1.0f);
	EXPECT_EQ(loader->getBPMRange(), glm::vec2(200.0f, 200.0f));
	EXPECT_TRUE(loader->getCenterBPM());
	EXPECT_FALSE(loader->getSmoothingEnabled());
	// The default track was analysed with the clamped settings.
	EXPECT_EQ(loader->getFile()->mHeadDuration, 1.0f);
	EXPECT_EQ(loader->getFile()->mBPMRange, glm::vec2(200.0f, 200.0f));
	EXPECT_EQ(loader->getFile()->getHeadWaveform().size(), 2560u);
}


TEST(LoadAudioFileComponent, AMissingDefaultTrackStopsTheLoad)
{
	PlayerProject project(manualAudio());
	std::string message;
	ASSERT_TRUE(project.start(message)) << message;
	const std::string missing = project.mDir.file("nothing.wav");
	EXPECT_FALSE(project.load(project.write("scene.json", playerScene(missing)), message));
	EXPECT_NE(message.find("File '" + missing + "' doesn't exist"), std::string::npos) << message;
	EXPECT_NE(message.find("Failed to load '" + missing + "'"), std::string::npos) << message;
	EXPECT_EQ(project.find<Loader>("Deck"), nullptr);

	// A relative default track is looked up beside the data file.
	utility::ErrorState error;
	ASSERT_TRUE(writeRampTrack(project.mDir.file("beside.wav"), 1.0, playerRate, error));
	ASSERT_TRUE(project.load(project.write("scene.json", playerScene("beside.wav")), message)) << message;
	ASSERT_NE(project.find<Loader>("Deck"), nullptr);
	EXPECT_EQ(project.find<Loader>("Deck")->getFile()->mPath, project.mDir.file("beside.wav"));
}


TEST(LoadAudioFileComponent, SettersClamp)
{
	LoaderProject project;
	ASSERT_TRUE(project.mLoaded) << project.mMessage;
	Loader* loader = project.mLoader;

	const float nan = std::numeric_limits<float>::quiet_NaN();
	struct DurationCase { float value; float stored; };
	for (const DurationCase& c : { DurationCase{ 0.5f, 1.0f }, DurationCase{ 7.0f, 6.0f }, DurationCase{ 3.0f, 3.0f },
			DurationCase{ 6.0f, 6.0f }, DurationCase{ -2.0f, 1.0f }, DurationCase{ nan, 1.0f } })
	{
		loader->setHeadDuration(c.value);
		EXPECT_EQ(loader->getHeadDuration(), c.stored) << c.value;
	}

	struct RangeCase { glm::vec2 value; glm::vec2 stored; };
	for (const RangeCase& c : { RangeCase{ { -10.0f, 300.0f }, { 0.0f, 300.0f } }, RangeCase{ { 250.0f, 200.0f }, { 200.0f, 200.0f } },
			RangeCase{ { 50.0f, -5.0f }, { 0.0f, 0.0f } }, RangeCase{ { 70.0f, 200.0f }, { 70.0f, 200.0f } },
			RangeCase{ { nan, nan }, { 0.0f, 0.0f } } })
	{
		loader->setBPMRange(c.value);
		EXPECT_EQ(loader->getBPMRange(), c.stored) << c.value.x << ", " << c.value.y;
	}
}


TEST(LoadAudioFileComponent, TooLongTracksAreRefusedBeforeDecoding)
{
	LoaderProject project;
	ASSERT_TRUE(project.mLoaded) << project.mMessage;
	EXPECT_NEAR(project.mLoader->getMaxTrackLength(), 2125.85f, 0.01f);

	// 40 minutes of silence at 1 kHz: small on disk, long by its header.
	const std::string path = project.mProject.mDir.file("long.wav");
	utility::ErrorState error;
	ASSERT_TRUE(writeAudioFile(path, makeSilence(1000, 40.0 * 60.0), 1, 1000, error)) << error.toString();

	utility::ErrorState loadError;
	auto track = project.mLoader->load(path, Loader::LoadSettings(), loadError);
	ASSERT_NE(track, nullptr);
	EXPECT_FALSE(track->isValid());
	EXPECT_EQ(track->getAudio(), nullptr) << "never decoded";
	EXPECT_EQ(loadError.toString(), "Track length of '40.00' (min) exceeds max length of '35.43' (min)");

	// Refused tracks cannot be selected; the playing one stays.
	MoxelDVSAudioFile* playing = project.mLoader->getFile();
	utility::ErrorState selectError;
	EXPECT_FALSE(project.mLoader->select(std::move(track), selectError));
	EXPECT_EQ(selectError.toString(), "Invalid buffer sample rate");
	ASSERT_NE(track, nullptr) << "the caller keeps a refused track";
	EXPECT_EQ(project.mLoader->getFile(), playing);
	EXPECT_EQ(project.mPlayer->getTrack(), playing);
}


TEST(LoadAudioFileComponent, SelectHandsTheTrackToPlayerAndListeners)
{
	LoaderProject project;
	ASSERT_TRUE(project.mLoaded) << project.mMessage;
	Loader* loader = project.mLoader;

	std::vector<const MoxelDVSAudioFile*> selected;
	Slot<const MoxelDVSAudioFile&> listener([&](const MoxelDVSAudioFile& track) { selected.push_back(&track); });
	loader->trackSelected.connect(listener);

	project.mPlayer->stop();
	utility::ErrorState error;
	Loader::LoadSettings settings;
	settings.mHeadDuration = 6.0f;
	auto track = loader->load(project.clicks("next.wav"), settings, error);
	ASSERT_TRUE(track->isValid()) << error.toString();
	MoxelDVSAudioFile* raw = track.get();
	ASSERT_TRUE(loader->select(std::move(track), error)) << error.toString();
	EXPECT_EQ(track, nullptr);
	EXPECT_EQ(loader->getFile(), raw);
	EXPECT_EQ(project.mPlayer->getTrack(), raw);
	EXPECT_TRUE(project.mPlayer->getPlaying());
	EXPECT_EQ(selected, (std::vector<const MoxelDVSAudioFile*>{ raw }));
	EXPECT_EQ(raw->mHeadDuration, 6.0f);
	EXPECT_EQ(raw->mBeatsPerBar, 4);

	std::unique_ptr<MoxelDVSAudioFile> none;
	EXPECT_FALSE(loader->select(std::move(none), error));
	EXPECT_EQ(loader->getFile(), raw);
}


TEST(LoadAudioFileComponent, ATrackSelectedOffTheRecordMovesAtOnce)
{
	// The deck stood still (pitch at most 0.01 either way) when a track is
	// picked: off the record it plays at the stable pitch; under timecode
	// control the record keeps the say. A deck just faster keeps its pitch.
	const float justAbove = std::nextafter(0.01f, 1.0f);
	struct Case { const char* name; bool controlled; float pitch; float speed; };
	for (const Case& c : { Case{ "off the record", false, 0.0f, 1.0f }, Case{ "under timecode control", true, 0.0f, 0.0f },
		Case{ "off the record at the threshold", false, 0.01f, 1.0f }, Case{ "backwards at the threshold", false, -0.01f, 1.0f },
		Case{ "off the record just above it", false, justAbove, justAbove } })
	{
		SCOPED_TRACE(c.name);
		LoaderProject project;
		ASSERT_TRUE(project.mLoaded) << project.mMessage;
		project.mPlayer->getControlComponent()->setEnabled(c.controlled);
		ASSERT_EQ(project.mPlayer->isControlled(), c.controlled);
		project.mPlayer->getPlayer()->setPitch(c.pitch);
		ASSERT_EQ(project.mPlayer->getSpeed(), c.pitch);

		utility::ErrorState error;
		auto track = project.mLoader->load(project.clicks("next.wav"), Loader::LoadSettings(), error);
		ASSERT_TRUE(track->isValid()) << error.toString();
		ASSERT_TRUE(project.mLoader->select(std::move(track), error)) << error.toString();
		EXPECT_TRUE(project.mPlayer->getPlaying());
		EXPECT_FLOAT_EQ(project.mPlayer->getSpeed(), c.speed);
	}
}


TEST(LoadAudioFileComponent, HeadWindowFollowsThePlayPosition)
{
	LoaderProject project(R"("EnableSmoothing": false)");
	ASSERT_TRUE(project.mLoaded) << project.mMessage;
	Loader* loader = project.mLoader;
	const std::vector<float>& head = loader->getFile()->getHeadWaveform();
	const std::size_t n = head.size();
	ASSERT_EQ(n, 853u);	// 10 s × 256 / 3 s
	const std::vector<float>& window = loader->getHeadWindow();
	const uint64_t length = 10 * playerRate;

	// At the start: the left half is padding, slot 128 is head value 0.
	project.mPlayer->setSamplePosition(0);
	loader->update(1.0 / 60.0);
	for (std::size_t k = 0; k < 128; ++k)
		ASSERT_EQ(window[k], 1.0f) << k;
	for (std::size_t k = 128; k < 256; ++k)
		ASSERT_EQ(window[k], head[k - 128]) << k;

	// At the end: centre n − 1, and the last head value is never shown.
	project.mPlayer->setSamplePosition(length);
	loader->update(1.0 / 60.0);
	for (std::size_t k = 0; k < 128; ++k)
		ASSERT_EQ(window[k], head[n - 1 - 128 + k]) << k;
	for (std::size_t k = 128; k < 256; ++k)
		ASSERT_EQ(window[k], 1.0f) << k;

	// In the middle.
	project.mPlayer->setSamplePosition(length / 2);
	loader->update(1.0 / 60.0);
	const std::size_t centre = static_cast<std::size_t>(static_cast<double>(n - 1) * 0.5);
	for (std::size_t k = 0; k < 256; ++k)
		ASSERT_EQ(window[k], head[centre - 128 + k]) << k;
}


TEST(LoadAudioFileComponent, SmoothingMovesTheWindowStepByStep)
{
	LoaderProject project(R"("EnableSmoothing": true, "SmoothTime": 0.1, "SmoothMax": 100.0)");
	ASSERT_TRUE(project.mLoaded) << project.mMessage;
	Loader* loader = project.mLoader;
	const std::vector<float>& head = loader->getFile()->getHeadWaveform();
	const std::vector<float>& window = loader->getHeadWindow();
	const uint64_t length = 10 * playerRate;
	const std::size_t centre = static_cast<std::size_t>(static_cast<double>(head.size() - 1) * 0.5);
	const std::size_t slot = 200;
	const float target = head[centre - 128 + slot];

	// The smoothers start at 1.0; a jump moves them towards the new values, frame by frame.
	project.mPlayer->setSamplePosition(length / 2);
	loader->update(1.0 / 60.0);
	const float first = window[slot];
	ASSERT_NE(target, 1.0f);
	EXPECT_NE(first, target);
	EXPECT_LT(std::fabs(first - target), std::fabs(1.0f - target));
	loader->update(1.0 / 60.0);
	EXPECT_LT(std::fabs(window[slot] - target), std::fabs(first - target));
	for (int i = 0; i < 120; ++i)
		loader->update(1.0 / 60.0);
	EXPECT_NEAR(window[slot], target, 1e-4f);

	// Switched off, the window shows the head values at once.
	project.mPlayer->setSamplePosition(0);
	loader->setSmoothingEnabled(false);
	loader->update(1.0 / 60.0);
	EXPECT_EQ(window[128], head[0]);
	EXPECT_EQ(window[slot], head[slot - 128]);
}


TEST(LoadAudioFileComponent, TinyHeadWaveformsShowOnlyPadding)
{
	LoaderProject project(R"("EnableSmoothing": false)");
	ASSERT_TRUE(project.mLoaded) << project.mMessage;
	Loader* loader = project.mLoader;

	// 0.01 s and 0.03 s at 6 s per 256 values: no head value, and one.
	for (double seconds : { 0.01, 0.03 })
	{
		const std::string path = project.mProject.mDir.file("tiny" + std::to_string(seconds) + ".wav");
		utility::ErrorState error;
		ASSERT_TRUE(writeRampTrack(path, seconds, playerRate, error)) << error.toString();
		Loader::LoadSettings settings;
		settings.mHeadDuration = 6.0f;
		auto track = loader->load(path, settings, error);
		ASSERT_TRUE(track->isValid()) << error.toString();
		EXPECT_EQ(track->getHeadWaveform().size(), seconds < 0.02 ? 0u : 1u);
		ASSERT_TRUE(loader->select(std::move(track), error)) << error.toString();
		for (uint64_t position : { uint64_t(0), uint64_t(200), uint64_t(100000) })
		{
			project.mPlayer->setSamplePosition(position);
			loader->update(1.0 / 60.0);
			EXPECT_EQ(loader->getHeadWindow(), std::vector<float>(256, 1.0f)) << seconds << " at " << position;
		}
	}
}


TEST(LoadAudioFileComponentThreads, TheNewestRequestWins)
{
	LoaderProject project;
	ASSERT_TRUE(project.mLoaded) << project.mMessage;
	Loader* loader = project.mLoader;
	Mailbox mailbox;

	// While the first load calls back, two more arrive: the first of them is dropped.
	loader->loadAsync(project.clicks("a.wav"), mailbox.gated("a"));
	ASSERT_TRUE(mailbox.waitForGate());
	Tracer dropped;
	loader->loadAsync(project.clicks("b.wav"), dropped.callback());
	loader->loadAsync(project.clicks("c.wav"), mailbox.receiver("c"));
	EXPECT_TRUE(dropped.dropped()) << "a replaced request is destroyed at once";
	mailbox.open();
	ASSERT_TRUE(mailbox.waitFor(2));
	EXPECT_EQ(mailbox.arrivals(), (std::vector<std::string>{ "a", "c" }));
	EXPECT_FALSE(*dropped.mCalled);

	auto c = mailbox.take(1);
	ASSERT_NE(c, nullptr);
	EXPECT_TRUE(c->isValid());
	EXPECT_EQ(c->mPath, project.mProject.mDir.file("c.wav"));
	utility::ErrorState error;
	EXPECT_TRUE(loader->select(std::move(c), error)) << error.toString();
}


TEST(LoadAudioFileComponentThreads, EmptyPathCancelsAndEmptyCallbackIsRefused)
{
	LoaderProject project;
	ASSERT_TRUE(project.mLoaded) << project.mMessage;
	Loader* loader = project.mLoader;
	Mailbox mailbox;

	loader->loadAsync(project.clicks("a.wav"), mailbox.gated("a"));
	ASSERT_TRUE(mailbox.waitForGate());
	Tracer cancelled;
	loader->loadAsync(project.clicks("b.wav"), cancelled.callback());
	loader->loadAsync("", nullptr);
	EXPECT_TRUE(cancelled.dropped());

	// A request without a callback is refused and leaves the waiting one.
	loader->loadAsync(project.clicks("d.wav"), mailbox.receiver("d"));
	loader->loadAsync(project.clicks("e.wav"), nullptr);
	mailbox.open();
	ASSERT_TRUE(mailbox.waitFor(2));
	loader->loadAsync(project.clicks("f.wav"), mailbox.receiver("f"));
	ASSERT_TRUE(mailbox.waitFor(3));
	EXPECT_EQ(mailbox.arrivals(), (std::vector<std::string>{ "a", "d", "f" }));
	EXPECT_FALSE(*cancelled.mCalled);
}


TEST(LoadAudioFileComponentThreads, SettingsTravelWithTheRequest)
{
	LoaderProject project;
	ASSERT_TRUE(project.mLoaded) << project.mMessage;
	Loader* loader = project.mLoader;
	Mailbox mailbox;

	loader->loadAsync(project.clicks("a.wav"), mailbox.gated("a"));
	ASSERT_TRUE(mailbox.waitForGate());
	loader->setHeadDuration(6.0f);
	loader->setBPMRange({ 90.0f, 150.0f });
	loader->loadAsync(project.clicks("b.wav"), mailbox.receiver("b"));
	// Changed after the request: the request keeps what it was given.
	loader->setHeadDuration(1.0f);
	loader->setBPMRange({ 60.0f, 80.0f });
	mailbox.open();
	ASSERT_TRUE(mailbox.waitFor(2));

	auto b = mailbox.take(1);
	ASSERT_TRUE(b->isValid());
	EXPECT_EQ(b->mHeadDuration, 6.0f);
	EXPECT_EQ(b->mBPMRange, glm::vec2(90.0f, 150.0f));
	EXPECT_EQ(b->getHeadWaveform().size(), static_cast<std::size_t>(4.0f * 256.0f / 6.0f));
	EXPECT_NEAR(b->getEstimatedBPM(), 120.0f, 0.5f);
}


TEST(LoadAudioFileComponentThreads, FailedLoadsStillCallBack)
{
	// Outlives the loader, whose threads log after the callbacks.
	LogRecorder log;
	LoaderProject project;
	ASSERT_TRUE(project.mLoaded) << project.mMessage;
	Mailbox mailbox;

	const std::string longTrack = project.mProject.mDir.file("long.wav");
	utility::ErrorState error;
	ASSERT_TRUE(writeAudioFile(longTrack, makeSilence(1000, 40.0 * 60.0), 1, 1000, error)) << error.toString();

	project.mLoader->loadAsync(project.mProject.mDir.file("missing.wav"), mailbox.receiver("missing"));
	ASSERT_TRUE(mailbox.waitFor(1));
	project.mLoader->loadAsync(longTrack, mailbox.receiver("long"));
	ASSERT_TRUE(mailbox.waitFor(2));

	auto missing = mailbox.take(0);
	ASSERT_NE(missing, nullptr);
	EXPECT_FALSE(missing->isValid());
	auto tooLong = mailbox.take(1);
	ASSERT_NE(tooLong, nullptr);
	EXPECT_FALSE(tooLong->isValid());
	EXPECT_EQ(tooLong->getAudio(), nullptr);

	// Each failure is logged with its reasons; a load time only for a load that succeeded.
	project.mLoader->loadAsync(project.clicks("good.wav"), mailbox.receiver("good"));
	ASSERT_TRUE(mailbox.waitFor(3));
	ASSERT_TRUE(log.waitFor("Load time", 30s)) << log.all();
	EXPECT_EQ(log.count(Logger::errorLevel(), "File '" + project.mProject.mDir.file("missing.wav") + "' doesn't exist"), 1) << log.all();
	EXPECT_EQ(log.count(Logger::errorLevel(), "Track length of '40.00' (min) exceeds max length"), 1) << log.all();
	EXPECT_EQ(log.count("Load time"), 1) << log.all();
}


TEST(LoadAudioFileComponentThreads, DestructionLetsARunningCallbackFinish)
{
	Mailbox mailbox;
	Tracer waiting;
	{
		LoaderProject project;
		ASSERT_TRUE(project.mLoaded) << project.mMessage;
		// The track that the callback leaves behind is destroyed on the worker, while
		// the player may still hold its buffer.
		project.mLoader->loadAsync(project.clicks("a.wav"), [&mailbox](std::unique_ptr<MoxelDVSAudioFile> track) {
			mailbox.gated("a")(std::move(track));
			mailbox.take(0);
		});
		ASSERT_TRUE(mailbox.waitForGate());
		project.mLoader->loadAsync(project.clicks("b.wav"), waiting.callback());
		std::thread opener([&mailbox] {
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
			mailbox.open();
		});
		project.mProject.clear();
		opener.join();
		EXPECT_EQ(mailbox.arrivals(), (std::vector<std::string>{ "a" }));
	}
	EXPECT_FALSE(*waiting.mCalled);
	EXPECT_TRUE(waiting.dropped());
}


// --- Cancelled loads ---

namespace
{
	// A long MP3 that costs little to make: two seconds of clicks and noise,
	// encoded at a constant 32 kbit/s, repeated (without an Info frame) for the
	// minutes given. The decoder takes about a second for half an hour.
	bool writeLongMp3(const std::string& path, int minutes, utility::ErrorState& error)
	{
		const std::string segment = path + ".segment.mp3";
		SF_INFO info = {};
		info.channels = 1;
		info.samplerate = playerRate;
		info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
		SNDFILE* file = sf_open(segment.c_str(), SFM_WRITE, &info);
		if (!error.check(file != nullptr, "unable to create '%s'", segment.c_str()))
			return false;
		int mode = SF_BITRATE_MODE_CONSTANT;
		double level = 1.0;
		sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof(mode));
		sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof(level));
		std::vector<float> noise = makeClickTrack(120.0, playerRate, 2.0);
		for (std::size_t i = 0; i < noise.size(); ++i)
			noise[i] += 0.2f * std::sin(0.37f * static_cast<float>(i * i % 1013));
		sf_writef_float(file, noise.data(), static_cast<sf_count_t>(noise.size()));
		sf_close(file);

		std::string bytes = readText(segment);
		std::remove(segment.c_str());
		// An Info frame follows 17 (mono) or 32 bytes of side information; it would
		// count one segment only.
		auto marks = [&bytes](std::size_t at) { return bytes.compare(at, 4, "Info") == 0 || bytes.compare(at, 4, "Xing") == 0; };
		if (bytes.size() > 64 && (marks(21) || marks(36)))
		{
			// MPEG-1 layer III: 144 × bit rate / sample rate bytes, plus the padding byte.
			static const int bitrates[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 };
			const unsigned char flags = static_cast<unsigned char>(bytes[2]);
			bytes.erase(0, static_cast<std::size_t>(144 * bitrates[flags >> 4] * 1000 / playerRate + ((flags >> 1) & 1)));
		}
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		for (int i = 0; i < minutes * 30; ++i)
			out << bytes;
		return error.check(static_cast<bool>(out), "unable to write '%s'", path.c_str());
	}

	// Tells when some thread opens a file (inotify), so that a test acts while a load runs.
	class OpenWatch
	{
	public:
		explicit OpenWatch(const std::string& path) : mDescriptor(inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
		{
			if (mDescriptor >= 0)
				inotify_add_watch(mDescriptor, path.c_str(), IN_OPEN);
		}

		~OpenWatch()
		{
			if (mDescriptor >= 0)
				::close(mDescriptor);
		}

		// Waits (at most 30 s: a hang guard) for the first open since the watch began.
		bool waitForOpen()
		{
			pollfd entry = { mDescriptor, POLLIN, 0 };
			return mDescriptor >= 0 && ::poll(&entry, 1, 30000) == 1;
		}

	private:
		int mDescriptor;
	};
}


// A request that arrives while a long load runs cancels it: its callback
// never runs, the file is left mostly unread, and the new request loads.
TEST(LoadAudioFileComponentThreads, ANewerRequestCancelsTheRunningLoad)
{
	// Outlives the loader, whose worker logs after the last callback.
	LogRecorder log;
	LoaderProject project;
	ASSERT_TRUE(project.mLoaded) << project.mMessage;
	const std::string longTrack = project.mProject.mDir.file("long.mp3");
	utility::ErrorState error;
	ASSERT_TRUE(writeLongMp3(longTrack, 30, error)) << error.toString();
	const std::string next = project.clicks("next.wav");
	Mailbox mailbox;
	Tracer cancelled;

	OpenWatch watch(longTrack);
	const long long before = processReadBytes();
	project.mLoader->loadAsync(longTrack, cancelled.callback());
	ASSERT_TRUE(watch.waitForOpen());
	project.mLoader->loadAsync(next, mailbox.receiver("next"));
	ASSERT_TRUE(mailbox.waitFor(1));

	EXPECT_EQ(mailbox.arrivals(), (std::vector<std::string>{ "next" }));
	EXPECT_FALSE(*cancelled.mCalled);
	EXPECT_TRUE(cancelled.dropped());
	auto track = mailbox.take(0);
	ASSERT_NE(track, nullptr);
	EXPECT_TRUE(track->isValid());
	if (before >= 0)
	{
		EXPECT_LT(processReadBytes() - before, static_cast<long long>(std::filesystem::file_size(longTrack) / 2));
	}
	// Logged as the cancelled load ends, which on a busy machine may come after the next's callback.
	EXPECT_TRUE(log.waitFor("Load of '" + longTrack + "' cancelled", 30s)) << log.all();
}


// The loader goes (the application stops) while a long load runs: the load
// is cancelled, its callback never runs, and the file is left mostly unread.
TEST(LoadAudioFileComponentThreads, DestructionCancelsTheRunningLoad)
{
	Tracer cancelled;
	std::string longTrack;
	long long before = -1;
	std::chrono::steady_clock::duration destruction{};
	{
		LoaderProject project;
		ASSERT_TRUE(project.mLoaded) << project.mMessage;
		longTrack = project.mProject.mDir.file("long.mp3");
		utility::ErrorState error;
		ASSERT_TRUE(writeLongMp3(longTrack, 30, error)) << error.toString();

		OpenWatch watch(longTrack);
		before = processReadBytes();
		project.mLoader->loadAsync(longTrack, cancelled.callback());
		ASSERT_TRUE(watch.waitForOpen());
		const auto start = std::chrono::steady_clock::now();
		project.mProject.clear();
		destruction = std::chrono::steady_clock::now() - start;
		if (before >= 0)
		{
			EXPECT_LT(processReadBytes() - before, static_cast<long long>(std::filesystem::file_size(longTrack) / 2));
		}
	}
	EXPECT_FALSE(*cancelled.mCalled);
	EXPECT_TRUE(cancelled.dropped());
	EXPECT_LT(destruction, std::chrono::seconds(10));
}


// Files of 8 GiB (sparse) holding zeros, or a real start and then nothing:
// each load fails with a message after a bounded read, and a loader that
// goes while such a load runs goes at once.
TEST(LoadAudioFileComponentThreads, JunkFailsWithAMessageAfterABoundedRead)
{
	// Outlives the loader, whose worker logs after the last callback.
	LogRecorder log;
	LoaderProject project;
	ASSERT_TRUE(project.mLoaded) << project.mMessage;
	const std::string real = project.mProject.mDir.file("real.flac");
	utility::ErrorState written;
	ASSERT_TRUE(writeAudioFile(real, makeDrumPattern(120.0, playerRate, 4.0), 1, playerRate, written)) << written.toString();
	ASSERT_GT(std::filesystem::file_size(real), 65536u);
	struct Case
	{
		const char* name;
		std::string prefix;
		const char* expected;
	};
	const Case cases[] = {
		{ "zeros.flac", "", "Unable to read audio file" },
		{ "zeros.ogg", "", "Unable to read audio file" },
		{ "zeros.mp3", "", "Unable to read audio file" },
		{ "start.flac", readText(real).substr(0, 16384), "holds no audio" },
	};
	Mailbox mailbox;
	std::size_t arrivals = 0;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = project.mProject.mDir.file(c.name);
		utility::ErrorState error;
		ASSERT_TRUE(writeSparseFile(path, c.prefix, 8ull << 30, error)) << error.toString();
		const long long before = processReadBytes();
		project.mLoader->loadAsync(path, mailbox.receiver(c.name));
		ASSERT_TRUE(mailbox.waitFor(++arrivals));
		auto track = mailbox.take(arrivals - 1);
		ASSERT_NE(track, nullptr);
		EXPECT_FALSE(track->isValid());
		if (c.prefix.empty())
		{
			EXPECT_EQ(track->getTag().mTrackLength, 0.0f);
		}
		if (before >= 0)
		{
			EXPECT_LE(processReadBytes() - before, static_cast<long long>(AudioTag::maxReadBytes + audio::maxInputWithoutAudio + (1u << 20)));
		}
		const std::string text = log.all();
		EXPECT_NE(text.find(path), std::string::npos) << text;
		EXPECT_NE(text.find(c.expected), std::string::npos) << text;
	}

	// Gone while a junk load may still run.
	project.mLoader->loadAsync(project.mProject.mDir.file("zeros.mp3"), Tracer().callback());
	const auto start = std::chrono::steady_clock::now();
	project.mProject.clear();
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}


// Memory runs out at each allocation of a load in turn (one failure per load,
// on the worker or the analysis thread: tags, decoding, growing the channels
// of an MP3 whose header counts a tenth of its frames, tempo analysis,
// waveforms, the track itself): every load still calls back with its track,
// which either failed with the one message in the log (the browser shows its
// fail icon) or, where the failure did not matter, holds the whole result.
// Under the address sanitizer a read of freed samples fails the run.
TEST(LoadAudioFileComponentThreads, RunningOutOfMemoryAnywhereFailsTheLoadWithItsMessage)
{
	// Lines logged on the worker; the recorder's own allocations are exempt.
	LogRecorder log;

	LoaderProject project;
	ASSERT_TRUE(project.mLoaded) << project.mMessage;
	const std::string path = project.mProject.mDir.file("lying.mp3");
	{
		utility::ErrorState error;
		ASSERT_TRUE(writeAudioFile(path, toChannels(makeClickTrack(120.0, playerRate, 3.0), 2), 2, playerRate, error)) << error.toString();
		ASSERT_TRUE(writeTags(path, { { "TITLE", { "Short of memory" } } }, error)) << error.toString();
		ASSERT_TRUE(understateMp3Length(path, 10, error)) << error.toString();
	}
	const std::string outOfMemory = "Not enough memory to decode audio file '" + path + "'";

	skev::test::ExemptThread exempt;
	std::mutex mutex;
	std::condition_variable arrived;
	std::unique_ptr<MoxelDVSAudioFile> received;
	bool called = false;
	auto callback = [&](std::unique_ptr<MoxelDVSAudioFile> track) {
		skev::test::ExemptThread exemptCallback;
		std::lock_guard<std::mutex> lock(mutex);
		received = std::move(track);
		called = true;
		arrived.notify_all();
	};
	// One load, armed to fail at `failAt` (0: none); the track, and the log since the
	// request, once the worker has logged the load's end.
	auto loadOnce = [&](std::uint64_t failAt, std::uint64_t& allocations, std::vector<std::string>& lines) {
		log.clear();
		{
			std::lock_guard<std::mutex> lock(mutex);
			called = false;
			received.reset();
		}
		Loader::Callback request = callback;
		skev::test::armAllocationFailure(failAt);
		project.mLoader->loadAsync(path, std::move(request));
		std::unique_ptr<MoxelDVSAudioFile> track;
		{
			std::unique_lock<std::mutex> lock(mutex);
			if (arrived.wait_for(lock, std::chrono::seconds(60), [&] { return called; }))
				track = std::move(received);
		}
		// A failed load has logged all it logs before its callback; one that succeeded logs
		// its load time after (or, when that line cannot be made, why).
		if (track != nullptr && track->isValid())
			log.waitFor([](const std::string& line) { return line.rfind("Load time", 0) == 0 || line.rfind("Unable to load", 0) == 0; },
				std::chrono::seconds(60));
		allocations = skev::test::disarmAllocationFailure();
		lines = log.lines();
		return track;
	};

	std::uint64_t allocations = 0;
	std::vector<std::string> lines;
	const auto reference = loadOnce(0, allocations, lines);
	ASSERT_NE(reference, nullptr);
	ASSERT_TRUE(reference->isValid());
	const std::size_t frames = reference->getAudio()->getBuffer()->getSize();
	ASSERT_GT(frames, static_cast<std::size_t>(2.9 * playerRate));
	ASSERT_GT(allocations, 100u);

	std::uint64_t failures = 0;
	for (std::uint64_t failAt = 1; failAt <= allocations; ++failAt)
	{
		SCOPED_TRACE(failAt);
		std::uint64_t counted = 0;
		const auto track = loadOnce(failAt, counted, lines);
		ASSERT_NE(track, nullptr) << "no callback";
		EXPECT_EQ(track->mPath, path);
		if (track->isValid())
		{
			EXPECT_EQ(track->getAudio()->getBuffer()->getSize(), frames);
			EXPECT_EQ(track->getEstimatedBPM(), reference->getEstimatedBPM());
			EXPECT_EQ(track->getOverview(), reference->getOverview());
			EXPECT_EQ(track->getHeadWaveform(), reference->getHeadWaveform());
			continue;
		}
		++failures;
		EXPECT_EQ(track->getAudio(), nullptr);
		EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(outOfMemory) != std::string::npos; }))
			<< (lines.empty() ? std::string("nothing logged") : lines.front());
	}
	EXPECT_GT(failures, allocations / 2);
}


// --- A drive with bad sectors ---

namespace
{
	// Click tracks on a drive (stalldrive.h) whose reads of files named "stall"
	// hang until the drive goes and of files named "eio" fail; in a folder of its
	// own, so that it may outlive a project.
	class BadDrive
	{
	public:
		explicit BadDrive(const std::vector<std::string>& names, StallDrive::Options options = {})
		{
			const std::string source = mDir.file("usb");
			std::filesystem::create_directory(source);
			for (const std::string& name : names)
			{
				utility::ErrorState error;
				EXPECT_TRUE(writeAudioFile(source + "/" + name, makeClickTrack(120.0, playerRate, 4.0), 1, playerRate, error))
					<< error.toString();
			}
			mDrive = std::make_unique<StallDrive>(source, mDir.file("drive"), options);
		}

		std::string path(const std::string& name) const { return mDrive->mountPoint() + "/" + name; }

		// Whether a load has asked the drive for the file (and, for a stall file, hangs in that read).
		bool waitForRead(const std::string& name) const
		{
			return waitUntil([&] { return mDrive->reads("/" + name) > 0; }, 30s, 5ms);
		}

		ScratchDir mDir;
		std::unique_ptr<StallDrive> mDrive;
	};

	// Where a drive's bad region starts: at the file's head, where the tags are
	// read, or inside the audio, where the decode reads.
	struct BadRegion
	{
		const char* mName;
		long long mBadOffset;
	};
	const BadRegion badRegions[] = {
		{ "in the tags", 0 },
		{ "in the audio", 65536 },
	};
}


// A load stuck in a read does not hold the next, which calls back at once,
// while the stuck one never calls back. Two may be left so at a time; past
// that the next waits for the running load, as any load does. When the reads
// fail at last, the loads left end without calling back and the waiting one
// loads.
TEST(LoadAudioFileComponentThreads, ALoadStuckInAReadHoldsOnlyItself)
{
	// Outlives the loader, whose threads log after the callbacks.
	LogRecorder log;
	LoaderProject project;
	ASSERT_TRUE(project.mLoaded) << project.mMessage;
	// Goes before the loader: a loader that waits for its loads then finds them ended.
	BadDrive drive({ "a stall.wav", "b stall.wav", "c stall.wav" });
	if (!drive.mDrive->available())
		GTEST_SKIP() << drive.mDrive->reason();
	Loader& loader = *project.mLoader;
	Mailbox mailbox;
	Tracer stuck[3];

	// Each good load is asked for once a load hangs in the drive's read.
	const char* stalls[] = { "a stall.wav", "b stall.wav" };
	const char* goods[] = { "one", "two" };
	for (int i = 0; i < 2; ++i)
	{
		SCOPED_TRACE(stalls[i]);
		loader.loadAsync(drive.path(stalls[i]), stuck[i].callback());
		ASSERT_TRUE(drive.waitForRead(stalls[i]));
		loader.loadAsync(project.clicks(std::string(goods[i]) + ".wav"), mailbox.receiver(goods[i]));
		// The stall lasts an hour: an answer within the wait is one that did not wait for it.
		ASSERT_TRUE(mailbox.waitFor(static_cast<std::size_t>(i + 1))) << "a load stuck in a read held the next";
		EXPECT_TRUE(stuck[i].dropped()) << "the callback of a cancelled load is let go at once";
	}
	EXPECT_EQ(log.count(Logger::warnLevel(), "the next load starts beside it"), 2) << log.all();

	// A third stuck load, with two left already: the next waits for it. Its load would
	// start within the cancel's grace, a quarter of a second; nothing comes in eight.
	loader.loadAsync(drive.path("c stall.wav"), stuck[2].callback());
	ASSERT_TRUE(drive.waitForRead("c stall.wav"));
	loader.loadAsync(project.clicks("three.wav"), mailbox.receiver("three"));
	std::this_thread::sleep_for(8 * Loader::cancelGrace);
	EXPECT_EQ(mailbox.arrivals().size(), 2u) << "more than two loads were left";

	// The drive goes: its reads fail, the stuck loads end, the waiting one loads.
	drive.mDrive->unmount();
	ASSERT_TRUE(mailbox.waitFor(3));
	EXPECT_EQ(mailbox.arrivals(), (std::vector<std::string>{ "one", "two", "three" }));
	for (std::size_t i = 0; i < 3; ++i)
	{
		EXPECT_FALSE(*stuck[i].mCalled) << i;
		EXPECT_TRUE(stuck[i].dropped()) << i;
		auto track = mailbox.take(i);
		ASSERT_NE(track, nullptr);
		EXPECT_TRUE(track->isValid()) << i;
	}
	for (const char* name : { "a stall.wav", "b stall.wav", "c stall.wav" })
		EXPECT_TRUE(log.waitFor("Load of '" + drive.path(name) + "' cancelled", 30s)) << name << "\n" << log.all();
}


// The loader goes (the application stops) while a load hangs in a read, of
// the tags or of the audio: the destructor does not wait for the read, and
// the load, left to end on its own, touches nothing of the loader or of the
// services, which are gone before the read fails (the address sanitizer
// would tell).
TEST(LoadAudioFileComponentThreads, TheLoaderGoesWithoutWaitingForALoadStuckInARead)
{
	// Outlives the loads left running, which log as they end.
	LogRecorder log;
	for (const BadRegion& c : badRegions)
	{
		SCOPED_TRACE(c.mName);
		StallDrive::Options options;
		options.mBadOffset = c.mBadOffset;
		// Outlives the project: the read hangs until the drive goes.
		BadDrive drive({ "a stall.wav" }, options);
		if (!drive.mDrive->available())
			GTEST_SKIP() << drive.mDrive->reason();
		auto project = std::make_unique<LoaderProject>();
		ASSERT_TRUE(project->mLoaded) << project->mMessage;
		const int leftBefore = utility::leftThreads();
		Tracer stuck;
		const std::string path = drive.path("a stall.wav");
		project->mLoader->loadAsync(path, stuck.callback());
		ASSERT_TRUE(waitUntil([&] { return drive.mDrive->readsReaching("/a stall.wav", c.mBadOffset) > 0; }, 30s, 5ms));

		// Should the destructor wait for the read, the drive goes after a while, so that the test ends.
		std::atomic<bool> gone{ false };
		std::thread rescue([&] {
			if (!waitUntil([&] { return gone.load(); }, 60s, 10ms))
				drive.mDrive->unmount();
		});
		const auto start = std::chrono::steady_clock::now();
		project.reset();
		const auto destruction = std::chrono::steady_clock::now() - start;
		gone = true;
		rescue.join();
		EXPECT_LT(destruction, 30s) << "the loader waited for a read that does not return";
		EXPECT_TRUE(log.contains("Leaving the load of '" + path + "' running")) << log.all();
		EXPECT_EQ(utility::leftThreads(), leftBefore + 1);

		// The read fails at last: the load ends on its own, without its callback.
		drive.mDrive->unmount();
		EXPECT_TRUE(waitUntil([&] { return utility::leftThreads() == leftBefore; }, 30s));
		EXPECT_FALSE(*stuck.mCalled);
		EXPECT_TRUE(stuck.dropped());
		EXPECT_TRUE(log.contains("Load of '" + path + "' cancelled")) << log.all();
		log.clear();
	}
}


namespace
{
	// A load held where a case puts it until the test lets it go: in a read of a
	// drive's bad region (from `badOffset`: 0 the tags, past the head the audio),
	// or, with no drive (badOffset -1), between the decode's reads, in the
	// allocation of its decoded samples (allocationfailure.h).
	class HeldLoad
	{
	public:
		explicit HeldLoad(long long badOffset) : mBadOffset(badOffset)
		{
			if (badOffset < 0)
				return;
			StallDrive::Options options;
			options.mBadOffset = badOffset;
			mDrive = std::make_unique<BadDrive>(std::vector<std::string>{ "a stall.wav" }, options);
		}

		// A held allocation goes on, however the case ends; the drive goes with its reads.
		~HeldLoad() { skev::test::releaseHeldAllocation(); }

		// Why the case cannot run on this machine; empty when it can.
		std::string unavailable() const { return mDrive != nullptr && !mDrive->mDrive->available() ? mDrive->mDrive->reason() : ""; }

		// Asks the loader for the case's file and waits until its load is held; the
		// file's path, empty when the load never got there.
		std::string start(LoaderProject& project, Loader::Callback callback)
		{
			if (mDrive != nullptr)
			{
				const std::string path = mDrive->path("a stall.wav");
				project.mLoader->loadAsync(path, std::move(callback));
				const bool held = waitUntil([&] { return mDrive->mDrive->readsReaching("/a stall.wav", mBadOffset) > 0; }, 30s, 5ms);
				return held ? path : std::string();
			}
			// A minute of samples: more than anything a load allocates before them.
			const std::string path = project.clicks("long.wav", 60.0);
			skev::test::holdAllocation(8u << 20);
			project.mLoader->loadAsync(path, std::move(callback));
			return skev::test::waitForHeldAllocation() ? path : std::string();
		}

		void letGo()
		{
			if (mDrive != nullptr)
				mDrive->mDrive->unmount();
			else
				skev::test::releaseHeldAllocation();
		}

	private:
		long long mBadOffset;
		std::unique_ptr<BadDrive> mDrive;
	};
}


// A load left running says what it was doing: decoding between its reads, or
// in a read of its tags or of its audio. The dispatcher says it as it starts
// the next load beside it, the destructor as it leaves the load behind.
TEST(LoadAudioFileComponentThreads, ALoadLeftRunningSaysWhatItWasDoing)
{
	// Outlives the loads left running, which log as they end.
	LogRecorder log;
	struct Case
	{
		const char* mName;
		long long mBadOffset;
		const char* mDoing;
	};
	const Case cases[] = {
		{ "decoding between reads", -1, "is still decoding" },
		{ "in a read of the tags", 0, "is still reading the tags" },
		{ "in a read of the audio", 65536, "has not returned from a read of the file (decoding)" },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.mName);
		HeldLoad held(c.mBadOffset);
		if (!held.unavailable().empty())
			GTEST_SKIP() << held.unavailable();
		auto project = std::make_unique<LoaderProject>();
		ASSERT_TRUE(project->mLoaded) << project->mMessage;
		const int leftBefore = utility::leftThreads();
		Tracer stuck;
		const std::string path = held.start(*project, stuck.callback());
		ASSERT_FALSE(path.empty()) << "the load was not held";

		// A newer request: the dispatcher leaves the load once its cancel's grace has passed.
		Mailbox mailbox;
		project->mLoader->loadAsync(project->clicks("next.wav"), mailbox.receiver("next"));
		ASSERT_TRUE(mailbox.waitFor(1)) << "the left load held the next";
		// Its samples go back to the graph while the graph is there.
		EXPECT_TRUE(mailbox.take(0)->isValid());
		const std::string after = " " + std::to_string(Loader::cancelGrace.count()) + " ms after its cancel: the next load starts beside it";
		EXPECT_EQ(log.count(Logger::warnLevel(), "Load of '" + path + "' " + c.mDoing + after), 1) << log.all();

		// The loader goes: the destructor leaves the load as it is.
		project.reset();
		EXPECT_EQ(log.count(Logger::warnLevel(), "Leaving the load of '" + path + "' running: it " + c.mDoing), 1) << log.all();
		EXPECT_EQ(utility::leftThreads(), leftBefore + 1);

		// Let go, the load ends on its own, without its callback.
		held.letGo();
		EXPECT_TRUE(waitUntil([&] { return utility::leftThreads() == leftBefore; }, 30s));
		EXPECT_TRUE(log.waitFor("Load of '" + path + "' cancelled", 30s)) << log.all();
		EXPECT_FALSE(*stuck.mCalled);
		log.clear();
	}
}


// Sectors that fail with an I/O error: the load gives up at the first failed
// read, without reading the bad region again, and the log says why, naming
// the file. A bad region at the start fails the tags' read; one inside the
// audio, the decode's.
TEST(LoadAudioFileComponentThreads, AnIOErrorFailsTheLoadAtOnce)
{
	// Outlives the loader, whose threads log.
	LogRecorder log;
	LoaderProject project;
	ASSERT_TRUE(project.mLoaded) << project.mMessage;
	Mailbox mailbox;
	std::size_t arrivals = 0;
	for (const BadRegion& c : badRegions)
	{
		SCOPED_TRACE(c.mName);
		StallDrive::Options options;
		options.mBadOffset = c.mBadOffset;
		BadDrive drive({ "worn eio.wav" }, options);
		if (!drive.mDrive->available())
			GTEST_SKIP() << drive.mDrive->reason();
		const std::string path = drive.path("worn eio.wav");
		project.mLoader->loadAsync(path, mailbox.receiver(c.mName));
		ASSERT_TRUE(mailbox.waitFor(++arrivals));
		auto track = mailbox.take(arrivals - 1);
		ASSERT_NE(track, nullptr);
		EXPECT_FALSE(track->isValid());
		EXPECT_EQ(track->getAudio(), nullptr);
		// Reads that reach the bad region (all of them, when it starts at 0): at most one.
		const std::vector<std::string> lines = log.lines(Logger::errorLevel());
		EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
			return line.find("I/O error") != std::string::npos && line.find(path) != std::string::npos;
		})) << log.all();
		EXPECT_EQ(drive.mDrive->readsFrom("/worn eio.wav", c.mBadOffset), 1);
	}
}
