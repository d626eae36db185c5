#pragma once
// Steers the buffer player from the timecode decoder.
//
// Aims:
// - While enabled, every block copies the decoded pitch into the player, so
//   the track follows the speed and direction of the record.
// - The player's position is moved to the decoded position only when a
//   resync is due (after the record stood still for 5 ms or more, after the
//   control was switched on, and at construction), and only when the decoded
//   position lies farther than the threshold distance from the last valid
//   one. Between resyncs the position follows the pitch alone.
// - The two input channels always pass through unchanged, so the input can
//   be monitored whatever the steering does.
// - A node without a decoder, or without a live player, steers nothing and
//   only passes its input through.
//
// Threads: process() runs on the audio thread; setEnabled, setPlayer,
// forceSync and setGrooveThreshold on the main thread. The player and the
// resync travel as latest-wins requests (LatestRequest) that process()
// takes at its start. The decoder's position, pitch and validity are read as
// one block's reading, before the inputs are pulled.

#include "module/audio/standstill.h"
#include "module/audio/xwaxbufferplayernode.h"

#include "platform/audio/audiopin.h"
#include "platform/audio/latestrequest.h"
#include "platform/audio/node.h"
#include "module/framework/safeowner.h"
#include "module/framework/timer.h"

#include <rttr/type>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace skev::audio
{
	class NodeManager;
	class TimecoderNode;

	class XwaxControlPlayerNode : public Node
	{
		RTTR_ENABLE()
	public:
		// decoder: read every block, not owned; enabled: whether steering starts on.
		XwaxControlPlayerNode(NodeManager& nodeManager, TimecoderNode* decoder, bool enabled);

		// Without a decoder and disabled: the node only passes its input through.
		explicit XwaxControlPlayerNode(NodeManager& nodeManager);

		~XwaxControlPlayerNode() override;

		InputPin audioInputLeft{this};
		InputPin audioInputRight{this};
		OutputPin audioOutputLeft{this};
		OutputPin audioOutputRight{this};

		// main thread: the player to steer, from a later block on. A handle that names no
		// live player (empty, or its player already destroyed) leaves the node steering nothing.
		void setPlayer(const SafePtr<XwaxBufferPlayerNode>& player);

		// main thread: switching on also forces a resync.
		void setEnabled(bool enabled);
		// any thread
		bool isEnabled() const { return mEnabled.load(std::memory_order_acquire); }

		// main thread: the next valid decoded position (anywhere on the record) moves the player.
		void forceSync();

		// main thread: the threshold distance becomes count / 0.55 decoder units.
		void setGrooveThreshold(uint16_t count);
		uint16_t getGrooveThreshold() const { return mGrooveThreshold.load(std::memory_order_acquire); }
		// any thread: minimum distance between decoded positions for a resync.
		double getThresholdDistance() const { return mThresholdDistance.load(std::memory_order_acquire); }

		// audio thread: copies both inputs to the outputs.
		void passInput();

		// audio thread
		void process() override;

		// The last position before any valid decoded one: far from every place on a record.
		static constexpr double sNoPosition = -60.0;
		// Seconds of standstill (standsStill) after which a resync becomes due.
		static constexpr double sStillTime = 0.005;

	private:
		// audio thread: applies what the main thread asked for since the last block.
		void takeRequests();

		LatestRequest<SafePtr<XwaxBufferPlayerNode>> mPlayerRequest;	// current(): the player steered
		LatestRequest<bool> mSyncRequest;					// a forced resync
		TimecoderNode* mDecoder = nullptr;
		std::atomic<bool> mEnabled{false};
		std::atomic<bool> mSyncPending{true};
		std::atomic<double> mThresholdDistance{0.0};
		std::atomic<uint16_t> mGrooveThreshold{0};
		Timer<std::chrono::steady_clock> mStillTimer;		// audio thread
		double mLastPosition = sNoPosition;					// audio thread
	};
}
