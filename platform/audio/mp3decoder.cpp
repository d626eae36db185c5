#include "platform/audio/mp3decoder.h"

#include "platform/core/logger.h"

#include <mpg123.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

// Sections: Tags and frame headers, Reading through the input, Decoder.

namespace skev::audio::decoding
{
	// --- Tags and frame headers ---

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

	bool isMpegFrameHeader(const unsigned char* header)
	{
		return header[0] == 0xFF && (header[1] & 0xE0) == 0xE0 && (header[1] & 0x18) != 0x08 && (header[1] & 0x06) != 0 &&
			(header[2] & 0xF0) != 0xF0 && (header[2] & 0x0C) != 0x0C;
	}

	// --- Reading through the input ---

	namespace
	{
		mpg123_ssize_t readInput(void* input, void* data, std::size_t count)
		{
			return static_cast<mpg123_ssize_t>(
				static_cast<Input*>(input)->read(data, static_cast<std::int64_t>(std::min<std::size_t>(count, SSIZE_MAX))));
		}

		off_t seekInput(void* input, off_t offset, int whence)
		{
			return static_cast<off_t>(static_cast<Input*>(input)->seek(static_cast<std::int64_t>(offset), whence));
		}
	}

	// --- Decoder ---

	Mp3Decoder::Mp3Decoder(Input& input, const std::string& path) : mInput(input), mPath(path)
	{
	}

	Mp3Decoder::~Mp3Decoder()
	{
		if (mHandle != nullptr)
			mpg123_delete(mHandle);
	}

	// From the start of the input's window: libmpg123 skips up to mp3SearchBytes of
	// anything else before the first frame (tags after junk too). It gives every frame
	// whole; the encoder's delay and padding are cut here (see take).
	bool Mp3Decoder::open(std::string& reason)
	{
		mInput.rewind();
		int error = MPG123_OK;
		mHandle = mpg123_new(nullptr, &error);
		if (mHandle == nullptr)
		{
			if (error == MPG123_OUT_OF_MEM)
				throw std::bad_alloc();
			reason = mpg123_plain_strerror(error);
			return false;
		}
		mpg123_param(mHandle, MPG123_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT | MPG123_SKIP_ID3V2, 0.0);
		mpg123_param(mHandle, MPG123_RESYNC_LIMIT, mp3SearchBytes, 0.0);
		mpg123_format_none(mHandle);
		const long* rates = nullptr;
		std::size_t rateCount = 0;
		mpg123_rates(&rates, &rateCount);
		for (std::size_t i = 0; i < rateCount; ++i)
			mpg123_format(mHandle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
		long rate = 0;
		int channels = 0;
		int encoding = 0;
		if (mpg123_replace_reader_handle(mHandle, &readInput, &seekInput, nullptr) != MPG123_OK ||
			mpg123_open_handle(mHandle, &mInput) != MPG123_OK || mpg123_getformat(mHandle, &rate, &channels, &encoding) != MPG123_OK)
		{
			if (mpg123_errcode(mHandle) == MPG123_OUT_OF_MEM)
				throw std::bad_alloc();
			reason = mpg123_strerror(mHandle);
			mpg123_delete(mHandle);
			mHandle = nullptr;
			return false;
		}
		mChannels = channels;
		mSampleRate = static_cast<int>(rate);

		// The encoder's delay and padding from the Info header, with the frame count
		// there: the decoder's delay plus the encoder's are cut from the start, and the
		// padding from the end when the stream ends where the header says.
		long delay = -1, padding = -1, decoderDelay = -1;
		double unused = 0.0;
		mpg123_getstate(mHandle, MPG123_ENC_DELAY, &delay, &unused);
		mpg123_getstate(mHandle, MPG123_ENC_PADDING, &padding, &unused);
		mpg123_getstate(mHandle, MPG123_DEC_DELAY, &decoderDelay, &unused);
		const off_t length = mpg123_length(mHandle);
		if (delay >= 0 && padding >= 0 && decoderDelay >= 0 && length > 0)
		{
			mSkipFrames = static_cast<std::uint64_t>(delay + decoderDelay);
			const std::uint64_t stated = static_cast<std::uint64_t>(length);
			mStatedFrames = stated;
			const std::uint64_t cut = static_cast<std::uint64_t>(std::max(0L, padding - decoderDelay));
			mHoldFrom = cut > 0 && cut < stated ? stated - cut : 0;
			const std::uint64_t end = mHoldFrom > 0 ? mHoldFrom : stated;
			mExpectedFrames = end > mSkipFrames ? end - mSkipFrames : 0;
		}
		else if (length > 0)
		{
			// libmpg123's estimate from the file's size and the first frame.
			mExpectedFrames = static_cast<std::uint64_t>(length);
		}
		return true;
	}

	// libmpg123 ends at its last frame, at an error (failed tells), at data that is no
	// audio after the last frame, or where the stream changes its format for good. A
	// short stretch in another format is damage (a corrupt frame whose header reads as
	// another rate or channel count): it is skipped, and the decode goes on where the
	// track's format resumes.
	Mp3Decoder::Chunk Mp3Decoder::read(float* scratch, std::size_t samples, Output& output)
	{
		std::size_t bytes = 0;
		const int result = mpg123_read(mHandle, reinterpret_cast<unsigned char*>(scratch), samples * sizeof(float), &bytes);
		if (mOddChannels != 0)
		{
			mInput.audioFound();
			mOddFrames += bytes / (sizeof(float) * static_cast<std::size_t>(mOddChannels));
		}
		else
		{
			const long frames = static_cast<long>(bytes / (sizeof(float) * static_cast<std::size_t>(mChannels)));
			if (frames > 0)
			{
				output.received(frames);
				mFramesRead += static_cast<std::uint64_t>(frames);
				if (!take(scratch, frames, output))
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
			const int error = mpg123_errcode(mHandle);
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
			mError = error;
			mFailure = mpg123_strerror(mHandle);
		}
		return Chunk::End;
	}

	// The stream changed its format: back to the track's own, or into another, which
	// decides nothing until it lasts (read).
	Mp3Decoder::Chunk Mp3Decoder::formatChanged()
	{
		long rate = 0;
		int channels = 0, encoding = 0;
		if (mpg123_getformat(mHandle, &rate, &channels, &encoding) != MPG123_OK || channels <= 0)
			return endAtFormatChange();
		if (rate == mSampleRate && channels == mChannels)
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
			const int perFrame = std::max(mpg123_spf(mHandle), 384);
			mLastingOddFrames = static_cast<std::uint64_t>(lastingChangeMpegFrames) * static_cast<std::uint64_t>(perFrame);
		}
		mOddChannels = channels;
		return Chunk::More;
	}

	// A stream stitched from parts in other formats: the track is the part in the first.
	Mp3Decoder::Chunk Mp3Decoder::endAtFormatChange()
	{
		Logger::warn("Audio file '%s' changes its format after %llu frames: the rest is not decoded", mPath.c_str(),
			static_cast<unsigned long long>(mFramesRead));
		return Chunk::End;
	}

	// Frames as libmpg123 gives them (whole, counted from the stream's start): the
	// encoder's delay is dropped; frames from the point where the encoder's padding
	// starts by the header's count wait until the stream shows whether that count is
	// exact. A right header so gives as many samples as the encoder was given, and one
	// that understates loses nothing.
	bool Mp3Decoder::take(const float* data, long frames, Output& output)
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
			return output.deliver(data, static_cast<long>(end - at));
		const std::uint64_t direct = at < mHoldFrom ? std::min(end, mHoldFrom) - at : 0;
		if (!output.deliver(data, static_cast<long>(direct)))
			return false;
		mHeld.insert(mHeld.end(), data + direct * channels, data + (end - at) * channels);
		if (end <= *mStatedFrames)
			return true;
		// More frames than the header counts: what was held is audio.
		mHoldFrom = 0;
		return releaseHeld(output);
	}

	// Frames held back are the encoder's padding only when the stream ended exactly at
	// the header's count.
	bool Mp3Decoder::end(Output& output)
	{
		if (mHoldFrom != 0 && mFramesRead != *mStatedFrames)
			return releaseHeld(output);
		mHeld = std::vector<float>();
		return true;
	}

	bool Mp3Decoder::releaseHeld(Output& output)
	{
		std::vector<float> held;
		held.swap(mHeld);
		return output.deliver(held.data(), static_cast<long>(held.size() / static_cast<std::size_t>(mChannels)));
	}
}
