/*
 * Implements the node that steers a buffer player from the timecode decoder on the audio thread.
 * Main-thread calls post the player and resync as requests, and takeRequests applies them at the
 * start of each process call; the enabled flag and threshold cross as atomics. Each enabled block
 * reads one decoder reading and marks a resync as due after a standstill. It jumps the player when
 * the decoded position has moved past the threshold, copies the pitch to the player, and always
 * ends by passing both inputs through.
 */
#include "module/audio/xwaxcontrolplayernode.h"

#include "platform/audio/nodemanager.h"
#include "platform/xwax/timecodernode.h"

#include <algorithm>
#include <cmath>

namespace skev::audio
{
	XwaxControlPlayerNode::XwaxControlPlayerNode(NodeManager& nodeManager, TimecoderNode* decoder, bool enabled) :
		Node(nodeManager), mDecoder(decoder), mEnabled(enabled)
	{
		// A count of 3 gives a threshold distance of 3 / 0.55, about 5.45 decoder units.
		setGrooveThreshold(3);
		// Starting the timer here means standstill is measured from construction; with
		// mSyncPending starting true, the first valid position is already a resync candidate.
		mStillTimer.start();
	}

	XwaxControlPlayerNode::XwaxControlPlayerNode(NodeManager& nodeManager) :
		XwaxControlPlayerNode(nodeManager, nullptr, false)
	{
	}

	XwaxControlPlayerNode::~XwaxControlPlayerNode() = default;

	// --- Main thread ---

	void XwaxControlPlayerNode::setPlayer(const SafePtr<XwaxBufferPlayerNode>& player)
	{
		mPlayerRequest.request(SafePtr<XwaxBufferPlayerNode>(player));
	}

	void XwaxControlPlayerNode::setEnabled(bool enabled)
	{
		if (enabled)
			forceSync();
		mEnabled.store(enabled, std::memory_order_release);
	}

	void XwaxControlPlayerNode::forceSync()
	{
		mSyncRequest.request(true);
	}

	void XwaxControlPlayerNode::setGrooveThreshold(uint16_t count)
	{
		// Divided by the single-precision 0.55 widened to double, as the threshold has always been.
		mThresholdDistance.store(static_cast<double>(count) / static_cast<double>(0.55f), std::memory_order_release);
		mGrooveThreshold.store(count, std::memory_order_release);
	}

	// --- Audio thread ---

	void XwaxControlPlayerNode::takeRequests()
	{
		mPlayerRequest.take();
		mSyncRequest.take([this](bool)
		{
			mSyncPending.store(true, std::memory_order_release);
			// Resetting to sNoPosition makes the distance test pass for any valid position; for
			// example, position 10 is 70 units away.
			mLastPosition = sNoPosition;
		});
	}

	void XwaxControlPlayerNode::passInput()
	{
		InputPin* inputs[2] = { &audioInputLeft, &audioInputRight };
		OutputPin* outputs[2] = { &audioOutputLeft, &audioOutputRight };
		for (int side = 0; side < 2; ++side)
		{
			const std::vector<float>& in = inputs[side]->pull();
			std::vector<float>& out = getOutputBuffer(*outputs[side]);
			// At most the shorter buffer's length is copied, so a shorter input leaves the end of
			// the output unchanged.
			std::copy_n(in.begin(), std::min(in.size(), out.size()), out.begin());
		}
	}

	void XwaxControlPlayerNode::process()
	{
		takeRequests();
		if (mDecoder == nullptr || !mEnabled.load(std::memory_order_acquire))
		{
			passInput();
			return;
		}

		// The decoder's values, all of one block, are read before the inputs are pulled.
		const TimecoderNode::Reading reading = mDecoder->getReading();
		const bool valid = reading.mValid;
		// An invalid reading keeps the last position, so mLastPosition changes only with valid
		// readings.
		const double position = valid ? reading.mPosition : mLastPosition;
		const double pitch = reading.mPitch;

		// Standing still long enough makes the next valid position a resync candidate.
		if (!standsStill(pitch))
			mStillTimer.start();
		else if (mStillTimer.getElapsedTime() >= sStillTime)
			mSyncPending.store(true, std::memory_order_release);

		XwaxBufferPlayerNode* player = mPlayerRequest.current().get();
		if (valid && mSyncPending.load(std::memory_order_acquire))
		{
			// Without a player the due resync is still cleared below, so a player given later
			// waits for the next standstill or forceSync.
			if (std::fabs(position - mLastPosition) > mThresholdDistance.load(std::memory_order_acquire) && player != nullptr)
			{
				const double sampleRate = static_cast<double>(player->getSampleRate());
				const double referenceSpeed = static_cast<double>(mDecoder->getReferenceSpeed());
				// The decoded position divided by the reference speed, times the sample rate,
				// gives the player's sample position; for example, 10 at 1.350135 and 44100 Hz
				// gives about 326,600 samples.
				player->overridePosition(sampleRate * (position / referenceSpeed));
			}
			mSyncPending.store(false, std::memory_order_release);
		}

		if (player != nullptr)
			player->setPitch(static_cast<float>(pitch));

		mLastPosition = position;
		passInput();
	}
}
