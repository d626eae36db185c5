#pragma once
// Signals that stand in for a device input (the null backend's input).
//
// read() runs on the audio thread: implementations must not lock, allocate
// or block. The null backend takes a source over through the hand-over, so
// a source may be replaced while the audio thread runs.

#include "platform/audio/multisamplebuffer.h"

#include <cstddef>
#include <cstdint>

namespace skev::audio
{
	class InputSource
	{
	public:
		virtual ~InputSource() = default;
		// audio thread: writes frames samples into each of channelCount channels.
		virtual void read(float* const* channels, int channelCount, int frames) = 0;
	};

	// The same sine on every channel.
	class SineSource : public InputSource
	{
	public:
		SineSource(float sampleRate, float frequency, float amplitude);
		void read(float* const* channels, int channelCount, int frames) override;

	private:
		double mPhase = 0.0;
		double mIncrement;
		float mAmplitude;
	};

	// Plays decoded audio in a loop; channel c reads buffer channel min(c, count - 1).
	class BufferSource : public InputSource
	{
	public:
		explicit BufferSource(MultiSampleBuffer&& buffer);
		void read(float* const* channels, int channelCount, int frames) override;

	private:
		MultiSampleBuffer mBuffer;
		std::size_t mPosition = 0;
	};
}
