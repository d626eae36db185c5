#pragma once
// The timecode decoder in the audio graph: two input pins (left, right) that it
// decodes every block and passes on unchanged through two output pins.
//
// The decoded position, pitch and validity of each block are published
// together through a sequence lock: the node steering the player (audio
// thread) and the main thread (consumeTimeAndPitch) each read one block's
// values, never a mix of two blocks. process() neither locks nor allocates.

#include "platform/xwax/timecodeenums.h"
#include "platform/xwax/timecoder.h"

#include "platform/audio/audiopin.h"
#include "platform/audio/node.h"
#include "platform/audio/seqlock.h"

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

		// What one block decoded.
		struct Reading
		{
			double mPosition = 0.0;		// seconds of timecode at nominal speed; meaningful while mValid
			double mPitch = 0.0;		// measured speed / reference speed; < 0 backwards, 0 without signal
			bool mValid = false;		// the position is known and trusted
		};

		// any thread: the values of the last block decoded, all of one block.
		Reading getReading() const { return mReading.load(); }

		// audio thread: publishes one block's values (process does after decoding; a
		// test standing in for the signal may too).
		void publish(const Reading& reading) { mReading.store(reading); }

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
		SeqLock<Reading> mReading;	// written by the audio thread
		Timecoder mTimecoder;		// audio thread
	};
}
