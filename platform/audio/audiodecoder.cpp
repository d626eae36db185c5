#include "platform/audio/audiodecoder.h"

#include "module/framework/stringutils.h"
#include "platform/core/logger.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace skev::audio
{
	namespace
	{
		// Samples (all channels) read per chunk: 8192 stereo frames.
		constexpr long chunkSamples = 16384;

		// Frames past an MP3 header's count that are the encoder's end padding (which
		// the header's count leaves out), not audio the header forgot: four frames.
		constexpr std::uint64_t mp3PaddingFrames = 4608;

		// The MP3 frame count that our I/O shows in place of the header's: more than
		// any track the player takes (about 5 hours), small enough that the decoder
		// takes it as a count on every platform (not as "unknown", which makes it
		// estimate the length from the bit rate and stop there).
		constexpr std::uint32_t hiddenMp3FrameCount = 786432;

		// libsndfile keeps the reason of a failed open in one process-wide slot:
		// the open and the reading of its message go together under this lock.
		std::mutex& openMutex()
		{
			static std::mutex mutex;
			return mutex;
		}

		// Reads up to count bytes at offset, retrying interrupted and short reads.
		std::uint64_t readAt(int descriptor, void* data, std::uint64_t count, sf_count_t offset)
		{
			std::uint64_t done = 0;
			while (done < count)
			{
				const ssize_t got = ::pread(descriptor, static_cast<char*>(data) + done, static_cast<std::size_t>(count - done),
					static_cast<off_t>(offset) + static_cast<off_t>(done));
				if (got < 0 && errno == EINTR)
					continue;
				if (got <= 0)
					break;
				done += static_cast<std::uint64_t>(got);
			}
			return done;
		}

		std::uint32_t bigEndian32(const unsigned char* bytes)
		{
			return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
				(static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
		}

		// The offset of the frame count in the Xing or Info header of an MP3's first
		// frame (behind an ID3v2 tag), where the decoder looks for it; -1 when the
		// file has none.
		sf_count_t findMp3FrameCount(int descriptor)
		{
			unsigned char tag[10];
			sf_count_t start = 0;
			if (readAt(descriptor, tag, sizeof(tag), 0) == sizeof(tag) && std::memcmp(tag, "ID3", 3) == 0)
			{
				sf_count_t size = 0;
				for (int i = 6; i < 10; ++i)
					size = (size << 7) | (tag[i] & 0x7F);
				start = 10 + size + ((tag[5] & 0x10) != 0 ? 10 : 0);
			}
			unsigned char frame[64];
			if (readAt(descriptor, frame, sizeof(frame), start) != sizeof(frame))
				return -1;
			const int version = (frame[1] >> 3) & 3;	// 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
			const int layer = (frame[1] >> 1) & 3;		// 1 layer III
			if (frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0 || version == 1 || layer != 1)
				return -1;
			// The header follows the side information, whose size depends on the version
			// and on mono or not; a frame with a checksum puts it two bytes later.
			const bool mono = ((frame[3] >> 6) & 3) == 3;
			const int side = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
			for (int checksum : { 0, 2 })
			{
				const int at = 4 + side + checksum;
				if (std::memcmp(frame + at, "Xing", 4) == 0 || std::memcmp(frame + at, "Info", 4) == 0)
					return (bigEndian32(frame + at + 4) & 1u) != 0 ? start + at + 8 : -1;
			}
			return -1;
		}

		// --- Input ---

		// The file as libsndfile reads it. It counts the bytes delivered since the
		// decoder last gave audio: past maxInputWithoutAudio, or once the caller
		// cancels, the file reads as ended and the reason is kept. It can show an
		// MP3's frame count as a large one (see hiddenMp3FrameCount).
		class Input
		{
		public:
			enum class Stop
			{
				None,
				NoAudio,
				Cancelled
			};

			Input(int descriptor, sf_count_t size, const std::atomic<bool>* cancel) :
				mDescriptor(descriptor), mSize(size), mCancel(cancel)
			{
			}

			// The four bytes at the offset read as hiddenMp3FrameCount.
			void hideMp3FrameCount(sf_count_t at) { mFrameCountAt = at; }

			// The decoder gave audio: the allowance starts again.
			void audioFound() { mWithoutAudio = 0; }

			Stop stopped() const { return mStop; }

			// Where libsndfile's reading has got to.
			sf_count_t position() const { return mPosition; }

			static SF_VIRTUAL_IO* io()
			{
				static SF_VIRTUAL_IO callbacks = { &Input::length, &Input::seek, &Input::read, &Input::write, &Input::tell };
				return &callbacks;
			}

		private:
			static Input& of(void* self) { return *static_cast<Input*>(self); }

			static sf_count_t length(void* self) { return of(self).mSize; }

			static sf_count_t seek(sf_count_t offset, int whence, void* self)
			{
				Input& input = of(self);
				sf_count_t base = 0;
				if (whence == SEEK_CUR)
					base = input.mPosition;
				else if (whence == SEEK_END)
					base = input.mSize;
				else if (whence != SEEK_SET)
					return -1;
				if (offset < 0 ? base + offset < 0 : base > SF_COUNT_MAX - offset)
					return -1;
				input.mPosition = base + offset;
				return input.mPosition;
			}

			static sf_count_t read(void* data, sf_count_t count, void* self)
			{
				Input& input = of(self);
				if (input.mStop != Stop::None || count <= 0 || input.mPosition >= input.mSize)
					return 0;
				if (input.mCancel != nullptr && input.mCancel->load(std::memory_order_relaxed))
				{
					input.mStop = Stop::Cancelled;
					return 0;
				}
				const std::uint64_t wanted = static_cast<std::uint64_t>(std::min(count, input.mSize - input.mPosition));
				if (input.mWithoutAudio + wanted > maxInputWithoutAudio)
				{
					input.mStop = Stop::NoAudio;
					return 0;
				}
				const std::uint64_t got = readAt(input.mDescriptor, data, wanted, input.mPosition);
				if (input.mFrameCountAt >= 0)
				{
					unsigned char hidden[4];
					for (int i = 0; i < 4; ++i)
						hidden[i] = static_cast<unsigned char>((hiddenMp3FrameCount >> (24 - 8 * i)) & 0xFF);
					for (sf_count_t i = 0; i < 4; ++i)
					{
						const sf_count_t at = input.mFrameCountAt + i - input.mPosition;
						if (at >= 0 && static_cast<std::uint64_t>(at) < got)
							static_cast<unsigned char*>(data)[at] = hidden[i];
					}
				}
				input.mPosition += static_cast<sf_count_t>(got);
				input.mWithoutAudio += got;
				return static_cast<sf_count_t>(got);
			}

			static sf_count_t write(const void*, sf_count_t, void*) { return 0; }

			static sf_count_t tell(void* self) { return of(self).mPosition; }

			int mDescriptor;
			sf_count_t mSize;
			const std::atomic<bool>* mCancel;
			sf_count_t mPosition = 0;
			std::uint64_t mWithoutAudio = 0;
			sf_count_t mFrameCountAt = -1;
			Stop mStop = Stop::None;
		};

		// Formats whose headers give an exact frame count; a shorter read means a cut file.
		// Bytes left unread at the end of a decode, beyond which the file may hold more audio.
		constexpr std::uint64_t earlyEndBytes = 64u << 10;

		bool hasExactFrameCount(int format)
		{
			switch (format & SF_FORMAT_TYPEMASK)
			{
			case SF_FORMAT_WAV:
			case SF_FORMAT_WAVEX:
			case SF_FORMAT_AIFF:
			case SF_FORMAT_CAF:
			case SF_FORMAT_W64:
			case SF_FORMAT_RF64:
			case SF_FORMAT_FLAC:
				return true;
			default:
				return false;
			}
		}

		// PCM containers whose sample data chunk is cut short still open: libsndfile
		// shortens the frame count to what is there and notes the chunk's claimed
		// size in its log ("data : <claimed> (should be <present>)"). Streaming
		// writers leave the size at 0 or all ones; those are not cuts.
		bool findCutDataChunk(SNDFILE* file, unsigned long long& claimed, unsigned long long& present)
		{
			char log[8192];
			std::memset(log, 0, sizeof(log));
			sf_command(file, SFC_GET_LOG_INFO, log, sizeof(log) - 1);
			const char* line = log;
			while (*line != 0)
			{
				const char* end = std::strchr(line, '\n');
				const std::string text(line, end != nullptr ? static_cast<std::size_t>(end - line) : std::strlen(line));
				const std::size_t start = text.find_first_not_of(' ');
				if (start != std::string::npos && (text.compare(start, 7, "data : ") == 0 || text.compare(start, 7, "SSND : ") == 0))
				{
					unsigned long long a = 0, b = 0;
					if (std::sscanf(text.c_str() + start + 7, "%llu (should be %llu)", &a, &b) == 2 &&
						b < a && a != 0 && a < 0xFFFFFF00ull)
					{
						claimed = a;
						present = b;
						return true;
					}
				}
				if (end == nullptr)
					break;
				line = end + 1;
			}
			return false;
		}

		// Closes what it holds when the decode ends, whichever way. The decoder
		// handle goes before the input it reads through.
		struct OpenFile
		{
			int mDescriptor = -1;
			std::unique_ptr<Input> mInput;
			SNDFILE* mFile = nullptr;
			SRC_STATE* mConverter = nullptr;

			~OpenFile()
			{
				if (mConverter != nullptr)
					src_delete(mConverter);
				closeDecoder();
				if (mDescriptor >= 0)
					::close(mDescriptor);
			}

			void closeDecoder()
			{
				if (mFile != nullptr)
					sf_close(mFile);
				mFile = nullptr;
			}
		};

		// Decoded samples that are not finite become silence.
		void silenceNonFinite(float* samples, std::size_t count)
		{
			for (std::size_t i = 0; i < count; ++i)
				if (!std::isfinite(samples[i]))
					samples[i] = 0.0f;
		}

		// Appends interleaved frames to the channel vectors; false past the frame limit.
		// Growth never reserves beyond the limit, so the limit bounds the memory. With a
		// progress, channel 0 is published after every append, and the vectors move
		// only when the reader lets them.
		class Collector
		{
		public:
			Collector(MultiSampleBuffer& buffer, int channels, std::uint64_t maxFrames, DecodeProgress* progress, float sampleRate) :
				mBuffer(buffer), mChannels(channels), mMaxFrames(maxFrames), mProgress(progress), mSampleRate(sampleRate)
			{
				mBuffer.resize(channels, 0);
			}

			// Room for `frames` frames, which are expected in all.
			void expect(std::uint64_t frames)
			{
				mExpected = frames;
				reserve(frames);
			}

			bool append(const float* interleaved, long frames)
			{
				if (frames <= 0)
					return true;
				const std::uint64_t needed = mFrames + static_cast<std::uint64_t>(frames);
				if (mMaxFrames != 0 && needed > mMaxFrames)
					return false;
				const std::uint64_t capacity = mBuffer.mChannels.front().capacity();
				if (needed > capacity)
				{
					std::uint64_t grown = std::max(needed, capacity * 2);
					if (mMaxFrames != 0)
						grown = std::min(grown, mMaxFrames);
					reserve(grown);
				}
				for (int c = 0; c < mChannels; ++c)
				{
					std::vector<float>& channel = mBuffer.mChannels[static_cast<std::size_t>(c)];
					const std::size_t start = channel.size();
					channel.resize(start + static_cast<std::size_t>(frames));
					float* target = channel.data() + start;
					const float* source = interleaved + c;
					for (long i = 0; i < frames; ++i, source += mChannels)
						target[i] = std::isfinite(*source) ? *source : 0.0f;
				}
				mFrames = needed;
				if (mProgress != nullptr)
					mProgress->publish(mBuffer.mChannels.front().data(), static_cast<std::size_t>(mFrames),
						static_cast<std::size_t>(mExpected), mSampleRate);
				return true;
			}

			// Vectors grown well past their need are trimmed: a track stays in memory while it
			// plays. A near fit is kept, as trimming copies the whole channel.
			void trim()
			{
				const auto loose = [](const std::vector<float>& channel) { return channel.capacity() - channel.size() > channel.size() / 8; };
				if (std::none_of(mBuffer.mChannels.begin(), mBuffer.mChannels.end(), loose))
					return;
				moveSamples([this, &loose] {
					for (auto& channel : mBuffer.mChannels)
						if (loose(channel))
							channel.shrink_to_fit();
				});
			}

		private:
			void reserve(std::uint64_t frames)
			{
				moveSamples([this, frames] {
					for (auto& channel : mBuffer.mChannels)
						channel.reserve(static_cast<std::size_t>(frames));
				});
			}

			template <typename Move>
			void moveSamples(Move&& move)
			{
				if (mProgress == nullptr)
				{
					move();
					return;
				}
				mProgress->move([this, &move] {
					move();
					return static_cast<const float*>(mBuffer.mChannels.front().data());
				});
			}

			MultiSampleBuffer& mBuffer;
			int mChannels;
			std::uint64_t mMaxFrames;
			DecodeProgress* mProgress;
			float mSampleRate;
			std::uint64_t mFrames = 0;
			std::uint64_t mExpected = 0;
		};

		// One decode, stage by stage: open, read the header, read every chunk
		// (converting and collecting), check that the file was whole, finish.
		class FileDecode
		{
		public:
			FileDecode(const std::string& path, const DecodeSettings& settings, MultiSampleBuffer& buffer, skev::utility::ErrorState& errorState) :
				mPath(path), mSettings(settings), mBuffer(buffer), mErrorState(errorState)
			{
			}

			bool run(float& sampleRate)
			{
				if (!open() || !readHeader() || !readToTheLastMp3Frame() || !prepare() || !readAll() || !checkWhole() || !flush())
					return false;
				mCollector->trim();
				sampleRate = outputRate();
				return true;
			}

		private:
			// Only regular files: a FIFO or a device could block the loader for good.
			bool open()
			{
				if (::stat(mPath.c_str(), &mStatus) != 0)
				{
					const int error = errno;
					if (error == ENOENT || error == ENOTDIR)
						mErrorState.addError("Audio file '%s' doesn't exist", mPath.c_str());
					else
						mErrorState.addError("Unable to access audio file '%s': %s", mPath.c_str(), skev::utility::errorText(error).c_str());
					return false;
				}
				if (!S_ISREG(mStatus.st_mode))
				{
					mErrorState.addError("Audio file '%s' is not a regular file", mPath.c_str());
					return false;
				}
				mFile.mDescriptor = ::open(mPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
				if (mFile.mDescriptor < 0)
				{
					const int error = errno;
					mErrorState.addError("Unable to open audio file '%s': %s", mPath.c_str(), skev::utility::errorText(error).c_str());
					return false;
				}
				// The path may have been swapped since the first look.
				if (::fstat(mFile.mDescriptor, &mStatus) != 0 || !S_ISREG(mStatus.st_mode))
				{
					mErrorState.addError("Audio file '%s' is not a regular file", mPath.c_str());
					return false;
				}
				return true;
			}

			// Opens the decoder through fresh input; false with a message.
			bool openDecoder(sf_count_t hiddenFrameCount)
			{
				mFile.closeDecoder();
				mFile.mInput = std::make_unique<Input>(mFile.mDescriptor, static_cast<sf_count_t>(mStatus.st_size), mSettings.mCancel);
				if (hiddenFrameCount >= 0)
					mFile.mInput->hideMp3FrameCount(hiddenFrameCount);
				std::memset(&mInfo, 0, sizeof(mInfo));
				std::string reason;
				{
					std::lock_guard<std::mutex> lock(openMutex());
					mFile.mFile = sf_open_virtual(Input::io(), SFM_READ, &mInfo, mFile.mInput.get());
					if (mFile.mFile == nullptr)
						reason = sf_strerror(nullptr);
				}
				if (mFile.mFile != nullptr)
					return true;
				if (!reportInputStop())
					mErrorState.addError("Unable to read audio file '%s': %s", mPath.c_str(), reason.c_str());
				return false;
			}

			// Everything the header decides is refused here, before any sample is read.
			bool readHeader()
			{
				if (!openDecoder(-1))
					return false;
				if (mInfo.channels <= 0 || mInfo.samplerate <= 0)
				{
					mErrorState.addError("Audio file '%s' has an invalid format: %d channel(s) at %d Hz", mPath.c_str(), mInfo.channels, mInfo.samplerate);
					return false;
				}
				if (mSettings.mMaxChannelCount > 0 && mInfo.channels > mSettings.mMaxChannelCount)
				{
					mErrorState.addError("Audio file '%s' has %d channels, more than the %d that can be played", mPath.c_str(),
						mInfo.channels, mSettings.mMaxChannelCount);
					return false;
				}
				const double sourceRate = static_cast<double>(mInfo.samplerate);
				mConvert = mSettings.mSampleRate > 0.0f && static_cast<float>(sourceRate) != mSettings.mSampleRate;
				mRatio = mConvert ? static_cast<double>(mSettings.mSampleRate) / sourceRate : 1.0;
				if (mConvert && src_is_valid_ratio(mRatio) == 0)
				{
					mErrorState.addError("Unable to resample audio file '%s' from %d Hz to %.0f Hz", mPath.c_str(), mInfo.samplerate,
						static_cast<double>(mSettings.mSampleRate));
					return false;
				}
				return true;
			}

			// An MP3 with a frame count in its first frame is opened again with the count
			// hidden, so that the decoder reads to the last frame; the header's count
			// is kept to tell the encoder's padding from audio the header left out.
			bool readToTheLastMp3Frame()
			{
				if ((mInfo.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG)
					return true;
				const sf_count_t at = findMp3FrameCount(mFile.mDescriptor);
				if (at < 0)
					return true;
				const SF_INFO header = mInfo;
				if (!openDecoder(at))
					return false;
				if (mInfo.channels != header.channels || mInfo.samplerate != header.samplerate)
				{
					mErrorState.addError("Audio file '%s' has an invalid format: %d channel(s) at %d Hz", mPath.c_str(), mInfo.channels, mInfo.samplerate);
					return false;
				}
				mInfo.frames = header.frames;
				mHoldBack = header.frames > 0 && header.frames != SF_COUNT_MAX;
				mHeaderFrames = mHoldBack ? static_cast<std::uint64_t>(header.frames) : 0;
				return true;
			}

			// The converter and the scratch buffers. Their size depends on neither the
			// channel count nor the conversion ratio beyond a fixed number of samples.
			bool prepare()
			{
				const int channels = mInfo.channels;
				if (mConvert)
				{
					int error = 0;
					mFile.mConverter = src_new(mSettings.mConverterType, channels, &error);
					if (mFile.mConverter == nullptr)
					{
						mErrorState.addError("Unable to resample audio file '%s': %s", mPath.c_str(), src_strerror(error));
						return false;
					}
				}

				const long chunk = std::max<long>(chunkSamples / channels, 1);
				mInputFrames = mRatio > 1.0 ? std::max<long>(static_cast<long>(static_cast<double>(chunk) / mRatio), 1) : chunk;
				mOutputFrames = static_cast<long>(std::ceil(static_cast<double>(mInputFrames) * mRatio)) + 64;
				mInput.assign(static_cast<std::size_t>(mInputFrames) * static_cast<std::size_t>(channels), 0.0f);
				if (mConvert)
					mOutput.assign(static_cast<std::size_t>(mOutputFrames) * static_cast<std::size_t>(channels), 0.0f);

				mCollector = std::make_unique<Collector>(mBuffer, channels, mSettings.mMaxFrameCount, mSettings.mProgress, outputRate());
				// The header's count only sizes the first allocation, and only when it is
				// plausible for the file's size and within the limit.
				if (mInfo.frames > 0 && mInfo.frames != SF_COUNT_MAX)
				{
					const double expected = std::ceil(static_cast<double>(mInfo.frames) * mRatio) + 1.0;
					const double plausible = static_cast<double>(mStatus.st_size) * 64.0 / channels;
					const double limit = mSettings.mMaxFrameCount != 0 ? static_cast<double>(mSettings.mMaxFrameCount) : expected;
					if (expected <= plausible && expected <= limit)
						mCollector->expect(static_cast<std::uint64_t>(expected));
				}
				return true;
			}

			bool tooLong()
			{
				mErrorState.addError("Audio file '%s' is longer than the maximum of %llu frames", mPath.c_str(),
					static_cast<unsigned long long>(mSettings.mMaxFrameCount));
				return false;
			}

			// Runs the converter over frames (0 frames with endOfInput flushes it).
			bool resample(const float* data, long frames, bool endOfInput)
			{
				const int channels = mInfo.channels;
				SRC_DATA job;
				std::memset(&job, 0, sizeof(job));
				job.data_in = data;
				job.input_frames = frames;
				job.data_out = mOutput.data();
				job.output_frames = mOutputFrames;
				job.src_ratio = mRatio;
				job.end_of_input = endOfInput ? 1 : 0;
				while (true)
				{
					const int error = src_process(mFile.mConverter, &job);
					if (error != 0)
					{
						mErrorState.addError("Unable to resample audio file '%s': %s", mPath.c_str(), src_strerror(error));
						return false;
					}
					if (!mCollector->append(mOutput.data(), job.output_frames_gen))
						return tooLong();
					job.data_in += job.input_frames_used * channels;
					job.input_frames -= job.input_frames_used;
					const bool idle = job.input_frames_used == 0 && job.output_frames_gen == 0;
					if (endOfInput ? job.output_frames_gen == 0 : (job.input_frames <= 0 || idle))
						return true;
				}
			}

			// Decoded frames go on to the converter or straight to the buffer.
			bool deliver(const float* data, long frames)
			{
				if (mConvert)
					return resample(data, frames, false);
				return mCollector->append(data, frames) || tooLong();
			}

			// Frames past an MP3 header's count wait until there are more of them than
			// the encoder's padding; fewer are dropped at the end, so a right header
			// gives the same frames as ever.
			bool take(const float* data, long frames)
			{
				if (!mHoldBack)
					return deliver(data, frames);
				const std::uint64_t before = mFramesRead - static_cast<std::uint64_t>(frames);
				const long direct = before < mHeaderFrames ?
					static_cast<long>(std::min<std::uint64_t>(static_cast<std::uint64_t>(frames), mHeaderFrames - before)) : 0;
				if (direct > 0 && !deliver(data, direct))
					return false;
				const std::size_t channels = static_cast<std::size_t>(mInfo.channels);
				mHeld.insert(mHeld.end(), data + static_cast<std::size_t>(direct) * channels, data + static_cast<std::size_t>(frames) * channels);
				if (mHeld.size() / channels <= mp3PaddingFrames)
					return true;
				mHoldBack = false;
				const std::vector<float> held = std::move(mHeld);
				mHeld = std::vector<float>();
				return deliver(held.data(), static_cast<long>(held.size() / channels));
			}

			bool cancelRequested() const
			{
				return mSettings.mCancel != nullptr && mSettings.mCancel->load(std::memory_order_relaxed);
			}

			// Chunk by chunk until the decoder reports the end; the header's count is not trusted.
			bool readAll()
			{
				while (!cancelRequested())
				{
					const sf_count_t frames = sf_readf_float(mFile.mFile, mInput.data(), mInputFrames);
					if (frames <= 0)
						return true;
					mFile.mInput->audioFound();
					mFramesRead += static_cast<std::uint64_t>(frames);
					// The converter would spread a NaN over its neighbours.
					if (mConvert)
						silenceNonFinite(mInput.data(), static_cast<std::size_t>(frames) * static_cast<std::size_t>(mInfo.channels));
					if (!take(mInput.data(), static_cast<long>(frames)))
						return false;
				}
				mCancelled = true;
				return true;
			}

			// A decode that our input stopped: the message says why. False when it ran on.
			bool reportInputStop()
			{
				const Input::Stop stop = mFile.mInput != nullptr ? mFile.mInput->stopped() : Input::Stop::None;
				if (mCancelled || stop == Input::Stop::Cancelled)
				{
					mErrorState.addError("Decoding of audio file '%s' was cancelled", mPath.c_str());
					return true;
				}
				if (stop != Input::Stop::NoAudio)
					return false;
				const unsigned long long mebibytes = static_cast<unsigned long long>(maxInputWithoutAudio >> 20);
				if (mFramesRead == 0)
					mErrorState.addError("Audio file '%s' holds no audio in its first %llu MiB", mPath.c_str(), mebibytes);
				else
					mErrorState.addError("Audio file '%s' holds no audio in the %llu MiB after its first %llu frames", mPath.c_str(),
						mebibytes, static_cast<unsigned long long>(mFramesRead));
				return true;
			}

			bool checkWhole()
			{
				if (reportInputStop())
					return false;
				if (sf_error(mFile.mFile) != SF_ERR_NO_ERROR)
				{
					mErrorState.addError("Unable to decode audio file '%s': %s", mPath.c_str(), sf_strerror(mFile.mFile));
					return false;
				}
				unsigned long long claimed = 0, present = 0;
				if (findCutDataChunk(mFile.mFile, claimed, present))
				{
					mErrorState.addError("Audio file '%s' is truncated: %llu of %llu bytes of sample data present", mPath.c_str(), present, claimed);
					return false;
				}
				if (hasExactFrameCount(mInfo.format) && mInfo.frames > 0 && mInfo.frames != SF_COUNT_MAX &&
					mFramesRead < static_cast<std::uint64_t>(mInfo.frames))
				{
					mErrorState.addError("Audio file '%s' is truncated: %llu of %lld frames decoded", mPath.c_str(),
						static_cast<unsigned long long>(mFramesRead), static_cast<long long>(mInfo.frames));
					return false;
				}
				if (mFramesRead == 0)
				{
					mErrorState.addError("Audio file '%s' contains no audio", mPath.c_str());
					return false;
				}
				reportEarlyEnd();
				return true;
			}

			// libsndfile ends a file without an exact frame count at the count its header
			// gives: an MP3 without a Xing or Info frame count ends at an estimate from its
			// first frame, a FLAC at the count it states. What follows is not decoded; the
			// track keeps what was, and the log says that the file may hold more.
			void reportEarlyEnd() const
			{
				if (hasExactFrameCount(mInfo.format) || mFile.mInput == nullptr)
					return;
				const std::uint64_t size = static_cast<std::uint64_t>(mStatus.st_size);
				const std::uint64_t position = static_cast<std::uint64_t>(std::max<sf_count_t>(0, mFile.mInput->position()));
				const std::uint64_t unread = position < size ? size - position : 0;
				// Tags at the end (ID3v1, APE) are no audio: only a large remainder counts.
				if (unread < earlyEndBytes || unread < size / 10)
					return;
				Logger::warn("Audio file '%s' may hold more audio than was decoded: decoding ended at the %llu frames its header "
							 "gives, with %llu of its %llu bytes unread",
					mPath.c_str(), static_cast<unsigned long long>(mFramesRead), static_cast<unsigned long long>(unread),
					static_cast<unsigned long long>(size));
			}

			bool flush()
			{
				return !mConvert || resample(mInput.data(), 0, true);
			}

			float outputRate() const { return mConvert ? mSettings.mSampleRate : static_cast<float>(mInfo.samplerate); }

			const std::string& mPath;
			const DecodeSettings& mSettings;
			MultiSampleBuffer& mBuffer;
			skev::utility::ErrorState& mErrorState;

			OpenFile mFile;
			struct stat mStatus {};
			SF_INFO mInfo {};
			bool mConvert = false;
			double mRatio = 1.0;
			long mInputFrames = 0;
			long mOutputFrames = 0;
			std::vector<float> mInput;		// interleaved
			std::vector<float> mOutput;		// interleaved, converted
			std::unique_ptr<Collector> mCollector;
			std::uint64_t mFramesRead = 0;
			bool mCancelled = false;
			// MP3 read past its header's count: the count, and the frames held past it.
			bool mHoldBack = false;
			std::uint64_t mHeaderFrames = 0;
			std::vector<float> mHeld;		// interleaved
		};
	}

	// --- Progress ---

	DecodeProgress::Prefix DecodeProgress::hold(std::size_t count)
	{
		std::unique_lock<std::mutex> lock(mMutex);
		mWanted = count;
		mWaiting = true;
		mChanged.wait(lock, [this, count] { return mPrefix.mCount >= count || mPrefix.mEnded; });
		mWaiting = false;
		mHeld = true;
		return mPrefix;
	}

	void DecodeProgress::release()
	{
		{
			std::lock_guard<std::mutex> lock(mMutex);
			mHeld = false;
		}
		mChanged.notify_all();
	}

	void DecodeProgress::publish(const float* samples, std::size_t count, std::size_t expected, float sampleRate)
	{
		bool wake = false;
		{
			std::lock_guard<std::mutex> lock(mMutex);
			mPrefix.mSamples = samples;
			mPrefix.mCount = count;
			mPrefix.mExpected = expected;
			mPrefix.mSampleRate = sampleRate;
			wake = mWaiting && count >= mWanted;
		}
		if (wake)
			mChanged.notify_all();
	}

	void DecodeProgress::end(bool decoded)
	{
		{
			std::unique_lock<std::mutex> lock(mMutex);
			if (mPrefix.mEnded)
				return;
			if (!decoded)
			{
				mChanged.wait(lock, [this] { return !mHeld; });
				mPrefix = Prefix();
				mPrefix.mFailed = true;
			}
			mPrefix.mEnded = true;
		}
		mChanged.notify_all();
	}

	// --- Decoding ---

	void addNotEnoughMemoryError(skev::utility::ErrorState& errorState, const std::string& path)
	{
		errorState.addError("Not enough memory to decode audio file '%s'", path.c_str());
	}

	bool decodeAudioFile(const std::string& path, const DecodeSettings& settings, MultiSampleBuffer& buffer, float& sampleRate, skev::utility::ErrorState& errorState)
	{
		// However the decode ends, even by an exception, a reader is told (and let go of
		// the samples) before the buffer is emptied or destroyed.
		struct Ending
		{
			DecodeProgress* mProgress;
			void operator()(bool decoded)
			{
				if (mProgress != nullptr)
					mProgress->end(decoded);
				mProgress = nullptr;
			}
			~Ending() { (*this)(false); }
		} ending { settings.mProgress };

		buffer.clear();
		bool decoded = false;
		try
		{
			FileDecode decode(path, settings, buffer, errorState);
			decoded = decode.run(sampleRate);
		}
		catch (const std::bad_alloc&)
		{
			addNotEnoughMemoryError(errorState, path);
			decoded = false;
		}
		ending(decoded);
		if (!decoded)
			buffer.clear();
		return decoded;
	}
}
