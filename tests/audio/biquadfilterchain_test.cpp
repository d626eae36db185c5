// The filter chain resource and its node: choice of the stage list by sample
// rate, the stage arithmetic against a double-precision reference, and the
// node in the graph on the manual backend.

#include "module/audio/biquadfilterchain.h"

#include "platform/audio/inputnode.h"
#include "platform/audio/nodemanager.h"
#include "platform/audio/outputnode.h"
#include "module/framework/errorstate.h"
#include "platform/rtti/factory.h"
#include "platform/rtti/jsonreader.h"
#include "module/skevmoxelpreview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

using namespace skev;

namespace
{
	constexpr int blockSize = 256;

	BiquadFilterDefinition stage(double b0, double b1 = 0.0, double b2 = 0.0, double a1 = 0.0, double a2 = 0.0,
		float mix = 1.0f, float filterGain = 1.0f, float outputGain = 1.0f)
	{
		BiquadFilterDefinition d;
		d.mB0 = b0; d.mB1 = b1; d.mB2 = b2; d.mA1 = a1; d.mA2 = a2;
		d.mMix = mix; d.mFilterGain = filterGain; d.mOutputGain = outputGain;
		return d;
	}

	BiquadFilterDefinitions rate(int sampleRate, std::vector<BiquadFilterDefinition> stages)
	{
		BiquadFilterDefinitions d;
		d.mSampleRate = sampleRate;
		d.mBiquadFilters = std::move(stages);
		return d;
	}

	// RIAA playback (time constants 3180, 318 and 75 µs) through the bilinear transform.
	BiquadFilterDefinition riaaStage(double sampleRate)
	{
		const double k = 2.0 * sampleRate;
		const double t1 = 3180e-6, t2 = 318e-6, t3 = 75e-6;
		const double a0 = (1.0 + t1 * k) * (1.0 + t3 * k);
		const double a1 = ((1.0 + t1 * k) * (1.0 - t3 * k) + (1.0 - t1 * k) * (1.0 + t3 * k)) / a0;
		const double a2 = (1.0 - t1 * k) * (1.0 - t3 * k) / a0;
		return stage((1.0 + t2 * k) / a0, 2.0 / a0, (1.0 - t2 * k) / a0, a1, a2);
	}

	// Direct form I in double: the textbook difference equation.
	struct Reference
	{
		explicit Reference(const BiquadFilterDefinition& d) : mD(d) {}
		double process(double x)
		{
			const double y = mD.mB0 * x + mD.mB1 * mX1 + mD.mB2 * mX2 - mD.mA1 * mY1 - mD.mA2 * mY2;
			mX2 = mX1; mX1 = x; mY2 = mY1; mY1 = y;
			return y;
		}
		BiquadFilterDefinition mD;
		double mX1 = 0, mX2 = 0, mY1 = 0, mY2 = 0;
	};

	// A chain node between device input 0 and device output 0.
	struct ChainRig
	{
		explicit ChainRig(const BiquadFilterDefinitions& definitions, float sampleRate = 48000.0f) :
			manager(sampleRate, blockSize, 2, 2), node(manager.makeSafe<BiquadFilterChainNode>(manager, definitions))
		{
			node->audioInput.connect(source.audioOutput);
			sink.audioInput.connect(node->audioOutput);
		}

		const std::vector<float>& block(const std::vector<float>& samples)
		{
			input[0] = samples;
			manager.process(input, output);
			return output[0];
		}

		audio::NodeManager manager;
		audio::SafeOwner<BiquadFilterChainNode> node;
		audio::InputNode source{ manager, 0 };
		audio::OutputNode sink{ manager, 0 };
		std::vector<std::vector<float>> input{ 2, std::vector<float>(blockSize, 0.0f) };
		std::vector<std::vector<float>> output;
	};

	std::vector<float> noise(unsigned seed)
	{
		std::vector<float> samples(blockSize);
		unsigned state = seed;
		for (float& s : samples)
		{
			state = state * 1664525u + 1013904223u;
			s = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
		}
		return samples;
	}
}

// --- Choosing the stage list ---

TEST(BiquadFilterChain, ChoosesTheStagesForTheSampleRate)
{
	BiquadFilterChain chain;
	chain.mBiquadFilterDefinitions = {
		rate(44100, { stage(2.0) }),
		rate(48000, { stage(3.0), stage(4.0) }),
		rate(48000, { stage(5.0) }),
	};
	struct Case { float sampleRate; double firstB0; std::size_t stages; };
	for (const Case& c : { Case{ 48000.0f, 3.0, 2 }, Case{ 44100.0f, 2.0, 1 }, Case{ 44100.9f, 2.0, 1 }, Case{ 48000.5f, 3.0, 2 } })
	{
		SCOPED_TRACE(c.sampleRate);
		audio::NodeManager manager(c.sampleRate, blockSize, 2, 2);
		utility::ErrorState error;
		audio::SafeOwner<BiquadFilterChainNode> node = chain.createNode(manager, error);
		ASSERT_TRUE(node) << error.toString();
		EXPECT_FALSE(error.hasErrors());
		ASSERT_EQ(node->getStages().size(), c.stages);
		EXPECT_EQ(node->getStages()[0].mB0, c.firstB0);
		EXPECT_TRUE(node->isEnabled());
		EXPECT_EQ(node.getDeletionQueue(), &manager.getDeletionQueue());
	}
}

TEST(BiquadFilterChain, NoStagesForTheSampleRate)
{
	struct Case { float sampleRate; const char* message; };
	BiquadFilterChain chain;
	chain.mBiquadFilterDefinitions = { rate(44100, { stage(1.0) }), rate(48000, { stage(1.0) }) };
	for (const Case& c : { Case{ 96000.0f, "No biquad filter definition found for sample rate 96000" },
						   Case{ 22050.7f, "No biquad filter definition found for sample rate 22050" } })
	{
		audio::NodeManager manager(c.sampleRate, blockSize, 2, 2);
		utility::ErrorState error;
		audio::SafeOwner<BiquadFilterChainNode> node = chain.createNode(manager, error);
		EXPECT_FALSE(node);
		ASSERT_EQ(error.getErrors().size(), 1u);
		EXPECT_EQ(error.getErrors()[0], c.message);
	}

	// An empty chain resource has no stages for any rate.
	audio::NodeManager manager(48000.0f, blockSize, 2, 2);
	utility::ErrorState error;
	EXPECT_FALSE(BiquadFilterChain().createNode(manager, error));
	EXPECT_TRUE(error.hasErrors());
}

// --- One stage ---

TEST(BiquadFilterInstance, GainsAndMix)
{
	// Pure-gain stages (no memory): y = b0 × x, out = OutputGain × (Mix × FilterGain × y + (1 − Mix) × x).
	struct Case { const char* name; BiquadFilterDefinition d; double expected; };
	const Case cases[] = {
		{ "identity", stage(1.0), 0.3 },
		{ "plain gain", stage(0.5), 0.15 },
		{ "filter gain", stage(0.5, 0, 0, 0, 0, 1.0f, 4.0f), 0.6 },
		{ "output gain", stage(0.5, 0, 0, 0, 0, 1.0f, 1.0f, 3.0f), 0.45 },
		{ "half mix", stage(0.5, 0, 0, 0, 0, 0.5f, 4.0f, 2.0f), 0.9 },
		{ "dry only", stage(0.5, 0, 0, 0, 0, 0.0f, 4.0f, 2.0f), 0.6 },
		{ "all defaults", BiquadFilterDefinition(), 0.0 },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		BiquadFilterInstance instance(c.d);
		EXPECT_NEAR(instance.process(0.3), c.expected, 1e-12);
		EXPECT_NEAR(instance.process(0.3), c.expected, 1e-12);
	}

	// The dry share 1 − Mix is formed in single precision.
	BiquadFilterInstance dry(stage(0.0, 0, 0, 0, 0, 0.1f));
	EXPECT_EQ(dry.process(1.0), static_cast<double>(1.0f - 0.1f));
}

TEST(BiquadFilterInstance, MatchesTheDifferenceEquation)
{
	const BiquadFilterDefinition definitions[] = {
		riaaStage(44100.0),
		riaaStage(48000.0),
		stage(0.2, 0.4, 0.2, -0.3, 0.1),			// a low-pass
		stage(1.0, -1.9, 0.95, -1.8, 0.9),		// resonant
	};
	for (const BiquadFilterDefinition& d : definitions)
	{
		BiquadFilterInstance instance(d);
		Reference reference(d);
		const std::vector<float> input = noise(7);
		for (int i = 0; i < 2000; ++i)
		{
			const double x = i == 0 ? 1.0 : static_cast<double>(input[static_cast<std::size_t>(i) % input.size()]);
			ASSERT_NEAR(instance.process(x), reference.process(x), 1e-12) << "sample " << i;
		}
	}
}

TEST(BiquadFilterInstance, DryMixKeepsFilterState)
{
	// With Mix 0 the stage passes x × OutputGain, while its state follows the filtered signal.
	const BiquadFilterDefinition wet = riaaStage(48000.0);
	BiquadFilterDefinition dry = wet;
	dry.mMix = 0.0f;
	dry.mOutputGain = 0.5f;
	BiquadFilterInstance a(wet), b(dry);
	const std::vector<float> input = noise(3);
	for (float x : input)
	{
		a.process(x);
		EXPECT_EQ(b.process(x), 0.5 * static_cast<double>(x));
	}
	EXPECT_EQ(a.mS1, b.mS1);
	EXPECT_EQ(a.mS2, b.mS2);
	EXPECT_NE(b.mS1, 0.0);
}

// --- The node in the graph ---

TEST(BiquadFilterChainNode, FiltersAgainstReferenceAndLeavesItsInputAlone)
{
	// A real RIAA set at 48 kHz: the node's float output follows the double-precision
	// reference to float accuracy, block after block.
	const BiquadFilterDefinition riaa = riaaStage(48000.0);
	ChainRig rig(rate(48000, { riaa }));
	Reference reference(riaa);
	for (unsigned block = 0; block < 8; ++block)
	{
		const std::vector<float> input = noise(block + 1);
		const std::vector<float> out = rig.block(input);
		for (std::size_t i = 0; i < input.size(); ++i)
		{
			const double expected = reference.process(static_cast<double>(input[i]));
			ASSERT_NEAR(out[i], expected, 1e-5 * std::max(1.0, std::fabs(expected))) << "block " << block << " sample " << i;
		}
		// The upstream block is the source's: every other reader still gets the input.
		EXPECT_EQ(rig.source.audioOutput.getBuffer(), input);
	}
}

TEST(BiquadFilterChainNode, RiaaCurveShape)
{
	// Sines through the node come out at the level the coefficients give on the unit
	// circle; and the fixture is a true playback curve: 100 Hz about 13.1 dB above 1 kHz.
	const BiquadFilterDefinition riaa = riaaStage(48000.0);
	auto expectedDb = [&](double frequency) {
		const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * frequency / 48000.0);
		const std::complex<double> h = (riaa.mB0 + riaa.mB1 * z + riaa.mB2 * z * z) / (1.0 + riaa.mA1 * z + riaa.mA2 * z * z);
		return 20.0 * std::log10(std::abs(h));
	};
	auto measuredDb = [&](double frequency) {
		ChainRig rig(rate(48000, { riaa }));
		double peak = 0.0;
		std::vector<float> input(blockSize);
		for (int block = 0; block < 400; ++block)
		{
			for (int i = 0; i < blockSize; ++i)
				input[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(2.0 * M_PI * frequency * (block * blockSize + i) / 48000.0));
			const std::vector<float>& out = rig.block(input);
			if (block >= 300)
				for (float s : out)
					peak = std::max(peak, std::fabs(static_cast<double>(s)));
		}
		return 20.0 * std::log10(peak);
	};
	for (double frequency : { 100.0, 1000.0, 10000.0 })
		EXPECT_NEAR(measuredDb(frequency), expectedDb(frequency), 0.15) << frequency << " Hz";
	EXPECT_NEAR(expectedDb(100.0) - expectedDb(1000.0), 13.1, 0.2);
}

TEST(BiquadFilterChainNode, StagesCascade)
{
	// Stage one delays by a sample and doubles; stage two delays again and mixes half of
	// it with its own input: the second stage sees the first one's full output.
	ChainRig rig(rate(48000, {
		stage(0.0, 1.0, 0.0, 0.0, 0.0, 1.0f, 1.0f, 2.0f),
		stage(0.0, 1.0, 0.0, 0.0, 0.0, 0.5f),
	}));
	std::vector<float> impulse(blockSize, 0.0f);
	impulse[0] = 1.0f;
	const std::vector<float> out = rig.block(impulse);
	std::vector<float> expected(blockSize, 0.0f);
	expected[1] = 1.0f;
	expected[2] = 1.0f;
	EXPECT_EQ(out, expected);
}

TEST(BiquadFilterChainNode, DisabledPassesThroughAndKeepsState)
{
	const BiquadFilterDefinition riaa = riaaStage(48000.0);
	ChainRig rig(rate(48000, { riaa }));
	Reference reference(riaa);

	const std::vector<float> first = noise(11);
	rig.block(first);
	for (float x : first)
		reference.process(x);

	// Switched off: output and source block equal the input, sample for sample.
	rig.node->setEnabled(false);
	EXPECT_FALSE(rig.node->isEnabled());
	const std::vector<float> second = noise(12);
	EXPECT_EQ(rig.block(second), second);
	EXPECT_EQ(rig.source.audioOutput.getBuffer(), second);

	// Switched on again: the stages carry on from where they stopped.
	rig.node->setEnabled(true);
	const std::vector<float> third = noise(13);
	const std::vector<float> out = rig.block(third);
	for (std::size_t i = 0; i < third.size(); ++i)
		ASSERT_NEAR(out[i], reference.process(third[i]), 1e-5) << i;
}

TEST(BiquadFilterChainNode, EmptyStageListPassesThrough)
{
	ChainRig rig(rate(48000, {}));
	const std::vector<float> input = noise(5);
	EXPECT_EQ(rig.block(input), input);
	rig.node->setEnabled(false);
	EXPECT_EQ(rig.block(input), input);
}

// --- Data file ---

TEST(BiquadFilterChain, ReadFromDataFileWithDefaults)
{
	const std::string json = R"({ "Objects": [ {
		"Type": "skev::BiquadFilterChain", "mID": "RIAA",
		"BiquadFilterDefinitions": [
			{ "SampleRate": 48000, "BiquadFilters": [ { "B0": 0.5, "A1": -0.25, "Description": "first" }, { "Mix": 0.5 } ] },
			{ }
		] } ] })";
	rtti::Factory factory;
	rtti::DeserializeResult result;
	utility::ErrorState error;
	ASSERT_TRUE(rtti::deserializeJSON(json, "riaa.json", rtti::EPropertyValidationMode::DisallowMissingProperties, factory, result, error)) << error.toString();
	ASSERT_EQ(result.mRootObjects.size(), 1u);
	auto* chain = dynamic_cast<BiquadFilterChain*>(result.mRootObjects[0]);
	ASSERT_NE(chain, nullptr);
	ASSERT_EQ(chain->mBiquadFilterDefinitions.size(), 2u);

	const BiquadFilterDefinitions& first = chain->mBiquadFilterDefinitions[0];
	EXPECT_EQ(first.mSampleRate, 48000);
	ASSERT_EQ(first.mBiquadFilters.size(), 2u);
	const BiquadFilterDefinition& a = first.mBiquadFilters[0];
	EXPECT_EQ(a.mB0, 0.5);
	EXPECT_EQ(a.mA1, -0.25);
	EXPECT_EQ(a.mB1, 0.0);
	EXPECT_EQ(a.mMix, 1.0f);
	EXPECT_EQ(a.mDescription, "first");
	const BiquadFilterDefinition& b = first.mBiquadFilters[1];
	EXPECT_EQ(b.mB0, 0.0);
	EXPECT_EQ(b.mMix, 0.5f);
	EXPECT_EQ(b.mFilterGain, 1.0f);
	EXPECT_EQ(b.mOutputGain, 1.0f);
	EXPECT_EQ(b.mDescription, "Biquad Filter");

	// An entry with nothing given: 44100 and no stages.
	EXPECT_EQ(chain->mBiquadFilterDefinitions[1].mSampleRate, 44100);
	EXPECT_TRUE(chain->mBiquadFilterDefinitions[1].mBiquadFilters.empty());

	audio::NodeManager manager(48000.0f, blockSize, 2, 2);
	audio::SafeOwner<BiquadFilterChainNode> node = chain->createNode(manager, error);
	ASSERT_TRUE(node) << error.toString();
	EXPECT_EQ(node->getStages().size(), 2u);
}

TEST(BiquadFilterChain, Registration)
{
	for (const char* name : { "skev::BiquadFilterDefinition", "skev::BiquadFilterDefinitions", "skev::BiquadFilterChain", "skev::BiquadFilterChainNode" })
	{
		SCOPED_TRACE(name);
		const rttr::type type = rttr::type::get_by_name(name);
		ASSERT_TRUE(type.is_valid());
		EXPECT_EQ(rtti::getModuleDescription(type), &skevmoxelpreview_mod_descriptor);
		for (const rttr::property& property : type.get_properties())
		{
			if (property.get_declaring_type() != type)
				continue;	// the identifier, from the object base
			EXPECT_EQ(rtti::getPropertyFlags(property), 0u) << property.get_name();
		}
	}
	const rttr::type definition = rttr::type::get_by_name("skev::BiquadFilterDefinition");
	std::vector<std::string> names;
	for (const rttr::property& property : definition.get_properties())
		names.emplace_back(property.get_name().to_string());
	EXPECT_EQ(names, (std::vector<std::string>{ "B0", "B1", "B2", "A1", "A2", "Mix", "FilterGain", "OutputGain", "Description" }));

	// The node is made from a node manager and a stage list.
	audio::NodeManager manager(48000.0f, blockSize, 2, 2);
	const BiquadFilterDefinitions definitions = rate(48000, { stage(1.0) });
	const rttr::type node = rttr::type::get_by_name("skev::BiquadFilterChainNode");
	rttr::variant made = node.create({ manager, definitions });
	ASSERT_TRUE(made.is_valid());
	std::unique_ptr<BiquadFilterChainNode> owned(made.get_value<BiquadFilterChainNode*>());
	EXPECT_EQ(owned->getStages().size(), 1u);
}
