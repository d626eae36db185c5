#include "platform/audio/audiodecoder.h"

#include "module/framework/stringutils.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace skev::audio
{
	namespace
	{
		// Samples (all channels) read per chunk: 8192 stereo frames.
		constexpr long chunkSamples = 16384;

		// Formats whose headers give an exact frame count; a shorter read means a cut file.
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

		// Closes what it holds when the decode ends, whichever way.
		struct OpenFile
		{
			int mDescriptor = -1;
			SNDFILE* mFile = nullptr;
			SRC_STATE* mConverter = nullptr;

			~OpenFile()
			{
				if (mConverter != nullptr)
					src_delete(mConverter);
				if (mFile != nullptr)
					sf_close(mFile);
				if (mDescriptor >= 0)
					::close(mDescriptor);
			}
		};

		// Appends interleaved frames to the channel vectors; false past the frame limit.
		// Growth never reserves beyond the limit, so the limit bounds the memory.
		class Collector
		{
		public:
			Collector(MultiSampleBuffer& buffer, int channels, std::uint64_t maxFrames) :
				mBuffer(buffer), mChannels(channels), mMaxFrames(maxFrames)
			{
				mBuffer.resize(channels, 0);
			}

			void reserve(std::uint64_t frames)
			{
				for (auto& channel : mBuffer.mChannels)
					channel.reserve(static_cast<std::size_t>(frames));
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
						target[i] = *source;
				}
				mFrames = needed;
				return true;
			}

		private:
			MultiSampleBuffer& mBuffer;
			int mChannels;
			std::uint64_t mMaxFrames;
			std::uint64_t mFrames = 0;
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
				if (!open() || !readHeader() || !prepare() || !readAll() || !checkWhole() || !flush())
					return false;
				trim();
				sampleRate = mConvert ? mSettings.mSampleRate : static_cast<float>(mInfo.samplerate);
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

			// Everything the header decides is refused here, before any sample is read.
			bool readHeader()
			{
				std::memset(&mInfo, 0, sizeof(mInfo));
				mFile.mFile = sf_open_fd(mFile.mDescriptor, SFM_READ, &mInfo, SF_FALSE);
				if (mFile.mFile == nullptr)
				{
					mErrorState.addError("Unable to read audio file '%s': %s", mPath.c_str(), sf_strerror(nullptr));
					return false;
				}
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

				mCollector = std::make_unique<Collector>(mBuffer, channels, mSettings.mMaxFrameCount);
				// The header's count only sizes the first allocation, and only when it is
				// plausible for the file's size and within the limit.
				if (mInfo.frames > 0 && mInfo.frames != SF_COUNT_MAX)
				{
					const double expected = std::ceil(static_cast<double>(mInfo.frames) * mRatio) + 1.0;
					const double plausible = static_cast<double>(mStatus.st_size) * 64.0 / channels;
					const double limit = mSettings.mMaxFrameCount != 0 ? static_cast<double>(mSettings.mMaxFrameCount) : expected;
					if (expected <= plausible && expected <= limit)
						mCollector->reserve(static_cast<std::uint64_t>(expected));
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

			// Chunk by chunk until the decoder reports the end; the header's count is not trusted.
			bool readAll()
			{
				while (true)
				{
					const sf_count_t frames = sf_readf_float(mFile.mFile, mInput.data(), mInputFrames);
					if (frames <= 0)
						return true;
					mFramesRead += static_cast<std::uint64_t>(frames);
					if (mConvert)
					{
						if (!resample(mInput.data(), static_cast<long>(frames), false))
							return false;
					}
					else if (!mCollector->append(mInput.data(), static_cast<long>(frames)))
						return tooLong();
				}
			}

			bool checkWhole()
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
				return true;
			}

			bool flush()
			{
				return !mConvert || resample(mInput.data(), 0, true);
			}

			// Vectors grown well past their need are trimmed: a track stays in memory while it
			// plays. A near fit is kept, as trimming copies the whole channel.
			void trim()
			{
				for (auto& channel : mBuffer.mChannels)
					if (channel.capacity() - channel.size() > channel.size() / 8)
						channel.shrink_to_fit();
			}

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
		};
	}

	bool decodeAudioFile(const std::string& path, const DecodeSettings& settings, MultiSampleBuffer& buffer, float& sampleRate, skev::utility::ErrorState& errorState)
	{
		buffer.clear();
		bool decoded = false;
		try
		{
			FileDecode decode(path, settings, buffer, errorState);
			decoded = decode.run(sampleRate);
		}
		catch (const std::bad_alloc&)
		{
			errorState.addError("Not enough memory to decode audio file '%s'", path.c_str());
			decoded = false;
		}
		if (!decoded)
			buffer.clear();
		return decoded;
	}
}
