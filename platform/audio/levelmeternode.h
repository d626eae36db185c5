#pragma once
// Measures the level of its input over a fixed analysis window.
//
// Modes (setType): 0 = peak, the largest |x| over the window; 1 = RMS, the
// root of the mean square over the window. The level of the last complete
// window is published in an atomic for the pages. A root meter is processed
// every block although nothing pulls it; a meter that is not a root passes
// its input on through its output and runs when that output is pulled.

#include "platform/audio/audiopin.h"
#include "platform/audio/node.h"

#include <atomic>

namespace skev::audio
{
	class LevelMeterNode : public Node
	{
	public:
		enum EType : int
		{
			Peak = 0,
			RMS = 1
		};

		LevelMeterNode(NodeManager& nodeManager, float analysisWindowMs = 20.0f, bool root = true);

		InputPin input{this};
		OutputPin output{this};	// the input, unchanged

		// any thread: 0 = peak, 1 = RMS; other values count as peak.
		void setType(int type) { mType.store(type, std::memory_order_relaxed); }

		// any thread: the level of the last complete window (linear, 0 and up).
		float getLevel() const { return mLevel.load(std::memory_order_relaxed); }

		// Window length in samples.
		long getWindowSize() const { return mWindowSize; }

		void process() override;

	private:
		std::atomic<int> mType{Peak};
		std::atomic<float> mLevel{0.0f};
		long mWindowSize;

		// audio thread
		long mCount = 0;
		float mPeak = 0.0f;
		double mSquares = 0.0;
	};
}
