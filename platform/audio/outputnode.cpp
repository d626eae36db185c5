/*
 * Mixes the pulled input into the manager's output accumulator for one channel; the manager zeroes
 * that accumulator before each cycle, so output nodes sharing a channel sum.
 */
#include "platform/audio/outputnode.h"
#include "platform/audio/nodemanager.h"

#include <algorithm>

namespace skev::audio
{
	OutputNode::OutputNode(NodeManager& nodeManager, int channel) : Node(nodeManager), mChannel(channel)
	{
		registerAsRoot();
	}

	void OutputNode::process()
	{
		// Pulled before the range check, so the upstream chain still runs for a channel that is
		// not heard.
		const std::vector<float>& in = audioInput.pull();
		std::vector<float>* out = getNodeManager().getOutputChannel(mChannel);
		if (out == nullptr)
			return;
		const std::size_t size = std::min(in.size(), out->size());
		for (std::size_t i = 0; i < size; ++i)
			(*out)[i] += in[i];
	}
}
