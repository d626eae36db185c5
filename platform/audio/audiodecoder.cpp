#include "platform/audio/audiodecoder.h"

#include "module/framework/stringutils.h"
#include "platform/core/boundedfile.h"
#include "platform/core/logger.h"

#include <mpg123.h>
#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

// Sections: Input (the file as the decoders read it), Headers (what is read
// of a file besides its audio), Collecting (the channel vectors), One decode
// (stage by stage), Progress, Decoding (the entry point).

namespace skev::audio
{
	namespace
	{
		// Samples (all channels) read per chunk: 8192 stereo frames.
		constexpr long chunkSamples = 16384;

		// Bytes searched for an MP3's first frame after its tags (and for the next frame
		// past damage in the stream) before the search gives up.
		constexpr long mp3SearchBytes = 64 << 10;

		// More MPEG frames than this in another format than the track's make a lasting
		// change of format (a stitched file); as many or fewer, between frames of the
		// track's format, are damage.
		constexpr int lastingChangeMpegFrames = 8;

		// Bytes left unread at the end of a decode, beyond which the file may hold more audio.
		constexpr std::uint64_t earlyEndBytes = 64u << 10;

		// libsndfile keeps the reason of a failed open in one process-wide slot (and
		// has a few other globals its opens share). Its opens run under this lock, and
		// the reason is read before the lock goes. An open's reads of the file let go
		// of the lock while they wait (see Input), so that an open stuck on a bad
		// sector holds no other: libsndfile clears the slot as an open starts and sets
		// it as the open returns, reading nothing of the file after, so the slot still
		// holds the open's own reason when it is read.
		std::mutex& openMutex()
		{
			static std::mutex mutex;
			return mutex;
		}

		// --- Input ---

		// The file as the decoders read it, and as our own header reads see it. Every
		// read counts the bytes delivered since the decoder last gave audio: past
		// maxInputWithoutAudio, once the caller cancels, or after a read that fails
		// (a bad sector), the file reads as ended from then on and the reason is
		// kept, so that no later open or fallback reads the file again.
		//
		// The decoders see a window of the file (all of it, unless told otherwise:
		// the file behind its leading tags, or the sample data of a WAV), and can be
		// shown other bytes in place of a header field (see replace).
		class Input
		{
		public:
			enum class Stop
			{
				None,
				NoAudio,
				Cancelled,
				ReadError
			};

			Input(int descriptor, std::int64_t size, const std::atomic<bool>* cancel) :
				mDescriptor(descriptor), mSize(size), mEnd(size), mCancel(cancel)
			{
			}

			// The decoders see the bytes from `start` to `end` as the whole file.
			void show(std::int64_t start, std::int64_t end)
			{
				mStart = std::clamp<std::int64_t>(start, 0, mSize);
				mEnd = std::clamp<std::int64_t>(end, mStart, mSize);
				mPosition = 0;
			}

			// Reads of the `count` bytes at `at` (at most 8) give `bytes` instead.
			void replace(std::int64_t at, const unsigned char* bytes, std::size_t count)
			{
				mReplacedAt = at;
				mReplacedCount = std::min(count, sizeof(mReplacement));
				std::memcpy(mReplacement, bytes, mReplacedCount);
			}

			// While set, every read lets go of the held lock for as long as it waits for
			// the file, and takes it again before it returns.
			void releaseWhileReading(std::unique_lock<std::mutex>* lock) { mReleasedLock = lock; }

			// The decoder gave audio: the allowance starts again.
			void audioFound() { mWithoutAudio = 0; }

			// Back to the start for another decoder; what was read without audio still counts.
			void rewind() { mPosition = 0; }

			Stop stopped() const { return mStop; }
			// The errno of the read that failed (Stop::ReadError).
			int readError() const { return mReadError; }

			std::int64_t fileSize() const { return mSize; }
			std::int64_t start() const { return mStart; }
			std::int64_t end() const { return mEnd; }
			// Where the decoders' reading has got to, from the start of their window.
			std::int64_t position() const { return mPosition; }

			// Up to `count` bytes at `offset` of the file, under the same bound, cancel and
			// read-error checks as the decoders' reads. Returns the bytes read.
			std::int64_t readAt(void* data, std::int64_t count, std::int64_t offset)
			{
				if (mStop != Stop::None || count <= 0 || offset < 0 || offset >= mSize)
					return 0;
				if (mCancel != nullptr && mCancel->load(std::memory_order_relaxed))
				{
					mStop = Stop::Cancelled;
					return 0;
				}
				const std::uint64_t wanted = static_cast<std::uint64_t>(std::min(count, mSize - offset));
				if (mWithoutAudio + wanted > maxInputWithoutAudio)
				{
					mStop = Stop::NoAudio;
					return 0;
				}
				int error = 0;
				if (mReleasedLock != nullptr)
					mReleasedLock->unlock();
				const std::uint64_t got = utility::readAt(mDescriptor, data, wanted, offset, &error);
				if (mReleasedLock != nullptr)
					mReleasedLock->lock();
				if (error != 0)
				{
					mStop = Stop::ReadError;
					mReadError = error;
				}
				for (std::size_t i = 0; i < mReplacedCount; ++i)
				{
					const std::int64_t at = mReplacedAt + static_cast<std::int64_t>(i) - offset;
					if (at >= 0 && static_cast<std::uint64_t>(at) < got)
						static_cast<unsigned char*>(data)[at] = mReplacement[i];
				}
				mWithoutAudio += got;
				return static_cast<std::int64_t>(got);
			}

			static SF_VIRTUAL_IO* sndfileIo()
			{
				static SF_VIRTUAL_IO callbacks = { &Input::sndfileLength, &Input::sndfileSeek, &Input::sndfileRead, &Input::sndfileWrite,
					&Input::sndfileTell };
				return &callbacks;
			}

			static mpg123_ssize_t mpegRead(void* self, void* data, std::size_t count)
			{
				return static_cast<mpg123_ssize_t>(of(self).read(data, static_cast<std::int64_t>(std::min<std::size_t>(count, SSIZE_MAX))));
			}

			static off_t mpegSeek(void* self, off_t offset, int whence)
			{
				return static_cast<off_t>(of(self).seek(static_cast<std::int64_t>(offset), whence));
			}

		private:
			static Input& of(void* self) { return *static_cast<Input*>(self); }

			static sf_count_t sndfileLength(void* self) { return of(self).mEnd - of(self).mStart; }
			static sf_count_t sndfileSeek(sf_count_t offset, int whence, void* self) { return of(self).seek(offset, whence); }
			static sf_count_t sndfileRead(void* data, sf_count_t count, void* self) { return of(self).read(data, count); }
			static sf_count_t sndfileWrite(const void*, sf_count_t, void*) { return 0; }
			static sf_count_t sndfileTell(void* self) { return of(self).mPosition; }

			std::int64_t seek(std::int64_t offset, int whence)
			{
				std::int64_t base = 0;
				if (whence == SEEK_CUR)
					base = mPosition;
				else if (whence == SEEK_END)
					base = mEnd - mStart;
				else if (whence != SEEK_SET)
					return -1;
				if (offset < 0 ? base + offset < 0 : base > INT64_MAX - offset)
					return -1;
				mPosition = base + offset;
				return mPosition;
			}

			std::int64_t read(void* data, std::int64_t count)
			{
				const std::int64_t left = mEnd - mStart - mPosition;
				if (left <= 0)
					return 0;
				const std::int64_t got = readAt(data, std::min(count, left), mStart + mPosition);
				mPosition += got;
				return got;
			}

			int mDescriptor;
			std::int64_t mSize;
			std::int64_t mStart = 0;
			std::int64_t mEnd;
			const std::atomic<bool>* mCancel;
			std::int64_t mPosition = 0;
			std::uint64_t mWithoutAudio = 0;
			std::int64_t mReplacedAt = -1;
			std::size_t mReplacedCount = 0;
			unsigned char mReplacement[8] = {};
			Stop mStop = Stop::None;
			int mReadError = 0;
			std::unique_lock<std::mutex>* mReleasedLock = nullptr;
		};

		// --- Headers ---

		// Small headers read one after another (tags, chunks) come from a block of the
		// file read at a time through the input: a file of millions of tiny headers
		// costs a few reads, each counted against the input bound and checked for a
		// cancel or a read error like the decoders' own.
		class HeaderReader
		{
		public:
			explicit HeaderReader(Input& input) : mInput(input) {}

			// The `count` bytes (at most a block) at `offset` of the file; null when the
			// file ends before them or the input has stopped.
			const unsigned char* at(std::int64_t offset, std::size_t count)
			{
				const std::int64_t length = static_cast<std::int64_t>(count);
				if (offset >= mStart && offset + length <= mStart + mLength)
					return mBlock.data() + (offset - mStart);
				if (count > blockBytes || offset < 0 || offset > mInput.fileSize() - length)
					return nullptr;
				mBlock.resize(blockBytes);
				mStart = offset;
				mLength = mInput.readAt(mBlock.data(), std::min<std::int64_t>(blockBytes, mInput.fileSize() - offset), offset);
				return mLength >= length ? mBlock.data() : nullptr;
			}

		private:
			static constexpr std::size_t blockBytes = 64 << 10;

			Input& mInput;
			std::vector<unsigned char> mBlock;
			std::int64_t mStart = 0;
			std::int64_t mLength = 0;
		};

		// Where the audio starts behind the ID3v2 tags at the start of a file (any number
		// of them, one after the other).
		std::int64_t skipId3v2Tags(HeaderReader& headers)
		{
			std::int64_t start = 0;
			const unsigned char* tag = nullptr;
			while ((tag = headers.at(start, 10)) != nullptr && std::memcmp(tag, "ID3", 3) == 0)
			{
				std::int64_t size = 0;
				for (int i = 6; i < 10; ++i)
					size = (size << 7) | (tag[i] & 0x7F);
				start += 10 + size + ((tag[5] & 0x10) != 0 ? 10 : 0);
			}
			return start;
		}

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

		// The first bytes of an MPEG audio frame: the sync, then a version, layer, bitrate
		// and sample rate that exist.
		bool isMpegFrameHeader(const unsigned char* header)
		{
			return header[0] == 0xFF && (header[1] & 0xE0) == 0xE0 && (header[1] & 0x18) != 0x08 && (header[1] & 0x06) != 0 &&
				(header[2] & 0xF0) != 0xF0 && (header[2] & 0x0C) != 0x0C;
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
			mpg123_handle* mMpeg = nullptr;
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
				if (mMpeg != nullptr)
					mpg123_delete(mMpeg);
				mMpeg = nullptr;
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
		class FileDecode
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
				mFile.mInput = std::make_unique<Input>(mFile.mDescriptor, static_cast<std::int64_t>(mStatus.st_size), mSettings.mCancel);
				mHeaders = std::make_unique<HeaderReader>(*mFile.mInput);
				return true;
			}

			// The decoders see the file from behind its leading ID3v2 tags: the tags are
			// metadata (read elsewhere), and a decoder that parses them itself can take
			// minutes over a tag of many small frames. A FLAC's stated length is hidden
			// (libsndfile would stop there, and a header may understate): the decode reads
			// to the last frame, and the stated length is kept to tell a cut file. A WAV
			// whose writer never closed it is shown as one that streams (unclosedWav).
			bool findAudio()
			{
				const std::int64_t start = skipId3v2Tags(*mHeaders);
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
				if (first != nullptr && isMpegFrameHeader(first))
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
					mFile.mFile = sf_open_virtual(Input::sndfileIo(), SFM_READ, &info, mFile.mInput.get());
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

			// libmpg123 through our input, from the start of the audio: it skips up to
			// mp3SearchBytes of anything else before the first frame (tags after junk too).
			// It gives every frame whole; the encoder's delay and padding are cut here (see
			// takeMpeg).
			bool openMpeg(std::string& reason)
			{
				mFile.mInput->rewind();
				int error = MPG123_OK;
				mFile.mMpeg = mpg123_new(nullptr, &error);
				if (mFile.mMpeg == nullptr)
				{
					if (error == MPG123_OUT_OF_MEM)
						throw std::bad_alloc();
					reason = mpg123_plain_strerror(error);
					return false;
				}
				mpg123_handle* mpeg = mFile.mMpeg;
				mpg123_param(mpeg, MPG123_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT | MPG123_SKIP_ID3V2, 0.0);
				mpg123_param(mpeg, MPG123_RESYNC_LIMIT, mp3SearchBytes, 0.0);
				mpg123_format_none(mpeg);
				const long* rates = nullptr;
				std::size_t rateCount = 0;
				mpg123_rates(&rates, &rateCount);
				for (std::size_t i = 0; i < rateCount; ++i)
					mpg123_format(mpeg, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
				long rate = 0;
				int channels = 0;
				int encoding = 0;
				if (mpg123_replace_reader_handle(mpeg, &Input::mpegRead, &Input::mpegSeek, nullptr) != MPG123_OK ||
					mpg123_open_handle(mpeg, mFile.mInput.get()) != MPG123_OK ||
					mpg123_getformat(mpeg, &rate, &channels, &encoding) != MPG123_OK)
				{
					if (mpg123_errcode(mpeg) == MPG123_OUT_OF_MEM)
						throw std::bad_alloc();
					reason = mpg123_strerror(mpeg);
					mFile.closeDecoders();
					return false;
				}
				mFormat = 0;
				mChannels = channels;
				mSourceRate = static_cast<int>(rate);

				// The encoder's delay and padding from the Info header, with the frame count
				// there: the decoder's delay plus the encoder's are cut from the start, and the
				// padding from the end when the stream ends where the header says.
				long delay = -1, padding = -1, decoderDelay = -1;
				double unused = 0.0;
				mpg123_getstate(mpeg, MPG123_ENC_DELAY, &delay, &unused);
				mpg123_getstate(mpeg, MPG123_ENC_PADDING, &padding, &unused);
				mpg123_getstate(mpeg, MPG123_DEC_DELAY, &decoderDelay, &unused);
				const off_t length = mpg123_length(mpeg);
				if (delay >= 0 && padding >= 0 && decoderDelay >= 0 && length > 0)
				{
					mSkipFrames = static_cast<std::uint64_t>(delay + decoderDelay);
					mStatedFrames = static_cast<std::uint64_t>(length);
					const std::uint64_t cut = static_cast<std::uint64_t>(std::max(0L, padding - decoderDelay));
					mHoldFrom = cut > 0 && cut < mStatedFrames ? mStatedFrames - cut : 0;
					const std::uint64_t end = mHoldFrom > 0 ? mHoldFrom : mStatedFrames;
					mExpectedFrames = end > mSkipFrames ? end - mSkipFrames : 0;
				}
				else if (length > 0)
				{
					// libmpg123's estimate from the file's size and the first frame.
					mExpectedFrames = static_cast<std::uint64_t>(length);
				}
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
			bool deliver(const float* data, long frames)
			{
				if (frames <= 0)
					return true;
				mFramesKept += static_cast<std::uint64_t>(frames);
				if (mConvert)
					return resample(data, frames, false);
				return mCollector->append(data, frames) || tooLong();
			}

			// A chunk as the decoder gave it.
			void received(long frames)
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

			enum class Chunk
			{
				More,
				End,
				Refused
			};

			// Chunk by chunk until the decoder reports the end; the header's count is not trusted.
			bool readAll()
			{
				while (!cancelRequested())
				{
					const Chunk chunk = mFile.mMpeg != nullptr ? readMpeg() : readSndfile();
					if (chunk == Chunk::Refused)
						return false;
					if (chunk == Chunk::End)
						return mFile.mMpeg == nullptr || endMpeg();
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

			// libmpg123 ends at its last frame, at an error (which checkWhole reports), at
			// data that is no audio after the last frame, or where the stream changes its
			// format for good. A short stretch in another format is damage (a corrupt frame
			// whose header reads as another rate or channel count): it is skipped, and the
			// decode goes on where the track's format resumes.
			Chunk readMpeg()
			{
				std::size_t bytes = 0;
				const int result = mpg123_read(mFile.mMpeg, reinterpret_cast<unsigned char*>(mInput.data()), mInput.size() * sizeof(float), &bytes);
				if (mOddChannels != 0)
				{
					mFile.mInput->audioFound();
					mOddFrames += bytes / (sizeof(float) * static_cast<std::size_t>(mOddChannels));
				}
				else
				{
					const long frames = static_cast<long>(bytes / (sizeof(float) * static_cast<std::size_t>(mChannels)));
					if (frames > 0)
					{
						received(frames);
						if (!takeMpeg(mInput.data(), frames))
							return Chunk::Refused;
					}
				}
				if (mOddChannels != 0 && (mOddFrames > mLastingOddFrames || (result != MPG123_OK && result != MPG123_NEW_FORMAT)))
					return endAtFormatChange();
				if (result == MPG123_NEW_FORMAT)
					return formatChanged();
				if (result == MPG123_OK)
					return Chunk::More;
				if (result != MPG123_DONE)
				{
					const int error = mpg123_errcode(mFile.mMpeg);
					if (error == MPG123_OUT_OF_MEM)
						throw std::bad_alloc();
					// No frame in the search range behind the audio: padding from a copy or
					// recovery tool, say. The track is the audio before it.
					if (error == MPG123_RESYNC_FAIL && mFramesRead > 0)
					{
						Logger::warn("Audio file '%s' holds no audio after its first %llu frames: the rest of the file is not decoded",
							mPath.c_str(), static_cast<unsigned long long>(mFramesRead));
						return Chunk::End;
					}
					mMpegError = error;
					mMpegReason = mpg123_strerror(mFile.mMpeg);
				}
				return Chunk::End;
			}

			// The stream changed its format: back to the track's own, or into another, which
			// decides nothing until it lasts (readMpeg).
			Chunk formatChanged()
			{
				long rate = 0;
				int channels = 0, encoding = 0;
				if (mpg123_getformat(mFile.mMpeg, &rate, &channels, &encoding) != MPG123_OK || channels <= 0)
					return endAtFormatChange();
				if (rate == mSourceRate && channels == mChannels)
				{
					if (mOddChannels != 0)
						Logger::warn("Audio file '%s' holds %llu frames in another format after %llu frames: skipped as damage",
							mPath.c_str(), static_cast<unsigned long long>(mOddFrames), static_cast<unsigned long long>(mFramesRead));
					mOddChannels = 0;
					return Chunk::More;
				}
				if (mOddChannels == 0)
				{
					// Counted in samples of the other format, whose frames hold 384 to 1152.
					mOddFrames = 0;
					const int perFrame = std::max(mpg123_spf(mFile.mMpeg), 384);
					mLastingOddFrames = static_cast<std::uint64_t>(lastingChangeMpegFrames) * static_cast<std::uint64_t>(perFrame);
				}
				mOddChannels = channels;
				return Chunk::More;
			}

			// A stream stitched from parts in other formats: the track is the part in the first.
			Chunk endAtFormatChange()
			{
				Logger::warn("Audio file '%s' changes its format after %llu frames: the rest is not decoded", mPath.c_str(),
					static_cast<unsigned long long>(mFramesRead));
				return Chunk::End;
			}

			// MP3 frames as the decoder gives them (whole, counted from the stream's start):
			// the encoder's delay is dropped; frames from the point where the encoder's
			// padding starts by the header's count wait until the stream shows whether that
			// count is exact. A right header so gives as many samples as the encoder was
			// given, and one that understates loses nothing.
			bool takeMpeg(const float* data, long frames)
			{
				const std::size_t channels = static_cast<std::size_t>(mChannels);
				const std::uint64_t end = mFramesRead;
				std::uint64_t at = end - static_cast<std::uint64_t>(frames);
				if (at < mSkipFrames)
				{
					const std::uint64_t skipped = std::min(end, mSkipFrames) - at;
					data += skipped * channels;
					at += skipped;
				}
				if (mHoldFrom == 0)
					return deliver(data, static_cast<long>(end - at));
				const std::uint64_t direct = at < mHoldFrom ? std::min(end, mHoldFrom) - at : 0;
				if (!deliver(data, static_cast<long>(direct)))
					return false;
				mHeld.insert(mHeld.end(), data + direct * channels, data + (end - at) * channels);
				if (end <= mStatedFrames)
					return true;
				// More frames than the header counts: what was held is audio.
				mHoldFrom = 0;
				return releaseHeld();
			}

			// libmpg123's end: frames held back are the encoder's padding only when the
			// stream ended exactly at the header's count.
			bool endMpeg()
			{
				if (mHoldFrom != 0 && mFramesRead != mStatedFrames)
					return releaseHeld();
				mHeld = std::vector<float>();
				return true;
			}

			bool releaseHeld()
			{
				std::vector<float> held;
				held.swap(mHeld);
				return deliver(held.data(), static_cast<long>(held.size() / static_cast<std::size_t>(mChannels)));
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
				if (mFile.mMpeg != nullptr && mMpegError != MPG123_OK)
				{
					mErrorState.addError("Unable to decode audio file '%s': %s", mPath.c_str(), mMpegReason.c_str());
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
			// MP3: frames cut at the start; where the frames held back start (0: none are);
			// the frames held; how libmpg123 ended when it was not its last frame.
			std::uint64_t mSkipFrames = 0;
			std::uint64_t mHoldFrom = 0;
			std::vector<float> mHeld;		// interleaved
			int mMpegError = MPG123_OK;
			std::string mMpegReason;
			// MP3 in a format other than the track's: its channels (0: none), the frames
			// it has given, and how many make the change lasting.
			int mOddChannels = 0;
			std::uint64_t mOddFrames = 0;
			std::uint64_t mLastingOddFrames = 0;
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
