#pragma once
// The sound card through ALSA: duplex capture and playback on named PCM
// devices, interleaved, in 32-bit float, S32 or S16 (the first the device
// takes, converted on the audio thread without allocation). The audio
// thread reads a block of input (or, without capture, waits for room to
// write), runs one cycle and writes the block. An xrun is recovered with
// snd_pcm_recover; the stream restarts with a block of silence.
// The PCMs are opened non-blocking and polled with a time-out, so stop()
// never hangs on a stalled device. The audio thread asks for real-time
// (FIFO) scheduling; when the system refuses, one warning says so and the
// thread runs at normal priority.

#include "platform/audio/audiobackend.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace skev::audio
{
	// Sample formats the ALSA backend converts; exposed for tests.
	enum class AlsaSampleFormat
	{
		Float32,
		S32,
		S16
	};

	// Interleaved device samples of one format into per-channel floats (-1 to 1).
	void alsaToFloat(AlsaSampleFormat format, const void* interleaved, int channels, int frames, float* const* output);
	// Per-channel floats into interleaved device samples; integers are clipped to their range.
	void alsaFromFloat(AlsaSampleFormat format, const float* const* input, int channels, int frames, void* interleaved);

	class AlsaBackend : public AudioBackend
	{
	public:
		// Priority of the audio thread under FIFO scheduling.
		static constexpr int defaultRealtimePriority = 70;

		// An empty device name leaves that direction closed; so does a node manager
		// without channels in that direction.
		AlsaBackend(NodeManager& nodeManager, const std::string& inputDevice, const std::string& outputDevice, int periodCount = 3,
			int realtimePriority = defaultRealtimePriority);
		~AlsaBackend() override;

		bool start(skev::utility::ErrorState& errorState) override;
		void stop() override;
		bool isRunning() const override { return mThread.joinable(); }
		const char* getName() const override { return "alsa"; }

		std::uint64_t getCycleCount() const { return mCycles.load(std::memory_order_relaxed); }
		AlsaSampleFormat getOutputFormat() const { return mOutputFormat; }
		// Whether the running audio thread got real-time scheduling.
		bool isRealtime() const { return mRealtime; }

	private:
		void run();
		void close();
		void requestRealtime();
		// audio thread: one block in, through the graph, out; false when stopped or recovered.
		bool readBlock();
		bool writeBlock();
		void prime();
		void recover(void* device, int error);

		std::string mInputDevice;
		std::string mOutputDevice;
		int mPeriodCount;
		int mRealtimePriority;
		bool mRealtime = false;
		void* mCapture = nullptr;	// snd_pcm_t
		void* mPlayback = nullptr;	// snd_pcm_t
		AlsaSampleFormat mInputFormat = AlsaSampleFormat::Float32;
		AlsaSampleFormat mOutputFormat = AlsaSampleFormat::Float32;

		std::thread mThread;
		std::atomic<bool> mStop{false};
		std::atomic<std::uint64_t> mCycles{0};

		// audio thread
		std::vector<std::vector<float>> mInput;
		std::vector<std::vector<float>> mOutput;
		std::vector<float*> mInputPointers;
		std::vector<float*> mOutputPointers;
		std::vector<std::uint8_t> mCaptureBytes;
		std::vector<std::uint8_t> mPlaybackBytes;
	};
}
