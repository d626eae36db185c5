/*
 * Implements bounded, windowed file reads for the decoders and a block-cached header reader. Every
 * read passes through readAt, which applies the stop, cancel and no-audio checks. It also lets go
 * of the optional lock while the file is read, records a read error and patches replaced bytes.
 * read and seek move a position relative to the window set by show.
 */
#include "platform/audio/decodeinput.h"

#include "platform/core/boundedfile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Sections: Input, Headers.

namespace skev::audio::decoding
{
	// --- Input ---

	void Input::show(std::int64_t start, std::int64_t end)
	{
		// Clamping keeps 0 ≤ start ≤ end ≤ size, so show(-5, size + 10) shows the whole file. The
		// position restarts at the window's start.
		mStart = std::clamp<std::int64_t>(start, 0, mSize);
		mEnd = std::clamp<std::int64_t>(end, mStart, mSize);
		mPosition = 0;
	}

	void Input::replace(std::int64_t at, const unsigned char* bytes, std::size_t count)
	{
		mReplacedAt = at;
		mReplacedCount = std::min(count, sizeof(mReplacement));
		std::memcpy(mReplacement, bytes, mReplacedCount);
	}

	std::int64_t Input::readAt(void* data, std::int64_t count, std::int64_t offset)
	{
		// Once stopped, every later read returns 0, which the decoders see as the end of the file.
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
		if (mActivity != nullptr)
			mActivity->store(DecodeActivity::Reading, std::memory_order_relaxed);
		const std::uint64_t got = utility::readAt(mDescriptor, data, wanted, offset, &error);
		if (mActivity != nullptr)
			mActivity->store(DecodeActivity::Decoding, std::memory_order_relaxed);
		if (mReleasedLock != nullptr)
			mReleasedLock->lock();
		if (error != 0)
		{
			mStop = Stop::ReadError;
			mReadError = error;
		}
		// Patching covers only bytes that arrived. A replacement at file offset 100, read from
		// offset 96, lands at data[4] onward.
		for (std::size_t i = 0; i < mReplacedCount; ++i)
		{
			const std::int64_t at = mReplacedAt + static_cast<std::int64_t>(i) - offset;
			if (at >= 0 && static_cast<std::uint64_t>(at) < got)
				static_cast<unsigned char*>(data)[at] = mReplacement[i];
		}
		mWithoutAudio += got;
		return static_cast<std::int64_t>(got);
	}

	std::int64_t Input::read(void* data, std::int64_t count)
	{
		const std::int64_t left = mEnd - mStart - mPosition;
		if (left <= 0)
			return 0;
		const std::int64_t got = readAt(data, std::min(count, left), mStart + mPosition);
		mPosition += got;
		return got;
	}

	std::int64_t Input::seek(std::int64_t offset, int whence)
	{
		std::int64_t base = 0;
		if (whence == SEEK_CUR)
			base = mPosition;
		else if (whence == SEEK_END)
			base = mEnd - mStart;
		else if (whence != SEEK_SET)
			return -1;
		// A negative result or a signed overflow is rejected. A position past the window's end is
		// accepted, and read then returns 0.
		if (offset < 0 ? base + offset < 0 : base > INT64_MAX - offset)
			return -1;
		mPosition = base + offset;
		return mPosition;
	}

	// --- Headers ---

	const unsigned char* HeaderReader::at(std::int64_t offset, std::size_t count)
	{
		const std::int64_t length = static_cast<std::int64_t>(count);
		// A request wholly inside the cached block needs no read. Otherwise a new block is read
		// starting at offset, and a short read yields null.
		if (offset >= mStart && offset + length <= mStart + mLength)
			return mBlock.data() + (offset - mStart);
		if (count > blockBytes || offset < 0 || offset > mInput.fileSize() - length)
			return nullptr;
		mBlock.resize(blockBytes);
		mStart = offset;
		mLength = mInput.readAt(mBlock.data(), std::min<std::int64_t>(blockBytes, mInput.fileSize() - offset), offset);
		return mLength >= length ? mBlock.data() : nullptr;
	}
}
