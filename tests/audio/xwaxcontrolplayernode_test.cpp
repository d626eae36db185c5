// The timecode steering node on the manual backend. The test plays the
// decoder: it writes the decoded position, pitch and validity that the node
// reads before each block. The player is not wired to an output, so its
// position moves only when the steering node asks it to.

#include "module/audio/xwaxcontrolplayernode.h"

#include "platform/audio/inputnode.h"
#include "platform/audio/nodemanager.h"
#include "platform/audio/outputnode.h"
#include "platform/xwax/timecodernode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace skev::audio;

namespace
{
	constexpr int blockSize = 256;
	constexpr double sampleRate = 48000.0;

	struct ControlRig
	{
		explicit ControlRig(bool enabled = true) :
			player(manager.makeSafe<XwaxBufferPlayerNode>(manager, std::array<int, 2>{ 0, 1 })),
			control(manager.makeSafe<XwaxControlPlayerNode>(manager, &decoder, enabled))
		{
			control->audioInputLeft.connect(inputLeft.audioOutput);
			control->audioInputRight.connect(inputRight.audioOutput);
			outputLeft.audioInput.connect(control->audioOutputLeft);
			outputRight.audioInput.connect(control->audioOutputRight);
			control->setPlayer(SafePtr<XwaxBufferPlayerNode>(player));

			for (std::size_t i = 0; i < blockSize; ++i)
			{
				input[0][i] = 0.001f * static_cast<float>(i);
				input[1][i] = -0.5f + 0.003f * static_cast<float>(i);
			}
		}

		// Sets what the decoder reports, then runs one block.
		void block(bool valid, double position, double pitch)
		{
			TimecoderNode::Reading reading;
			reading.mValid = valid;
			reading.mPosition = position;
			reading.mPitch = pitch;
			decoder.publish(reading);
			manager.process(input, output);
		}

		// Lifts the needle for longer than the standstill time.
		void lift(double pitch = 0.0)
		{
			block(false, 9999.0, pitch);
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
			block(false, 9999.0, pitch);
		}

		double placeOf(double position) const
		{
			return sampleRate * (position / static_cast<double>(decoder.getReferenceSpeed()));
		}

		NodeManager manager{ static_cast<float>(sampleRate), blockSize, 2, 2 };
		TimecoderNode decoder{ manager, 1.0f, ETimecodeContol::Moxel1k };
		SafeOwner<XwaxBufferPlayerNode> player;
		SafeOwner<XwaxControlPlayerNode> control;
		InputNode inputLeft{ manager, 0 };
		InputNode inputRight{ manager, 1 };
		OutputNode outputLeft{ manager, 0 };
		OutputNode outputRight{ manager, 1 };
		std::vector<std::vector<float>> input{ 2, std::vector<float>(blockSize, 0.0f) };
		std::vector<std::vector<float>> output;
	};
}

TEST(XwaxControlPlayerNode, FirstValidBlockJumps)
{
	for (float referenceSpeed : { 1.0f, 1.350135f, 2.3402338f })
	{
		SCOPED_TRACE(referenceSpeed);
		ControlRig rig;
		rig.decoder.changeReferenceSpeed(referenceSpeed);
		rig.block(true, 100.0, 1.0);
		EXPECT_EQ(rig.player->getPosition(), sampleRate * (100.0 / static_cast<double>(referenceSpeed)));
		EXPECT_EQ(rig.player->getPitch(), 1.0f);
	}
}

TEST(XwaxControlPlayerNode, NoJumpBeforeAValidPosition)
{
	ControlRig rig;
	rig.block(false, 100.0, 1.0);
	rig.block(false, 200.0, 0.9);
	EXPECT_EQ(rig.player->getPosition(), 0.0);
	EXPECT_EQ(rig.player->getPitch(), 0.9f);

	// Still pending: the first valid block moves the player.
	rig.block(true, 50.0, 1.0);
	EXPECT_EQ(rig.player->getPosition(), rig.placeOf(50.0));
}

TEST(XwaxControlPlayerNode, SteadyMovementFollowsPitchOnly)
{
	ControlRig rig;
	rig.block(true, 10.0, 1.0);
	const double synced = rig.player->getPosition();
	ASSERT_EQ(synced, rig.placeOf(10.0));

	// However far the decoded position wanders, a moving record never moves the player.
	const struct { double position; double pitch; } blocks[] = {
		{ 10.1, 1.0 }, { 50.0, 1.02 }, { 400.0, -0.7 }, { 3.0, 0.011 }, { 900.0, -0.0101 }, { 12.0, 1.3 },
	};
	for (const auto& b : blocks)
	{
		rig.block(true, b.position, b.pitch);
		EXPECT_EQ(rig.player->getPitch(), static_cast<float>(b.pitch));
		EXPECT_EQ(rig.player->getPosition(), synced);
	}
}

TEST(XwaxControlPlayerNode, ResyncAfterStandstill)
{
	struct Case { const char* name; double dropAt; bool jumps; };
	const Case cases[] = {
		{ "20 units away", 120.0, true },
		{ "20 units back", 80.0, true },
		{ "3 units away", 103.0, false },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		ControlRig rig;
		rig.block(true, 60.0, 1.0);
		rig.block(true, 100.0, 1.0);
		const double before = rig.player->getPosition();

		// Needle lifted: no valid position, the pitch near 0; the lifted position is ignored.
		rig.lift(0.005);
		EXPECT_EQ(rig.player->getPosition(), before);
		EXPECT_EQ(rig.player->getPitch(), 0.005f);

		// Needle dropped: distance measured from the last valid position before the lift.
		rig.block(true, c.dropAt, 1.0);
		EXPECT_EQ(rig.player->getPosition(), c.jumps ? rig.placeOf(c.dropAt) : before);

		// The resync is spent either way: moving on does not jump.
		rig.block(true, c.dropAt + 500.0, 1.0);
		EXPECT_EQ(rig.player->getPosition(), c.jumps ? rig.placeOf(c.dropAt) : before);
	}
}

TEST(XwaxControlPlayerNode, StandstillAndThresholdBoundaries)
{
	const double threshold = 3.0 / static_cast<double>(0.55f);
	{
		ControlRig rig;
		EXPECT_EQ(rig.control->getGrooveThreshold(), 3);
		EXPECT_EQ(rig.control->getThresholdDistance(), threshold);
		rig.control->setGrooveThreshold(11);
		EXPECT_EQ(rig.control->getThresholdDistance(), 11.0 / static_cast<double>(0.55f));
	}

	// Pitch of exactly 0.01 either way is standing still; just above it is moving.
	struct PitchCase { double pitch; bool still; };
	for (const PitchCase& c : { PitchCase{ 0.01, true }, PitchCase{ -0.01, true }, PitchCase{ 0.0100001, false }, PitchCase{ -0.0100001, false } })
	{
		SCOPED_TRACE(c.pitch);
		ControlRig rig;
		rig.block(true, 0.0, 1.0);
		rig.lift(c.pitch);
		rig.block(true, 40.0, 1.0);
		EXPECT_EQ(rig.player->getPosition(), c.still ? rig.placeOf(40.0) : rig.placeOf(0.0));
	}

	// A distance equal to the threshold does not jump; the next double above it does.
	ControlRig rig;
	rig.block(true, 0.0, 1.0);
	ASSERT_EQ(rig.player->getPosition(), 0.0);
	rig.lift();
	rig.block(true, threshold, 0.0);
	EXPECT_EQ(rig.player->getPosition(), 0.0);
	rig.lift();
	const double beyond = std::nextafter(2.0 * threshold, 100.0);
	rig.block(true, beyond, 0.0);
	EXPECT_EQ(rig.player->getPosition(), rig.placeOf(beyond));
}

TEST(XwaxControlPlayerNode, InputPassesThroughWhateverTheSteering)
{
	for (bool enabled : { true, false })
	{
		SCOPED_TRACE(enabled ? "enabled" : "disabled");
		ControlRig rig(enabled);
		rig.player->setPitch(0.77f);
		for (int i = 0; i < 3; ++i)
		{
			rig.block(true, 100.0 + i, 1.5);
			EXPECT_EQ(rig.output[0], rig.input[0]);
			EXPECT_EQ(rig.output[1], rig.input[1]);
		}
		if (enabled)
		{
			EXPECT_EQ(rig.player->getPitch(), 1.5f);
			EXPECT_EQ(rig.player->getPosition(), rig.placeOf(100.0));
		}
		else
		{
			// Disabled: the player is left as it was.
			EXPECT_EQ(rig.player->getPitch(), 0.77f);
			EXPECT_EQ(rig.player->getPosition(), 0.0);
		}
	}
}

TEST(XwaxControlPlayerNode, SwitchingOnForcesResync)
{
	// From disabled, and again while already enabled: the next valid block jumps even
	// though the record keeps moving and is near the last position.
	ControlRig rig(false);
	rig.block(true, 100.0, 1.0);
	EXPECT_EQ(rig.player->getPosition(), 0.0);

	rig.control->setEnabled(true);
	EXPECT_TRUE(rig.control->isEnabled());
	rig.block(true, 101.0, 1.0);
	EXPECT_EQ(rig.player->getPosition(), rig.placeOf(101.0));
	rig.block(true, 101.5, 1.0);

	rig.player->overridePosition(0.0);
	rig.block(true, 102.0, 1.0);
	ASSERT_EQ(rig.player->getPosition(), 0.0);
	rig.control->setEnabled(true);
	rig.block(true, 102.5, 1.0);
	EXPECT_EQ(rig.player->getPosition(), rig.placeOf(102.5));

	// forceSync alone does the same.
	rig.player->overridePosition(0.0);
	rig.control->forceSync();
	rig.block(true, 103.0, 1.0);
	EXPECT_EQ(rig.player->getPosition(), rig.placeOf(103.0));

	rig.control->setEnabled(false);
	EXPECT_FALSE(rig.control->isEnabled());
	rig.player->setPitch(0.5f);
	rig.block(true, 500.0, 1.0);
	EXPECT_EQ(rig.player->getPitch(), 0.5f);
}

TEST(XwaxControlPlayerNode, WithoutLivePlayerOnlyPassesThrough)
{
	ControlRig rig;
	SafeOwner<XwaxBufferPlayerNode> other = rig.manager.makeSafe<XwaxBufferPlayerNode>(rig.manager, std::array<int, 2>{ 0, 1 });

	// The player's owner lets go: the steering skips it from the hand-over on (the
	// address sanitizer sees any use after its destruction in the next cycle).
	rig.block(true, 100.0, 1.0);
	rig.player.enqueueForDeletion();
	for (int i = 0; i < 3; ++i)
	{
		rig.lift();
		rig.block(true, 200.0 + 100.0 * i, 1.0);
		EXPECT_EQ(rig.output[0], rig.input[0]);
	}

	// An empty handle leaves the node steering nothing.
	rig.control->setPlayer(SafePtr<XwaxBufferPlayerNode>());
	rig.block(true, 600.0, 1.0);
	EXPECT_EQ(rig.output[1], rig.input[1]);

	// A new player is steered from the next block on; the spent resync is not repeated.
	rig.control->setPlayer(SafePtr<XwaxBufferPlayerNode>(other));
	rig.block(true, 700.0, 0.8);
	EXPECT_EQ(other->getPitch(), 0.8f);
	EXPECT_EQ(other->getPosition(), 0.0);
	rig.control->forceSync();
	rig.block(true, 701.0, 0.8);
	EXPECT_EQ(other->getPosition(), rig.placeOf(701.0));
}

TEST(XwaxControlPlayerNode, WithoutDecoderOnlyPassesThrough)
{
	NodeManager manager(static_cast<float>(sampleRate), blockSize, 2, 2);
	SafeOwner<XwaxBufferPlayerNode> player = manager.makeSafe<XwaxBufferPlayerNode>(manager, std::array<int, 2>{ 0, 1 });
	SafeOwner<XwaxControlPlayerNode> control = manager.makeSafe<XwaxControlPlayerNode>(manager);
	InputNode inputLeft(manager, 0);
	OutputNode outputLeft(manager, 0);
	control->audioInputLeft.connect(inputLeft.audioOutput);
	outputLeft.audioInput.connect(control->audioOutputLeft);
	control->setPlayer(SafePtr<XwaxBufferPlayerNode>(player));
	player->setPitch(0.3f);

	EXPECT_FALSE(control->isEnabled());
	control->setEnabled(true);
	EXPECT_TRUE(control->isEnabled());

	std::vector<std::vector<float>> input(2, std::vector<float>(blockSize, 0.25f)), output;
	for (int i = 0; i < 3; ++i)
		manager.process(input, output);
	EXPECT_EQ(output[0], input[0]);
	EXPECT_EQ(output[1], std::vector<float>(blockSize, 0.0f));	// right input not connected: silence
	EXPECT_EQ(player->getPitch(), 0.3f);
	EXPECT_EQ(player->getPosition(), 0.0);
}
