#pragma once
// Reads one channel of the device input into the graph, times a gain.

#include "platform/audio/audiopin.h"
#include "platform/audio/node.h"

#include <atomic>

namespace skev::audio
{
	class InputNode : public Node
	{
	public:
		// channel: the device input channel; one out of range reads silence.
		InputNode(NodeManager& nodeManager, int channel, float gain = 1.0f);

		OutputPin audioOutput{this};

		int getChannel() const { return mChannel; }

		// any thread: applied from the next block on.
		void setGain(float gain) { mGain.store(gain, std::memory_order_relaxed); }
		float getGain() const { return mGain.load(std::memory_order_relaxed); }

		void process() override;

	private:
		int mChannel;
		std::atomic<float> mGain;
	};
}
