#pragma once
// Multiplies its input by a gain. A new gain is reached by a linear ramp
// over the requested time, so that switching an output on or off does not
// click; the requested gain reads back at once.

#include "platform/audio/audiopin.h"
#include "platform/audio/node.h"

#include <atomic>

namespace skev::audio
{
	class GainNode : public Node
	{
	public:
		explicit GainNode(NodeManager& nodeManager, float gain = 1.0f);

		InputPin audioInput{this};
		OutputPin audioOutput{this};

		// main thread: ramps to gain over rampTimeMs milliseconds (0: at the next block).
		void setGain(float gain, float rampTimeMs = 0.0f);
		// any thread: the gain last requested.
		float getGain() const { return mTarget.load(std::memory_order_relaxed); }

		void process() override;

	private:
		std::atomic<float> mTarget;
		std::atomic<float> mRampTimeMs{0.0f};
		std::atomic<unsigned> mRequest{0};	// raised with every setGain

		// audio thread
		unsigned mAppliedRequest = 0;
		float mCurrent;
		float mRampTarget;
		float mStep = 0.0f;
		long mRemaining = 0;
	};
}
