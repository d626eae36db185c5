// The audio graph on the manual backend: the test is the audio thread.

#include "platform/audio/gainnode.h"
#include "platform/audio/inputnode.h"
#include "platform/audio/levelmeternode.h"
#include "platform/audio/nodemanager.h"
#include "platform/audio/outputnode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace skev::audio;

namespace
{
	// Block size shared by most managers in this file; constantInput and every expected vector use
	// it, so a manager built with another size would fail on length alone.
	constexpr int block = 64;

	using Channels = std::vector<std::vector<float>>;

	// Returns one vector per device channel, each `block` samples of `value`, in the shape process
	// takes as its input buffer.
	Channels constantInput(int channels, float value)
	{
		return Channels(static_cast<std::size_t>(channels), std::vector<float>(block, value));
	}

	// Writes a constant and counts its blocks.
	class SourceNode : public Node
	{
	public:
		// Has no input pin, so nothing runs it unless a downstream input pulls its output.
		SourceNode(NodeManager& manager, float value) : Node(manager), mValue(value) {}
		OutputPin output{this};
		void process() override
		{
			// Counts runs, which lets the fan-out test show that two pulls in one cycle still run
			// the node once.
			++mProcessed;
			auto& out = getOutputBuffer(output);
			std::fill(out.begin(), out.end(), mValue);
		}
		float mValue;
		int mProcessed = 0;
	};

	// Records what it pulled; a root so that it runs without an output.
	class ProbeNode : public Node
	{
	public:
		// Registers itself as a root in the constructor so the manager processes it every cycle
		// even though no OutputNode pulls it; the optional log lets tests see the moment the
		// reclaimer destroys it.
		explicit ProbeNode(NodeManager& manager, std::vector<std::string>* log = nullptr) : Node(manager), mLog(log) { registerAsRoot(); }
		~ProbeNode() override
		{
			if (mLog != nullptr)
				mLog->push_back("destroyed");
		}
		InputPin input{this};
		void process() override
		{
			++mProcessed;
			// pull hands back a const view of the upstream buffer, so it is copied out to be
			// checked after the cycle; an unconnected input yields silence.
			mPulled = input.pull();
		}
		std::vector<float> mPulled;
		std::vector<std::string>* mLog;
		int mProcessed = 0;
	};

	// The settings are fixed at construction: nothing outside the manager can write them.
	template <typename T, typename = void>
	struct RateWritable : std::false_type {};
	// Detection idiom: this specialisation is chosen only when assigning to the member compiles,
	// that is when the member is reachable and writable from outside.
	template <typename T>
	struct RateWritable<T, std::void_t<decltype(std::declval<T&>().mSampleRate = 0.0f)>> : std::true_type {};
	template <typename T, typename = void>
	struct BlockWritable : std::false_type {};
	template <typename T>
	struct BlockWritable<T, std::void_t<decltype(std::declval<T&>().mBufferSize = 0)>> : std::true_type {};
	template <typename T, typename = void>
	struct CrossfadeWritable : std::false_type {};
	template <typename T>
	struct CrossfadeWritable<T, std::void_t<decltype(std::declval<T&>().mCrossfadeLength = 0.0f)>> : std::true_type {};
	// Compilation fails as soon as any of the three settings can be written from outside the
	// manager.
	static_assert(!RateWritable<NodeManager>::value && !BlockWritable<NodeManager>::value && !CrossfadeWritable<NodeManager>::value);

	// Inputs belong to the upstream node: a node can only read what it pulls.
	static_assert(std::is_const_v<std::remove_reference_t<decltype(std::declval<InputPin&>().pull())>>);
}

// The crossfade is 5 ms at the sample rate, floored to whole samples and capped at the buffer
// size. So 48000 gives 240, 48180 gives 240.9 floored to 240, 8000 gives 40, and 44100 gives
// 220.5, capped at the 64-sample block. A NaN rate falls back to 48000 while the valid size 128 is
// kept, so 240 is capped to 128.
TEST(NodeManager, SettingsAreFixedAndCrossfadeFitsABlock)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	struct Case { float rate; int size; float expectedRate; int expectedSize; float crossfade; };
	const Case cases[] = {
		{ 48000.0f, 256, 48000.0f, 256, 240.0f },
		{ 48180.0f, 256, 48180.0f, 256, 240.0f },	// 240.9 samples: whole samples only
		{ 44100.0f, 64, 44100.0f, 64, 64.0f },		// 5 ms is longer than the block
		{ 8000.0f, 1024, 8000.0f, 1024, 40.0f },
		{ 0.0f, 0, 48000.0f, 256, 240.0f },			// unusable settings take the defaults
		{ -44100.0f, -1, 48000.0f, 256, 240.0f },
		{ nan, 128, 48000.0f, 128, 128.0f },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.size);
		// Built const, so only const getters are used.
		const NodeManager manager(c.rate, c.size, 2, 2);
		EXPECT_EQ(manager.getSampleRate(), c.expectedRate);
		EXPECT_EQ(manager.getBufferSize(), c.expectedSize);
		EXPECT_EQ(manager.getCrossfadeLength(), c.crossfade);
		EXPECT_LE(manager.getCrossfadeLength(), static_cast<float>(manager.getBufferSize()));
	}
}

TEST(NodeManager, TasksRunBeforeTheNextBlockInOrder)
{
	NodeManager manager(48000.0f, block, 0, 0);
	std::vector<int> order;
	// Queued tasks run at the start of the next process call, first in, first out, and never
	// during enqueueTask itself.
	manager.enqueueTask([&order]() { order.push_back(1); });
	manager.enqueueTask([&order]() { order.push_back(2); });
	EXPECT_TRUE(order.empty());
	Channels in, out;
	manager.process(in, out);
	EXPECT_EQ(order, (std::vector<int>{1, 2}));

	// From the audio thread (a task or a node): the next block, never the current one.
	manager.enqueueTask([&]() { manager.enqueueTask([&order]() { order.push_back(3); }); });
	manager.process(in, out);
	EXPECT_EQ(order.size(), 2u);
	manager.process(in, out);
	EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
	// No task was lost to a full queue.
	EXPECT_EQ(manager.getDroppedTaskCount(), 0u);
}

TEST(NodeManager, HandedOverRecordsAreDestroyedByTheReclaimerAfterTheirCycle)
{
	NodeManager manager(48000.0f, block, 0, 0);
	std::vector<std::string> log;
	// makeSafe returns a handle that owns the node until enqueueForDeletion hands it over to the
	// manager.
	auto probe = manager.makeSafe<ProbeNode>(manager, &log);
	ProbeNode* raw = probe.get();
	Channels in, out;
	manager.process(in, out);

	// Queued before the hand-over and reading the node, so the node must still exist when the
	// audio thread runs this task.
	manager.enqueueTask([&log, raw]() { log.push_back(raw->mLog != nullptr ? "task" : "bad"); });
	probe.enqueueForDeletion();
	// reclaim returns how many handed-over records it destroyed; none can go before the audio
	// thread has completed a cycle after the hand-over.
	EXPECT_EQ(manager.reclaim(), 0u) << "no cycle has passed since the hand-over";
	EXPECT_TRUE(log.empty());

	// The audio thread runs the task and lets go of the node, but destroys nothing.
	manager.process(in, out);
	EXPECT_EQ(log, (std::vector<std::string>{"task"}));
	// One cycle later the single node is destroyed, and the log shows that the task ran first.
	EXPECT_EQ(manager.reclaim(), 1u);
	EXPECT_EQ(log, (std::vector<std::string>{"task", "destroyed"}));
	// A record is destroyed only once, so a second reclaim finds nothing.
	EXPECT_EQ(manager.reclaim(), 0u);
}

TEST(NodeManager, TasksWaitingForTheReclaimerHoldBackDestruction)
{
	// Without a reclaimer the ring that takes spent tasks back fills and the tasks wait;
	// a record handed over after them must still outlive them.
	NodeManager manager(48000.0f, block, 0, 0);
	std::vector<std::string> log;
	auto probe = manager.makeSafe<ProbeNode>(manager, &log);
	ProbeNode* raw = probe.get();
	int ran = 0;
	constexpr int count = 5000;
	for (int i = 0; i < count; ++i)
		manager.enqueueTask([&ran]() { ++ran; });
	manager.enqueueTask([&log, raw]() { log.push_back(raw->mLog != nullptr ? "task" : "bad"); });
	probe.enqueueForDeletion();

	Channels in, out;
	for (int i = 0; i < 4; ++i)
		manager.process(in, out);
	// Guards the premise of the test: if all 5000 tasks ran in four blocks the ring never filled,
	// and the checks that follow would prove nothing.
	ASSERT_LT(ran, count) << "the spent ring is larger than this test assumes";
	EXPECT_TRUE(log.empty());
	manager.reclaim();
	EXPECT_TRUE(log.empty()) << "destroyed before the task enqueued ahead of its hand-over ran";

	// Alternating cycles and reclaims drains the waiting tasks until the node finally goes.
	while (log.empty())
	{
		manager.process(in, out);
		manager.reclaim();
	}
	EXPECT_EQ(ran, count);
	EXPECT_EQ(log, (std::vector<std::string>{"task", "destroyed"}));
}

TEST(NodeManager, NodePulledByTwoInputsRunsOncePerCycle)
{
	NodeManager manager(48000.0f, block, 0, 0);
	SourceNode source(manager, 0.5f);
	ProbeNode first(manager);
	ProbeNode second(manager);
	first.input.connect(source.output);
	second.input.connect(source.output);
	Channels in, out;
	for (int i = 0; i < 3; ++i)
		manager.process(in, out);
	// Three cycles give three runs, although two inputs pull the source in each.
	EXPECT_EQ(source.mProcessed, 3);
	EXPECT_EQ(first.mPulled, std::vector<float>(block, 0.5f));
	EXPECT_EQ(second.mPulled, std::vector<float>(block, 0.5f));
}

TEST(NodeManager, ConnectionsFollowNodeLifetimes)
{
	NodeManager manager(48000.0f, block, 0, 0);
	ProbeNode probe(manager);
	Channels in, out;
	{
		// The handle hands the source over when it leaves this scope.
		auto source = manager.makeSafe<SourceNode>(manager, 1.0f);
		probe.input.connect(source->output);
		manager.process(in, out);
		EXPECT_EQ(probe.mPulled.front(), 1.0f);
		EXPECT_TRUE(probe.input.isConnected());
	}
	// The source is handed over: the next cycle takes it out of the graph, the
	// reclaimer destroys it afterwards.
	manager.process(in, out);
	EXPECT_FALSE(probe.input.isConnected());
	EXPECT_EQ(probe.mPulled, std::vector<float>(block, 0.0f));
	// Exactly the one handed-over source is destroyed here.
	EXPECT_EQ(manager.reclaim(), 1u);
	manager.process(in, out);
	EXPECT_EQ(probe.mPulled, std::vector<float>(block, 0.0f));

	// A handed-over root is not processed from the next cycle on, before it goes.
	std::vector<std::string> log;
	auto root = manager.makeSafe<ProbeNode>(manager, &log);
	ProbeNode* raw = root.get();
	manager.process(in, out);
	// A root runs on the cycle after it is made.
	EXPECT_EQ(raw->mProcessed, 1);
	root.enqueueForDeletion();
	manager.process(in, out);
	EXPECT_EQ(raw->mProcessed, 1);
	EXPECT_TRUE(log.empty());
	// The count stays at 1 after the hand-over, so the root was skipped in that cycle and
	// destroyed only by this reclaim.
	EXPECT_EQ(manager.reclaim(), 1u);
	EXPECT_EQ(log, (std::vector<std::string>{"destroyed"}));

	SourceNode other(manager, 2.0f);
	probe.input.connect(other.output);
	// A disconnect made before any cycle ran still takes effect, so the input pulls silence.
	probe.input.disconnect();
	manager.process(in, out);
	EXPECT_EQ(probe.mPulled.front(), 0.0f);
}

TEST(NodeManager, DeviceInputThroughGainToSummedOutputs)
{
	NodeManager manager(48000.0f, block, 2, 2);
	InputNode left(manager, 0);
	InputNode right(manager, 1, 0.5f);
	InputNode missing(manager, 7);
	OutputNode outLeft(manager, 0);
	OutputNode outRightA(manager, 1);
	OutputNode outRightB(manager, 1);
	OutputNode nowhere(manager, 5);
	GainNode gain(manager);
	// The second argument is the ramp length in milliseconds; 0 applies the gain at once.
	gain.setGain(2.0f, 0.0f);
	gain.audioInput.connect(left.audioOutput);
	outLeft.audioInput.connect(gain.audioOutput);
	outRightA.audioInput.connect(right.audioOutput);
	// Channel 7 does not exist on a 2-channel device, so this input yields silence; out[1] gets
	// 1.0 × 0.5 + 0 = 0.5.
	outRightB.audioInput.connect(missing.audioOutput);
	// Channel 5 is not a device output; out keeps the manager's two channels and this node adds to
	// neither.
	nowhere.audioInput.connect(left.audioOutput);

	Channels in{std::vector<float>(block, 0.25f), std::vector<float>(block, 1.0f)};
	Channels out;
	manager.process(in, out);
	ASSERT_EQ(out.size(), 2u);
	// Channel 0: 0.25 input × gain 2 = 0.5.
	EXPECT_EQ(out[0], std::vector<float>(block, 0.5f));
	EXPECT_EQ(out[1], std::vector<float>(block, 0.5f));

	// A second source on the same device channel adds to it.
	outRightB.audioInput.connect(left.audioOutput);
	manager.process(in, out);
	EXPECT_EQ(out[1], std::vector<float>(block, 0.75f));

	right.setGain(0.0f);
	manager.process(in, out);
	// With the right input muted, only the left's 0.25 is left on channel 1.
	EXPECT_EQ(out[1], std::vector<float>(block, 0.25f));
}

TEST(GainNode, GainReadsBackAtOnceAndRampsToIt)
{
	NodeManager manager(48000.0f, block, 1, 1);
	InputNode input(manager, 0);
	GainNode gain(manager);
	OutputNode output(manager, 0);
	gain.audioInput.connect(input.audioOutput);
	output.audioInput.connect(gain.audioOutput);
	EXPECT_EQ(gain.getGain(), 1.0f);

	// 1 ms at 48 kHz is 48 samples, so the ramp from 1 to 0 ends inside the first 64-sample block.
	gain.setGain(0.0f, 1.0f);	// 48 samples at 48 kHz
	EXPECT_EQ(gain.getGain(), 0.0f) << "the requested gain reads back before any block ran";

	Channels in = constantInput(1, 1.0f), out;
	manager.process(in, out);
	const auto& samples = out[0];
	// The ramp has already stepped at the first sample, so it sits below 1 but above 0.9.
	EXPECT_LT(samples[0], 1.0f);
	EXPECT_GT(samples[0], 0.9f);
	for (int i = 1; i < 48; ++i)
		EXPECT_LT(samples[static_cast<std::size_t>(i)], samples[static_cast<std::size_t>(i - 1)]) << "ramp falls steadily at " << i;
	// Starts at 47 to overlap the falling loop: the last ramp sample is already exactly 0, and so
	// is the rest of the block.
	for (int i = 47; i < block; ++i)
		EXPECT_EQ(samples[static_cast<std::size_t>(i)], 0.0f);

	// With the default ramp length the new gain holds from the first sample.
	gain.setGain(0.5f);	// no ramp
	manager.process(in, out);
	EXPECT_EQ(out[0], std::vector<float>(block, 0.5f));
}

TEST(LevelMeterNode, RootMeterMeasuresPeakAndRmsEveryBlock)
{
	constexpr float rate = 48000.0f;
	NodeManager manager(rate, block, 1, 0);
	InputNode input(manager, 0);
	LevelMeterNode peak(manager, 20.0f, true);
	LevelMeterNode rms(manager, 20.0f, true);
	// Type 1 makes this meter measure RMS; the other keeps the default, peak.
	rms.setType(1);
	peak.input.connect(input.audioOutput);
	rms.input.connect(input.audioOutput);
	// A 20 ms window at 48 kHz is 960 samples.
	EXPECT_EQ(peak.getWindowSize(), 960);

	// A 1 kHz sine of amplitude 0.8 for 100 ms: no output pulls the meters.
	double phase = 0.0;
	Channels in(1, std::vector<float>(block)), out;
	// 75 blocks of 64 samples are 4800 samples, 100 ms, well over one 960-sample window.
	for (int b = 0; b < 75; ++b)
	{
		for (auto& x : in[0])
		{
			x = 0.8f * static_cast<float>(std::sin(phase));
			// Phase step per sample: 2π × 1000 / 48000, one 1 kHz cycle every 48 samples.
			phase += 2.0 * M_PI * 1000.0 / rate;
		}
		manager.process(in, out);
	}
	EXPECT_NEAR(peak.getLevel(), 0.8f, 0.01f);
	// RMS of a sine of amplitude 0.8 is 0.8 / √2, about 0.566.
	EXPECT_NEAR(rms.getLevel(), 0.8f / std::sqrt(2.0f), 0.01f);

	// Silence: the level falls to 0 within a window.
	in[0].assign(block, 0.0f);
	// 40 blocks are 2560 samples, more than the 960-sample window, so the window holds only zeros.
	for (int b = 0; b < 40; ++b)
		manager.process(in, out);
	EXPECT_EQ(peak.getLevel(), 0.0f);
	EXPECT_EQ(rms.getLevel(), 0.0f);
}

TEST(LevelMeterNode, NonRootMeterRunsOnlyWhenPulledAndPassesInputOn)
{
	NodeManager manager(48000.0f, block, 1, 1);
	InputNode input(manager, 0);
	LevelMeterNode meter(manager, 1.0f, false);
	meter.input.connect(input.audioOutput);
	Channels in = constantInput(1, -0.5f), out;
	manager.process(in, out);
	// Neither a root nor pulled by an output, the meter never ran and keeps its starting level 0.
	EXPECT_EQ(meter.getLevel(), 0.0f) << "nothing pulls a meter that is no root";

	OutputNode output(manager, 0);
	output.audioInput.connect(meter.output);
	manager.process(in, out);
	// Peak of a constant -0.5 is its magnitude, 0.5; the meter's output copies the input unchanged
	// to the device.
	EXPECT_EQ(meter.getLevel(), 0.5f);
	EXPECT_EQ(out[0], std::vector<float>(block, -0.5f));
}
