// The audio graph with a real audio thread (the null backend): tasks and
// hand-overs from several threads at once, pacing, and the output file,
// also while its writer is held up, and the reason when it cannot be opened.

#include "platform/audio/audiobackendnull.h"
#include "platform/audio/audioinputsource.h"
#include "platform/audio/inputnode.h"
#include "platform/audio/levelmeternode.h"
#include "platform/audio/nodemanager.h"
#include "platform/audio/outputnode.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/waituntil.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace skev::audio;
using skev::test::waitUntil;

namespace
{
	// A record whose destruction checks that the task enqueued before its hand-over ran.
	struct Ordered
	{
		Ordered(std::atomic<int>* destroyed, std::atomic<int>* violations) : mDestroyed(destroyed), mViolations(violations) {}
		~Ordered()
		{
			if (!mTaskRan)
				mViolations->fetch_add(1);
			mDestroyed->fetch_add(1);
		}
		bool mTaskRan = false;	// audio thread
		std::atomic<int>* mDestroyed;
		std::atomic<int>* mViolations;
	};

	// Notes the thread that destroys it.
	struct ThreadNoting
	{
		explicit ThreadNoting(std::atomic<std::thread::id>* destroyer) : mDestroyer(destroyer) {}
		ThreadNoting(ThreadNoting&& other) noexcept : mDestroyer(other.mDestroyer) { other.mDestroyer = nullptr; }
		ThreadNoting(const ThreadNoting&) = delete;
		~ThreadNoting()
		{
			if (mDestroyer != nullptr)
				mDestroyer->store(std::this_thread::get_id());
		}
		std::atomic<std::thread::id>* mDestroyer;
	};

	// Numbers the input's frames: frame n carries n on every channel (exact in a float
	// up to 2^24, minutes at 48 kHz).
	class CountingSource : public InputSource
	{
	public:
		void read(float* const* channels, int channelCount, int frames) override
		{
			for (int i = 0; i < frames; ++i, ++mNext)
				for (int c = 0; c < channelCount; ++c)
					channels[c][i] = static_cast<float>(mNext);
		}

	private:
		std::uint32_t mNext = 0;
	};

	// The ids of this process's threads.
	std::set<pid_t> threadIds()
	{
		std::set<pid_t> ids;
		for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
			ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
		return ids;
	}

	// Threads sent SIGUSR1 wait in its handler until released: a writer that a
	// loaded machine keeps off the processor, or a slow disk inside write().
	std::atomic<bool> sHold{false};
	std::atomic<int> sHeld{0};

	void holdThread(int)
	{
		sHeld.fetch_add(1);
		while (sHold.load())
		{
			timespec pause{0, 1000000};
			nanosleep(&pause, nullptr);
		}
		sHeld.fetch_sub(1);
	}

	// A node that enqueues a task from process every block, as the control player does.
	class SelfSchedulingNode : public Node
	{
	public:
		explicit SelfSchedulingNode(NodeManager& manager) : Node(manager) { registerAsRoot(); }
		void process() override
		{
			getNodeManager().enqueueTask([this]() { ++mTasksRun; });
		}
		int mTasksRun = 0;	// audio thread
	};
}

TEST(NodeManagerThreads, TasksAndHandOversFromSeveralThreads)
{
	NodeManager manager(48000.0f, 64, 0, 0);
	NullBackend backend(manager);
	auto scheduler = manager.makeSafe<SelfSchedulingNode>(manager);
	SelfSchedulingNode* node = scheduler.get();
	skev::utility::ErrorState error;
	ASSERT_TRUE(backend.start(error)) << error.toString();

	constexpr int perThread = 300;
	std::atomic<int> destroyed{0};
	std::atomic<int> violations{0};
	std::atomic<int> tasksRun{0};

	// Each producer: make a record, queue a task that touches it, then hand it over.
	auto produce = [&]() {
		for (int i = 0; i < perThread; ++i)
		{
			SafeOwner<Ordered> owner(manager.getDeletionQueue(), new Ordered(&destroyed, &violations));
			Ordered* object = owner.get();
			manager.enqueueTask([object, &tasksRun]() {
				object->mTaskRan = true;
				tasksRun.fetch_add(1, std::memory_order_relaxed);
			});
			owner.enqueueForDeletion();
			if (i % 50 == 0)
				std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
	};
	std::thread worker(produce);
	produce();
	worker.join();

	EXPECT_TRUE(waitUntil([&]() { return destroyed.load() == 2 * perThread; })) << destroyed.load();
	EXPECT_EQ(tasksRun.load(), 2 * perThread);
	EXPECT_EQ(violations.load(), 0) << "a record was destroyed before the task queued ahead of its hand-over";

	// Tasks the audio thread queued for itself ran as well. A cycle runs the tasks
	// of other threads before its own, so the node's first task (queued in the first
	// cycle) has surely run once the third cycle has begun.
	ASSERT_TRUE(waitUntil([&]() { return backend.getCycleCount() >= 3; }));
	std::atomic<int> seen{-1};
	manager.enqueueTask([node, &seen]() { seen.store(node->mTasksRun); });
	ASSERT_TRUE(waitUntil([&]() { return seen.load() >= 0; }));
	EXPECT_GT(seen.load(), 0);
	EXPECT_EQ(manager.getDroppedTaskCount(), 0u);

	backend.stop();
	EXPECT_EQ(destroyed.load(), 2 * perThread) << "every record destroyed exactly once";
}

TEST(NodeManagerThreads, WithoutAMainLoopTheReaperFreesOffTheAudioThread)
{
	// Nobody calls reclaim: the manager's reaper does, on a thread of its own.
	NodeManager manager(48000.0f, 64, 0, 0);
	NullBackend backend(manager);
	skev::utility::ErrorState error;
	ASSERT_TRUE(backend.start(error)) << error.toString();

	std::atomic<std::thread::id> audioThread{};
	manager.enqueueTask([&audioThread]() { audioThread = std::this_thread::get_id(); });
	ASSERT_TRUE(waitUntil([&]() { return audioThread.load() != std::thread::id(); }));

	// A record handed over from the main thread, and a task that the audio thread
	// queued for itself and that carries something to destroy.
	std::atomic<std::thread::id> recordDestroyer{};
	std::atomic<std::thread::id> taskDestroyer{};
	SafeOwner<ThreadNoting> owner(manager.getDeletionQueue(), new ThreadNoting(&recordDestroyer));
	NodeManager* target = &manager;
	manager.enqueueTask([target, &taskDestroyer]() {
		target->enqueueTask([noting = ThreadNoting(&taskDestroyer)]() {});
	});
	owner.enqueueForDeletion();

	EXPECT_TRUE(waitUntil([&]() { return recordDestroyer.load() != std::thread::id(); }));
	EXPECT_TRUE(waitUntil([&]() { return taskDestroyer.load() != std::thread::id(); }));
	EXPECT_NE(recordDestroyer.load(), audioThread.load());
	EXPECT_NE(recordDestroyer.load(), std::this_thread::get_id()) << "the reaper, not the main thread";
	EXPECT_NE(taskDestroyer.load(), audioThread.load());
	backend.stop();
}

TEST(NodeManagerThreads, GraphChangesWhileTheAudioThreadRuns)
{
	NodeManager manager(48000.0f, 64, 1, 1);
	NullBackend backend(manager);
	backend.setInputSource(std::make_unique<SineSource>(48000.0f, 500.0f, 0.5f));
	skev::utility::ErrorState error;
	ASSERT_TRUE(backend.start(error)) << error.toString();

	auto meter = manager.makeSafe<LevelMeterNode>(manager, 5.0f, true);
	for (int i = 0; i < 50; ++i)
	{
		auto input = manager.makeSafe<InputNode>(manager, 0);
		auto output = manager.makeSafe<OutputNode>(manager, 0);
		output->audioInput.connect(input->audioOutput);
		meter->input.connect(input->audioOutput);
		std::this_thread::sleep_for(std::chrono::microseconds(300));
		// Both owners hand over here; the meter's input is unlinked on the audio thread.
	}
	auto input = manager.makeSafe<InputNode>(manager, 0);
	meter->input.connect(input->audioOutput);
	EXPECT_TRUE(waitUntil([&]() { return meter->getLevel() > 0.45f; })) << meter->getLevel();
	backend.stop();
}

// Paced by the steady clock: at no moment has the thread run more blocks than
// the time since its start holds, plus the one it runs at once (a free-running
// thread would be thousands ahead within the first second), and it goes on
// running them. How far behind real time a loaded machine holds it is not
// asked: a thread kept off the processor falls short of any floor.
TEST(NullBackendThreads, RunsInRealTime)
{
	constexpr int block = 256;
	constexpr double rate = 48000.0;
	constexpr double period = block / rate;
	NodeManager manager(static_cast<float>(rate), block, 0, 2);
	NullBackend backend(manager);
	skev::utility::ErrorState error;
	const auto begin = std::chrono::steady_clock::now();
	ASSERT_TRUE(backend.start(error)) << error.toString();

	// Each look reads the count before the clock, so the time it is held to is never
	// short; a microsecond covers the rounding of the backend's schedule.
	std::uint64_t cycles = 0;
	double elapsed = 0.0;
	std::uint64_t aheadCycles = 0;
	double aheadElapsed = -1.0;
	const bool ran = waitUntil([&] {
		cycles = backend.getCycleCount();
		elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
		if (aheadElapsed < 0.0 && static_cast<double>(cycles) * period > elapsed + period + 1e-6)
		{
			aheadCycles = cycles;
			aheadElapsed = elapsed;
		}
		return cycles >= 100;
	});
	backend.stop();

	EXPECT_TRUE(ran) << "the clock stopped: " << cycles << " cycles in " << elapsed << " s";
	EXPECT_LT(aheadElapsed, 0.0) << "ahead of real time: " << aheadCycles << " cycles of " << period * 1000.0 << " ms in "
								 << aheadElapsed << " s";
}

TEST(NullBackendThreads, WritesTheDeviceOutputToAFile)
{
	skev::test::ScratchDir dir;
	const std::string path = dir.file("out.wav");
	std::uint64_t cycles = 0;
	{
		NodeManager manager(48000.0f, 128, 2, 2);
		NullBackend backend(manager, path);
		backend.setInputSource(std::make_unique<SineSource>(48000.0f, 1000.0f, 0.5f));
		auto input = manager.makeSafe<InputNode>(manager, 1);
		auto output = manager.makeSafe<OutputNode>(manager, 1);
		output->audioInput.connect(input->audioOutput);
		skev::utility::ErrorState error;
		ASSERT_TRUE(backend.start(error)) << error.toString();
		ASSERT_TRUE(waitUntil([&]() { return backend.getCycleCount() >= 40; }));
		backend.stop();
		cycles = backend.getCycleCount();
	}

	SF_INFO info{};
	SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
	ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
	EXPECT_EQ(info.channels, 2);
	EXPECT_EQ(info.samplerate, 48000);
	EXPECT_EQ(info.frames, static_cast<sf_count_t>(cycles * 128)) << "every block processed is in the file";
	ASSERT_GE(info.frames, 40 * 128);
	std::vector<float> samples(static_cast<std::size_t>(info.frames) * 2);
	sf_readf_float(file, samples.data(), info.frames);
	sf_close(file);

	// Channel 0 is not routed; channel 1 carries the sine from its first sample on.
	float peak0 = 0.0f, peak1 = 0.0f;
	for (std::size_t i = 0; i < samples.size(); i += 2)
	{
		peak0 = std::max(peak0, std::fabs(samples[i]));
		peak1 = std::max(peak1, std::fabs(samples[i + 1]));
	}
	EXPECT_EQ(peak0, 0.0f);
	EXPECT_NEAR(peak1, 0.5f, 0.001f);
	for (int i = 0; i < 48; ++i)
		EXPECT_NEAR(samples[static_cast<std::size_t>(2 * i + 1)], 0.5f * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0), 1e-5) << i;
}

TEST(NullBackendThreads, KeepsEveryBlockWhileItsFileWriterIsHeldUp)
{
	// Blocks of 16 frames: the writer's queue holds a tenth of a second.
	constexpr int block = 16;
	skev::test::ScratchDir dir;
	const std::string path = dir.file("out.wav");
	std::uint64_t cycles = 0;
	{
		NodeManager manager(48000.0f, block, 1, 1);
		NullBackend backend(manager, path);
		backend.setInputSource(std::make_unique<CountingSource>());
		auto input = manager.makeSafe<InputNode>(manager, 0);
		auto output = manager.makeSafe<OutputNode>(manager, 0);
		output->audioInput.connect(input->audioOutput);

		const std::set<pid_t> before = threadIds();
		skev::utility::ErrorState error;
		ASSERT_TRUE(backend.start(error)) << error.toString();
		std::atomic<pid_t> audioThread{0};
		manager.enqueueTask([&audioThread]() { audioThread = gettid(); });
		ASSERT_TRUE(waitUntil([&]() { return audioThread.load() != 0; }));

		// Every thread the start added but the audio thread: the writer (and the
		// node manager's reaper, which may wait as well).
		std::vector<pid_t> held;
		for (pid_t id : threadIds())
			if (before.count(id) == 0 && id != audioThread.load())
				held.push_back(id);
		ASSERT_FALSE(held.empty());

		struct sigaction hold {};
		hold.sa_handler = holdThread;
		hold.sa_flags = SA_RESTART;
		sigemptyset(&hold.sa_mask);
		ASSERT_EQ(sigaction(SIGUSR1, &hold, nullptr), 0);
		// Released however the test leaves this block, before the backend stops.
		struct Release
		{
			~Release() { sHold = false; }
		} release;
		sHold = true;
		for (pid_t id : held)
			ASSERT_EQ(tgkill(getpid(), id, SIGUSR1), 0);
		EXPECT_TRUE(waitUntil([&]() { return sHeld.load() == static_cast<int>(held.size()); }));

		// Held until the audio thread has filled the whole queue and run into it.
		EXPECT_TRUE(waitUntil([&]() { return backend.getWriterWaitCount() > 0; }, std::chrono::seconds(30)))
			<< backend.getCycleCount() << " cycles while the writer was held";
		sHold = false;
		EXPECT_TRUE(waitUntil([&]() { return sHeld.load() == 0; }));

		const std::uint64_t released = backend.getCycleCount();
		EXPECT_TRUE(waitUntil([&]() { return backend.getCycleCount() >= released + 100; }));
		backend.stop();
		cycles = backend.getCycleCount();
	}

	SF_INFO info{};
	SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
	ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
	ASSERT_EQ(info.frames, static_cast<sf_count_t>(cycles * block)) << "blocks processed but not written";
	std::vector<float> samples(static_cast<std::size_t>(info.frames));
	sf_readf_float(file, samples.data(), info.frames);
	sf_close(file);

	// The input's frame numbers, in order, without a gap.
	std::size_t wrong = 0;
	for (std::size_t i = 0; i < samples.size(); ++i)
		if (samples[i] != static_cast<float>(i) && wrong++ == 0)
			ADD_FAILURE() << "frame " << i << " carries input frame " << samples[i];
	EXPECT_EQ(wrong, 0u);
}


TEST(NullBackendThreads, AFailedOpenReportsItsOwnReasonWhileOtherOpensFail)
{
	skev::test::ScratchDir dir;
	const std::string junk = dir.file("junk.wav");
	std::ofstream(junk) << std::string(4096, 'x');
	std::ofstream(dir.file("file")) << "a file, no folder";
	struct Case { std::string mPath; const char* mReason; };
	const Case cases[] = {
		{ dir.file("missing/out.wav"), "No such file or directory" },
		{ dir.path(), "Is a directory" },
		{ dir.file("file/out.wav"), "Not a directory" },
	};

	// Meanwhile another thread keeps failing to open a file of junk, for a reason of its own.
	std::atomic<bool> done{false};
	std::thread other([&]() {
		while (!done.load())
		{
			SF_INFO info{};
			if (SNDFILE* file = sf_open(junk.c_str(), SFM_READ, &info))
				sf_close(file);
		}
	});
	NodeManager manager(48000.0f, 64, 0, 2);
	for (const Case& c : cases)
	{
		int wrong = 0;
		std::string example;
		for (int i = 0; i < 500; ++i)
		{
			NullBackend backend(manager, c.mPath);
			skev::utility::ErrorState error;
			EXPECT_FALSE(backend.start(error));
			if (error.toString().find(c.mReason) == std::string::npos && wrong++ == 0)
				example = error.toString();
		}
		EXPECT_EQ(wrong, 0) << c.mPath << ": " << example;
	}
	done = true;
	other.join();
}
