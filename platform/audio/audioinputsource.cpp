#include "platform/audio/audioinputsource.h"

#include <algorithm>
#include <cmath>

namespace skev::audio
{
	namespace
	{
		constexpr double twoPi = 6.283185307179586;
	}

	// A sample rate of zero or less gives a zero increment, so the phase stays at 0 and read
	// writes silence. At 1000 Hz and 48000 Hz the step is 2π/48, about 0.131 rad per frame.
	SineSource::SineSource(float sampleRate, float frequency, float amplitude) :
		mIncrement(sampleRate > 0.0f ? twoPi * frequency / sampleRate : 0.0), mAmplitude(amplitude)
	{
	}

	void SineSource::read(float* const* channels, int channelCount, int frames)
	{
		double phase = mPhase;
		for (int i = 0; i < frames; ++i)
		{
			const float value = mAmplitude * static_cast<float>(std::sin(phase));
			for (int c = 0; c < channelCount; ++c)
				channels[c][i] = value;
			phase += mIncrement;
			if (phase >= twoPi)
				phase -= twoPi;
		}
		mPhase = phase;
	}

	BufferSource::BufferSource(MultiSampleBuffer&& buffer) : mBuffer(std::move(buffer)) {}

	void BufferSource::read(float* const* channels, int channelCount, int frames)
	{
		const std::size_t size = mBuffer.getSize();
		const int available = mBuffer.getChannelCount();
		if (size == 0 || available == 0)
		{
			for (int c = 0; c < channelCount; ++c)
				std::fill(channels[c], channels[c] + frames, 0.0f);
			return;
		}
		std::size_t position = mPosition;
		for (int i = 0; i < frames; ++i)
		{
			for (int c = 0; c < channelCount; ++c)
			{
				// Output channels beyond the buffer's count repeat its last channel. A channel
				// shorter than getSize() reads zeros past its end, and the position wraps to 0
				// after size frames.
				const std::vector<float>& source = mBuffer[static_cast<std::size_t>(std::min(c, available - 1))];
				channels[c][i] = position < source.size() ? source[position] : 0.0f;
			}
			if (++position >= size)
				position = 0;
		}
		mPosition = position;
	}
}
