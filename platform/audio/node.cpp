#include "platform/audio/node.h"
#include "platform/audio/audiopin.h"
#include "platform/audio/nodemanager.h"

#include <algorithm>

namespace skev::audio
{
	// --- Process ---

	Process::Process(NodeManager& nodeManager) : mNodeManager(&nodeManager) {}

	Process::~Process()
	{
		// A process handed over has left the graph already; one destroyed directly (no
		// audio thread running) unlinks itself here.
		mNodeManager->removeRoot(*this);
	}

	float Process::getSampleRate() const { return mNodeManager->getSampleRate(); }

	int Process::getBufferSize() const { return mNodeManager->getBufferSize(); }

	void Process::processOnce()
	{
		const std::uint64_t cycle = mNodeManager->getCycle();
		if (mLastCycle == cycle)
			return;
		// Marked before processing, so that a loop in the graph reads last block's
		// samples instead of recursing.
		mLastCycle = cycle;
		process();
	}

	void Process::registerAsRoot()
	{
		mNodeManager->addRoot(*this);
	}

	void Process::beforeHandOver()
	{
		// Enqueued before the hand-over, so it runs before the destruction.
		mNodeManager->changeGraph([this]() { leaveGraph(); });
	}

	void Process::leaveGraph()
	{
		mNodeManager->removeRoot(*this);
	}

	// --- Node ---

	Node::Node(NodeManager& nodeManager) : Process(nodeManager) {}

	Node::~Node()
	{
		// Pins are members of the derived node and unregister themselves when they go
		// (after leaveGraph they have nothing left to unlink); whatever remains here is
		// dropped without touching the pins.
		mInputs.clear();
		mInputs.shrink_to_fit();
		mOutputs.clear();
		mOutputs.shrink_to_fit();
	}

	std::vector<float>& Node::getOutputBuffer(OutputPin& pin)
	{
		return pin.mBuffer;
	}

	void Node::leaveGraph()
	{
		for (InputPin* input : mInputs)
			input->disconnectNow();
		for (OutputPin* output : mOutputs)
			while (output->mFirstInput != nullptr)
				output->mFirstInput->disconnectNow();
		Process::leaveGraph();
	}

	void Node::setBufferSize(int bufferSize)
	{
		const std::size_t size = static_cast<std::size_t>(std::max(bufferSize, 0));
		for (OutputPin* output : mOutputs)
			output->mBuffer.assign(size, 0.0f);
		for (InputPin* input : mInputs)
			input->mSilence.assign(size, 0.0f);
		Process::setBufferSize(bufferSize);
	}
}
