#pragma once
// A backend without a sound card: its own thread runs one cycle per block,
// paced by the steady clock to real time. The input comes from an
// InputSource (silence when none); the output goes nowhere or into a WAV
// file, written by a writer thread so that the audio thread never does I/O.
//
// The output file holds every block the graph processed, in order: blocks
// cross to the writer through lock-free queues of a fixed number of blocks
// (the audio side only pushes and pops, it never wakes the writer; the
// writer polls). When the writer falls a whole queue behind, the clock
// waits for it instead of losing output, so the file, the input and the
// graph's own time stay in line on a loaded machine too.

#include "platform/audio/audiobackend.h"
#include "platform/audio/audioinputsource.h"

#include "module/framework/safeowner.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace skev::audio
{
	class NullBackend : public AudioBackend
	{
	public:
		// outputFile: WAV file (32-bit float) that receives the device output; empty for none.
		NullBackend(NodeManager& nodeManager, const std::string& outputFile = {});
		~NullBackend() override;

		bool start(skev::utility::ErrorState& errorState) override;
		void stop() override;
		bool isRunning() const override { return mThread.joinable(); }
		const char* getName() const override { return "null"; }

		// main thread: the input from the next block on; null gives silence. The previous
		// source is destroyed through the node manager's hand-over.
		void setInputSource(std::unique_ptr<InputSource> source);

		// Cycles run since start (any thread).
		std::uint64_t getCycleCount() const { return mCycles.load(std::memory_order_relaxed); }
		// Periods the clock waited since start because the output file's writer was a
		// whole queue behind (any thread).
		std::uint64_t getWriterWaitCount() const { return mWriterWaits.load(std::memory_order_relaxed); }

	private:
		void run();
		void write();

		std::string mOutputFile;
		std::thread mThread;
		std::atomic<bool> mStop{false};
		std::atomic<std::uint64_t> mCycles{0};
		std::atomic<std::uint64_t> mWriterWaits{0};

		SafeOwner<InputSource> mSourceOwner;	// main thread
		InputSource* mSource = nullptr;			// audio thread

		// Device-side buffers, one block per channel (audio thread).
		std::vector<std::vector<float>> mInput;
		std::vector<std::vector<float>> mOutput;
		std::vector<float*> mInputPointers;
		std::vector<float*> mOutputPointers;

		// Output file: blocks cross to the writer through two index queues.
		struct Writer;
		std::unique_ptr<Writer> mWriter;
		std::thread mWriterThread;
		std::atomic<bool> mWriterStop{false};
	};
}
