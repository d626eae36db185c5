/*
 * Wires pins together. Each input holds an atomic pointer to its single output and sits in that
 * output's doubly linked list of inputs. Pins add themselves to their node's pin list when built
 * and remove themselves when destroyed. connect and disconnect queue graph changes, while the Now
 * variants edit the links directly.
 */
#include "platform/audio/audiopin.h"
#include "platform/audio/node.h"
#include "platform/audio/nodemanager.h"

#include <algorithm>

namespace skev::audio
{
	// --- InputPin ---

	InputPin::InputPin(Node* node) : mNode(node)
	{
		mSilence.assign(static_cast<std::size_t>(std::max(node->getBufferSize(), 0)), 0.0f);
		node->mInputs.push_back(this);
	}

	InputPin::~InputPin()
	{
		disconnectNow();
		auto& inputs = mNode->mInputs;
		inputs.erase(std::remove(inputs.begin(), inputs.end(), this), inputs.end());
	}

	void InputPin::connect(OutputPin& output)
	{
		OutputPin* target = &output;
		mNode->getNodeManager().changeGraph([this, target]() { connectNow(*target); });
	}

	void InputPin::disconnect()
	{
		mNode->getNodeManager().changeGraph([this]() { disconnectNow(); });
	}

	const std::vector<float>& InputPin::pull()
	{
		OutputPin* output = mConnection.load(std::memory_order_relaxed);
		if (output == nullptr)
			return mSilence;
		// Running the node through processOnce lets several inputs share one output without the
		// upstream node processing twice in a cycle.
		output->mNode->processOnce();
		return output->mBuffer;
	}

	void InputPin::connectNow(OutputPin& output)
	{
		// Connecting to the current output does nothing. Otherwise the pin leaves its old list and
		// is pushed at the head of the new output's list.
		if (mConnection.load(std::memory_order_relaxed) == &output)
			return;
		disconnectNow();
		mPrev = nullptr;
		mNext = output.mFirstInput;
		if (mNext != nullptr)
			mNext->mPrev = this;
		output.mFirstInput = this;
		mConnection.store(&output, std::memory_order_relaxed);
	}

	void InputPin::disconnectNow()
	{
		OutputPin* output = mConnection.load(std::memory_order_relaxed);
		if (output == nullptr)
			return;
		if (mPrev != nullptr)
			mPrev->mNext = mNext;
		else
			output->mFirstInput = mNext;
		if (mNext != nullptr)
			mNext->mPrev = mPrev;
		mPrev = nullptr;
		mNext = nullptr;
		mConnection.store(nullptr, std::memory_order_relaxed);
	}

	// --- OutputPin ---

	OutputPin::OutputPin(Node* node) : mNode(node)
	{
		mBuffer.assign(static_cast<std::size_t>(std::max(node->getBufferSize(), 0)), 0.0f);
		node->mOutputs.push_back(this);
	}

	OutputPin::~OutputPin()
	{
		// Each disconnectNow unlinks the head and advances mFirstInput, so the loop ends once the
		// list is empty.
		while (mFirstInput != nullptr)
			mFirstInput->disconnectNow();
		auto& outputs = mNode->mOutputs;
		outputs.erase(std::remove(outputs.begin(), outputs.end(), this), outputs.end());
	}
}
