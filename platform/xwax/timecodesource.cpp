#include "platform/xwax/timecodesource.h"

#include <algorithm>

namespace skev::audio
{
	void TimecodeSource::read(float* const* channels, int channelCount, int frames)
	{
		if (channelCount <= 0 || frames <= 0)
			return;
		if (channelCount >= 2 && channels[0] != nullptr && channels[1] != nullptr)
		{
			mGenerator.generate(channels[0], channels[1], frames);
		}
		else
		{
			// Fewer than two writable channels: generate through a small scratch block
			// so that the signal still advances with time.
			constexpr int chunk = 256;
			float left[chunk];
			float right[chunk];
			for (int done = 0; done < frames;)
			{
				const int count = std::min(chunk, frames - done);
				mGenerator.generate(left, right, count);
				if (channels[0] != nullptr)
					std::copy_n(left, count, channels[0] + done);
				if (channelCount >= 2 && channels[1] != nullptr)
					std::copy_n(right, count, channels[1] + done);
				done += count;
			}
		}
		for (int c = 2; c < channelCount; ++c)
			if (channels[c] != nullptr)
				std::fill_n(channels[c], frames, 0.0f);
	}
}
