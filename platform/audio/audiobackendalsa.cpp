/*
 * Converts between interleaved device samples and per-channel floats, opens and configures the
 * capture and playback PCMs, and runs the audio thread. start() opens and configures each
 * direction that has both channels and a device name, sizes every buffer from the node manager's
 * block size and channel counts, then starts the thread; stop() raises the flag, joins and closes
 * the devices. On the audio thread, run() primes playback with silence, starts capture, then
 * loops: read a block, convert, process, convert back, write. The buffers are sized before the
 * thread starts and afterwards touched only by it, so the loop never allocates.
 */
#include "platform/audio/audiobackendalsa.h"
#include "platform/audio/nodemanager.h"

#include "platform/core/logger.h"
#include "module/framework/stringutils.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <pthread.h>
#include <sched.h>

namespace skev::audio
{
	// --- Sample conversion ---

	namespace
	{
		int bytesPerSample(AlsaSampleFormat format)
		{
			// S16 takes 2 bytes; Float32 and S32 both take 4.
			return format == AlsaSampleFormat::S16 ? 2 : 4;
		}

		snd_pcm_format_t toAlsa(AlsaSampleFormat format)
		{
			switch (format)
			{
			case AlsaSampleFormat::S32:
				return SND_PCM_FORMAT_S32;
			case AlsaSampleFormat::S16:
				return SND_PCM_FORMAT_S16;
			default:
				return SND_PCM_FORMAT_FLOAT;
			}
		}

		float clampUnit(float x)
		{
			// NaN is the only value unequal to itself; it becomes silence here so that it never
			// reaches lrint.
			if (!(x == x))
				return 0.0f;	// NaN
			return std::min(1.0f, std::max(-1.0f, x));
		}
	}

	void alsaToFloat(AlsaSampleFormat format, const void* interleaved, int channels, int frames, float* const* output)
	{
		for (int i = 0; i < frames; ++i)
		{
			for (int c = 0; c < channels; ++c)
			{
				// Frame-major interleaving: with 2 channels, frame 3, channel 1 is sample 7, byte
				// 28 in a 4-byte format.
				const std::size_t index = static_cast<std::size_t>(i) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c);
				float value = 0.0f;
				switch (format)
				{
				case AlsaSampleFormat::Float32:
					// memcpy reads the bytes without alignment or aliasing assumptions about the
					// device buffer.
					std::memcpy(&value, static_cast<const std::uint8_t*>(interleaved) + index * 4, 4);
					break;
				case AlsaSampleFormat::S32:
				{
					std::int32_t sample;
					std::memcpy(&sample, static_cast<const std::uint8_t*>(interleaved) + index * 4, 4);
					// Dividing by 2^31 maps -2147483648 to exactly -1.0 and 2147483647 to just
					// under 1.0.
					value = static_cast<float>(static_cast<double>(sample) / 2147483648.0);
					break;
				}
				case AlsaSampleFormat::S16:
				{
					std::int16_t sample;
					std::memcpy(&sample, static_cast<const std::uint8_t*>(interleaved) + index * 2, 2);
					// Likewise 2^15: -32768 gives -1.0 and 32767 gives about 0.99997.
					value = static_cast<float>(sample) / 32768.0f;
					break;
				}
				}
				output[c][i] = value;
			}
		}
	}

	void alsaFromFloat(AlsaSampleFormat format, const float* const* input, int channels, int frames, void* interleaved)
	{
		for (int i = 0; i < frames; ++i)
		{
			for (int c = 0; c < channels; ++c)
			{
				const std::size_t index = static_cast<std::size_t>(i) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c);
				// Float32 passes through unclamped; only the integer formats go through clampUnit.
				const float x = input[c][i];
				switch (format)
				{
				case AlsaSampleFormat::Float32:
					std::memcpy(static_cast<std::uint8_t*>(interleaved) + index * 4, &x, 4);
					break;
				case AlsaSampleFormat::S32:
				{
					// Scaling by 2^31 - 1 keeps +1.0 at 2147483647 and -1.0 at -2147483647, inside
					// int32; the product is formed in double because float cannot hold 2147483647
					// exactly.
					const std::int32_t sample = static_cast<std::int32_t>(std::lrint(static_cast<double>(clampUnit(x)) * 2147483647.0));
					std::memcpy(static_cast<std::uint8_t*>(interleaved) + index * 4, &sample, 4);
					break;
				}
				case AlsaSampleFormat::S16:
				{
					const std::int16_t sample = static_cast<std::int16_t>(std::lrint(clampUnit(x) * 32767.0f));
					std::memcpy(static_cast<std::uint8_t*>(interleaved) + index * 2, &sample, 2);
					break;
				}
				}
			}
		}
	}

	// --- Device set-up ---

	namespace
	{
		// The header keeps the handles as void*, so ALSA's type is restored here.
		snd_pcm_t* pcm(void* handle) { return static_cast<snd_pcm_t*>(handle); }

		// How long the audio thread waits on a device before it looks at the stop flag.
		constexpr int pollTimeoutMs = 100;

		bool configure(snd_pcm_t* device, const std::string& name, snd_pcm_stream_t stream, int channels, unsigned int rate,
			int block, int periods, AlsaSampleFormat& format, skev::utility::ErrorState& errorState)
		{
			snd_pcm_hw_params_t* hardware = nullptr;
			// The parameter block lives on the stack and is released when configure returns.
			snd_pcm_hw_params_alloca(&hardware);
			int result = snd_pcm_hw_params_any(device, hardware);
			if (result < 0)
			{
				errorState.addError("Unable to read ALSA device '%s' parameters: %s", name.c_str(), snd_strerror(result));
				return false;
			}
			if ((result = snd_pcm_hw_params_set_access(device, hardware, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
			{
				errorState.addError("ALSA device '%s' does not take interleaved access: %s", name.c_str(), snd_strerror(result));
				return false;
			}
			bool found = false;
			// Preference order Float32, S32, S16: the first that both tests and sets becomes
			// `format`, which the caller's buffers and conversions then use.
			for (AlsaSampleFormat candidate : {AlsaSampleFormat::Float32, AlsaSampleFormat::S32, AlsaSampleFormat::S16})
			{
				if (snd_pcm_hw_params_test_format(device, hardware, toAlsa(candidate)) == 0 &&
					snd_pcm_hw_params_set_format(device, hardware, toAlsa(candidate)) == 0)
				{
					format = candidate;
					found = true;
					break;
				}
			}
			if (!found)
			{
				errorState.addError("ALSA device '%s' takes none of the sample formats float, S32, S16", name.c_str());
				return false;
			}
			if ((result = snd_pcm_hw_params_set_channels(device, hardware, static_cast<unsigned int>(channels))) < 0)
			{
				errorState.addError("ALSA device '%s' does not take %d channel(s): %s", name.c_str(), channels, snd_strerror(result));
				return false;
			}
			if ((result = snd_pcm_hw_params_set_rate(device, hardware, rate, 0)) < 0)
			{
				errorState.addError("ALSA device '%s' does not run at %u Hz: %s", name.c_str(), rate, snd_strerror(result));
				return false;
			}
			// The device may settle on a period near `block` rather than equal to it.
			snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(block);
			snd_pcm_hw_params_set_period_size_near(device, hardware, &period, nullptr);
			// Buffer of block × periods frames, at least two periods: block 256 with 3 periods
			// asks for 768 frames.
			snd_pcm_uframes_t size = static_cast<snd_pcm_uframes_t>(block) * static_cast<snd_pcm_uframes_t>(std::max(periods, 2));
			snd_pcm_hw_params_set_buffer_size_near(device, hardware, &size);
			if ((result = snd_pcm_hw_params(device, hardware)) < 0)
			{
				errorState.addError("Unable to configure ALSA device '%s': %s", name.c_str(), snd_strerror(result));
				return false;
			}

			snd_pcm_sw_params_t* software = nullptr;
			snd_pcm_sw_params_alloca(&software);
			snd_pcm_sw_params_current(device, software);
			// Wake-ups come when a whole block can be read or written.
			snd_pcm_sw_params_set_avail_min(device, software, static_cast<snd_pcm_uframes_t>(block));
			// Playback starts once one block is queued, so the first write in prime() starts the
			// stream.
			if (stream == SND_PCM_STREAM_PLAYBACK)
				snd_pcm_sw_params_set_start_threshold(device, software, static_cast<snd_pcm_uframes_t>(block));
			if ((result = snd_pcm_sw_params(device, software)) < 0)
			{
				errorState.addError("Unable to configure ALSA device '%s': %s", name.c_str(), snd_strerror(result));
				return false;
			}
			if ((result = snd_pcm_prepare(device)) < 0)
			{
				errorState.addError("Unable to prepare ALSA device '%s': %s", name.c_str(), snd_strerror(result));
				return false;
			}
			return true;
		}

		bool open(const std::string& name, snd_pcm_stream_t stream, snd_pcm_t*& device, skev::utility::ErrorState& errorState)
		{
			// Non-blocking: reads and writes return -EAGAIN instead of blocking, so the audio
			// thread keeps checking its stop flag.
			const int result = snd_pcm_open(&device, name.c_str(), stream, SND_PCM_NONBLOCK);
			if (result < 0)
			{
				device = nullptr;
				errorState.addError("Unable to open ALSA %s device '%s': %s", stream == SND_PCM_STREAM_CAPTURE ? "capture" : "playback",
					name.c_str(), snd_strerror(result));
				return false;
			}
			return true;
		}
	}

	// --- Backend ---

	AlsaBackend::AlsaBackend(NodeManager& nodeManager, const std::string& inputDevice, const std::string& outputDevice, int periodCount,
		int realtimePriority) :
		AudioBackend(nodeManager), mInputDevice(inputDevice), mOutputDevice(outputDevice), mPeriodCount(std::max(periodCount, 2)),
		mRealtimePriority(realtimePriority)
	{
	}

	AlsaBackend::~AlsaBackend()
	{
		stop();
	}

	bool AlsaBackend::start(skev::utility::ErrorState& errorState)
	{
		// A second start while the thread runs succeeds without doing anything.
		if (isRunning())
			return true;

		const int inputs = mNodeManager.getInputChannelCount();
		const int outputs = mNodeManager.getOutputChannelCount();
		const int block = mNodeManager.getBufferSize();
		// The sample rate is rounded to whole hertz, e.g. 44100.0 gives 44100.
		const unsigned int rate = static_cast<unsigned int>(std::lround(mNodeManager.getSampleRate()));
		const bool capture = inputs > 0 && !mInputDevice.empty();
		const bool playback = outputs > 0 && !mOutputDevice.empty();
		if (!errorState.check(capture || playback, "ALSA backend has neither an input nor an output device"))
			return false;

		if (capture)
		{
			snd_pcm_t* device = nullptr;
			if (!open(mInputDevice, SND_PCM_STREAM_CAPTURE, device, errorState))
				return false;
			// Stored before configure so that close() on its failure also closes this handle.
			mCapture = device;
			if (!configure(device, mInputDevice, SND_PCM_STREAM_CAPTURE, inputs, rate, block, mPeriodCount, mInputFormat, errorState))
			{
				close();
				return false;
			}
		}
		if (playback)
		{
			snd_pcm_t* device = nullptr;
			if (!open(mOutputDevice, SND_PCM_STREAM_PLAYBACK, device, errorState))
			{
				// Releases the capture device already opened.
				close();
				return false;
			}
			mPlayback = device;
			if (!configure(device, mOutputDevice, SND_PCM_STREAM_PLAYBACK, outputs, rate, block, mPeriodCount, mOutputFormat, errorState))
			{
				close();
				return false;
			}
		}

		const std::size_t frames = static_cast<std::size_t>(block);
		mInput.assign(static_cast<std::size_t>(inputs), std::vector<float>(frames, 0.0f));
		mOutput.assign(static_cast<std::size_t>(outputs), std::vector<float>(frames, 0.0f));
		mInputPointers.clear();
		mOutputPointers.clear();
		for (auto& channel : mInput)
			mInputPointers.push_back(channel.data());
		for (auto& channel : mOutput)
			mOutputPointers.push_back(channel.data());
		// At least one channel's worth, so the byte buffers are never empty: 256 frames, 2 inputs,
		// S16 gives 1024 bytes.
		mCaptureBytes.assign(frames * static_cast<std::size_t>(std::max(inputs, 1)) * static_cast<std::size_t>(bytesPerSample(mInputFormat)), 0);
		mPlaybackBytes.assign(frames * static_cast<std::size_t>(std::max(outputs, 1)) * static_cast<std::size_t>(bytesPerSample(mOutputFormat)), 0);

		// Cleared so that a start after a stop runs again.
		mStop = false;
		// Paired with endAudioThread in stop(), after the join.
		mNodeManager.beginAudioThread();
		mThread = std::thread([this]() { run(); });
		// Needs the thread's native handle, so it comes after the thread exists; until then the
		// thread runs at normal priority.
		requestRealtime();
		Logger::info("ALSA audio running: capture '%s', playback '%s', %u Hz, %d frames per block",
			capture ? mInputDevice.c_str() : "none", playback ? mOutputDevice.c_str() : "none", rate, block);
		return true;
	}

	void AlsaBackend::requestRealtime()
	{
		// Asked from here, so that the audio thread itself never logs.
		sched_param parameters{};
		parameters.sched_priority = mRealtimePriority;
		// pthread_setschedparam returns its error number instead of setting errno, hence `result`
		// is what is described.
		const int result = pthread_setschedparam(mThread.native_handle(), SCHED_FIFO, &parameters);
		mRealtime = result == 0;
		if (!mRealtime)
			Logger::warn("The system refuses real-time scheduling (FIFO, priority %d) for the audio thread, which runs at normal priority: %s",
				mRealtimePriority, utility::errorText(result).c_str());
	}

	void AlsaBackend::stop()
	{
		// Only a started thread is joinable, so a second stop just calls close(), which skips null
		// handles.
		if (mThread.joinable())
		{
			mStop = true;
			mThread.join();
			mNodeManager.endAudioThread();
		}
		close();
	}

	void AlsaBackend::close()
	{
		if (mCapture != nullptr)
		{
			// Drop discards queued frames instead of draining them, so closing does not wait on
			// the device.
			snd_pcm_drop(pcm(mCapture));
			snd_pcm_close(pcm(mCapture));
			mCapture = nullptr;
		}
		if (mPlayback != nullptr)
		{
			snd_pcm_drop(pcm(mPlayback));
			snd_pcm_close(pcm(mPlayback));
			mPlayback = nullptr;
		}
	}

	// --- Audio thread ---

	void AlsaBackend::recover(void* device, int error)
	{
		// An xrun or suspend: recover and start the stream again.
		if (snd_pcm_recover(pcm(device), error, 1) < 0)
			snd_pcm_prepare(pcm(device));
	}

	bool AlsaBackend::readBlock()
	{
		snd_pcm_t* capture = pcm(mCapture);
		const snd_pcm_uframes_t block = static_cast<snd_pcm_uframes_t>(mNodeManager.getBufferSize());
		// Bytes per interleaved frame: 2 channels of S32 make 8.
		const std::size_t frameBytes = mInput.size() * static_cast<std::size_t>(bytesPerSample(mInputFormat));
		snd_pcm_uframes_t done = 0;
		while (done < block)
		{
			// Checked on every pass, so a stop is seen within about pollTimeoutMs even while the
			// device delivers nothing.
			if (mStop.load(std::memory_order_relaxed))
				return false;
			const snd_pcm_sframes_t read = snd_pcm_readi(capture, mCaptureBytes.data() + done * frameBytes, block - done);
			if (read > 0)
				done += static_cast<snd_pcm_uframes_t>(read);
			else if (read == 0 || read == -EAGAIN)
				snd_pcm_wait(capture, pollTimeoutMs);
			else
			{
				// The partial block is abandoned; capture is started again and run() skips this
				// cycle.
				recover(mCapture, static_cast<int>(read));
				snd_pcm_start(capture);
				return false;
			}
		}
		return true;
	}

	bool AlsaBackend::writeBlock()
	{
		snd_pcm_t* playback = pcm(mPlayback);
		const snd_pcm_uframes_t block = static_cast<snd_pcm_uframes_t>(mNodeManager.getBufferSize());
		const std::size_t frameBytes = mOutput.size() * static_cast<std::size_t>(bytesPerSample(mOutputFormat));
		snd_pcm_uframes_t done = 0;
		// On stop the rest of the block is abandoned and the write still counts as done.
		while (done < block && !mStop.load(std::memory_order_relaxed))
		{
			const snd_pcm_sframes_t written = snd_pcm_writei(playback, mPlaybackBytes.data() + done * frameBytes, block - done);
			if (written >= 0)
				done += static_cast<snd_pcm_uframes_t>(written);
			else if (written == -EAGAIN)
				snd_pcm_wait(playback, pollTimeoutMs);
			else
			{
				// The failed block is lost; run() then re-primes the recovered stream with
				// silence.
				recover(mPlayback, static_cast<int>(written));
				return false;
			}
		}
		return true;
	}

	void AlsaBackend::prime()
	{
		// A primed playback buffer absorbs the jitter between capture and playback.
		// All-zero bytes are silence in every format taken.
		snd_pcm_t* playback = pcm(mPlayback);
		const snd_pcm_uframes_t block = static_cast<snd_pcm_uframes_t>(mNodeManager.getBufferSize());
		// Also overwrites the block just converted when priming after a failed write.
		std::fill(mPlaybackBytes.begin(), mPlaybackBytes.end(), std::uint8_t(0));
		// Writes one block fewer than the period count: 3 periods give 2 blocks of silence,
		// leaving room for the first real block.
		for (int i = 0; i + 1 < mPeriodCount; ++i)
		{
			if (snd_pcm_writei(playback, mPlaybackBytes.data(), block) < 0)
				break;
		}
	}

	void AlsaBackend::run()
	{
		// Channel counts come from the buffers sized in start(), which match the node manager's
		// counts.
		const int inputs = static_cast<int>(mInput.size());
		const int outputs = static_cast<int>(mOutput.size());
		const int block = mNodeManager.getBufferSize();

		if (mPlayback != nullptr)
			prime();
		if (mCapture != nullptr)
			snd_pcm_start(pcm(mCapture));

		while (!mStop.load(std::memory_order_relaxed))
		{
			if (mCapture != nullptr)
			{
				// A stopped or recovered read skips the cycle, so the graph never processes a
				// partial block.
				if (!readBlock())
					continue;
				alsaToFloat(mInputFormat, mCaptureBytes.data(), inputs, block, mInputPointers.data());
			}

			// Without a capture device the input buffers keep the zeros from start(), and pacing
			// comes from writeBlock waiting for room.
			mNodeManager.process(mInputPointers.data(), inputs, mOutputPointers.data(), outputs);
			// Relaxed is enough: the count is only read through getCycleCount.
			mCycles.fetch_add(1, std::memory_order_relaxed);

			if (mPlayback != nullptr)
			{
				alsaFromFloat(mOutputFormat, mOutputPointers.data(), outputs, block, mPlaybackBytes.data());
				if (!writeBlock())
					prime();
			}
		}
	}
}
