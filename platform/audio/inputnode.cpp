/*
 * Copies one device input channel into the output pin, scaled by a gain read once per block, so a
 * setGain from another thread takes effect at block boundaries.
 */
#include "platform/audio/inputnode.h"
#include "platform/audio/nodemanager.h"

#include <algorithm>

namespace skev::audio
{
	InputNode::InputNode(NodeManager& nodeManager, int channel, float gain) :
		Node(nodeManager), mChannel(channel), mGain(gain)
	{
	}

	void InputNode::process()
	{
		const std::vector<float>& in = getNodeManager().getInputChannel(mChannel);
		std::vector<float>& out = getOutputBuffer(audioOutput);
		const float gain = mGain.load(std::memory_order_relaxed);
		const std::size_t size = std::min(in.size(), out.size());
		for (std::size_t i = 0; i < size; ++i)
			out[i] = in[i] * gain;
	}
}
