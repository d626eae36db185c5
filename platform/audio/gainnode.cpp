/*
 * Each block, process takes the newest setGain request, apply turns it into a sample count and a
 * per-sample step, and the samples are scaled first by the ramping gain and then by the settled
 * one.
 */
#include "platform/audio/gainnode.h"

#include <algorithm>
#include <cmath>

namespace skev::audio
{
	GainNode::GainNode(NodeManager& nodeManager, float gain) :
		Node(nodeManager), mRequest(Request{ gain, 0.0f }), mCurrent(gain), mRampTarget(gain)
	{
	}

	void GainNode::setGain(float gain, float rampTimeMs)
	{
		mRequest.request(Request{ gain, rampTimeMs });
	}

	void GainNode::apply(const Request& request)
	{
		const float target = std::isfinite(request.mGain) ? request.mGain : 0.0f;
		mRampTarget = target;
		// For example, 10 ms at 48000 Hz gives 480 samples; a ramp under one sample, or a NaN
		// time, sets the gain at once.
		const double samples = std::floor(static_cast<double>(request.mRampTimeMs) * getSampleRate() / 1000.0);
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

	void GainNode::process()
	{
		mRequest.take([this](const Request& request) { apply(request); });

		const std::vector<float>& input = audioInput.pull();
		std::vector<float>& output = getOutputBuffer(audioOutput);
		const std::size_t size = std::min(input.size(), output.size());
		std::size_t i = 0;
		for (; i < size && mRemaining > 0; ++i)
		{
			mCurrent += mStep;
			// The last step snaps to the target, so float error summed over the ramp leaves no
			// residue.
			if (--mRemaining == 0)
				mCurrent = mRampTarget;
			output[i] = input[i] * mCurrent;
		}
		const float gain = mCurrent;
		for (; i < size; ++i)
			output[i] = input[i] * gain;
	}
}
