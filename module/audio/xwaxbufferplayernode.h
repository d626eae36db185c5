#pragma once
// Plays a decoded track: reads a multi-channel sample buffer at a fractional
// play position and writes two outputs by linear interpolation, advancing by
// pitch × tempo samples per output sample.
//
// Aims:
// - Every control is lock-free. Single values are atomics; whatever must
//   change on the audio thread (the position, the loop region, the buffer)
//   travels as a latest-wins request (LatestRequest) that the node applies at
//   the start of its next block, in the order buffer, loop, position, which
//   gives what applying the requests one by one would give.
// - A request is visible at once: while a position or loop request has not
//   been applied yet, the getters answer with the latest requested value.
// - Position requests come from the main thread and, after a needle drop,
//   from the audio thread itself (which jumps at once). Every request draws a
//   ticket, so the position ends on the request made last, whichever thread
//   made it, and getPosition never reports an older one.
// - A jump of one sample or more while a track plays is smoothed: the first
//   crossfade-length samples of the block blend from the old position's
//   continuation into the new position. A jump also ends looping.
// - Nothing outside the buffer is ever read: a position that is negative, not
//   finite or at/after the last sample renders 0, and a negative channel
//   routing value plays channel 0 (a value beyond the channel count plays the
//   last channel).
//
// Costs: process() takes no lock and allocates nothing; the scratch for the
// crossfade is sized once in the constructor.

#include "platform/audio/audiopin.h"
#include "platform/audio/latestrequest.h"
#include "platform/audio/multisamplebuffer.h"
#include "platform/audio/node.h"
#include "module/framework/safeowner.h"

#include <rttr/type>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace skev::audio
{
	class NodeManager;

	class XwaxBufferPlayerNode : public Node
	{
		RTTR_ENABLE()
	public:
		// channelRouting: for the left and right output, the buffer channel it plays.
		XwaxBufferPlayerNode(NodeManager& nodeManager, const std::array<int, 2>& channelRouting);
		~XwaxBufferPlayerNode() override;

		OutputPin audioOutputLeft{this};
		OutputPin audioOutputRight{this};

		// main thread: start and stop producing sound.
		void play() { mPlaying.store(true, std::memory_order_release); }
		void stop() { mPlaying.store(false, std::memory_order_release); }
		// any thread
		bool getPlaying() const { return mPlaying.load(std::memory_order_acquire); }

		// any thread: speed factors; the speed is their product.
		void setPitch(float pitch) { mPitch.store(pitch, std::memory_order_release); }
		void setTempo(float tempo) { mTempo.store(tempo, std::memory_order_release); }
		float getPitch() const { return mPitch.load(std::memory_order_acquire); }
		float getTempo() const { return mTempo.load(std::memory_order_acquire); }
		float getSpeed() const { return getPitch() * getTempo(); }

		// main thread: the play position in samples of the buffer (not clamped); the latest
		// requested position while a request is pending.
		double getPosition() const;

		// main or audio thread: jump to a position (samples). From the main thread it is
		// applied at the start of a later block, from the audio thread at once; the next
		// block crossfades. getPosition answers with it at once.
		void overridePosition(double position);

		// main thread: loop the stretch of lengthInSamples that starts at the current
		// position; a length of 0 ends looping.
		void loop(double lengthInSamples);

		// main thread: whether a loop is active; the latest requested state while pending.
		bool getLooping() const;

		// main thread: play another buffer from a later block on; ends looping and keeps the
		// position. A handle that names no live buffer (empty, or its buffer already
		// destroyed) unloads the node: it then plays silence.
		void setBuffer(const SafePtr<MultiSampleBuffer>& buffer);

		// audio thread: renders one channel into output from position at speed, wrapping at
		// the loop end when loop is set; returns the position after the last sample.
		double sample(double position, float speed, const std::vector<float>& input, std::vector<float>& output, bool loop);

		// audio thread
		void process() override;

		// The crossfade length in samples, fixed at construction.
		std::size_t getCrossfadeLength() const { return mCrossfadeScratch.size(); }

	private:
		struct PositionRequest
		{
			double mPosition;
			uint64_t mTicket;
		};

		struct LoopRequest
		{
			double mStart;
			double mEnd;
			bool mEnable;
		};

		// The buffer channel that routing value plays in a buffer of channelCount channels.
		static std::size_t routeChannel(int routing, std::size_t channelCount);

		// audio thread: applies what the main thread asked for since the last block.
		void takeRequests();

		std::atomic<bool> mPlaying{false};
		std::atomic<double> mPosition{0.0};				// written by the audio thread
		double mPreviousPosition = 0.0;					// audio thread
		LatestRequest<PositionRequest> mPositionRequest{PositionRequest{ 0.0, 0 }};
		std::atomic<uint64_t> mTickets{0};				// drawn by every position request
		std::atomic<uint64_t> mAudioTicket{0};			// the audio thread's last own jump
		uint64_t mAppliedTicket = 0;					// audio thread
		LatestRequest<SafePtr<MultiSampleBuffer>> mBufferRequest;	// current(): the buffer played
		std::atomic<float> mPitch{1.0f};
		std::atomic<float> mTempo{1.0f};
		std::vector<float> mCrossfadeScratch;			// audio thread
		std::array<int, 2> mChannelRouting;
		LatestRequest<LoopRequest> mLoopRequest{LoopRequest{ 0.0, 0.0, false }};	// current(): the loop region
		std::atomic<bool> mLooping{false};				// written by the audio thread
	};
}
