#pragma once
// The timecode decoder in the audio graph: two input pins (left, right) that it
// decodes every block and passes on unchanged through two output pins.
//
// The decoded values are published as atomics after each block, so that the
// node steering the player reads them on the audio thread without a call, and
// the main thread fetches them through consumeTimeAndPitch(). process()
// neither locks nor allocates.

#include "platform/xwax/timecodeenums.h"
#include "platform/xwax/timecoder.h"

#include "platform/audio/audiopin.h"
#include "platform/audio/node.h"

#include <atomic>

namespace skev::audio
{
	class TimecoderNode : public Node
	{
	public:
		// referenceSpeed: carrier speed that plays at pitch 1.0 (1.0 at 33⅓ rpm).
		TimecoderNode(NodeManager& nodeManager, float referenceSpeed, ETimecodeContol control);

		InputPin audioInputLeft{this};
		InputPin audioInputRight{this};
		OutputPin audioOutputLeft{this};
		OutputPin audioOutputRight{this};

		// Pins by channel: 0 left, 1 right (anything else: right).
		InputPin& getInput(int channel) { return channel == 0 ? audioInputLeft : audioInputRight; }
		OutputPin& getOutput(int channel) { return channel == 0 ? audioOutputLeft : audioOutputRight; }

		// Decoded values of the last block (written by the audio thread, read anywhere):
		std::atomic<double> mPosition{0.0};		// seconds of timecode at nominal speed; meaningful while mValid
		std::atomic<double> mPitch{0.0};		// measured speed / reference speed; < 0 backwards, 0 without signal
		std::atomic<bool> mValid{false};		// the position is known and trusted

		// Carrier speed that plays at pitch 1.0 (main thread writes, any thread reads).
		// The player's place for a position is sampleRate × mPosition / mReferenceSpeed.
		std::atomic<float> mReferenceSpeed;

		// Signal the decoder expects (main thread writes, any thread reads).
		std::atomic<ETimecodeContol> mControl;

		// main thread: selects the control signal; values the decoder cannot read are ignored.
		void changeControl(ETimecodeContol control);
		ETimecodeContol getControl() const { return mControl.load(std::memory_order_relaxed); }

		// main thread: from the next block on; non-positive or non-finite speeds are ignored.
		void changeReferenceSpeed(float referenceSpeed);
		float getReferenceSpeed() const { return mReferenceSpeed.load(std::memory_order_relaxed); }

		// main thread: the latest decoded position (seconds), pitch and validity.
		void consumeTimeAndPitch(double& time, double& pitch, bool& valid) const;

		// audio thread
		void process() override;

	private:
		Timecoder mTimecoder;	// audio thread
	};
}
