#include "platform/audio/audiodecoder.h"

#include "module/framework/stringutils.h"
#include "platform/audio/decodeinput.h"
#include "platform/audio/mp3decoder.h"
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
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

// Sections: Input (libsndfile's view of the file: decodeinput.h has the
// reads), Headers (what is read of a file besides its audio), Collecting (the
// channel vectors), One decode (stage by stage; the MP3 path is
// mp3decoder.h's), Progress, Decoding (the entry point).

namespace skev::audio
{
	namespace
	{
		using decoding::HeaderReader;
		using decoding::Input;
		using decoding::Mp3Decoder;

		// Samples (all channels) read per chunk: 8192 stereo frames.
		constexpr long chunkSamples = 16384;

		// Bytes left unread at the end of a decode, beyond which the file may hold more audio.
		constexpr std::uint64_t earlyEndBytes = 64u << 10;

		// libsndfile keeps the reason of a failed open in one process-wide slot (and
		// has a few other globals its opens share). Its opens run under this lock, and
		// the reason is read before the lock goes. An open's reads of the file let go
		// of the lock while they wait (Input::releaseWhileReading), so that an open
		// stuck on a bad sector holds no other: libsndfile clears the slot as an open
		// starts and sets it as the open returns, reading nothing of the file after,
		// so the slot still holds the open's own reason when it is read.
		std::mutex& openMutex()
		{
			static std::mutex mutex;
			return mutex;
		}

		// --- Input ---

		// libsndfile reads the file through the decode's input (decodeinput.h), which
		// bounds, cancels and ends the reads as for every decoder.
		Input& inputOf(void* input) { return *static_cast<Input*>(input); }

		sf_count_t sndfileLength(void* input) { return inputOf(input).end() - inputOf(input).start(); }
		sf_count_t sndfileSeek(sf_count_t offset, int whence, void* input) { return inputOf(input).seek(offset, whence); }
		sf_count_t sndfileRead(void* data, sf_count_t count, void* input) { return inputOf(input).read(data, count); }
		sf_count_t sndfileWrite(const void*, sf_count_t, void*) { return 0; }
		sf_count_t sndfileTell(void* input) { return inputOf(input).position(); }

		SF_VIRTUAL_IO* sndfileIo()
		{
			static SF_VIRTUAL_IO callbacks = { &sndfileLength, &sndfileSeek, &sndfileRead, &sndfileWrite, &sndfileTell };
			return &callbacks;
		}

		// --- Headers ---

		// A FLAC file's total sample count as its STREAMINFO states it (0: unknown), the
		// offset of the field and its first byte (whose high bits are another field's);
		// -1 when the file (from `start`) is no native FLAC.
		std::int64_t findFlacSampleCount(HeaderReader& headers, std::int64_t start, std::uint64_t& count, unsigned char& firstByte)
		{
			// "fLaC", the block header, then STREAMINFO, whose bytes 13 to 17 end in the count.
			const unsigned char* head = headers.at(start, 4 + 4 + 18);
			if (head == nullptr || std::memcmp(head, "fLaC", 4) != 0 || (head[4] & 0x7F) != 0)
				return -1;
			const unsigned char* field = head + 8 + 13;
			firstByte = field[0];
			count = (static_cast<std::uint64_t>(field[0] & 0x0F) << 32) | (static_cast<std::uint64_t>(field[1]) << 24) |
				(static_cast<std::uint64_t>(field[2]) << 16) | (static_cast<std::uint64_t>(field[3]) << 8) | field[4];
			return start + 8 + 13;
		}

		// The sample data chunk of a RIFF WAVE file: where its size field and its data
		// are, the size it states, and the size the RIFF header states.
		struct RiffData
		{
			std::int64_t mSizeAt = -1;
			std::int64_t mDataAt = -1;
			std::uint32_t mSize = 0;
			std::uint32_t mRiffSize = 0;
		};

		std::uint32_t littleEndian32(const unsigned char* bytes)
		{
			return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
				(static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
		}

		// Walks the chunks of a RIFF WAVE file (from `start`) to its "data" chunk; false
		// when the file is no RIFF WAVE or has none.
		bool findRiffData(HeaderReader& headers, std::int64_t start, RiffData& data)
		{
			const unsigned char* riff = headers.at(start, 12);
			if (riff == nullptr || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
				return false;
			data.mRiffSize = littleEndian32(riff + 4);
			std::int64_t at = start + 12;
			const unsigned char* chunk = nullptr;
			while ((chunk = headers.at(at, 8)) != nullptr)
			{
				const std::uint32_t size = littleEndian32(chunk + 4);
				if (std::memcmp(chunk, "data", 4) == 0)
				{
					data.mSizeAt = at + 4;
					data.mDataAt = at + 8;
					data.mSize = size;
					return true;
				}
				at += 8 + static_cast<std::int64_t>(size) + (size & 1);
			}
			return false;
		}

		// MPEG audio, in its own stream or in another container (MP3 in a WAV file).
		bool isMpeg(int format)
		{
			switch (format & SF_FORMAT_SUBMASK)
			{
			case SF_FORMAT_MPEG_LAYER_I:
			case SF_FORMAT_MPEG_LAYER_II:
			case SF_FORMAT_MPEG_LAYER_III:
				return true;
			default:
				return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
			}
		}

		// Formats whose headers give an exact frame count; a shorter read means a cut file.
		bool hasExactFrameCount(int format)
		{
			// The frame count of MP3 in a WAV file is an estimate.
			if (isMpeg(format))
				return false;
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
		// writers leave the size at all ones, which is no cut (nor is a size of 0 left
		// by a writer that never closed the file: the decode shows it as all ones).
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

		// Closes what it holds when the decode ends, whichever way. The decoders go
		// before the input they read through.
		struct OpenFile
		{
			int mDescriptor = -1;
			std::unique_ptr<Input> mInput;
			SNDFILE* mFile = nullptr;
			std::unique_ptr<Mp3Decoder> mMpeg;
			SRC_STATE* mConverter = nullptr;

			~OpenFile()
			{
				if (mConverter != nullptr)
					src_delete(mConverter);
				closeDecoders();
				if (mDescriptor >= 0)
					::close(mDescriptor);
			}

			void closeDecoders()
			{
				if (mFile != nullptr)
					sf_close(mFile);
				mFile = nullptr;
				mMpeg.reset();
			}
		};

		// Decoded samples that are not finite become silence.
		void silenceNonFinite(float* samples, std::size_t count)
		{
			for (std::size_t i = 0; i < count; ++i)
				if (!std::isfinite(samples[i]))
					samples[i] = 0.0f;
		}

		// --- Collecting ---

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

		// --- One decode ---

		// One decode, stage by stage: open the file and its decoder (libsndfile, or
		// libmpg123 for MP3), check the header, read every chunk (converting and
		// collecting), check that the file was whole, finish.
		class FileDecode final : private Mp3Decoder::Output
		{
		public:
			FileDecode(const std::string& path, const DecodeSettings& settings, MultiSampleBuffer& buffer, skev::utility::ErrorState& errorState) :
				mPath(path), mSettings(settings), mBuffer(buffer), mErrorState(errorState)
			{
			}

			bool run(float& sampleRate)
			{
				if (!open() || !findAudio() || !openDecoder() || !checkHeader() || !prepare() || !readAll() || !checkWhole() || !flush())
					return false;
				mCollector->trim();
				sampleRate = outputRate();
				return true;
			}

		private:
			// Only regular files: a FIFO or a device could block the loader for good.
			bool open()
			{
				tell(DecodeActivity::Opening);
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
				tell(DecodeActivity::Decoding);
				mFile.mInput = std::make_unique<Input>(mFile.mDescriptor, static_cast<std::int64_t>(mStatus.st_size), mSettings.mCancel,
					mSettings.mActivity);
				mHeaders = std::make_unique<HeaderReader>(*mFile.mInput);
				return true;
			}

			void tell(DecodeActivity activity)
			{
				if (mSettings.mActivity != nullptr)
					mSettings.mActivity->store(activity, std::memory_order_relaxed);
			}

			// The decoders see the file from behind its leading ID3v2 tags: the tags are
			// metadata (read elsewhere), and a decoder that parses them itself can take
			// minutes over a tag of many small frames. A FLAC's stated length is hidden
			// (libsndfile would stop there, and a header may understate): the decode reads
			// to the last frame, and the stated length is kept to tell a cut file. A WAV
			// whose writer never closed it is shown as one that streams (unclosedWav).
			bool findAudio()
			{
				const std::int64_t start = decoding::skipId3v2Tags(*mHeaders);
				mFile.mInput->show(start, mFile.mInput->fileSize());
				unsigned char firstByte = 0;
				const std::int64_t countAt = findFlacSampleCount(*mHeaders, start, mFlacStatedFrames, firstByte);
				if (countAt >= 0 && mFlacStatedFrames > 0)
				{
					const unsigned char hidden[5] = { static_cast<unsigned char>(firstByte & 0xF0), 0, 0, 0, 0 };
					mFile.mInput->replace(countAt, hidden, sizeof(hidden));
				}
				mIsFlac = countAt >= 0;
				mIsRiff = findRiffData(*mHeaders, start, mRiffData);
				if (mIsRiff && unclosedWav())
				{
					const unsigned char streaming[4] = { 0xFF, 0xFF, 0xFF, 0xFF };
					mFile.mInput->replace(mRiffData.mSizeAt, streaming, sizeof(streaming));
				}
				return !reportInputStop();
			}

			// A recorder that dies before it closes its file leaves the sizes of the RIFF
			// header and of the data chunk at 0, with the samples behind them: the data
			// runs to the end of the file, as for a writer that streams (size all ones). A
			// data chunk of size 0 that the RIFF size counts is empty.
			bool unclosedWav() const
			{
				const std::int64_t riffEnd = mFile.mInput->start() + 8 + static_cast<std::int64_t>(mRiffData.mRiffSize);
				return mRiffData.mSize == 0 && mRiffData.mDataAt < mFile.mInput->end() &&
					(mRiffData.mRiffSize == 0 || riffEnd <= mRiffData.mDataAt);
			}

			// libsndfile recognises every format by its content. MPEG audio goes to
			// libmpg123, which reads it to its last frame (libsndfile stops at its estimate
			// of the length), also in a WAV file, where libmpg123 reads the data chunk; so
			// does a file named .mp3 whose first frame libsndfile does not find where it
			// looks (right behind the tags), as libmpg123 searches on.
			bool openDecoder()
			{
				std::string reason;
				if (openSndfile(reason))
				{
					if (!isMpeg(mFormat))
						return true;
					mFile.closeDecoders();
					if (mIsRiff)
					{
						const bool sized = mRiffData.mSize != 0 && mRiffData.mSize != 0xFFFFFFFFu;
						mFile.mInput->show(mRiffData.mDataAt,
							sized ? mRiffData.mDataAt + static_cast<std::int64_t>(mRiffData.mSize) : mFile.mInput->fileSize());
					}
					if (openMpeg(reason))
						return true;
				}
				else if (mFile.mInput->stopped() == Input::Stop::None && skev::utility::endsWith(mPath, ".mp3", false))
				{
					std::string search;
					if (openMpeg(search))
						return true;
				}
				if (reportInputStop())
					return false;
				// MPEG frames that give no audio (a lone frame, which neither decoder takes).
				const unsigned char* first = mHeaders->at(mFile.mInput->start(), 4);
				if (first != nullptr && decoding::isMpegFrameHeader(first))
					mErrorState.addError("Audio file '%s' contains no audio", mPath.c_str());
				else
					mErrorState.addError("Unable to read audio file '%s': %s", mPath.c_str(), reason.c_str());
				return false;
			}

			// libsndfile through our input.
			bool openSndfile(std::string& reason)
			{
				SF_INFO info;
				std::memset(&info, 0, sizeof(info));
				{
					std::unique_lock<std::mutex> lock(openMutex());
					mFile.mInput->releaseWhileReading(&lock);
					mFile.mFile = sf_open_virtual(sndfileIo(), SFM_READ, &info, mFile.mInput.get());
					mFile.mInput->releaseWhileReading(nullptr);
					if (mFile.mFile == nullptr)
						reason = sf_strerror(nullptr);
				}
				if (mFile.mFile == nullptr)
					return false;
				mFormat = info.format;
				mChannels = info.channels;
				mSourceRate = info.samplerate;
				if (mIsFlac && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
					mStatedFrames = mFlacStatedFrames;
				else if (info.frames > 0 && info.frames != SF_COUNT_MAX)
					mStatedFrames = static_cast<std::uint64_t>(info.frames);
				mExpectedFrames = mStatedFrames;
				return true;
			}

			// libmpg123 through our input, from the start of the audio (mp3decoder.h). What
			// it tells of the length replaces libsndfile's estimate; what it does not, leaves it.
			bool openMpeg(std::string& reason)
			{
				mFile.mMpeg = std::make_unique<Mp3Decoder>(*mFile.mInput, mPath);
				if (!mFile.mMpeg->open(reason))
				{
					mFile.closeDecoders();
					return false;
				}
				mFormat = 0;
				mChannels = mFile.mMpeg->channels();
				mSourceRate = mFile.mMpeg->sampleRate();
				if (const std::optional<std::uint64_t> stated = mFile.mMpeg->statedFrames())
					mStatedFrames = *stated;
				if (const std::optional<std::uint64_t> expected = mFile.mMpeg->expectedFrames())
					mExpectedFrames = *expected;
				return true;
			}

			// Everything the header decides is refused here, before any sample is read.
			bool checkHeader()
			{
				if (mChannels <= 0 || mSourceRate <= 0)
				{
					mErrorState.addError("Audio file '%s' has an invalid format: %d channel(s) at %d Hz", mPath.c_str(), mChannels, mSourceRate);
					return false;
				}
				if (mSettings.mMaxChannelCount > 0 && mChannels > mSettings.mMaxChannelCount)
				{
					mErrorState.addError("Audio file '%s' has %d channels, more than the %d that can be played", mPath.c_str(),
						mChannels, mSettings.mMaxChannelCount);
					return false;
				}
				const double sourceRate = static_cast<double>(mSourceRate);
				mConvert = mSettings.mSampleRate > 0.0f && static_cast<float>(sourceRate) != mSettings.mSampleRate;
				mRatio = mConvert ? static_cast<double>(mSettings.mSampleRate) / sourceRate : 1.0;
				if (mConvert && src_is_valid_ratio(mRatio) == 0)
				{
					mErrorState.addError("Unable to resample audio file '%s' from %d Hz to %.0f Hz", mPath.c_str(), mSourceRate,
						static_cast<double>(mSettings.mSampleRate));
					return false;
				}
				return true;
			}

			// The converter and the scratch buffers. Their size depends on neither the
			// channel count nor the conversion ratio beyond a fixed number of samples.
			bool prepare()
			{
				const int channels = mChannels;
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
				if (mExpectedFrames > 0)
				{
					const double expected = std::ceil(static_cast<double>(mExpectedFrames) * mRatio) + 1.0;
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
				const int channels = mChannels;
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
			bool deliver(const float* data, long frames) override
			{
				if (frames <= 0)
					return true;
				mFramesKept += static_cast<std::uint64_t>(frames);
				if (mConvert)
					return resample(data, frames, false);
				return mCollector->append(data, frames) || tooLong();
			}

			// A chunk as the decoder gave it, in mInput.
			void received(long frames) override
			{
				mFile.mInput->audioFound();
				mFramesRead += static_cast<std::uint64_t>(frames);
				// The converter would spread a NaN over its neighbours.
				if (mConvert)
					silenceNonFinite(mInput.data(), static_cast<std::size_t>(frames) * static_cast<std::size_t>(mChannels));
			}

			bool cancelRequested() const
			{
				return mSettings.mCancel != nullptr && mSettings.mCancel->load(std::memory_order_relaxed);
			}

			// How a chunk's read ended, for either decoder.
			using Chunk = Mp3Decoder::Chunk;

			// Chunk by chunk until the decoder reports the end; the header's count is not trusted.
			bool readAll()
			{
				while (!cancelRequested())
				{
					const Chunk chunk = mFile.mMpeg != nullptr ? readMpeg() : readSndfile();
					if (chunk == Chunk::Refused)
						return false;
					if (chunk == Chunk::End)
						return mFile.mMpeg == nullptr || mFile.mMpeg->end(*this);
				}
				mCancelled = true;
				return true;
			}

			Chunk readSndfile()
			{
				const sf_count_t frames = sf_readf_float(mFile.mFile, mInput.data(), mInputFrames);
				if (frames <= 0)
					return Chunk::End;
				received(static_cast<long>(frames));
				return deliver(mInput.data(), static_cast<long>(frames)) ? Chunk::More : Chunk::Refused;
			}

			// libmpg123's chunk (mp3decoder.h): its errors are reported by checkWhole.
			Chunk readMpeg()
			{
				return mFile.mMpeg->read(mInput.data(), mInput.size(), *this);
			}

			// A decode that our input stopped: the message says why. False when it ran on.
			bool reportInputStop()
			{
				const Input::Stop stop = mFile.mInput != nullptr ? mFile.mInput->stopped() : Input::Stop::None;
				if (stop == Input::Stop::ReadError)
				{
					mErrorState.addError("I/O error reading audio file '%s': %s", mPath.c_str(),
						skev::utility::errorText(mFile.mInput->readError()).c_str());
					return true;
				}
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
				if (mFile.mMpeg != nullptr && mFile.mMpeg->failed())
				{
					mErrorState.addError("Unable to decode audio file '%s': %s", mPath.c_str(), mFile.mMpeg->failure().c_str());
					return false;
				}
				if (mFile.mFile != nullptr && !checkSndfileWhole())
					return false;
				if (mFramesKept == 0)
				{
					mErrorState.addError("Audio file '%s' contains no audio", mPath.c_str());
					return false;
				}
				reportEarlyEnd();
				return true;
			}

			bool checkSndfileWhole()
			{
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
				if (hasExactFrameCount(mFormat) && mStatedFrames > 0 && mFramesRead < mStatedFrames)
				{
					mErrorState.addError("Audio file '%s' is truncated: %llu of %llu frames decoded", mPath.c_str(),
						static_cast<unsigned long long>(mFramesRead), static_cast<unsigned long long>(mStatedFrames));
					return false;
				}
				return true;
			}

			// libsndfile ends a file without an exact frame count where its header says,
			// such as an Ogg file of several chained streams after the first. What follows
			// is not decoded; the track keeps what was, and the log says that the file may
			// hold more.
			void reportEarlyEnd() const
			{
				if (mFile.mFile == nullptr || hasExactFrameCount(mFormat))
					return;
				const std::uint64_t size = static_cast<std::uint64_t>(mStatus.st_size);
				const std::uint64_t position = static_cast<std::uint64_t>(std::max<std::int64_t>(0, mFile.mInput->start() + mFile.mInput->position()));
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

			float outputRate() const { return mConvert ? mSettings.mSampleRate : static_cast<float>(mSourceRate); }

			const std::string& mPath;
			const DecodeSettings& mSettings;
			MultiSampleBuffer& mBuffer;
			skev::utility::ErrorState& mErrorState;

			OpenFile mFile;
			struct stat mStatus {};
			// What the decoder tells of the file: libsndfile's format (0 for libmpg123), its
			// channels and rate, the frame count its header states (0: none; for MP3, before
			// cutting delay and padding) and the frames it is expected to give (0: unknown).
			int mFormat = 0;
			int mChannels = 0;
			int mSourceRate = 0;
			std::uint64_t mStatedFrames = 0;
			std::uint64_t mExpectedFrames = 0;
			bool mConvert = false;
			double mRatio = 1.0;
			long mInputFrames = 0;
			long mOutputFrames = 0;
			std::vector<float> mInput;		// interleaved
			std::vector<float> mOutput;		// interleaved, converted
			std::unique_ptr<Collector> mCollector;
			std::uint64_t mFramesRead = 0;	// as the decoder gave them
			std::uint64_t mFramesKept = 0;	// passed on, before conversion
			bool mCancelled = false;
			// What the headers tell: a FLAC's stated frame count, a WAV's data chunk.
			std::unique_ptr<HeaderReader> mHeaders;
			std::uint64_t mFlacStatedFrames = 0;
			bool mIsFlac = false;
			bool mIsRiff = false;
			RiffData mRiffData;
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
