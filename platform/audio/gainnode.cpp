#include "platform/audio/gainnode.h"

#include <algorithm>
#include <cmath>

namespace skev::audio
{
	GainNode::GainNode(NodeManager& nodeManager, float gain) :
		Node(nodeManager), mTarget(gain), mCurrent(gain), mRampTarget(gain)
	{
	}

	void GainNode::setGain(float gain, float rampTimeMs)
	{
		mTarget.store(gain, std::memory_order_relaxed);
		mRampTimeMs.store(rampTimeMs, std::memory_order_relaxed);
		mRequest.fetch_add(1, std::memory_order_release);
	}

	void GainNode::process()
	{
		const unsigned request = mRequest.load(std::memory_order_acquire);
		if (request != mAppliedRequest)
		{
			mAppliedRequest = request;
			const float requested = mTarget.load(std::memory_order_relaxed);
			const float target = std::isfinite(requested) ? requested : 0.0f;
			mRampTarget = target;
			const double samples = std::floor(static_cast<double>(mRampTimeMs.load(std::memory_order_relaxed)) * getSampleRate() / 1000.0);
			if (!(samples >= 1.0))
			{
				mCurrent = target;
				mRemaining = 0;
			}
			else
			{
				mRemaining = static_cast<long>(std::min(samples, 1.0e9));
				mStep = (target - mCurrent) / static_cast<float>(mRemaining);
			}
		}

		std::vector<float>& input = audioInput.pull();
		std::vector<float>& output = getOutputBuffer(audioOutput);
		const std::size_t size = std::min(input.size(), output.size());
		std::size_t i = 0;
		for (; i < size && mRemaining > 0; ++i)
		{
			mCurrent += mStep;
			if (--mRemaining == 0)
				mCurrent = mRampTarget;
			output[i] = input[i] * mCurrent;
		}
		const float gain = mCurrent;
		for (; i < size; ++i)
			output[i] = input[i] * gain;
	}
}
