#include "module/audio/xwaxbufferplayernode.h"

#include "platform/audio/nodemanager.h"
#include "module/framework/mathutils.h"
#include "platform/rtti/rtti.h"
#include "module/skevmoxelpreview.h"

#include <algorithm>
#include <cmath>

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

// Never created from a data file: no constructor, no properties.
RTTR_REGISTRATION
{
	SKEV_CLASS(skev::audio::XwaxBufferPlayerNode, "skev::audio::XwaxBufferPlayerNode");
}

namespace skev::audio
{
	XwaxBufferPlayerNode::XwaxBufferPlayerNode(NodeManager& nodeManager, const std::array<int, 2>& channelRouting) :
		Node(nodeManager), mChannelRouting(channelRouting)
	{
		// The manager keeps its crossfade whole, at least 0 and within a block.
		mCrossfadeScratch.assign(static_cast<std::size_t>(nodeManager.getCrossfadeLength()), 0.0f);
	}

	XwaxBufferPlayerNode::~XwaxBufferPlayerNode() = default;

	// --- Requests ---

	double XwaxBufferPlayerNode::getPosition() const
	{
		// A pending request counts unless the audio thread has jumped since it was made.
		if (mPositionRequest.isPending())
		{
			const PositionRequest& request = mPositionRequest.getRequested();
			if (request.mTicket > mAudioTicket.load(std::memory_order_acquire))
				return request.mPosition;
		}
		return mPosition.load(std::memory_order_acquire);
	}

	void XwaxBufferPlayerNode::overridePosition(double position)
	{
		const uint64_t ticket = mTickets.fetch_add(1, std::memory_order_acq_rel) + 1;
		if (!getNodeManager().isAudioThread())
		{
			mPositionRequest.request(PositionRequest{ position, ticket });
			return;
		}
		// The audio thread owns the position: it jumps now, and the block that comes next
		// (this one, when the node has not run yet) crossfades.
		mAppliedTicket = ticket;
		mPosition.store(position, std::memory_order_release);
		mAudioTicket.store(ticket, std::memory_order_release);
	}

	void XwaxBufferPlayerNode::loop(double lengthInSamples)
	{
		const double start = getPosition();
		const double end = start + lengthInSamples;
		const bool enable = !math::equal<double>(end - start, 0.0);
		mLoopRequest.request(LoopRequest{ start, end, enable });
	}

	bool XwaxBufferPlayerNode::getLooping() const
	{
		if (mLoopRequest.isPending())
			return mLoopRequest.getRequested().mEnable;
		return mLooping.load(std::memory_order_acquire);
	}

	void XwaxBufferPlayerNode::setBuffer(const SafePtr<MultiSampleBuffer>& buffer)
	{
		// A new buffer ends looping: requested first, so that the audio thread never plays
		// the new buffer with the old loop.
		const LoopRequest& loop = mLoopRequest.getRequested();
		mLoopRequest.request(LoopRequest{ loop.mStart, loop.mEnd, false });
		// The copy of a handle whose record is gone is empty: the node then plays silence.
		mBufferRequest.request(SafePtr<MultiSampleBuffer>(buffer));
	}

	void XwaxBufferPlayerNode::takeRequests()
	{
		mBufferRequest.take();
		mLoopRequest.take([this](const LoopRequest& request) { mLooping.store(request.mEnable, std::memory_order_release); });
		mPositionRequest.take([this](const PositionRequest& request)
		{
			// Older than a jump the audio thread made itself: that jump stands.
			if (request.mTicket <= mAppliedTicket)
				return;
			mAppliedTicket = request.mTicket;
			mPosition.store(request.mPosition, std::memory_order_release);
		});
	}

	// --- Rendering ---

	std::size_t XwaxBufferPlayerNode::routeChannel(int routing, std::size_t channelCount)
	{
		if (routing <= 0)
			return 0;
		return std::min(static_cast<std::size_t>(routing), channelCount - 1);
	}

	double XwaxBufferPlayerNode::sample(double position, float speed, const std::vector<float>& input, std::vector<float>& output, bool loop)
	{
		const std::size_t size = input.size();
		// Positions at or beyond the last sample have no right neighbour and render 0.
		const double last = size > 0 ? static_cast<double>(size - 1) : 0.0;
		const double step = static_cast<double>(speed);
		// Copied, so the writes to output do not force a reload every sample.
		const double loopStart = mLoopRequest.current().mStart;
		const double loopEnd = mLoopRequest.current().mEnd;
		for (float& out : output)
		{
			if (loop && loopEnd < position)
				position = position - loopEnd + loopStart;

			// The range test also refuses NaN and infinities before the conversion.
			float value = 0.0f;
			if (position >= 0.0 && position < last)
			{
				const std::size_t index = static_cast<std::size_t>(position);
				const float fraction = static_cast<float>(position - static_cast<double>(index));
				const float left = input[index];
				value = std::fma(input[index + 1] - left, fraction, left);
			}
			out = value;
			position += step;
		}
		return position;
	}

	void XwaxBufferPlayerNode::process()
	{
		takeRequests();

		const bool playing = mPlaying.load(std::memory_order_acquire);
		const float speed = mPitch.load(std::memory_order_acquire) * mTempo.load(std::memory_order_acquire);
		const double position = mPosition.load(std::memory_order_acquire);
		const double previous = mPreviousPosition;

		// Less than one sample is no jump; a non-finite difference other than infinity is none either.
		const bool jumped = std::fabs(position - previous) >= 1.0;
		const bool loopActive = mLooping.load(std::memory_order_acquire) && !jumped;

		const MultiSampleBuffer* buffer = playing ? mBufferRequest.current().get() : nullptr;
		const std::size_t channelCount = buffer != nullptr ? static_cast<std::size_t>(buffer->getChannelCount()) : 0;

		double next = position;
		OutputPin* pins[2] = { &audioOutputLeft, &audioOutputRight };
		for (std::size_t side = 0; side < 2; ++side)
		{
			std::vector<float>& out = getOutputBuffer(*pins[side]);
			if (channelCount == 0)
			{
				std::fill(out.begin(), out.end(), 0.0f);
				continue;
			}

			const std::vector<float>& channel = (*buffer)[routeChannel(mChannelRouting[side], channelCount)];
			const double end = sample(position, speed, channel, out, loopActive);
			if (side == 0)
				next = end;

			// The crossfade needs the old position's continuation, which only a live
			// buffer that plays can give.
			if (jumped && !mCrossfadeScratch.empty())
			{
				sample(previous, speed, channel, mCrossfadeScratch, false);
				const std::size_t length = mCrossfadeScratch.size();
				const std::size_t count = std::min(length, out.size());
				for (std::size_t i = 0; i < count; ++i)
				{
					const float t = static_cast<float>(i) / static_cast<float>(length);
					out[i] = out[i] * t + mCrossfadeScratch[i] * (1.0f - t);
				}
			}
		}

		mPosition.store(next, std::memory_order_release);
		mPreviousPosition = next;
		mLooping.store(loopActive, std::memory_order_release);
	}
}
