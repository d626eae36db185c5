#pragma once
// Processing units of the audio graph.
//
// A Process is something the node manager runs on the audio thread once per
// cycle. A Node adds pins: its output pins hold one block of samples each,
// which process() fills; its input pins pull the connected upstream output,
// processing the upstream node first when it has not run in this cycle yet.
//
// Inputs are read-only: a node writes only its own output pins, so every
// reader of an output sees what its node produced.
//
// Lifetime: nodes are built on the main thread and, while an audio thread
// runs, released only through the hand-over (SafeOwner). The hand-over first
// takes the node out of the graph on the audio thread (beforeHandOver); the
// node is destroyed later, off the audio thread, with nothing left to unlink.

#include <cstdint>
#include <vector>

namespace skev::audio
{
	class NodeManager;
	class InputPin;
	class OutputPin;

	class Process
	{
	public:
		explicit Process(NodeManager& nodeManager);
		virtual ~Process();
		Process(const Process&) = delete;
		Process& operator=(const Process&) = delete;

		NodeManager& getNodeManager() const { return *mNodeManager; }
		float getSampleRate() const;
		int getBufferSize() const;

		// Hooks for settings changes; the node manager's settings are fixed, so these are
		// only called by code that moves a process to other settings.
		virtual void sampleRateChanged(float sampleRate) { (void)sampleRate; }
		virtual void bufferSizeChanged(int bufferSize) { (void)bufferSize; }

		// audio thread: one block of work.
		virtual void process() = 0;

		// Resizes per-block storage (main thread, before the process is used).
		virtual void setBufferSize(int bufferSize) { bufferSizeChanged(bufferSize); }

		// audio thread: runs process() unless it already ran in the current cycle.
		void processOnce();

		// main thread: called by the owner just before the hand-over. Takes the process
		// out of the graph (roots, connections in both directions) on the audio thread.
		void beforeHandOver();

	protected:
		// audio thread (or no audio thread): unlinks what the graph holds of this process.
		virtual void leaveGraph();

		// Makes this process a graph root; call at the end of the most-derived constructor.
		void registerAsRoot();

	private:
		friend class NodeManager;
		NodeManager* mNodeManager;
		std::uint64_t mLastCycle = 0;	// audio thread
		bool mRoot = false;				// audio thread once registered
		Process* mPrevRoot = nullptr;	// audio thread
		Process* mNextRoot = nullptr;	// audio thread
	};

	class Node : public Process
	{
	public:
		explicit Node(NodeManager& nodeManager);
		~Node() override;

		// audio thread: the pin's samples for this block, sized to the block.
		std::vector<float>& getOutputBuffer(OutputPin& pin);

		void setBufferSize(int bufferSize) override;

	protected:
		void leaveGraph() override;

	private:
		friend class InputPin;
		friend class OutputPin;
		std::vector<InputPin*> mInputs;
		std::vector<OutputPin*> mOutputs;
	};
}
