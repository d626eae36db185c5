// The whole audio road on the null backend's real audio thread, watched by
// the probe (tests/audio/probe): across track loads and switches, loops,
// jumps, timecode needle drops and graph changes the audio thread must not
// allocate, free or lock once. A companion case shows that the probe does
// count such calls on the audio thread, so the proof cannot pass vacuously.
// Without the probe (sanitizer builds) both cases are skipped.

#include "tests/audio/audioroadtest.h"

#include "platform/audio/audiobackendnull.h"
#include "platform/audio/audioservice.h"
#include "platform/audio/levelmeternode.h"
#include "platform/audio/nodemanager.h"
#include "platform/xwax/timecodesource.h"

#ifdef MOXEL_AUDIO_THREAD_PROBE
#include "tests/audio/probe/audiothreadprobe.h"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace skev;
using namespace skev::test;

#ifdef MOXEL_AUDIO_THREAD_PROBE

namespace
{
	bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
	{
		const auto end = std::chrono::steady_clock::now() + timeout;
		while (!condition() && std::chrono::steady_clock::now() < end)
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		return condition();
	}

	// Lets the audio thread run the given number of cycles.
	bool waitCycles(const audio::NullBackend& backend, std::uint64_t cycles)
	{
		const std::uint64_t target = backend.getCycleCount() + cycles;
		return waitUntil([&] { return backend.getCycleCount() >= target; });
	}

	// Marks the node manager's audio thread as the one the probe watches.
	bool watchAudioThread(audio::NodeManager& manager)
	{
		static std::atomic<bool> watched{false};
		watched = false;
		manager.enqueueTask([] {
			probe::watchThisThread(true);
			watched = true;
		});
		return waitUntil([] { return watched.load(); });
	}

	// A timecode record on the null backend's input, at a place and speed.
	std::unique_ptr<audio::InputSource> record(double seconds, float amplitude)
	{
		auto source = std::make_unique<audio::TimecodeSource>(static_cast<float>(playerRate));
		source->getGenerator().setPosition(seconds);
		source->getGenerator().setAmplitude(amplitude);
		return source;
	}
}


TEST(AudioThreadProbeThreads, CountsWhatTheAudioThreadAllocatesFreesAndLocks)
{
	audio::NodeManager manager(48000.0f, 64, 0, 0);
	audio::NullBackend backend(manager);
	utility::ErrorState error;
	ASSERT_TRUE(backend.start(error)) << error.toString();
	ASSERT_TRUE(watchAudioThread(manager));

	probe::arm();
	// The main thread is not watched: none of this counts.
	std::vector<float> mainThreadBlock(4096, 1.0f);
	std::mutex mainThreadMutex;
	mainThreadMutex.lock();
	mainThreadMutex.unlock();
	ASSERT_TRUE(waitCycles(backend, 4));
	EXPECT_EQ(probe::getCounts().total(), 0u) << probe::describeHits();

	// One deliberate allocation, free and lock on the audio thread.
	static std::mutex audioThreadMutex;
	std::atomic<bool> ran{false};
	manager.enqueueTask([&ran] {
		std::vector<float> scratch(256, 0.5f);
		asm volatile("" : : "g"(scratch.data()) : "memory");
		std::lock_guard<std::mutex> lock(audioThreadMutex);
		ran = true;
	});
	ASSERT_TRUE(waitUntil([&] { return ran.load(); }));
	probe::disarm();
	const probe::Counts counts = probe::getCounts();
	EXPECT_GE(counts.mAllocations, 1u);
	EXPECT_GE(counts.mFrees, 1u);
	EXPECT_GE(counts.mLocks, 1u);
	EXPECT_NE(probe::describeHits().find("on the audio thread"), std::string::npos);
	backend.stop();
}


TEST(AudioThreadProbeThreads, TheAudioRoadNeitherAllocatesFreesNorLocksOnTheAudioThread)
{
	AudioRoad road("\"Backend\": \"null\", \"SampleRate\": 44100, \"BufferSize\": 256, \"InputChannelCount\": 2, \"OutputChannelCount\": 2");
	std::string message;
	ASSERT_TRUE(road.start(message)) << message;
	auto* service = road.mProject.mCore.getService<audio::AudioService>();
	auto* backend = dynamic_cast<audio::NullBackend*>(service->getBackend());
	ASSERT_NE(backend, nullptr);
	audio::NodeManager& manager = service->getNodeManager();

	const std::string ramp = road.mProject.mDir.file("ramp.wav");
	const std::string shortRamp = road.mProject.mDir.file("short.wav");
	utility::ErrorState error;
	ASSERT_TRUE(writeRampTrack(ramp, 20.0, playerRate, error)) << error.toString();
	ASSERT_TRUE(writeRampTrack(shortRamp, 6.0, playerRate, error)) << error.toString();
	const std::string defaultTrack = std::string(MOXEL_SOURCE_DIR) + "/data/default_track.flac";

	ASSERT_TRUE(watchAudioThread(manager));
	ASSERT_TRUE(waitCycles(*backend, 4));
	probe::arm();

	// Track loads and switches while the default track plays under (silent) timecode.
	for (const std::string& track : { ramp, defaultTrack, shortRamp, ramp })
	{
		ASSERT_TRUE(road.switchTrack(track, message)) << message;
		ASSERT_TRUE(waitCycles(*backend, 3));
	}

	// Direct play: jumps, a loop, its end, a jump out of a new loop.
	road.mControl->setEnabled(false);
	road.mPlayer->getPlayer()->setPitch(1.0f);
	road.mPlayer->setPosition(2.0);
	ASSERT_TRUE(waitUntil([&] { return road.mPlayer->getPosition() > 2.02; }));
	road.mPlayer->loop(0.05);
	ASSERT_TRUE(waitCycles(*backend, 20));
	EXPECT_TRUE(road.mPlayer->getLooping());
	road.mPlayer->loop(0.0);
	ASSERT_TRUE(waitCycles(*backend, 3));
	road.mPlayer->loop(0.1);
	road.mPlayer->setPosition(12.0);
	ASSERT_TRUE(waitUntil([&] { return !road.mPlayer->getLooping() && road.mPlayer->getPosition() > 12.0; }));

	// Graph changes: pass-through and back, the RIAA chains, a meter added and
	// removed, the steering graph rebuilt.
	road.mPlayer->setMode(audio::ETimecodeMode::PassThrough);
	ASSERT_TRUE(waitCycles(*backend, 3));
	road.mControl->setInputSource(EInputSource::Phono);
	ASSERT_TRUE(waitCycles(*backend, 3));
	road.mControl->setInputSource(EInputSource::Line);
	{
		auto meter = manager.makeSafe<audio::LevelMeterNode>(manager, 5.0f, true);
		meter->input.connect(road.mPlayer->getOutputForChannel(0));
		ASSERT_TRUE(waitCycles(*backend, 3));
	}
	road.mControl->createGraph(true);
	road.mPlayer->setMode(audio::ETimecodeMode::Timecode);
	road.mControl->setEnabled(true);
	ASSERT_TRUE(waitCycles(*backend, 3));

	// Timecode: a needle drop at 14 s, a lift, a drop at 3 s.
	ASSERT_TRUE(service->setInputSource(record(14.0, 0.5f)));
	ASSERT_TRUE(waitUntil([&] { return road.mPlayer->getPosition() >= 14.0 && road.mPlayer->getPosition() < 15.0; }));
	ASSERT_TRUE(service->setInputSource(record(14.5, 0.0f)));
	ASSERT_TRUE(waitCycles(*backend, 10));
	ASSERT_TRUE(service->setInputSource(record(3.0, 0.5f)));
	ASSERT_TRUE(waitUntil([&] { return road.mPlayer->getPosition() >= 3.0 && road.mPlayer->getPosition() < 4.0; }));

	// One more switch under timecode, then everything the steps handed over is released.
	ASSERT_TRUE(road.switchTrack(defaultTrack, message)) << message;
	ASSERT_TRUE(waitCycles(*backend, 10));
	probe::disarm();

	const probe::Counts counts = probe::getCounts();
	EXPECT_EQ(counts.mAllocations, 0u) << probe::describeHits();
	EXPECT_EQ(counts.mFrees, 0u) << probe::describeHits();
	EXPECT_EQ(counts.mLocks, 0u) << probe::describeHits();
	road.mProject.clear();
}

#else

TEST(AudioThreadProbeThreads, NeedsABuildWithoutSanitizers)
{
	GTEST_SKIP() << "the probe interposes malloc and pthread_mutex_lock, which the sanitizers own in this build";
}

#endif
