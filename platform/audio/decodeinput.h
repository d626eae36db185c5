#pragma once
// The file as a decode reads it (audiodecoder.cpp and mp3decoder.cpp): both
// decoders, and our own reads of headers, go through one Input.
//
// Aims:
// - Bounded: every read counts the bytes delivered since the decoder last
//   gave audio; past maxInputWithoutAudio the file reads as ended.
// - Cancellable: every read checks the caller's cancel flag first, so a
//   cancelled decode ends within one read, even inside a decoder's open.
// - Told: every read marks the caller's activity (when given) as Reading
//   while it waits for the file, and as Decoding when it returns.
// - One failed read is the last: after a read error (a bad sector) the file
//   reads as ended and the reason is kept, so that no later open or fallback
//   reads the file again.
// - The decoders see a window of the file (all of it, unless told: the file
//   behind its leading tags, or the sample data of a WAV), and can be shown
//   other bytes in place of a header field (replace).
// - Headers (tags, chunks) are read a block at a time (HeaderReader), so that
//   millions of tiny ones cost a few reads, each under the same checks.
//
// Threads: one decode's thread; an open may let go of a lock while it waits
// for the file (releaseWhileReading).
//
// Sections: Input, Headers.

#include "platform/audio/audiodecoder.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace skev::audio::decoding
{
	// --- Input ---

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

		// The open file `descriptor` of `size` bytes; `cancel` (may be null) stops its reads
		// once set; `activity` (may be null) is told when a read waits for the file.
		Input(int descriptor, std::int64_t size, const std::atomic<bool>* cancel, std::atomic<DecodeActivity>* activity) :
			mDescriptor(descriptor), mSize(size), mEnd(size), mCancel(cancel), mActivity(activity)
		{
		}

		// The decoders see the bytes from `start` to `end` as the whole file.
		void show(std::int64_t start, std::int64_t end);

		// Reads of the `count` bytes at `at` (at most 8) give `bytes` instead.
		void replace(std::int64_t at, const unsigned char* bytes, std::size_t count);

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

		// Up to `count` bytes at `offset` of the file, under the bound, cancel and
		// read-error checks above. Returns the bytes read.
		std::int64_t readAt(void* data, std::int64_t count, std::int64_t offset);

		// The decoders' reads: up to `count` bytes from the window's current position,
		// which moves past them. Returns the bytes read (0 at the window's end).
		std::int64_t read(void* data, std::int64_t count);
		// Moves the position within the window as lseek does (SEEK_SET, SEEK_CUR,
		// SEEK_END of the window); the new position, or -1 (and no move) when invalid.
		std::int64_t seek(std::int64_t offset, int whence);

	private:
		int mDescriptor;
		std::int64_t mSize;
		std::int64_t mStart = 0;
		std::int64_t mEnd;
		const std::atomic<bool>* mCancel;
		std::atomic<DecodeActivity>* mActivity;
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
		const unsigned char* at(std::int64_t offset, std::size_t count);

	private:
		static constexpr std::size_t blockBytes = 64 << 10;

		Input& mInput;
		std::vector<unsigned char> mBlock;
		std::int64_t mStart = 0;
		std::int64_t mLength = 0;
	};
}
