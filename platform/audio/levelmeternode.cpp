/*
 * Copies its input through to its output and collects the peak and the sum of squares over windows
 * that may span several blocks; each full window publishes a level and restarts.
 */
#include "platform/audio/levelmeternode.h"

#include <algorithm>
#include <cmath>

namespace skev::audio
{
	LevelMeterNode::LevelMeterNode(NodeManager& nodeManager, float analysisWindowMs, bool root) :
		Node(nodeManager)
	{
		const double samples = std::floor(static_cast<double>(analysisWindowMs) * getSampleRate() / 1000.0);
		// For example, 20 ms at 48000 Hz gives 960 samples; a window shorter than one sample
		// becomes 1.
		mWindowSize = samples >= 1.0 ? static_cast<long>(std::min(samples, 1.0e9)) : 1;
		if (root)
			registerAsRoot();
	}

	void LevelMeterNode::process()
	{
		const std::vector<float>& samples = input.pull();
		std::vector<float>& out = getOutputBuffer(output);
		// Skips the copy when both refer to the same buffer.
		if (&out != &samples)
			std::copy_n(samples.begin(), std::min(samples.size(), out.size()), out.begin());

		const bool rms = mType.load(std::memory_order_relaxed) == RMS;
		for (float x : samples)
		{
			// Non-finite samples would stick in the window's sum.
			const float value = std::isfinite(x) ? x : 0.0f;
			mPeak = std::max(mPeak, std::fabs(value));
			mSquares += static_cast<double>(value) * value;
			if (++mCount < mWindowSize)
				continue;
			const float level = rms ? static_cast<float>(std::sqrt(mSquares / static_cast<double>(mCount))) : mPeak;
			mLevel.store(level, std::memory_order_relaxed);
			mCount = 0;
			mPeak = 0.0f;
			mSquares = 0.0;
		}
	}
}
