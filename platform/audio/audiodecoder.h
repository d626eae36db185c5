#pragma once
// Decoding of whole audio files into memory.
//
// Aims: every format the browser lists (wav, aif, aiff, caf, ogg, oga, mp3,
// flac, fla) through libsndfile; the file is read in chunks until the
// decoder reports its end, so a header's frame count is never trusted to
// size or stop the read; only regular files are opened (a FIFO or device
// never blocks the caller); a length limit applies to the decoded frames;
// optional conversion to another sample rate with libsamplerate, streamed
// chunk by chunk so that the source is never held in memory whole; the
// scratch buffers hold a fixed number of samples whatever the channel count
// and conversion ratio.
// Refuses, with a message: a missing or non-regular path, a file libsndfile
// cannot read, more channels than allowed (from the header, before any
// sample is read), a conversion ratio libsamplerate cannot do, a read error
// or a file shorter than its header claims (formats with exact counts), a
// file without audio, a result beyond the frame limit.

#include "platform/audio/multisamplebuffer.h"

#include "module/framework/errorstate.h"

#include <cstdint>
#include <string>

namespace skev::audio
{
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
	};

	// Decodes path into buffer (one vector per channel) and sets sampleRate to the
	// rate of the decoded samples. On failure the buffer is left empty.
	bool decodeAudioFile(const std::string& path, const DecodeSettings& settings, MultiSampleBuffer& buffer, float& sampleRate, skev::utility::ErrorState& errorState);
}
