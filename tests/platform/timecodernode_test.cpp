// The timecode decoder node in a real graph on the manual backend, and the
// timecode setting enums as reflection sees them.

#include "platform/xwax/timecodegenerator.h"
#include "platform/xwax/timecodernode.h"
#include "platform/xwax/timecodesource.h"

#include "platform/audio/audiobackendnull.h"
#include "platform/audio/inputnode.h"
#include "platform/audio/nodemanager.h"
#include "platform/audio/outputnode.h"
#include "tests/support/waituntil.h"

#include <gtest/gtest.h>
#include <rttr/type>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

using namespace skev::audio;

namespace
{
	// device input → two input nodes → decoder → two output nodes → device output.
	struct Graph
	{
		// The manager runs at 48 kHz with 256-sample blocks, which matches block(). mInput holds
		// two device channels of 256 samples. mOutput starts empty and is filled by process.
		explicit Graph(float referenceSpeed = 1.0f) :
			mManager(48000.0f, 256, 2, 2),
			mInputLeft(mManager, 0), mInputRight(mManager, 1),
			mDecoder(mManager, referenceSpeed, ETimecodeContol::Moxel1k),
			mOutputLeft(mManager, 0), mOutputRight(mManager, 1),
			mGenerator(48000.0f),
			mInput(2, std::vector<float>(256))
		{
			// The decoder's two inputs read the two input nodes. The two output nodes read the
			// decoder's outputs.
			mDecoder.audioInputLeft.connect(mInputLeft.audioOutput);
			mDecoder.audioInputRight.connect(mInputRight.audioOutput);
			mOutputLeft.audioInput.connect(mDecoder.audioOutputLeft);
			mOutputRight.audioInput.connect(mDecoder.audioOutputRight);
		}

		// One block from the generator through the graph.
		void block()
		{
			// The generator writes straight into the device input buffers that process then reads.
			mGenerator.generate(mInput[0].data(), mInput[1].data(), 256);
			mManager.process(mInput, mOutput);
		}

		void run(double seconds)
		{
			// The block count is truncated: 0.2 s gives 37 blocks, not 37.5.
			for (int i = 0; i < static_cast<int>(seconds * 48000.0 / 256.0); ++i)
				block();
		}

		// Generator position at the last sample of the block.
		double truth() const { return mGenerator.getPosition() - mGenerator.getSpeed() / 48000.0; }

		// Members are built in declaration order, so the manager exists before the nodes that take
		// it.
		NodeManager mManager;
		InputNode mInputLeft;
		InputNode mInputRight;
		TimecoderNode mDecoder;
		OutputNode mOutputLeft;
		OutputNode mOutputRight;
		TimecodeGenerator mGenerator;
		std::vector<std::vector<float>> mInput;
		std::vector<std::vector<float>> mOutput;
	};
}


TEST(TimecoderNode, DecodesTheGraphInputAndPassesItOn)
{
	Graph graph;
	graph.mGenerator.setPosition(654.321);
	graph.mGenerator.setNoise(0.01f, 5);
	graph.run(0.2);

	// The signal reaches the device output unchanged.
	ASSERT_EQ(graph.mOutput.size(), 2u);
	// The decoder must pass its audio on sample for sample, noise included.
	EXPECT_EQ(graph.mOutput[0], graph.mInput[0]);
	EXPECT_EQ(graph.mOutput[1], graph.mInput[1]);

	EXPECT_TRUE(graph.mDecoder.getReading().mValid);
	EXPECT_NEAR(graph.mDecoder.getReading().mPosition, graph.truth(), 0.0003);
	EXPECT_NEAR(graph.mDecoder.getReading().mPitch, 1.0, 0.005);

	double time = 0.0, pitch = 0.0;
	bool valid = false;
	// consumeTimeAndPitch must hand out the same values that getReading reports.
	graph.mDecoder.consumeTimeAndPitch(time, pitch, valid);
	EXPECT_TRUE(valid);
	EXPECT_EQ(time, graph.mDecoder.getReading().mPosition);
	EXPECT_EQ(pitch, graph.mDecoder.getReading().mPitch);

	// The needle is lifted: no signal, pitch 0, within a block.
	graph.mGenerator.setAmplitude(0.0f);
	graph.mGenerator.setNoise(0.0f);
	// One silent block is enough for the decoder to report no signal and zero pitch.
	graph.block();
	graph.mDecoder.consumeTimeAndPitch(time, pitch, valid);
	EXPECT_FALSE(valid);
	EXPECT_EQ(pitch, 0.0);
}


TEST(TimecoderNode, ReferenceSpeedAppliesFromTheNextBlock)
{
	// A 45 rpm record read with the 33 rpm reference, then switched.
	Graph graph(1.0f);
	graph.mGenerator.setSpeed(1.350135);
	graph.run(0.2);
	// With the 1.0 reference, the 45 rpm signal reads as pitch 1.350135.
	EXPECT_NEAR(graph.mDecoder.getReading().mPitch, 1.350135, 0.005);

	graph.mDecoder.changeReferenceSpeed(1.350135f);
	EXPECT_FLOAT_EQ(graph.mDecoder.getReferenceSpeed(), 1.350135f);
	// The stored atomic value changes at once, but the reported pitch changes only after the next
	// block is processed.
	EXPECT_FLOAT_EQ(graph.mDecoder.mReferenceSpeed.load(), 1.350135f);
	graph.block();
	EXPECT_NEAR(graph.mDecoder.getReading().mPitch, 1.0, 0.005);
	// The position stays in timecode seconds: the reference speed only scales the pitch.
	EXPECT_NEAR(graph.mDecoder.getReading().mPosition, graph.truth(), 0.0003);

	// Zero, negative, NaN and infinite values are all ignored, and the last good value stays.
	for (const float bad : { 0.0f, -1.0f, NAN, INFINITY })
	{
		graph.mDecoder.changeReferenceSpeed(bad);
		EXPECT_FLOAT_EQ(graph.mDecoder.getReferenceSpeed(), 1.350135f) << bad;
	}
}


TEST(TimecoderNode, ControlTypeKeepsOnlyReadableSignals)
{
	NodeManager manager(48000.0f, 256, 2, 2);
	TimecoderNode decoder(manager, 1.0f, ETimecodeContol::Moxel1k);
	EXPECT_EQ(decoder.getControl(), ETimecodeContol::Moxel1k);
	// 7 is not a known control, so the control stays unchanged.
	decoder.changeControl(static_cast<ETimecodeContol>(7));
	EXPECT_EQ(decoder.getControl(), ETimecodeContol::Moxel1k);

	// A bad reference speed at construction falls back to 1.0.
	TimecoderNode fallback(manager, -2.0f, static_cast<ETimecodeContol>(3));
	EXPECT_FLOAT_EQ(fallback.getReferenceSpeed(), 1.0f);
	EXPECT_EQ(fallback.getControl(), ETimecodeContol::Moxel1k);
}


TEST(TimecodeEnums, RegisteredWithTheirValueNames)
{
	struct Case { const char* mType; std::vector<std::string> mNames; };
	const Case cases[] = {
		{ "skev::audio::ETimecodeContol", { "Moxel 1 kHz" } },
		{ "skev::audio::ETimeCodeSpeed", { "33 RPM", "45 RPM", "78 RPM" } },
		{ "skev::audio::ETimecodeMode", { "PassThrough", "Timecode" } },
	};
	for (const Case& c : cases)
	{
		const rttr::type type = rttr::type::get_by_name(c.mType);
		ASSERT_TRUE(type.is_valid()) << c.mType;
		ASSERT_TRUE(type.is_enumeration()) << c.mType;
		const rttr::enumeration enumeration = type.get_enumeration();
		for (size_t value = 0; value < c.mNames.size(); ++value)
		{
			// Each name must map to its position in the list. The count check that follows rules
			// out extra names.
			const rttr::variant found = enumeration.name_to_value(c.mNames[value]);
			ASSERT_TRUE(found.is_valid()) << c.mNames[value];
			EXPECT_EQ(found.to_uint64(), value) << c.mNames[value];
		}
		EXPECT_EQ(enumeration.get_names().size(), c.mNames.size()) << c.mType;
	}
}


TEST(TimecodeEnums, OptionListsIndexByValue)
{
	const std::vector<std::string>& speeds = tcRPMtoList();
	EXPECT_EQ(speeds, (std::vector<std::string> { "33 RPM", "45 RPM", "78 RPM" }));
	// Repeated calls return the same list object, not a fresh copy.
	EXPECT_EQ(&speeds, &tcRPMtoList());
	const rttr::enumeration speedEnum = rttr::type::get<ETimeCodeSpeed>().get_enumeration();
	// List index i must name the enum value i, so a selection index can be cast straight to the
	// enum.
	for (size_t i = 0; i < speeds.size(); ++i)
		EXPECT_EQ(speedEnum.name_to_value(speeds[i]).get_value<ETimeCodeSpeed>(), static_cast<ETimeCodeSpeed>(i));

	const std::vector<std::string>& controls = tcControlToList();
	EXPECT_EQ(controls, (std::vector<std::string> { "Moxel 1 kHz" }));
	EXPECT_EQ(&controls, &tcControlToList());
}


TEST(TimecoderNodeThreads, DecodesTheNullBackendsTimecodeInput)
{
	// The null backend's own audio thread plays a generated record into the graph.
	NodeManager manager(48000.0f, 256, 2, 2);
	InputNode inputLeft(manager, 0), inputRight(manager, 1);
	TimecoderNode decoder(manager, 1.0f, ETimecodeContol::Moxel1k);
	OutputNode outputLeft(manager, 0), outputRight(manager, 1);
	decoder.audioInputLeft.connect(inputLeft.audioOutput);
	decoder.audioInputRight.connect(inputRight.audioOutput);
	outputLeft.audioInput.connect(decoder.audioOutputLeft);
	outputRight.audioInput.connect(decoder.audioOutputRight);

	// The generator is set up through the source before the source is moved into the backend.
	auto source = std::make_unique<TimecodeSource>(48000.0f);
	source->getGenerator().setPosition(240.0);
	source->getGenerator().setSpeed(-1.0);
	NullBackend backend(manager);
	backend.setInputSource(std::move(source));
	skev::utility::ErrorState error;
	ASSERT_TRUE(backend.start(error)) << error.toString();

	// The values come from a cycle between the counts read before and after
	// them, however long this thread was kept off the processor in between.
	double time = 0.0, pitch = 0.0;
	bool valid = false;
	std::uint64_t before = 0, after = 0;
	// Polls every 10 ms, for up to a minute, until a valid reading appears.
	skev::test::waitUntil([&] {
		before = backend.getCycleCount();
		decoder.consumeTimeAndPitch(time, pitch, valid);
		after = backend.getCycleCount();
		return valid;
	}, std::chrono::minutes(1), std::chrono::milliseconds(10));
	backend.stop();

	ASSERT_TRUE(valid);
	EXPECT_NEAR(pitch, -1.0, 0.01);
	const double period = 256.0 / 48000.0;
	EXPECT_LE(time, 240.0);
	// At speed −1 each cycle takes the position back by one period of about 5.33 ms. For example,
	// after 100 cycles the time is about 240 − 0.533 = 239.467. The cycle counts read before and
	// after give the bounds, with 0.02 s of slack.
	EXPECT_GE(time, 240.0 - static_cast<double>(after) * period - 0.02) << before << " to " << after << " cycles";
	EXPECT_LE(time, 240.0 - static_cast<double>(before) * period + 0.02) << before << " to " << after << " cycles";
}
