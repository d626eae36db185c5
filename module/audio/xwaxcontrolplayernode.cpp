#include "module/audio/xwaxcontrolplayernode.h"

#include "platform/audio/nodemanager.h"
#include "platform/xwax/timecodernode.h"

#include <cmath>
#include <utility>

namespace skev::audio
{
	XwaxControlPlayerNode::XwaxControlPlayerNode(NodeManager& nodeManager, TimecoderNode* decoder, bool enabled) :
		Node(nodeManager), mDecoder(decoder), mEnabled(enabled)
	{
		setGrooveThreshold(3);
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
		SafePtr<XwaxBufferPlayerNode> copy(player);
		getNodeManager().enqueueTask([this, copy = std::move(copy)]() mutable
		{
			// Swapped, so the old handle leaves with the spent task, off the audio thread.
			std::swap(mPlayer, copy);
		});
	}

	void XwaxControlPlayerNode::setEnabled(bool enabled)
	{
		if (enabled)
			forceSync();
		mEnabled.store(enabled, std::memory_order_release);
	}

	void XwaxControlPlayerNode::forceSync()
	{
		getNodeManager().enqueueTask([this]()
		{
			mSyncPending.store(true, std::memory_order_release);
			mLastPosition = sNoPosition;
		});
	}

	void XwaxControlPlayerNode::setGrooveThreshold(uint16_t count)
	{
		// Divided by the single-precision 0.55 widened to double, as the threshold has always been.
		mThresholdDistance.store(static_cast<double>(count) / static_cast<double>(0.55f), std::memory_order_release);
		mGrooveThreshold.store(count, std::memory_order_release);
	}

	// --- Audio thread ---

	void XwaxControlPlayerNode::passInput()
	{
		InputPin* inputs[2] = { &audioInputLeft, &audioInputRight };
		OutputPin* outputs[2] = { &audioOutputLeft, &audioOutputRight };
		for (int side = 0; side < 2; ++side)
		{
			const std::vector<float>& in = inputs[side]->pull();
			std::vector<float>& out = getOutputBuffer(*outputs[side]);
			// assign reuses the output's storage when it has room for the block.
			if (&in != &out)
				out.assign(in.begin(), in.end());
		}
	}

	void XwaxControlPlayerNode::process()
	{
		if (mDecoder == nullptr || !mEnabled.load(std::memory_order_acquire))
		{
			passInput();
			return;
		}

		// The decoder's values are read before the inputs are pulled.
		double position = mLastPosition;
		const bool valid = mDecoder->mValid.load(std::memory_order_acquire);
		if (valid)
			position = mDecoder->mPosition.load(std::memory_order_acquire);
		const double pitch = mDecoder->mPitch.load(std::memory_order_acquire);

		// Standing still long enough makes the next valid position a resync candidate.
		if (std::fabs(pitch) > sStillPitch)
			mStillTimer.start();
		else if (mStillTimer.getElapsedTime() >= sStillTime)
			mSyncPending.store(true, std::memory_order_release);

		XwaxBufferPlayerNode* player = mPlayer.get();
		if (valid && mSyncPending.load(std::memory_order_acquire))
		{
			if (std::fabs(position - mLastPosition) > mThresholdDistance.load(std::memory_order_acquire) && player != nullptr)
			{
				const double sampleRate = static_cast<double>(player->getSampleRate());
				const double referenceSpeed = static_cast<double>(mDecoder->getReferenceSpeed());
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
