/*
 * Reduces samples to one peak per output value: value j covers samples from j*count/values up to
 * (j+1)*count/values, reading every stride-th one, and the smallest and largest peaks written
 * become range.
 */
#include "platform/audio/waveform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace skev::audio
{
	void getWaveform(const std::vector<float>& samples, unsigned int step, glm::vec2& range, std::vector<float>& output)
	{
		range = glm::vec2(0.0f, 0.0f);
		if (output.empty())
			return;

		const std::uint64_t count = samples.size();
		const std::uint64_t values = output.size();
		const std::uint64_t stride = step == 0 ? 1 : step;
		float lowest = 0.0f;
		float highest = 0.0f;
		for (std::uint64_t j = 0; j < values; ++j)
		{
			float peak = 0.0f;
			if (count > 0)
			{
				using Wide = unsigned __int128;
				// The 128-bit product keeps j*count from overflowing; for example, 10 samples into
				// 4 values gives shares starting at 0, 2, 5 and 7, the last ending at 10.
				const std::uint64_t begin = static_cast<std::uint64_t>(Wide(j) * count / values);
				std::uint64_t end = static_cast<std::uint64_t>(Wide(j + 1) * count / values);
				// With more values than samples a share can come out empty; begin is always below
				// count, so it then reads the single sample at begin.
				if (end <= begin)
					end = std::min(begin + 1, count);
				for (std::uint64_t i = begin; i < end; i += stride)
				{
					const float x = samples[static_cast<std::size_t>(i)];
					if (std::isfinite(x))
						peak = std::max(peak, std::fabs(x));
				}
			}
			output[static_cast<std::size_t>(j)] = peak;
			// The first peak seeds both bounds; since peaks are never negative, starting lowest at
			// 0 would otherwise pin it there.
			if (j == 0)
				lowest = highest = peak;
			lowest = std::min(lowest, peak);
			highest = std::max(highest, peak);
		}
		range = glm::vec2(lowest, highest);
	}
}
