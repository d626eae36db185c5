#pragma once
// The audio graph's scheduler: one cycle per block on the audio thread.
//
// Aims:
// - Fixed sample rate and block size for the manager's lifetime; a crossfade
//   length (5 ms) never longer than a block.
// - One cycle: mark its beginning for the deletion queue, run queued tasks,
//   process the graph from its roots (device outputs, root level meters),
//   mark the cycle passed. A node reached from several places is processed
//   once per cycle.
// - The audio thread only plays: it never allocates, frees, locks or blocks.
//   Tasks are FixedTasks (no heap); a task that ran goes back through a ring
//   to be destroyed off the audio thread; handed-over records are destroyed
//   by reclaim() off the audio thread once a cycle after their hand-over has
//   passed, so a task enqueued before an object's hand-over always runs
//   before that object is destroyed.
// - reclaim() runs on the main thread's update (the audio service calls it
//   every frame) and, while a backend's audio thread runs, on a low-priority
//   reaper thread of the manager, so memory comes back whether or not a main
//   loop runs. With the manual backend the driver calls it between blocks.
// - Tasks come from any thread. Other threads serialise on a mutex; the
//   audio thread enqueues into a preallocated ring of its own (a full ring
//   drops the task and counts it).
// - Graph structure (connections, roots) belongs to the audio thread: it is
//   changed at once on the audio thread or while no audio thread runs, and
//   through a task otherwise. A node that is handed over takes itself out of
//   the graph through such a task before it is destroyed.
//
// Driving the graph without a device (the "manual" backend): the caller of
// process() is the audio thread. Give it one vector of getBufferSize()
// samples per device input channel and read one vector per device output
// channel back:
//
//     NodeManager manager(48000.0f, 256, 2, 2);
//     std::vector<std::vector<float>> in(2, std::vector<float>(256)), out;
//     manager.process(in, out);	// out: 2 channels of 256 samples
//     manager.reclaim();			// frees what the last blocks let go of

#include "platform/audio/fixedtask.h"

#include "module/framework/safeowner.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace skev::audio
{
	class Process;

	class NodeManager
	{
	public:
		// A rate that is not above 0 becomes 48000 Hz, a block size below 1 becomes 256.
		NodeManager(float sampleRate = 48000.0f, int bufferSize = 256, int inputChannelCount = 2, int outputChannelCount = 2);
		~NodeManager();
		NodeManager(const NodeManager&) = delete;
		NodeManager& operator=(const NodeManager&) = delete;

		// any thread: fixed at construction.
		float getSampleRate() const { return mSampleRate; }
		// any thread: samples per block, fixed at construction.
		int getBufferSize() const { return mBufferSize; }
		// any thread: whole samples, never more than a block, fixed at construction.
		float getCrossfadeLength() const { return mCrossfadeLength; }
		int getInputChannelCount() const { return static_cast<int>(mInputChannels.size()); }
		int getOutputChannelCount() const { return static_cast<int>(mOutputChannels.size()); }

		// any thread: runs the task on the audio thread before a later block, in enqueue
		// order per thread. The callable is held in a FixedTask: its size and move are
		// checked at compile time, and the audio thread can queue it without allocating.
		template <typename F>
		void enqueueTask(F&& task) { enqueue(FixedTask(std::forward<F>(task))); }

		// any thread but the audio thread (the std::function may have allocated already).
		void enqueueTask(std::function<void()> task);

		// Tasks the audio thread could not queue because its ring was full.
		std::uint64_t getDroppedTaskCount() const { return mDroppedTasks.load(std::memory_order_relaxed); }

		// Where owners hand their records over.
		DeletionQueue& getDeletionQueue() { return mDeletionQueue; }

		// Creates an object owned by a SafeOwner bound to this manager's deletion queue.
		template <typename T, typename... Args>
		SafeOwner<T> makeSafe(Args&&... args)
		{
			return SafeOwner<T>(mDeletionQueue, new T(std::forward<Args>(args)...));
		}

		// any thread but the audio thread: destroys the tasks that ran and the records
		// whose last cycle has passed; returns the number of records destroyed.
		std::size_t reclaim();

		// audio thread: one cycle. input holds inputChannels pointers to getBufferSize()
		// samples each (null or missing channels read silence); output receives
		// getBufferSize() samples per channel (channels beyond the device's get silence).
		void process(const float* const* input, int inputChannels, float* const* output, int outputChannels);

		// audio thread: the same with vectors; output is resized to the device's output
		// channels (allocates when it grows: meant for tests and offline rendering).
		void process(const std::vector<std::vector<float>>& input, std::vector<std::vector<float>>& output);

		// audio thread: this block's device samples of a channel (silence when out of range).
		const std::vector<float>& getInputChannel(int channel) const;
		// audio thread: this block's output accumulator of a channel, null when out of range.
		std::vector<float>* getOutputChannel(int channel);

		// audio thread: the current cycle's number (starts at 1 with the first cycle).
		std::uint64_t getCycle() const { return mCycle; }

		// any thread: true on the thread that runs the cycles.
		bool isAudioThread() const;

		// any thread: runs change now when that is safe (on the audio thread, or while no
		// audio thread runs), else as a task.
		template <typename F>
		void changeGraph(F&& change)
		{
			if (canChangeGraphNow())
				change();
			else
				enqueueTask(std::forward<F>(change));
		}

		// Graph roots: processed every cycle. Called by the node itself once it is fully
		// built (root nodes register at the end of their constructor); unregistering
		// happens when the node leaves the graph.
		void addRoot(Process& node);
		void removeRoot(Process& node);

		// Backends with a thread of their own call these around its life: begin before
		// the thread starts (starts the reaper), end after it was joined (stops it).
		void beginAudioThread();
		void endAudioThread();

	private:
		void enqueue(FixedTask&& task);
		bool canChangeGraphNow() const;
		void runCycle();
		// audio thread: runs the tasks due; false when some had to wait.
		bool runTasks();
		bool retire(FixedTask& task);
		void reap();
		void stopReaper();

		// Settings; the crossfade is computed from the other two, so it comes after them.
		const float mSampleRate;
		const int mBufferSize;
		const float mCrossfadeLength;

		// Tasks from other threads (producers under mTaskMutex).
		moodycamel::ReaderWriterQueue<FixedTask> mTasks{256};
		std::mutex mTaskMutex;
		std::atomic<std::size_t> mTasksPublished{0};
		std::size_t mTasksConsumed = 0;	// audio thread

		// Tasks enqueued by the audio thread itself.
		moodycamel::ReaderWriterQueue<FixedTask> mAudioTasks{1024};
		std::atomic<std::uint64_t> mDroppedTasks{0};

		// Tasks that ran, destroyed by reclaim (under mSpentMutex). The audio thread runs
		// a task only while this ring has room to take it back.
		moodycamel::ReaderWriterQueue<FixedTask> mSpentTasks{1024};
		std::mutex mSpentMutex;
		FixedTask mHeldTask;	// audio thread: ran, waiting for room in mSpentTasks

		DeletionQueue mDeletionQueue;

		std::vector<std::vector<float>> mInputChannels;		// audio thread
		std::vector<std::vector<float>> mOutputChannels;	// audio thread
		std::vector<float> mSilence;
		std::uint64_t mCycle = 0;							// audio thread
		Process* mFirstRoot = nullptr;						// audio thread

		std::atomic<bool> mThreaded{false};
		std::atomic<std::thread::id> mAudioThread{std::thread::id()};

		// The reaper: reclaims every few milliseconds while an audio thread runs.
		std::thread mReaper;
		std::mutex mReaperMutex;
		std::condition_variable mReaperWake;
		bool mReaperStop = false;	// under mReaperMutex
	};
}
