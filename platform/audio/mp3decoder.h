#pragma once
// The MP3 path of a decode (audiodecoder.cpp): libmpg123 reading the file
// through the decode's input (decodeinput.h), and what makes the frames it
// gives a track.
//
// Aims:
// - The stream is read to its last frame, whatever its Info (Xing) header
//   counts or its first frame's bitrate suggests. Up to mp3SearchBytes are
//   searched for the first frame, passing over false frame headers.
// - The ID3v2 tags at the start of a file (any number of them) are skipped
//   before any decoder sees it: they are read elsewhere, and a decoder that
//   parses them itself can take minutes over a tag of many tiny frames.
// - The encoder's delay is cut from the start and its padding from the end,
//   as the Info header gives them; the padding only when the stream ends
//   exactly where that header says, so that a right header gives exactly as
//   many samples as the encoder was given and one that understates loses
//   nothing.
// - Damage: up to lastingChangeMpegFrames frames in another rate or channel
//   count between the track's own are noise whose header reads as another
//   format: skipped, with a line in the log. More make a lasting change (files
//   stitched together): the track ends there, and the log says so.
// - Where no frame follows within mp3SearchBytes (zeros or 0xFF a copy or
//   recovery tool left behind the audio), the track ends with the audio before
//   it, and the log says so.
//
// Costs: the frames that may be the encoder's padding (a few thousand) are
// held back until the stream shows where it ends.
//
// Threads: one decode's thread. libmpg123's handles are independent: decodes
// on several threads share nothing here.
//
// Sections: Tags and frame headers, Decoder.

#include "platform/audio/decodeinput.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct mpg123_handle_struct;

namespace skev::audio::decoding
{
	// --- Tags and frame headers ---

	// Bytes searched for an MP3's first frame after its tags (and for the next frame
	// past damage in the stream) before the search gives up.
	constexpr long mp3SearchBytes = 64 << 10;

	// More MPEG frames than this in another format than the track's make a lasting
	// change of format (a stitched file); as many or fewer, between frames of the
	// track's format, are damage.
	constexpr int lastingChangeMpegFrames = 8;

	// Where the audio starts behind the ID3v2 tags at the start of a file (any number
	// of them, one after the other); 0 when there are none.
	std::int64_t skipId3v2Tags(HeaderReader& headers);

	// Whether the four bytes begin an MPEG audio frame: the sync, then a version,
	// layer, bitrate and sample rate that exist.
	bool isMpegFrameHeader(const unsigned char* header);

	// --- Decoder ---

	class Mp3Decoder
	{
	public:
		// Where the frames go (the decode's converter or buffer).
		class Output
		{
		public:
			// `frames` frames of the track's format were decoded into the scratch buffer
			// given to read, before delay and padding are cut; they may be changed there.
			virtual void received(long frames) = 0;
			// Frames the track keeps, in order; false refuses the decode.
			virtual bool deliver(const float* data, long frames) = 0;

		protected:
			~Output() = default;
		};

		enum class Chunk
		{
			More,
			End,
			Refused
		};

		// Reads through `input`, which outlives the decoder; `path` names the file in the log.
		Mp3Decoder(Input& input, const std::string& path);
		~Mp3Decoder();
		Mp3Decoder(const Mp3Decoder&) = delete;
		Mp3Decoder& operator=(const Mp3Decoder&) = delete;

		// Opens the stream from the start of the input's window and reads its format;
		// false with libmpg123's reason. Throws std::bad_alloc when memory runs out.
		bool open(std::string& reason);

		int channels() const { return mChannels; }
		int sampleRate() const { return mSampleRate; }
		// The frame count the Info header states (before the cut); none without one.
		std::optional<std::uint64_t> statedFrames() const { return mStatedFrames; }
		// The frames the track is expected to have: from the Info header (after the
		// cut), else libmpg123's estimate from the file's size; none when neither tells.
		std::optional<std::uint64_t> expectedFrames() const { return mExpectedFrames; }

		// Decodes the next chunk into `scratch` (room for `samples` floats) and passes
		// what the track keeps to `output`. End at the stream's end, at an error (see
		// failed) or where it changes its format for good; Refused when `output` refused.
		// Throws std::bad_alloc when memory runs out.
		Chunk read(float* scratch, std::size_t samples, Output& output);

		// At the end: the frames held back go to `output` unless they were the padding.
		// False when `output` refused them.
		bool end(Output& output);

		// Whether the stream ended at an error, not at its end; the reason.
		bool failed() const { return mError != 0; }
		const std::string& failure() const { return mFailure; }

	private:
		Chunk formatChanged();
		Chunk endAtFormatChange();
		bool take(const float* data, long frames, Output& output);
		bool releaseHeld(Output& output);

		Input& mInput;
		const std::string& mPath;
		mpg123_handle_struct* mHandle = nullptr;
		int mChannels = 0;
		int mSampleRate = 0;
		std::optional<std::uint64_t> mStatedFrames;
		std::optional<std::uint64_t> mExpectedFrames;
		// Frames of the track's format as libmpg123 gave them.
		std::uint64_t mFramesRead = 0;
		// Frames cut at the start; where the frames held back start (0: none are); the
		// frames held (interleaved).
		std::uint64_t mSkipFrames = 0;
		std::uint64_t mHoldFrom = 0;
		std::vector<float> mHeld;
		// libmpg123's error when it ended before its last frame (0: none), and its text.
		int mError = 0;
		std::string mFailure;
		// Frames in a format other than the track's: their channels (0: none), the frames
		// they have given, and how many make the change lasting.
		int mOddChannels = 0;
		std::uint64_t mOddFrames = 0;
		std::uint64_t mLastingOddFrames = 0;
	};
}
