#include "platform/audio/audiodecoder.h"

#include <samplerate.h>
#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace skev::audio
{
	namespace
	{
		constexpr sf_count_t chunkFrames = 8192;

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
				if (mMaxFrames != 0 && mFrames + static_cast<std::uint64_t>(frames) > mMaxFrames)
					return false;
				for (int c = 0; c < mChannels; ++c)
				{
					std::vector<float>& channel = mBuffer.mChannels[static_cast<std::size_t>(c)];
					const std::size_t start = channel.size();
					channel.resize(start + static_cast<std::size_t>(frames));	// grows geometrically
					float* target = channel.data() + start;
					const float* source = interleaved + c;
					for (long i = 0; i < frames; ++i, source += mChannels)
						target[i] = *source;
				}
				mFrames += static_cast<std::uint64_t>(frames);
				return true;
			}

			std::uint64_t getFrames() const { return mFrames; }

		private:
			MultiSampleBuffer& mBuffer;
			int mChannels;
			std::uint64_t mMaxFrames;
			std::uint64_t mFrames = 0;
		};

		bool decode(const std::string& path, const DecodeSettings& settings, MultiSampleBuffer& buffer, float& sampleRate, skev::utility::ErrorState& errorState)
		{
			// Only regular files: a FIFO or a device could block the loader for good.
			struct stat status;
			if (::stat(path.c_str(), &status) != 0)
			{
				if (errno == ENOENT || errno == ENOTDIR)
					errorState.addError("Audio file '%s' doesn't exist", path.c_str());
				else
					errorState.addError("Unable to access audio file '%s': %s", path.c_str(), std::strerror(errno));
				return false;
			}
			if (!S_ISREG(status.st_mode))
			{
				errorState.addError("Audio file '%s' is not a regular file", path.c_str());
				return false;
			}

			OpenFile open;
			open.mDescriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
			if (open.mDescriptor < 0)
			{
				errorState.addError("Unable to open audio file '%s': %s", path.c_str(), std::strerror(errno));
				return false;
			}
			// The path may have been swapped since the first look.
			if (::fstat(open.mDescriptor, &status) != 0 || !S_ISREG(status.st_mode))
			{
				errorState.addError("Audio file '%s' is not a regular file", path.c_str());
				return false;
			}

			SF_INFO info;
			std::memset(&info, 0, sizeof(info));
			open.mFile = sf_open_fd(open.mDescriptor, SFM_READ, &info, SF_FALSE);
			if (open.mFile == nullptr)
			{
				errorState.addError("Unable to read audio file '%s': %s", path.c_str(), sf_strerror(nullptr));
				return false;
			}
			if (info.channels <= 0 || info.samplerate <= 0)
			{
				errorState.addError("Audio file '%s' has an invalid format: %d channel(s) at %d Hz", path.c_str(), info.channels, info.samplerate);
				return false;
			}

			const int channels = info.channels;
			const double sourceRate = static_cast<double>(info.samplerate);
			const bool convert = settings.mSampleRate > 0.0f && static_cast<float>(sourceRate) != settings.mSampleRate;
			const double ratio = convert ? static_cast<double>(settings.mSampleRate) / sourceRate : 1.0;
			if (convert && src_is_valid_ratio(ratio) == 0)
			{
				errorState.addError("Unable to resample audio file '%s' from %d Hz to %.0f Hz", path.c_str(), info.samplerate, settings.mSampleRate);
				return false;
			}

			if (convert)
			{
				int error = 0;
				open.mConverter = src_new(settings.mConverterType, channels, &error);
				if (open.mConverter == nullptr)
				{
					errorState.addError("Unable to resample audio file '%s': %s", path.c_str(), src_strerror(error));
					return false;
				}
			}

			Collector collector(buffer, channels, settings.mMaxFrameCount);

			// The header's count only sizes the first allocation, and only when it is
			// plausible for the file's size and within the limit.
			if (info.frames > 0 && info.frames != SF_COUNT_MAX)
			{
				const double expected = std::ceil(static_cast<double>(info.frames) * ratio) + 1.0;
				const double plausible = static_cast<double>(status.st_size) * 64.0 / channels;
				const double limit = settings.mMaxFrameCount != 0 ? static_cast<double>(settings.mMaxFrameCount) : expected;
				if (expected <= plausible && expected <= limit)
					collector.reserve(static_cast<std::uint64_t>(expected));
			}

			std::vector<float> input(static_cast<std::size_t>(chunkFrames) * static_cast<std::size_t>(channels));
			const long outputCapacity = static_cast<long>(std::ceil(static_cast<double>(chunkFrames) * ratio)) + 64;
			std::vector<float> output(convert ? static_cast<std::size_t>(outputCapacity) * static_cast<std::size_t>(channels) : 0);

			auto tooLong = [&]() {
				errorState.addError("Audio file '%s' is longer than the maximum of %llu frames", path.c_str(),
					static_cast<unsigned long long>(settings.mMaxFrameCount));
				return false;
			};

			// Runs the converter over frames (0 frames with endOfInput flushes it).
			auto resample = [&](const float* data, long frames, bool endOfInput) {
				SRC_DATA job;
				std::memset(&job, 0, sizeof(job));
				job.data_in = data;
				job.input_frames = frames;
				job.data_out = output.data();
				job.output_frames = outputCapacity;
				job.src_ratio = ratio;
				job.end_of_input = endOfInput ? 1 : 0;
				while (true)
				{
					const int error = src_process(open.mConverter, &job);
					if (error != 0)
					{
						errorState.addError("Unable to resample audio file '%s': %s", path.c_str(), src_strerror(error));
						return false;
					}
					if (!collector.append(output.data(), job.output_frames_gen))
						return tooLong();
					job.data_in += job.input_frames_used * channels;
					job.input_frames -= job.input_frames_used;
					const bool idle = job.input_frames_used == 0 && job.output_frames_gen == 0;
					if (endOfInput ? job.output_frames_gen == 0 : (job.input_frames <= 0 || idle))
						return true;
				}
			};

			std::uint64_t framesRead = 0;
			while (true)
			{
				const sf_count_t frames = sf_readf_float(open.mFile, input.data(), chunkFrames);
				if (frames <= 0)
					break;
				framesRead += static_cast<std::uint64_t>(frames);
				if (convert)
				{
					if (!resample(input.data(), static_cast<long>(frames), false))
						return false;
				}
				else if (!collector.append(input.data(), static_cast<long>(frames)))
					return tooLong();
			}

			if (sf_error(open.mFile) != SF_ERR_NO_ERROR)
			{
				errorState.addError("Unable to decode audio file '%s': %s", path.c_str(), sf_strerror(open.mFile));
				return false;
			}
			unsigned long long claimed = 0, present = 0;
			if (findCutDataChunk(open.mFile, claimed, present))
			{
				errorState.addError("Audio file '%s' is truncated: %llu of %llu bytes of sample data present", path.c_str(), present, claimed);
				return false;
			}
			if (hasExactFrameCount(info.format) && info.frames > 0 && info.frames != SF_COUNT_MAX &&
				framesRead < static_cast<std::uint64_t>(info.frames))
			{
				errorState.addError("Audio file '%s' is truncated: %llu of %lld frames decoded", path.c_str(),
					static_cast<unsigned long long>(framesRead), static_cast<long long>(info.frames));
				return false;
			}
			if (framesRead == 0)
			{
				errorState.addError("Audio file '%s' contains no audio", path.c_str());
				return false;
			}
			if (convert && !resample(input.data(), 0, true))
				return false;

			// Vectors grown well past their need are trimmed: a track stays in memory while it
			// plays. A near fit is kept, as trimming copies the whole channel.
			for (auto& channel : buffer.mChannels)
				if (channel.capacity() - channel.size() > channel.size() / 8)
					channel.shrink_to_fit();
			sampleRate = convert ? settings.mSampleRate : static_cast<float>(sourceRate);
			return true;
		}
	}

	bool decodeAudioFile(const std::string& path, const DecodeSettings& settings, MultiSampleBuffer& buffer, float& sampleRate, skev::utility::ErrorState& errorState)
	{
		buffer.clear();
		bool decoded = false;
		try
		{
			decoded = decode(path, settings, buffer, sampleRate, errorState);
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
