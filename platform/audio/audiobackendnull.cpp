#include "platform/audio/audiobackendnull.h"
#include "platform/audio/nodemanager.h"
#include "platform/audio/wavfile.h"

#include "platform/core/logger.h"

#include <readerwriterqueue/readerwriterqueue.h>
#include <sndfile.h>

#include <chrono>

namespace skev::audio
{
	namespace
	{
		// Blocks between the audio thread and the output file: 1.5 s at 256 frames and
		// 44.1 kHz. Enough for the clock to run on through the usual stalls of a loaded
		// machine, and the bound on how far the file trails the device's time.
		constexpr int writerBlockCount = 256;
		// How long the writer sleeps when it finds no block to write.
		constexpr std::chrono::milliseconds writerPoll(5);
	}

	struct NullBackend::Writer
	{
		SNDFILE* mFile = nullptr;
		int mChannels = 0;
		std::vector<std::vector<float>> mBlocks;	// interleaved
		// Block indices: free ones for the audio thread, filled ones for the writer. Both
		// hold every index at once, so no push ever fails or allocates.
		moodycamel::ReaderWriterQueue<int> mFree{writerBlockCount};
		moodycamel::ReaderWriterQueue<int> mFull{writerBlockCount};
	};

	NullBackend::NullBackend(NodeManager& nodeManager, const std::string& outputFile) :
		AudioBackend(nodeManager), mOutputFile(outputFile)
	{
		const std::size_t block = static_cast<std::size_t>(nodeManager.getBufferSize());
		mInput.assign(static_cast<std::size_t>(nodeManager.getInputChannelCount()), std::vector<float>(block, 0.0f));
		mOutput.assign(static_cast<std::size_t>(nodeManager.getOutputChannelCount()), std::vector<float>(block, 0.0f));
		for (auto& channel : mInput)
			mInputPointers.push_back(channel.data());
		for (auto& channel : mOutput)
			mOutputPointers.push_back(channel.data());
	}

	NullBackend::~NullBackend()
	{
		stop();
	}

	void NullBackend::setInputSource(std::unique_ptr<InputSource> source)
	{
		SafeOwner<InputSource> owner(mNodeManager.getDeletionQueue(), source.release());
		InputSource* next = owner.get();
		// While running, the swap task is queued before the old source's hand-over, so the
		// audio thread has let go of the old source before it is destroyed.
		if (isRunning())
			mNodeManager.enqueueTask([this, next]() { mSource = next; });
		else
			mSource = next;
		mSourceOwner = std::move(owner);
	}

	bool NullBackend::start(skev::utility::ErrorState& errorState)
	{
		if (isRunning())
			return true;

		if (!mOutputFile.empty())
		{
			auto writer = std::make_unique<Writer>();
			writer->mChannels = static_cast<int>(mOutput.size());
			if (!errorState.check(writer->mChannels > 0, "Null audio output file '%s' needs at least one output channel", mOutputFile.c_str()))
				return false;
			std::string reason;
			writer->mFile = createFloatWav(mOutputFile, writer->mChannels, static_cast<int>(mNodeManager.getSampleRate()), reason);
			if (writer->mFile == nullptr)
			{
				errorState.addError("Unable to open null audio output file '%s': %s", mOutputFile.c_str(), reason.c_str());
				return false;
			}
			const std::size_t size = static_cast<std::size_t>(mNodeManager.getBufferSize()) * static_cast<std::size_t>(writer->mChannels);
			writer->mBlocks.assign(writerBlockCount, std::vector<float>(size, 0.0f));
			for (int i = 0; i < writerBlockCount; ++i)
				writer->mFree.try_enqueue(i);
			mWriter = std::move(writer);
			mWriterStop = false;
			mWriterThread = std::thread([this]() { write(); });
		}

		mStop = false;
		mCycles = 0;
		mWriterWaits = 0;
		mNodeManager.beginAudioThread();
		mThread = std::thread([this]() { run(); });
		return true;
	}

	void NullBackend::stop()
	{
		if (mThread.joinable())
		{
			mStop = true;
			mThread.join();
			mNodeManager.endAudioThread();
		}
		if (mWriterThread.joinable())
		{
			mWriterStop = true;
			mWriterThread.join();
		}
		if (mWriter != nullptr)
		{
			sf_close(mWriter->mFile);
			mWriter.reset();
			const std::uint64_t waits = mWriterWaits.load(std::memory_order_relaxed);
			if (waits > 0)
				Logger::warn("Null audio output: the clock waited %.2f s in all for the file writer to catch up",
					static_cast<double>(waits) * mNodeManager.getBufferSize() / mNodeManager.getSampleRate());
		}
	}

	void NullBackend::run()
	{
		using Clock = std::chrono::steady_clock;
		const std::chrono::duration<double> period(static_cast<double>(mNodeManager.getBufferSize()) / mNodeManager.getSampleRate());
		const int frames = mNodeManager.getBufferSize();
		const int inputs = static_cast<int>(mInputPointers.size());
		const int outputs = static_cast<int>(mOutputPointers.size());

		// Cycles are scheduled from a fixed start, so that rounding never drifts; after a
		// long stall the schedule starts anew instead of catching up in a burst.
		Clock::time_point start = Clock::now();
		std::uint64_t scheduled = 0;
		while (!mStop.load(std::memory_order_relaxed))
		{
			// With the writer a whole queue behind, the clock waits for it a period at a
			// time rather than lose a block; the schedule then starts anew.
			int block = -1;
			if (mWriter != nullptr && !mWriter->mFree.try_dequeue(block))
			{
				mWriterWaits.fetch_add(1, std::memory_order_relaxed);
				std::this_thread::sleep_for(period);
				start = Clock::now();
				scheduled = 0;
				continue;
			}

			if (mSource != nullptr)
				mSource->read(mInputPointers.data(), inputs, frames);
			else
				for (auto& channel : mInput)
					std::fill(channel.begin(), channel.end(), 0.0f);

			mNodeManager.process(mInputPointers.data(), inputs, mOutputPointers.data(), outputs);
			mCycles.fetch_add(1, std::memory_order_relaxed);

			if (block >= 0)
			{
				std::vector<float>& samples = mWriter->mBlocks[static_cast<std::size_t>(block)];
				for (int i = 0; i < frames; ++i)
					for (int c = 0; c < outputs; ++c)
						samples[static_cast<std::size_t>(i * outputs + c)] = mOutput[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)];
				mWriter->mFull.try_enqueue(block);
			}

			++scheduled;
			const Clock::time_point due = start + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(scheduled));
			const Clock::time_point now = Clock::now();
			if (now > due + std::chrono::duration_cast<Clock::duration>(period * 8.0))
			{
				start = now;
				scheduled = 0;
				continue;
			}
			std::this_thread::sleep_until(due);
		}
	}

	void NullBackend::write()
	{
		Writer& writer = *mWriter;
		const sf_count_t frames = mNodeManager.getBufferSize();
		bool failed = false;
		while (true)
		{
			int index = -1;
			if (!writer.mFull.try_dequeue(index))
			{
				// stop() ends the audio thread before it asks the writer to end, so one more
				// look after the request finds every block still queued.
				const bool stopping = mWriterStop.load(std::memory_order_acquire);
				if (!writer.mFull.try_dequeue(index))
				{
					if (stopping)
						break;
					std::this_thread::sleep_for(writerPoll);
					continue;
				}
			}
			const std::vector<float>& block = writer.mBlocks[static_cast<std::size_t>(index)];
			if (sf_writef_float(writer.mFile, block.data(), frames) != frames && !failed)
			{
				failed = true;	// reported once: a full disk fails every block
				Logger::error("Unable to write null audio output: %s", sf_strerror(writer.mFile));
			}
			writer.mFree.try_enqueue(index);
		}
	}
}
