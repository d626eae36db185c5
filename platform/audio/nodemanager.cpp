#include "platform/audio/nodemanager.h"
#include "platform/audio/node.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <sys/resource.h>
#include <unistd.h>

namespace skev::audio
{
	namespace
	{
		constexpr float crossfadeSeconds = 0.005f;
		constexpr auto reaperPeriod = std::chrono::milliseconds(10);
		constexpr int reaperNice = 10;
	}

	NodeManager::NodeManager(float sampleRate, int bufferSize, int inputChannelCount, int outputChannelCount) :
		mSampleRate(sampleRate > 0.0f ? sampleRate : 48000.0f),
		mBufferSize(bufferSize > 0 ? bufferSize : 256),
		mCrossfadeLength(std::min(std::floor(mSampleRate * crossfadeSeconds), static_cast<float>(mBufferSize)))
	{
		const std::size_t block = static_cast<std::size_t>(mBufferSize);
		mInputChannels.assign(static_cast<std::size_t>(std::max(inputChannelCount, 0)), std::vector<float>(block, 0.0f));
		mOutputChannels.assign(static_cast<std::size_t>(std::max(outputChannelCount, 0)), std::vector<float>(block, 0.0f));
		mSilence.assign(block, 0.0f);
	}

	NodeManager::~NodeManager()
	{
		// No audio thread runs any more: queued tasks are dropped unrun (their targets may
		// be gone), handed-over records are destroyed here.
		stopReaper();
		{
			std::lock_guard<std::mutex> lock(mTaskMutex);
			FixedTask task;
			while (mTasks.try_dequeue(task))
				task.reset();
		}
		FixedTask task;
		while (mAudioTasks.try_dequeue(task))
			task.reset();
		mHeldTask.reset();
		reclaim();
		mDeletionQueue.destroyAll();
	}

	// --- Tasks ---

	void NodeManager::enqueueTask(std::function<void()> task)
	{
		if (task)
			enqueue(FixedTask(std::move(task)));
	}

	void NodeManager::enqueue(FixedTask&& task)
	{
		if (!task)
			return;
		if (isAudioThread())
		{
			// A preallocated ring: try_enqueue never allocates.
			if (!mAudioTasks.try_enqueue(std::move(task)))
				mDroppedTasks.fetch_add(1, std::memory_order_relaxed);
			return;
		}
		std::lock_guard<std::mutex> lock(mTaskMutex);
		mTasks.enqueue(std::move(task));
		mTasksPublished.fetch_add(1, std::memory_order_release);
	}

	bool NodeManager::retire(FixedTask& task)
	{
		// The ring's own count may lag behind the reclaimer, never ahead of it: while it
		// reports room, the push succeeds without allocating.
		if (mSpentTasks.size_approx() >= mSpentTasks.max_capacity())
			return false;
		return mSpentTasks.try_enqueue(std::move(task));
	}

	bool NodeManager::runTasks()
	{
		// A task that could not go back last cycle goes first; until it has, no task runs.
		if (mHeldTask && !retire(mHeldTask))
			return false;

		// Only tasks whose enqueue is published are taken, so everything a producer did
		// before enqueueing is visible here.
		const std::size_t published = mTasksPublished.load(std::memory_order_acquire);
		std::size_t count = published - mTasksConsumed;
		// Audio-thread tasks queued before this cycle; those queued while running wait.
		std::size_t audioCount = mAudioTasks.size_approx();

		FixedTask task;
		while (count > 0 && mTasks.try_dequeue(task))
		{
			--count;
			++mTasksConsumed;
			task();
			if (!retire(task))
			{
				mHeldTask = std::move(task);
				return false;
			}
		}
		while (audioCount > 0 && mAudioTasks.try_dequeue(task))
		{
			--audioCount;
			task();
			if (!retire(task))
			{
				mHeldTask = std::move(task);
				return false;
			}
		}
		return true;
	}

	std::size_t NodeManager::reclaim()
	{
		{
			std::lock_guard<std::mutex> lock(mSpentMutex);
			FixedTask spent;
			while (mSpentTasks.try_dequeue(spent))
				spent.reset();
		}
		return mDeletionQueue.reclaim();
	}

	// --- Reaper ---

	void NodeManager::reap()
	{
		// Below the main thread: freeing a track's memory is never urgent.
		setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), reaperNice);
		std::unique_lock<std::mutex> lock(mReaperMutex);
		while (!mReaperStop)
		{
			mReaperWake.wait_for(lock, reaperPeriod);
			if (mReaperStop)
				break;
			lock.unlock();
			reclaim();
			lock.lock();
		}
	}

	void NodeManager::stopReaper()
	{
		if (!mReaper.joinable())
			return;
		{
			std::lock_guard<std::mutex> lock(mReaperMutex);
			mReaperStop = true;
		}
		mReaperWake.notify_one();
		mReaper.join();
		mReaperStop = false;
	}

	// --- Graph ---

	bool NodeManager::isAudioThread() const
	{
		return mAudioThread.load(std::memory_order_acquire) == std::this_thread::get_id();
	}

	bool NodeManager::canChangeGraphNow() const
	{
		const std::thread::id audio = mAudioThread.load(std::memory_order_acquire);
		const bool idle = !mThreaded.load(std::memory_order_acquire) && audio == std::thread::id();
		return idle || audio == std::this_thread::get_id();
	}

	void NodeManager::addRoot(Process& node)
	{
		Process* target = &node;
		changeGraph([this, target]() {
			if (target->mRoot)
				return;
			target->mRoot = true;
			target->mPrevRoot = nullptr;
			target->mNextRoot = mFirstRoot;
			if (mFirstRoot != nullptr)
				mFirstRoot->mPrevRoot = target;
			mFirstRoot = target;
		});
	}

	void NodeManager::removeRoot(Process& node)
	{
		// Audio thread (leaving the graph), or no audio thread running (a destructor).
		if (!node.mRoot)
			return;
		if (node.mPrevRoot != nullptr)
			node.mPrevRoot->mNextRoot = node.mNextRoot;
		else
			mFirstRoot = node.mNextRoot;
		if (node.mNextRoot != nullptr)
			node.mNextRoot->mPrevRoot = node.mPrevRoot;
		node.mPrevRoot = nullptr;
		node.mNextRoot = nullptr;
		node.mRoot = false;
	}

	void NodeManager::beginAudioThread()
	{
		mThreaded.store(true, std::memory_order_release);
		if (!mReaper.joinable())
			mReaper = std::thread([this]() { reap(); });
	}

	void NodeManager::endAudioThread()
	{
		mAudioThread.store(std::thread::id(), std::memory_order_release);
		mThreaded.store(false, std::memory_order_release);
		stopReaper();
		reclaim();
	}

	// --- Cycle ---

	void NodeManager::runCycle()
	{
		const std::thread::id self = std::this_thread::get_id();
		if (mAudioThread.load(std::memory_order_relaxed) != self)
			mAudioThread.store(self, std::memory_order_release);

		// Records handed over from here on wait for this cycle to pass; tasks enqueued
		// before such a hand-over run in this cycle or an earlier one. A cycle whose tasks
		// had to wait (no room to hand them back) does not pass.
		mDeletionQueue.beginCycle();
		const bool tasksDone = runTasks();

		++mCycle;
		Process* root = mFirstRoot;
		while (root != nullptr)
		{
			Process* next = root->mNextRoot;
			root->processOnce();
			root = next;
		}
		if (tasksDone)
			mDeletionQueue.endCycle();
	}

	void NodeManager::process(const float* const* input, int inputChannels, float* const* output, int outputChannels)
	{
		const std::size_t block = static_cast<std::size_t>(mBufferSize);
		for (std::size_t c = 0; c < mInputChannels.size(); ++c)
		{
			std::vector<float>& channel = mInputChannels[c];
			if (input != nullptr && static_cast<int>(c) < inputChannels && input[c] != nullptr)
				std::copy(input[c], input[c] + block, channel.begin());
			else
				std::fill(channel.begin(), channel.end(), 0.0f);
		}
		for (std::vector<float>& channel : mOutputChannels)
			std::fill(channel.begin(), channel.end(), 0.0f);

		runCycle();

		if (output == nullptr)
			return;
		for (int c = 0; c < outputChannels; ++c)
		{
			if (output[c] == nullptr)
				continue;
			if (c < static_cast<int>(mOutputChannels.size()))
				std::copy(mOutputChannels[static_cast<std::size_t>(c)].begin(), mOutputChannels[static_cast<std::size_t>(c)].end(), output[c]);
			else
				std::fill(output[c], output[c] + block, 0.0f);
		}
	}

	void NodeManager::process(const std::vector<std::vector<float>>& input, std::vector<std::vector<float>>& output)
	{
		const std::size_t block = static_cast<std::size_t>(mBufferSize);
		const float* inputs[64] = {};
		const int inputCount = static_cast<int>(std::min<std::size_t>(input.size(), 64));
		for (int c = 0; c < inputCount; ++c)
			inputs[c] = input[static_cast<std::size_t>(c)].size() >= block ? input[static_cast<std::size_t>(c)].data() : nullptr;

		output.resize(mOutputChannels.size());
		float* outputs[64] = {};
		const int outputCount = static_cast<int>(std::min<std::size_t>(output.size(), 64));
		for (int c = 0; c < outputCount; ++c)
		{
			output[static_cast<std::size_t>(c)].resize(block);
			outputs[c] = output[static_cast<std::size_t>(c)].data();
		}
		process(inputs, inputCount, outputs, outputCount);
	}

	const std::vector<float>& NodeManager::getInputChannel(int channel) const
	{
		if (channel < 0 || channel >= static_cast<int>(mInputChannels.size()))
			return mSilence;
		return mInputChannels[static_cast<std::size_t>(channel)];
	}

	std::vector<float>* NodeManager::getOutputChannel(int channel)
	{
		if (channel < 0 || channel >= static_cast<int>(mOutputChannels.size()))
			return nullptr;
		return &mOutputChannels[static_cast<std::size_t>(channel)];
	}
}
