// The track player node, driven block by block on the manual backend. The
// tracks are ramps (sample value = channel offset + index), so every output
// sample equals the play position it was read from.

#include "module/audio/xwaxbufferplayernode.h"

#include "platform/audio/audiobackendnull.h"
#include "platform/audio/multisamplebuffer.h"
#include "platform/audio/node.h"
#include "platform/audio/nodemanager.h"
#include "platform/audio/outputnode.h"

#include "platform/rtti/rtti.h"
#include "module/skevmoxelpreview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace skev::audio;

namespace
{
	constexpr int blockSize = 256;
	constexpr float channelOffset = 10000.0f;

	// A track whose channel c holds c × 10000 + index.
	SafeOwner<MultiSampleBuffer> makeRamp(NodeManager& manager, int channels, std::size_t length)
	{
		SafeOwner<MultiSampleBuffer> track = manager.makeSafe<MultiSampleBuffer>(channels, length);
		for (int c = 0; c < channels; ++c)
			for (std::size_t i = 0; i < length; ++i)
				(*track)[static_cast<std::size_t>(c)][i] = static_cast<float>(c) * channelOffset + static_cast<float>(i);
		return track;
	}

	// A player whose two outputs go to the two device outputs.
	struct PlayerRig
	{
		explicit PlayerRig(std::array<int, 2> routing = { 0, 1 }, int channels = 2, std::size_t length = 20000) :
			player(manager.makeSafe<XwaxBufferPlayerNode>(manager, routing)),
			track(makeRamp(manager, channels, length))
		{
			left.audioInput.connect(player->audioOutputLeft);
			right.audioInput.connect(player->audioOutputRight);
		}

		// One cycle; returns the device outputs.
		const std::vector<std::vector<float>>& block()
		{
			manager.process(input, output);
			return output;
		}

		void load() { player->setBuffer(SafePtr<MultiSampleBuffer>(track)); }

		// Moves the stopped player to position without a jump in the next playing block.
		void park(double position)
		{
			player->stop();
			player->overridePosition(position);
			block();
		}

		NodeManager manager{ 48000.0f, blockSize, 2, 2 };
		SafeOwner<XwaxBufferPlayerNode> player;
		SafeOwner<MultiSampleBuffer> track;
		OutputNode left{ manager, 0 };
		OutputNode right{ manager, 1 };
		std::vector<std::vector<float>> input{ 2, std::vector<float>(blockSize, 0.0f) };
		std::vector<std::vector<float>> output;
	};

	bool allZero(const std::vector<float>& samples)
	{
		for (float s : samples)
			if (s != 0.0f)
				return false;
		return true;
	}
}

// --- Silence ---

TEST(XwaxBufferPlayerNode, NewNodeIsSilentAndStays)
{
	PlayerRig rig;
	for (int i = 0; i < 4; ++i)
	{
		rig.block();
		EXPECT_TRUE(allZero(rig.output[0]));
		EXPECT_TRUE(allZero(rig.output[1]));
		EXPECT_EQ(rig.player->getPosition(), 0.0);
	}
	EXPECT_FALSE(rig.player->getPlaying());
	EXPECT_FALSE(rig.player->getLooping());

	// Playing without a buffer is silent too, and the position does not move.
	rig.player->play();
	rig.block();
	EXPECT_TRUE(allZero(rig.output[0]));
	EXPECT_EQ(rig.player->getPosition(), 0.0);
}

TEST(XwaxBufferPlayerNode, SilentWhenStoppedOrBufferGoneOrEmpty)
{
	PlayerRig rig;
	rig.load();
	rig.player->play();
	rig.block();
	EXPECT_EQ(rig.output[0][5], 5.0f);
	EXPECT_EQ(rig.player->getPosition(), 256.0);

	rig.player->stop();
	rig.block();
	EXPECT_TRUE(allZero(rig.output[0]));
	EXPECT_EQ(rig.player->getPosition(), 256.0);

	// The track's owner lets go: the handle reads null from the hand-over on.
	rig.player->play();
	rig.track.enqueueForDeletion();
	rig.block();
	EXPECT_TRUE(allZero(rig.output[0]));
	EXPECT_TRUE(allZero(rig.output[1]));
	EXPECT_EQ(rig.player->getPosition(), 256.0);

	// A buffer without channels.
	SafeOwner<MultiSampleBuffer> empty = rig.manager.makeSafe<MultiSampleBuffer>();
	rig.player->setBuffer(SafePtr<MultiSampleBuffer>(empty));
	rig.block();
	EXPECT_TRUE(allZero(rig.output[0]));
	EXPECT_EQ(rig.player->getPosition(), 256.0);
}

TEST(XwaxBufferPlayerNode, HandleWithoutBufferUnloads)
{
	// An empty handle (no cell at all) unloads the node instead of being dereferenced.
	PlayerRig rig;
	rig.load();
	rig.player->play();
	rig.block();
	ASSERT_FALSE(allZero(rig.output[0]));

	rig.player->setBuffer(SafePtr<MultiSampleBuffer>());
	rig.block();
	EXPECT_TRUE(allZero(rig.output[0]));
	EXPECT_EQ(rig.player->getPosition(), 256.0);

	// A handle whose record was already destroyed copies as empty: silence as well.
	SafeOwner<MultiSampleBuffer> other = makeRamp(rig.manager, 2, 1000);
	SafePtr<MultiSampleBuffer> stale(other);
	other.enqueueForDeletion();
	rig.block();	// lets go of the record
	rig.manager.reclaim();	// destroys it
	ASSERT_EQ(stale.getOwnerData(), nullptr);
	rig.player->setBuffer(stale);
	rig.block();
	EXPECT_TRUE(allZero(rig.output[0]));
}

// --- Routing and interpolation ---

TEST(XwaxBufferPlayerNode, ChannelRouting)
{
	struct Case { std::array<int, 2> routing; int channels; float left; float right; };
	const Case cases[] = {
		{ { 0, 1 }, 2, 0.0f, 1.0f },
		{ { 1, 0 }, 2, 1.0f, 0.0f },
		{ { 0, 5 }, 4, 0.0f, 3.0f },		// beyond the count: the last channel
		{ { 2, 2 }, 4, 2.0f, 2.0f },
		{ { 0, 1 }, 1, 0.0f, 0.0f },		// mono track on both sides
		{ { -1, -7 }, 4, 0.0f, 0.0f },		// negative: the first channel, never an index below it
		{ { std::numeric_limits<int>::min(), std::numeric_limits<int>::max() }, 3, 0.0f, 2.0f },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "routing " << c.routing[0] << "," << c.routing[1] << " channels " << c.channels);
		PlayerRig rig(c.routing, c.channels, 1000);
		rig.load();
		rig.player->play();
		rig.block();
		for (int i : { 0, 17, 255 })
		{
			EXPECT_EQ(rig.output[0][static_cast<std::size_t>(i)], c.left * channelOffset + static_cast<float>(i));
			EXPECT_EQ(rig.output[1][static_cast<std::size_t>(i)], c.right * channelOffset + static_cast<float>(i));
		}
	}
}

TEST(XwaxBufferPlayerNode, SampleInterpolatesAndStaysInsideTheBuffer)
{
	NodeManager manager(48000.0f, blockSize, 2, 2);
	XwaxBufferPlayerNode node(manager, { 0, 1 });

	// 1.0 at index 10 and 3.0 at 11, then rising by 2 per sample; index + 1 elsewhere below.
	std::vector<float> input(16);
	for (std::size_t i = 0; i < input.size(); ++i)
		input[i] = i < 10 ? static_cast<float>(i) + 1.0f : 1.0f + 2.0f * static_cast<float>(i - 10);

	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	struct Case { const char* name; double start; float speed; std::vector<float> expected; double end; };
	const Case cases[] = {
		{ "half speed", 10.0, 0.5f, { 1.0f, 2.0f, 3.0f, 4.0f }, 12.0 },
		{ "negative start", -2.0, 1.0f, { 0.0f, 0.0f, 1.0f, 2.0f }, 2.0 },
		{ "just below zero", -0.5, 1.0f, { 0.0f, 1.5f }, 1.5 },
		{ "last sample only as left neighbour", 13.0, 1.0f, { 7.0f, 9.0f, 0.0f, 0.0f }, 17.0 },
		{ "backwards", 2.0, -1.0f, { 3.0f, 2.0f, 1.0f, 0.0f }, -2.0 },
		{ "far beyond", 1e300, 1.0f, { 0.0f, 0.0f }, 1e300 },
		{ "far below", -1e300, 1.0f, { 0.0f, 0.0f }, -1e300 },
		{ "plus infinity", inf, 1.0f, { 0.0f, 0.0f }, inf },
		{ "minus infinity", -inf, 1.0f, { 0.0f, 0.0f }, -inf },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::vector<float> output(c.expected.size(), -1.0f);
		const double end = node.sample(c.start, c.speed, input, output, false);
		EXPECT_EQ(output, c.expected);
		EXPECT_EQ(end, c.end);
	}

	// NaN renders 0 and stays NaN.
	std::vector<float> output(3, -1.0f);
	EXPECT_TRUE(std::isnan(node.sample(nan, 1.0f, input, output, false)));
	EXPECT_EQ(output, std::vector<float>(3, 0.0f));

	// An empty output returns the position unchanged; an empty input renders 0.
	std::vector<float> none;
	EXPECT_EQ(node.sample(5.5, 1.0f, input, none, false), 5.5);
	std::vector<float> two(2, -1.0f);
	EXPECT_EQ(node.sample(0.0, 1.0f, std::vector<float>(), two, false), 2.0);
	EXPECT_EQ(two, std::vector<float>(2, 0.0f));
}

TEST(XwaxBufferPlayerNode, SpeedIsPitchTimesTempo)
{
	PlayerRig rig;
	rig.load();
	rig.player->setPitch(0.25f);
	rig.player->setTempo(2.0f);
	EXPECT_EQ(rig.player->getPitch(), 0.25f);
	EXPECT_EQ(rig.player->getTempo(), 2.0f);
	EXPECT_EQ(rig.player->getSpeed(), 0.5f);

	rig.park(100.0);
	rig.player->play();
	rig.block();
	for (std::size_t i = 0; i < blockSize; ++i)
		ASSERT_EQ(rig.output[0][i], 100.0f + 0.5f * static_cast<float>(i)) << i;
	EXPECT_EQ(rig.player->getPosition(), 100.0 + 128.0);

	// Reverse.
	rig.player->setPitch(-1.0f);
	rig.player->setTempo(1.0f);
	rig.block();
	EXPECT_EQ(rig.output[0][0], 228.0f);
	EXPECT_EQ(rig.output[0][10], 218.0f);
	EXPECT_EQ(rig.player->getPosition(), 228.0 - 256.0);
}

// --- Loops ---

TEST(XwaxBufferPlayerNode, LoopWrapsAtItsEnd)
{
	PlayerRig rig;
	rig.load();
	rig.park(100.0);
	rig.player->loop(100.0);
	EXPECT_TRUE(rig.player->getLooping());

	rig.player->setPitch(0.5f);
	rig.player->play();
	rig.block();
	// 100, 100.5, ... 199.5 at 199, the end itself at 200, then 200.5 wraps to 100.5.
	EXPECT_EQ(rig.output[0][0], 100.0f);
	EXPECT_EQ(rig.output[0][199], 199.5f);
	EXPECT_EQ(rig.output[0][200], 200.0f);
	EXPECT_EQ(rig.output[0][201], 100.5f);
	EXPECT_EQ(rig.output[0][202], 101.0f);
	EXPECT_EQ(rig.output[1][201], channelOffset + 100.5f);
	EXPECT_EQ(rig.player->getPosition(), 100.5 + 55 * 0.5);
	EXPECT_TRUE(rig.player->getLooping());

	// The loop only wraps forwards: running backwards leaves it below the start.
	rig.player->setPitch(-1.0f);
	rig.block();
	EXPECT_EQ(rig.output[0][28], 100.0f);
	EXPECT_EQ(rig.output[0][29], 99.0f);
	EXPECT_EQ(rig.output[0][200], 0.0f);
	EXPECT_EQ(rig.player->getPosition(), 128.0 - 256.0);
	EXPECT_TRUE(rig.player->getLooping());
}

TEST(XwaxBufferPlayerNode, LoopOfZeroEndsLooping)
{
	PlayerRig rig;
	rig.load();
	rig.park(300.0);
	rig.player->loop(64.0);
	rig.block();
	ASSERT_TRUE(rig.player->getLooping());

	rig.player->loop(0.0);
	EXPECT_FALSE(rig.player->getLooping());
	rig.player->play();
	rig.block();
	EXPECT_FALSE(rig.player->getLooping());
	// No wrap at 364: the block runs straight on.
	EXPECT_EQ(rig.output[0][100], 400.0f);
	EXPECT_EQ(rig.player->getPosition(), 300.0 + 256.0);
}

TEST(XwaxBufferPlayerNode, NewBufferEndsLoopAndKeepsPosition)
{
	PlayerRig rig;
	rig.load();
	rig.park(500.0);
	rig.player->loop(1000.0);
	rig.block();
	ASSERT_TRUE(rig.player->getLooping());

	SafeOwner<MultiSampleBuffer> next = makeRamp(rig.manager, 1, 5000);
	rig.player->setBuffer(SafePtr<MultiSampleBuffer>(next));
	EXPECT_FALSE(rig.player->getLooping());
	EXPECT_EQ(rig.player->getPosition(), 500.0);
	rig.player->play();
	rig.block();
	EXPECT_FALSE(rig.player->getLooping());
	// The mono track plays on both sides from the same position.
	EXPECT_EQ(rig.output[0][0], 500.0f);
	EXPECT_EQ(rig.output[1][0], 500.0f);
}

// --- Position requests ---

TEST(XwaxBufferPlayerNode, GettersAnswerRequestsAtOnce)
{
	PlayerRig rig;
	rig.load();
	rig.player->overridePosition(48000.0);
	EXPECT_EQ(rig.player->getPosition(), 48000.0);
	rig.player->overridePosition(1000.0);
	EXPECT_EQ(rig.player->getPosition(), 1000.0);
	rig.player->loop(88200.0);
	EXPECT_TRUE(rig.player->getLooping());
	rig.player->loop(0.0);
	EXPECT_FALSE(rig.player->getLooping());
	rig.player->loop(88200.0);

	rig.block();
	EXPECT_EQ(rig.player->getPosition(), 1000.0);
	// The jump from 0 to 1000 in the same block ends the loop again.
	EXPECT_FALSE(rig.player->getLooping());
}

TEST(XwaxBufferPlayerNode, RequestsFromTwoThreadsEndOnTheLatest)
{
	// A request made on the audio thread jumps at once, one made on another thread waits
	// for the next block; either way the position ends on the request that was made
	// last, which is also what the getter reported.
	for (bool otherThreadFirst : { false, true })
	{
		SCOPED_TRACE(otherThreadFirst ? "other thread first" : "audio thread first");
		PlayerRig rig;
		rig.block();	// this thread becomes the audio thread
		auto fromOtherThread = [&](double position) {
			std::thread main([&]() { rig.player->overridePosition(position); });
			main.join();
		};
		if (otherThreadFirst)
		{
			fromOtherThread(700.0);
			rig.player->overridePosition(900.0);
			EXPECT_EQ(rig.player->getPosition(), 900.0);
		}
		else
		{
			rig.player->overridePosition(900.0);
			fromOtherThread(700.0);
			EXPECT_EQ(rig.player->getPosition(), 700.0);
		}
		const double expected = otherThreadFirst ? 900.0 : 700.0;
		rig.block();
		EXPECT_EQ(rig.player->getPosition(), expected);
		rig.block();
		EXPECT_EQ(rig.player->getPosition(), expected);
	}
}

// --- Jumps and crossfades ---

TEST(XwaxBufferPlayerNode, JumpsCrossfadeFromTheOldPosition)
{
	PlayerRig rig;
	rig.load();
	const std::size_t length = rig.player->getCrossfadeLength();
	ASSERT_EQ(length, 240u);	// 5 ms at 48 kHz, within a block of 256

	rig.park(1000.0);
	rig.player->loop(5000.0);
	rig.player->play();
	rig.block();
	ASSERT_TRUE(rig.player->getLooping());
	const double old = rig.player->getPosition();
	ASSERT_EQ(old, 1256.0);

	rig.player->overridePosition(8000.0);
	rig.block();
	for (std::size_t side = 0; side < 2; ++side)
	{
		const float offset = static_cast<float>(side) * channelOffset;
		for (std::size_t i = 0; i < blockSize; ++i)
		{
			const float t = i < length ? static_cast<float>(i) / static_cast<float>(length) : 1.0f;
			const float fresh = offset + 8000.0f + static_cast<float>(i);
			const float continued = offset + static_cast<float>(old) + static_cast<float>(i);
			ASSERT_NEAR(rig.output[side][i], fresh * t + continued * (1.0f - t), 0.01f) << "side " << side << " sample " << i;
		}
	}
	EXPECT_EQ(rig.output[0][0], 1256.0f);	// all old at the start
	EXPECT_EQ(rig.output[0][240], 8240.0f);	// all new after the crossfade
	EXPECT_EQ(rig.player->getPosition(), 8256.0);
	EXPECT_FALSE(rig.player->getLooping());

	// The next block follows on without a crossfade.
	rig.block();
	EXPECT_EQ(rig.output[0][0], 8256.0f);
}

TEST(XwaxBufferPlayerNode, SubSampleOverrideKeepsLoopAndNeedsNoCrossfade)
{
	PlayerRig rig;
	rig.load();
	rig.park(1000.0);
	rig.player->loop(5000.0);
	rig.player->play();
	rig.block();
	ASSERT_TRUE(rig.player->getLooping());

	rig.player->overridePosition(1256.5);
	rig.block();
	EXPECT_EQ(rig.output[0][0], 1256.5f);
	EXPECT_EQ(rig.output[0][1], 1257.5f);
	EXPECT_TRUE(rig.player->getLooping());

	// Just short of a sample backwards is no jump either.
	rig.player->overridePosition(rig.player->getPosition() - 0.999);
	rig.block();
	EXPECT_TRUE(rig.player->getLooping());
}

TEST(XwaxBufferPlayerNode, OverrideWhileStopped)
{
	PlayerRig rig;
	rig.load();
	rig.park(1000.0);
	rig.player->loop(5000.0);
	rig.block();
	ASSERT_TRUE(rig.player->getLooping());

	rig.player->overridePosition(3000.0);
	rig.block();
	EXPECT_TRUE(allZero(rig.output[0]));
	EXPECT_FALSE(rig.player->getLooping());
	EXPECT_EQ(rig.player->getPosition(), 3000.0);

	// Resuming later starts cleanly at the new position.
	rig.player->play();
	rig.block();
	EXPECT_EQ(rig.output[0][0], 3000.0f);
	EXPECT_EQ(rig.output[0][1], 3001.0f);
}

TEST(XwaxBufferPlayerNode, JumpToNowhereRendersSilenceWithoutCrossfadeGarbage)
{
	// A jump to a non-finite position fades the old position out into silence.
	PlayerRig rig;
	rig.load();
	rig.park(1000.0);
	rig.player->play();
	rig.player->overridePosition(std::numeric_limits<double>::infinity());
	rig.block();
	EXPECT_EQ(rig.output[0][0], 1000.0f);
	EXPECT_EQ(rig.output[0][255], 0.0f);
	for (float s : rig.output[0])
		ASSERT_TRUE(std::isfinite(s));
	rig.player->overridePosition(std::numeric_limits<double>::quiet_NaN());
	rig.block();
	EXPECT_TRUE(allZero(rig.output[0]));
}

TEST(XwaxBufferPlayerNode, CrossfadeLengthFromTheNodeManager)
{
	// 5 ms of whole samples, never more than a block.
	struct Case { float rate; int block; std::size_t expected; };
	const Case cases[] = {
		{ 48000.0f, 256, 240 },
		{ 48180.0f, 256, 240 },
		{ 48000.0f, 128, 128 },
		{ 8000.0f, 1024, 40 },
		{ 100.0f, 256, 0 },
		{ 1e30f, 64, 64 },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.rate << " Hz / " << c.block);
		NodeManager manager(c.rate, c.block, 2, 2);
		XwaxBufferPlayerNode node(manager, { 0, 1 });
		EXPECT_EQ(node.getCrossfadeLength(), c.expected);
	}
}

// --- Reflection ---

TEST(XwaxBufferPlayerNode, Registration)
{
	// Registered for the framework's type queries only: never made from a data file.
	const rttr::type type = rttr::type::get_by_name("skev::audio::XwaxBufferPlayerNode");
	ASSERT_TRUE(type.is_valid());
	EXPECT_TRUE(type.get_constructors().empty());
	EXPECT_TRUE(type.get_properties().empty());
	EXPECT_EQ(skev::rtti::getModuleDescription(type), &skevmoxelpreview_mod_descriptor);
}

// --- Threads ---

namespace
{
	// A root that asks the player for positions from the audio thread, as the timecode
	// control does after a needle drop.
	class AudioThreadRequester : public Node
	{
	public:
		AudioThreadRequester(NodeManager& manager, XwaxBufferPlayerNode& player) : Node(manager), mPlayer(player) { registerAsRoot(); }

		void process() override
		{
			const int n = mCount.fetch_add(1, std::memory_order_acq_rel);
			if (mActive.load(std::memory_order_acquire) && n % 3 == 0)
				mPlayer.overridePosition(-1e9 - static_cast<double>(n));
		}

		XwaxBufferPlayerNode& mPlayer;
		std::atomic<int> mCount{0};
		std::atomic<bool> mActive{true};
	};
}

TEST(PlayerNodeThreads, PositionRequestsFromMainAndAudioThread)
{
	NodeManager manager(48000.0f, 64, 2, 2);
	SafeOwner<XwaxBufferPlayerNode> player = manager.makeSafe<XwaxBufferPlayerNode>(manager, std::array<int, 2>{ 0, 1 });
	SafeOwner<MultiSampleBuffer> track = makeRamp(manager, 2, 50000);
	OutputNode left(manager, 0);
	OutputNode right(manager, 1);
	left.audioInput.connect(player->audioOutputLeft);
	right.audioInput.connect(player->audioOutputRight);
	AudioThreadRequester requester(manager, *player);
	player->setBuffer(SafePtr<MultiSampleBuffer>(track));
	player->play();

	NullBackend backend(manager);
	skev::utility::ErrorState error;
	ASSERT_TRUE(backend.start(error)) << error.toString();
	auto waitCycles = [&](std::uint64_t count) {
		const std::uint64_t target = backend.getCycleCount() + count;
		while (backend.getCycleCount() < target)
			std::this_thread::sleep_for(std::chrono::microseconds(200));
	};

	// Main-thread requests are a million samples apart and rising, audio-thread ones far
	// below zero. Right after its own request this thread sees that request (perhaps
	// played on by a few blocks) or a newer one of the audio thread, never an older one.
	// The requests go on until the audio thread has surely interleaved some of its own,
	// however slowly a loaded machine runs it.
	for (int i = 0; i < 3000 || requester.mCount.load() <= 12; ++i)
	{
		const double wanted = 1e6 * static_cast<double>(i + 1);
		player->overridePosition(wanted);
		const double seen = player->getPosition();
		ASSERT_TRUE((seen >= wanted && seen < wanted + 1e6) || seen < -1e8) << seen << " after asking for " << wanted;
		if (i % 100 == 0)
			player->loop(i % 200 == 0 ? 64.0 : 0.0);
		if (i % 10 == 0)
			std::this_thread::sleep_for(std::chrono::microseconds(100));
	}
	EXPECT_GT(requester.mCount.load(), 12);

	// Once the audio thread stops asking, this thread's last request sticks.
	requester.mActive.store(false, std::memory_order_release);
	player->stop();
	waitCycles(3);
	player->overridePosition(4321.0);
	EXPECT_EQ(player->getPosition(), 4321.0);
	waitCycles(3);
	EXPECT_EQ(player->getPosition(), 4321.0);

	backend.stop();
	EXPECT_EQ(manager.getDroppedTaskCount(), 0u);
	EXPECT_EQ(player->getPosition(), 4321.0);
}
