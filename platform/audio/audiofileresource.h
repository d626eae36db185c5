#pragma once
// An audio file decoded into memory (see audiodecoder.h for what is read
// and what is refused).
//
// Settings: "Resample" converts the samples to the node manager's rate, so
// that positions, loops and timecode agree with the graph (off by default:
// the file's own rate is kept); "ResampleMode" is the libsamplerate
// converter (0 best sinc, 1 medium sinc, 2 fastest sinc (default),
// 3 zero-order hold, 4 linear); "MaxFrameCount" limits the decoded frames,
// after conversion (default 93750000, 375 MB of float per channel; 0 for no
// limit); "MaxChannelCount" refuses files with more channels, from the
// header, before anything is decoded (default 0: no limit). A cancel flag
// (not a data-file property) lets another thread stop a running decode; a
// progress (neither) lets another thread read channel 0 while it decodes.

#include "platform/audio/audiobufferresource.h"
#include "platform/audio/audiodecoder.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace skev::audio
{
	class AudioFileResource : public AudioBufferResource
	{
		RTTR_ENABLE(AudioBufferResource)
	public:
		explicit AudioFileResource(Core& core);

		// Decodes the file; false with a message, leaving no buffer.
		bool init(utility::ErrorState& errorState) override;

		std::string mAudioFilePath;							///< Property: "AudioFilePath"
		bool mResample = false;								///< Property: "Resample"
		int mResampleMode = 2;								///< Property: "ResampleMode"
		// 375 MB of float samples per channel: the longest track the player takes.
		static constexpr std::uint64_t defaultMaxFrameCount = 93750000;
		std::uint64_t mMaxFrameCount = defaultMaxFrameCount;	///< Property: "MaxFrameCount"
		int mMaxChannelCount = 0;								///< Property: "MaxChannelCount"
		// When set (any thread) while init decodes, init stops and fails; null: never.
		const std::atomic<bool>* mCancel = nullptr;
		// When set, init publishes channel 0 there as it decodes, for a reader on another
		// thread (see DecodeProgress); null: nothing is published.
		DecodeProgress* mProgress = nullptr;
	};
}
