// The whole audio road on the null backend's real audio thread, watched by
// the probe (tests/audio/probe): across track loads and switches, loops,
// jumps, timecode needle drops and graph changes the audio thread must not
// allocate, free, lock, wait, wake another thread or call the system once,
// and it sleeps only for its clock. The null backend hands its output file
// over the same way. Companion cases show that the probe does count every
// kind of call on the audio thread, so the proof cannot pass vacuously.
// Without the probe (sanitizer builds) the cases are skipped.

#include "tests/audio/audioroadtest.h"

#include "platform/audio/audiobackendnull.h"
#include "platform/audio/audioservice.h"
#include "platform/audio/inputnode.h"
#include "platform/audio/levelmeternode.h"
#include "platform/audio/nodemanager.h"
#include "platform/audio/outputnode.h"
#include "platform/xwax/timecodesource.h"

#ifdef MOXEL_AUDIO_THREAD_PROBE
#include "tests/audio/probe/audiothreadprobe.h"
#include "tests/support/waituntil.h"
#endif

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace skev;
using namespace skev::test;

#ifdef MOXEL_AUDIO_THREAD_PROBE

namespace
{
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

	// The sleeps a null backend's audio thread may make for its clock between two
	// readings of its counters: one per cycle, one per period it waited for its
	// output file's writer, and the one of the cycle under way at the first reading.
	std::uint64_t clockSleeps(std::uint64_t cycles, std::uint64_t writerWaits)
	{
		return cycles + writerWaits + 1;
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


TEST(AudioThreadProbeThreads, TheAudioRoadNeverAllocatesLocksWaitsOrCallsTheSystemOnTheAudioThread)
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
	const std::uint64_t cyclesBefore = backend->getCycleCount();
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
	const std::uint64_t cycles = backend->getCycleCount() - cyclesBefore;

	const probe::Counts counts = probe::getCounts();
	EXPECT_EQ(counts.mAllocations, 0u) << probe::describeHits();
	EXPECT_EQ(counts.mFrees, 0u) << probe::describeHits();
	EXPECT_EQ(counts.mLocks, 0u) << probe::describeHits();
	EXPECT_EQ(counts.mWaits, 0u) << probe::describeHits();
	EXPECT_EQ(counts.mSystemCalls, 0u) << probe::describeHits();
	EXPECT_LE(counts.mSleeps, clockSleeps(cycles, 0)) << "sleeps beyond the clock's in " << cycles << " cycles";
	road.mProject.clear();
}


// The output file's blocks cross to its writer through queues that the audio
// thread only pushes to: it never posts a semaphore or signals a condition
// for the writer, whether the writer sleeps or not.
TEST(AudioThreadProbeThreads, TheNullBackendHandsItsOutputToTheFileWriterWithoutWakingIt)
{
	ScratchDir dir;
	audio::NodeManager manager(48000.0f, 64, 1, 2);
	audio::NullBackend backend(manager, dir.file("output.wav"));
	backend.setInputSource(record(1.0, 0.5f));
	auto input = manager.makeSafe<audio::InputNode>(manager, 0);
	auto output = manager.makeSafe<audio::OutputNode>(manager, 1);
	output->audioInput.connect(input->audioOutput);
	utility::ErrorState error;
	ASSERT_TRUE(backend.start(error)) << error.toString();
	ASSERT_TRUE(watchAudioThread(manager));
	ASSERT_TRUE(waitCycles(backend, 4));

	const std::uint64_t cyclesBefore = backend.getCycleCount();
	const std::uint64_t waitsBefore = backend.getWriterWaitCount();
	probe::arm();
	// Long enough for the writer to have slept and found new blocks many times over.
	ASSERT_TRUE(waitCycles(backend, 400));
	probe::disarm();
	const std::uint64_t cycles = backend.getCycleCount() - cyclesBefore;
	const std::uint64_t waits = backend.getWriterWaitCount() - waitsBefore;
	backend.stop();

	const probe::Counts counts = probe::getCounts();
	EXPECT_EQ(counts.total(), 0u) << probe::describeHits();
	EXPECT_LE(counts.mSleeps, clockSleeps(cycles, waits)) << "sleeps beyond the clock's in " << cycles << " cycles";
}


// Each call runs on the audio thread inside a task that watches only itself,
// so the backend's own clock adds nothing and every count is exact.
TEST(AudioThreadProbeThreads, CountsTheWaitsSystemCallsAndSleepsOfTheWatchedThread)
{
	static sem_t semaphore;
	static pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
	static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
	static pthread_rwlock_t rwlock = PTHREAD_RWLOCK_INITIALIZER;
	static std::condition_variable conditionVariable;
	static int devNull = -1;
	static const timespec past{0, 0};
	ASSERT_EQ(sem_init(&semaphore, 0, 0), 0);
	devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
	ASSERT_GE(devNull, 0);

	using Kind = std::uint64_t probe::Counts::*;
	struct Call
	{
		const char* mName;
		void (*mCall)();
		Kind mKind;
		std::uint64_t mCount;
	};
	const Call calls[] = {
		{ "sem_post and sem_wait", [] { sem_post(&semaphore); sem_wait(&semaphore); }, &probe::Counts::mWaits, 2 },
		{ "sem_post and sem_timedwait", [] { sem_post(&semaphore); sem_timedwait(&semaphore, &past); }, &probe::Counts::mWaits, 2 },
		{ "pthread_cond_signal and broadcast", [] { pthread_cond_signal(&condition); pthread_cond_broadcast(&condition); },
			&probe::Counts::mWaits, 2 },
		{ "std::condition_variable::notify_one", [] { conditionVariable.notify_one(); }, &probe::Counts::mWaits, 1 },
		{ "pthread_cond_timedwait",
			[] {
				pthread_mutex_lock(&mutex);
				pthread_cond_timedwait(&condition, &mutex, &past);
				pthread_mutex_unlock(&mutex);
			},
			&probe::Counts::mWaits, 1 },
		{ "pthread_cond_clockwait",
			[] {
				pthread_mutex_lock(&mutex);
				pthread_cond_clockwait(&condition, &mutex, CLOCK_MONOTONIC, &past);
				pthread_mutex_unlock(&mutex);
			},
			&probe::Counts::mWaits, 1 },
		{ "pthread_rwlock_rdlock and wrlock",
			[] {
				pthread_rwlock_rdlock(&rwlock);
				pthread_rwlock_unlock(&rwlock);
				pthread_rwlock_wrlock(&rwlock);
				pthread_rwlock_unlock(&rwlock);
			},
			&probe::Counts::mLocks, 2 },
		{ "syscall", [] { syscall(SYS_gettid); }, &probe::Counts::mSystemCalls, 1 },
		{ "write and read",
			[] {
				char byte = 0;
				if (write(devNull, &byte, 1) == 1 && read(devNull, &byte, 1) < 0)
					byte = 1;
			},
			&probe::Counts::mSystemCalls, 2 },
		{ "fdatasync", [] { fdatasync(devNull); }, &probe::Counts::mSystemCalls, 1 },
		{ "std::this_thread::sleep_for", [] { std::this_thread::sleep_for(std::chrono::microseconds(1)); }, &probe::Counts::mSleeps, 1 },
		{ "clock_nanosleep", [] { clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &past, nullptr); }, &probe::Counts::mSleeps, 1 },
		{ "sched_yield", [] { sched_yield(); }, &probe::Counts::mSleeps, 1 },
		{ "poll", [] { poll(nullptr, 0, 0); }, &probe::Counts::mSleeps, 1 },
	};

	audio::NodeManager manager(48000.0f, 64, 0, 0);
	audio::NullBackend backend(manager);
	utility::ErrorState error;
	ASSERT_TRUE(backend.start(error)) << error.toString();
	for (const Call& call : calls)
	{
		SCOPED_TRACE(call.mName);
		static std::atomic<bool> ran{false};
		ran = false;
		probe::arm();
		manager.enqueueTask([function = call.mCall] {
			probe::watchThisThread(true);
			function();
			probe::watchThisThread(false);
			ran = true;
		});
		ASSERT_TRUE(waitUntil([] { return ran.load(); }));
		probe::disarm();
		EXPECT_EQ(probe::getCounts().*call.mKind, call.mCount) << probe::describeHits();
	}
	backend.stop();
	close(devNull);
	sem_destroy(&semaphore);
}

#else

TEST(AudioThreadProbeThreads, NeedsABuildWithoutSanitizers)
{
	GTEST_SKIP() << "the probe interposes malloc and pthread_mutex_lock, which the sanitizers own in this build";
}

#endif
