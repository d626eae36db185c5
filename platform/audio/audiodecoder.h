#pragma once
// Decoding of whole audio files into memory.
//
// Aims: every format the browser lists (wav, aif, aiff, caf, ogg, oga, mp3,
// flac, fla), MP3 through libmpg123 and the others through libsndfile; the
// file is read in chunks until the decoder reports its end, so a header's
// frame count is never trusted to size or stop the read; only regular files
// are opened (a FIFO or device never blocks the caller); a length limit
// applies to the decoded frames; optional conversion to another sample rate
// with libsamplerate, streamed chunk by chunk so that the source is never
// held in memory whole; the scratch buffers hold a fixed number of samples
// whatever the channel count and conversion ratio; non-finite samples (NaN,
// infinities) become silence.
//
// Bounded input: both decoders, and our own reads of headers (tags, chunks),
// read the file through I/O of our own that counts the bytes it delivers
// since the decoder last gave audio. After `maxInputWithoutAudio` (64 MiB:
// room for cover art of several MiB before the first frame) without audio
// the file reads as ended and the decode fails, so a file of zeros or noise,
// or one whose audio stops in a sea of junk, fails after at most that much
// input, not after reading gigabytes (an MP3 keeps its audio: see below).
// Headers are read a block at a time, so that millions of tiny ones cost a
// few reads, not millions. The same I/O checks the caller's cancel flag, so a
// cancelled decode ends within one read or chunk, even inside a decoder's
// open or among the headers. A read that fails (a bad sector) ends the decode
// at once with an I/O error, whichever decoder or header it was for: nothing
// reads the file again.
//
// Tags: the decoders see the file from behind its leading ID3v2 tags (any
// number of them, one after the other). Tags are read elsewhere, and a
// decoder that parses them itself can take minutes over a tag of a few MB of
// tiny frames.
//
// MP3: libmpg123 reads the stream to its last frame, whatever its Info
// (Xing) header counts or its first frame's bitrate suggests. It searches up
// to 64 KiB for the first frame, passing over false frame headers; a file
// whose first frame lies farther is refused. A file goes to libmpg123 when
// libsndfile, which tells the formats by their content, finds MPEG audio
// (also an MP3 in a WAV file, whose data chunk alone libmpg123 then reads:
// libsndfile only estimates its length), or when it is named .mp3 and
// libsndfile finds nothing (it looks for the first frame right behind the
// tags only). MPEG frames that give no audio (a lone frame) are a file
// without audio. The encoder's delay is cut from the start and its padding
// from the end, as the Info header gives them; the padding only when the
// stream ends exactly where that header says, so a right header gives
// exactly as many samples as the encoder was given, and one that understates
// loses nothing. A stream that changes its rate or channels part-way for
// good (more than eight frames: files stitched together) ends there, and the
// log says so; up to eight frames in another format between the track's own
// are damage (noise whose header reads as another format), skipped with a line
// in the log. Where no frame follows within 64 KiB (zeros or 0xFF a copy or
// recovery tool left behind the audio), the track ends with the audio before
// it, and the log says so.
//
// FLAC: libsndfile stops at the sample count in the header, which may
// understate. Our I/O shows that count as unknown, so the decode goes on to
// the last frame; a file shorter than the count is still refused as cut.
//
// WAV: a data chunk whose size is 0 while the RIFF size does not count the
// bytes behind it (a recorder that died before it closed the file) is shown
// to libsndfile as one of unknown size (all ones, as streaming writers leave
// it), so the samples present play. A PCM data chunk that claims more than
// the file holds is refused as cut.
//
// libsndfile still ends some files where their header says, with more of
// the file unread: an Ogg file of several chained streams ends after the
// first. The decode keeps what it got, and the log says that the file may
// hold more audio.
//
// Refuses, with a message: a missing or non-regular path, a file neither
// decoder can read, more channels than allowed (from the header, before any
// sample is read), a conversion ratio libsamplerate cannot do, a read error
// ("I/O error reading audio file ..."), a decoding error, a file shorter than
// its header claims (formats with exact counts), a file without audio, no
// audio within the input bound, a result beyond the frame limit, a cancelled
// decode.
//
// A decode can publish channel 0 as it goes (DecodeProgress), so that one
// reader on another thread analyses the samples in place while the rest is
// decoded, and tell what it is doing (DecodeActivity): opening the file, in a
// read of it, or decoding between reads.
//
// Threads: any thread; decodes on several threads at once share nothing but
// a lock around libsndfile's open, whose failure message is process-wide
// (libmpg123's handles are independent). The open lets go of the lock while it
// waits for a read of the file, so that an open stuck in a read (a bad sector
// of a worn drive) holds no other decode, and each failed open still reports
// its own reason.

#include "platform/audio/multisamplebuffer.h"

#include "module/framework/errorstate.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace skev::audio
{
	// Channel 0 of a decode in progress, for one reader on another thread (an
	// analysis that keeps pace with the decoder instead of waiting for its end).
	// The decoder publishes every block it appends; the reader holds what is
	// published while it reads, and the decoder never moves the samples while
	// they are held: it waits for the release before the buffer grows and
	// before its final trim. Reading costs no copy; the decoder waits at most
	// for one of the reader's reads, and only when the buffer moves.
	//
	// After a successful decode the published samples are the buffer's own:
	// they stay where they are for as long as the buffer, or a buffer moved
	// from it, lives. After a failed one nothing is published (the decoder
	// waits for the release before it empties the buffer).
	class DecodeProgress
	{
	public:
		// What the reader sees: the first `mCount` samples of channel 0 at `mSamples`,
		// at `mSampleRate`; `mExpected` frames are expected in all (from the header, 0
		// when unknown); once `mEnded`, `mCount` is final (0 after a failure).
		struct Prefix
		{
			const float* mSamples = nullptr;
			std::size_t mCount = 0;
			std::size_t mExpected = 0;
			float mSampleRate = 0.0f;
			bool mEnded = false;
			bool mFailed = false;
		};

		// Reader: waits until at least `count` samples are published or the decode has
		// ended, then holds the published samples until release. Asking for more than a
		// block saves the decoder waking the reader for every block.
		Prefix hold(std::size_t count);
		// Reader: ends a hold.
		void release();

		// Decoder: the samples appended so far, at their rate.
		void publish(const float* samples, std::size_t count, std::size_t expected, float sampleRate);
		// Decoder: once no hold is left, runs `move`, which may move the samples and
		// returns where they are then; new holds wait until it has returned. A move
		// that throws may have freed the samples: the decode has failed, and the
		// reader is told so at once (nothing is published) before the exception goes on.
		template <typename Move>
		void move(Move&& move)
		{
			std::unique_lock<std::mutex> lock(mMutex);
			mChanged.wait(lock, [this] { return !mHeld; });
			try
			{
				mPrefix.mSamples = move();
			}
			catch (...)
			{
				mPrefix = Prefix();
				mPrefix.mFailed = true;
				mPrefix.mEnded = true;
				lock.unlock();
				mChanged.notify_all();
				throw;
			}
		}
		// Decoder: the decode ended; after a failure, waits for the release and publishes
		// nothing. Only the first call counts.
		void end(bool decoded);

	private:
		std::mutex mMutex;
		std::condition_variable mChanged;
		Prefix mPrefix;
		bool mHeld = false;
		// While the reader waits: the count it waits for.
		std::size_t mWanted = 0;
		bool mWaiting = false;
	};

	// What a decode is doing, for another thread that must say why it has not ended
	// (a loader leaving a load behind).
	enum class DecodeActivity
	{
		Opening,	// looking the file up and opening it
		Reading,	// in a read of the file
		Decoding	// between reads: decoding, converting, collecting
	};

	struct DecodeSettings
	{
		// Target sample rate; 0 keeps the file's own rate.
		float mSampleRate = 0.0f;
		// libsamplerate converter type (0 best sinc ... 2 fastest sinc, 3 zero-order hold, 4 linear).
		int mConverterType = 2;
		// Largest number of decoded frames (after conversion); 0 for no limit. The decoded
		// samples never take more memory than this many frames of every channel.
		std::uint64_t mMaxFrameCount = 0;
		// Most channels a file may have, checked from the header before decoding; 0 for
		// any number the file format allows.
		int mMaxChannelCount = 0;
		// When set (any thread), the decode stops at its next read or chunk and fails with
		// "Decoding of audio file '<path>' was cancelled". Null: never cancelled.
		const std::atomic<bool>* mCancel = nullptr;
		// When set, channel 0 is published there block by block for a reader on another
		// thread, and the end of the decode is told. Null: nothing is published.
		DecodeProgress* mProgress = nullptr;
		// When set, the decode stores there what it is doing, for any thread to read: one
		// relaxed store as it opens the file, and one before and one after each read of
		// it. Null: nothing is told.
		std::atomic<DecodeActivity>* mActivity = nullptr;
	};

	// Bytes of input that may pass without audio before a decode gives up.
	constexpr std::uint64_t maxInputWithoutAudio = 64ull << 20;

	// Adds the message of a load that ran out of memory, whichever step it was in:
	// "Not enough memory to decode audio file '<path>'".
	void addNotEnoughMemoryError(skev::utility::ErrorState& errorState, const std::string& path);

	// Decodes path into buffer (one vector per channel) and sets sampleRate to the
	// rate of the decoded samples. On failure the buffer is left empty. Running out
	// of memory is a failure with the message above, never an exception.
	bool decodeAudioFile(const std::string& path, const DecodeSettings& settings, MultiSampleBuffer& buffer, float& sampleRate, skev::utility::ErrorState& errorState);
}
