#pragma once
// Sends its input to one channel of the device output. A graph root: it is
// processed every block. Several output nodes on one channel are summed.

#include "platform/audio/audiopin.h"
#include "platform/audio/node.h"

namespace skev::audio
{
	class OutputNode : public Node
	{
	public:
		// channel: the device output channel; one out of range is processed but not heard.
		OutputNode(NodeManager& nodeManager, int channel);

		InputPin audioInput{this};

		int getChannel() const { return mChannel; }

		void process() override;

	private:
		int mChannel;
	};
}
