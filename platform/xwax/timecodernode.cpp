/*
 * Runs the timecode decoder as a node of the audio graph: each block is copied through to the
 * outputs, decoded, and its position, pitch and validity are published together as one Reading.
 * The main-thread setters only store atomics, which process() picks up at the start of the next
 * block.
 */
#include "platform/xwax/timecodernode.h"

#include "platform/audio/nodemanager.h"

#include <algorithm>
#include <cmath>

namespace skev::audio
{
	namespace
	{
		// Moxel1k is the only control accepted, so the constructor falls back to it and
		// changeControl drops anything else.
		bool isReadable(ETimecodeContol control)
		{
			return control == ETimecodeContol::Moxel1k;
		}

		// Maps NaN, infinities, zero and negatives to 1.0, so both the node and the decoder start
		// from the same positive speed (for example, −2 becomes 1.0).
		float sanitizeSpeed(float speed)
		{
			return std::isfinite(speed) && speed > 0.0f ? speed : 1.0f;
		}
	}


	TimecoderNode::TimecoderNode(NodeManager& nodeManager, float referenceSpeed, ETimecodeContol control) :
		Node(nodeManager),
		mReferenceSpeed(sanitizeSpeed(referenceSpeed)),
		mControl(isReadable(control) ? control : ETimecodeContol::Moxel1k),
		mTimecoder(nodeManager.getSampleRate(), sanitizeSpeed(referenceSpeed))
	{
	}


	void TimecoderNode::changeControl(ETimecodeContol control)
	{
		if (isReadable(control))
			mControl.store(control, std::memory_order_relaxed);
	}


	void TimecoderNode::changeReferenceSpeed(float referenceSpeed)
	{
		if (std::isfinite(referenceSpeed) && referenceSpeed > 0.0f)
			mReferenceSpeed.store(referenceSpeed, std::memory_order_relaxed);
	}


	// A single load of the seqlock keeps the three values from the same block.
	void TimecoderNode::consumeTimeAndPitch(double& time, double& pitch, bool& valid) const
	{
		const Reading reading = mReading.load();
		valid = reading.mValid;
		time = reading.mPosition;
		pitch = reading.mPitch;
	}


	void TimecoderNode::process()
	{
		const std::vector<float>& left = audioInputLeft.pull();
		const std::vector<float>& right = audioInputRight.pull();
		std::vector<float>& outLeft = getOutputBuffer(audioOutputLeft);
		std::vector<float>& outRight = getOutputBuffer(audioOutputRight);

		// Only the shorter of the input and output lengths is copied, so any tail of a longer
		// output buffer is left as it was.
		std::copy_n(left.begin(), std::min(left.size(), outLeft.size()), outLeft.begin());
		std::copy_n(right.begin(), std::min(right.size(), outRight.size()), outRight.begin());

		// The setter is called only when the value changed, so a steady speed costs one atomic
		// load per block.
		const float referenceSpeed = mReferenceSpeed.load(std::memory_order_relaxed);
		if (referenceSpeed != mTimecoder.getReferenceSpeed())
			mTimecoder.setReferenceSpeed(referenceSpeed);

		// The decoder gets the shorter input's length; samples beyond it in the longer channel are
		// not decoded.
		const size_t frames = std::min(left.size(), right.size());
		mTimecoder.process(left.data(), right.data(), static_cast<int>(frames));

		Reading reading;
		reading.mPosition = mTimecoder.getPosition();
		reading.mPitch = mTimecoder.getPitch();
		reading.mValid = mTimecoder.isValid();
		publish(reading);
	}
}
