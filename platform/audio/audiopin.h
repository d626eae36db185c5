#pragma once
// Connections between nodes.
//
// An output pin owns one block of samples. An input pin is connected to at
// most one output; an output feeds any number of inputs (an intrusive list,
// so that linking and unlinking on the audio thread never allocates).
// Connections belong to the audio thread: connect() and disconnect() on the
// main thread take effect through a node-manager task. A node that is handed
// over leaves the graph through such a task before it is destroyed; a pin
// destroyed while still linked (no audio thread running) unlinks itself.

#include <atomic>
#include <vector>

namespace skev::audio
{
	class Node;
	class OutputPin;

	class InputPin
	{
	public:
		explicit InputPin(Node* node);
		~InputPin();
		InputPin(const InputPin&) = delete;
		InputPin& operator=(const InputPin&) = delete;

		// any thread: connects to output, replacing an earlier connection.
		void connect(OutputPin& output);
		// any thread: removes the connection.
		void disconnect();

		// audio thread: the connected output's samples for this block, processing its node
		// once per cycle. An unconnected input yields a zeroed block of its own. The samples
		// are read-only: they belong to the upstream node and every reader of its output.
		const std::vector<float>& pull();

		// any thread: whether a connection is in place (pending changes not counted).
		bool isConnected() const { return mConnection.load(std::memory_order_relaxed) != nullptr; }

		Node& getNode() const { return *mNode; }

	private:
		friend class OutputPin;
		friend class Node;
		void connectNow(OutputPin& output);
		void disconnectNow();

		Node* mNode;
		std::atomic<OutputPin*> mConnection{nullptr};
		InputPin* mPrev = nullptr;	// audio thread: neighbours in the output's list
		InputPin* mNext = nullptr;
		std::vector<float> mSilence;
	};

	class OutputPin
	{
	public:
		explicit OutputPin(Node* node);
		~OutputPin();
		OutputPin(const OutputPin&) = delete;
		OutputPin& operator=(const OutputPin&) = delete;

		Node& getNode() const { return *mNode; }

		// audio thread: the samples of this block.
		std::vector<float>& getBuffer() { return mBuffer; }

	private:
		friend class InputPin;
		friend class Node;
		Node* mNode;
		InputPin* mFirstInput = nullptr;	// audio thread
		std::vector<float> mBuffer;
	};
}
