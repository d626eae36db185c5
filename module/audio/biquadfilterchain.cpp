/*
 * Turns reflected coefficient sets into an audio node for the graph's rate. The chain picks the
 * first definition set whose whole-hertz sample rate equals the node manager's, and the node
 * builds one filter stage per definition, in list order. Each block is pulled from the input and
 * run sample by sample through every stage in double precision. The result is written to the
 * node's own output, or the input is copied unchanged when the node is disabled or has no stages.
 * Stages keep their filter state from block to block.
 */
#include "module/audio/biquadfilterchain.h"

#include "platform/audio/nodemanager.h"
#include "module/framework/errorstate.h"
#include "platform/rtti/rtti.h"
#include "module/skevmoxelpreview.h"

#include <algorithm>
#include <climits>
#include <cmath>

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev;
	const auto as_object = rttr::policy::ctor::as_object;
	const auto as_raw_ptr = rttr::policy::ctor::as_raw_ptr;
	// Every property: flags 0. Passed as a fresh value each time: RTTR does not take
	// metadata by const reference.
	#define SKEV_BIQUAD_FLAGS (rtti::flags(rtti::EPropertyMetaData::Default))

	SKEV_CLASS(BiquadFilterDefinition, "skev::BiquadFilterDefinition")
		.constructor<>()(as_object)
		.property("B0", &BiquadFilterDefinition::mB0)SKEV_BIQUAD_FLAGS
		.property("B1", &BiquadFilterDefinition::mB1)SKEV_BIQUAD_FLAGS
		.property("B2", &BiquadFilterDefinition::mB2)SKEV_BIQUAD_FLAGS
		.property("A1", &BiquadFilterDefinition::mA1)SKEV_BIQUAD_FLAGS
		.property("A2", &BiquadFilterDefinition::mA2)SKEV_BIQUAD_FLAGS
		.property("Mix", &BiquadFilterDefinition::mMix)SKEV_BIQUAD_FLAGS
		.property("FilterGain", &BiquadFilterDefinition::mFilterGain)SKEV_BIQUAD_FLAGS
		.property("OutputGain", &BiquadFilterDefinition::mOutputGain)SKEV_BIQUAD_FLAGS
		.property("Description", &BiquadFilterDefinition::mDescription)SKEV_BIQUAD_FLAGS;

	SKEV_CLASS(BiquadFilterDefinitions, "skev::BiquadFilterDefinitions")
		.constructor<>()(as_object)
		.property("BiquadFilters", &BiquadFilterDefinitions::mBiquadFilters)SKEV_BIQUAD_FLAGS
		.property("SampleRate", &BiquadFilterDefinitions::mSampleRate)SKEV_BIQUAD_FLAGS;

	SKEV_CLASS(BiquadFilterChain, "skev::BiquadFilterChain")
		.constructor<>()(as_raw_ptr)
		.property("BiquadFilterDefinitions", &BiquadFilterChain::mBiquadFilterDefinitions)SKEV_BIQUAD_FLAGS;

	SKEV_CLASS(BiquadFilterChainNode, "skev::BiquadFilterChainNode")
		.constructor<audio::NodeManager&, const BiquadFilterDefinitions&>()(as_raw_ptr);
	#undef SKEV_BIQUAD_FLAGS
}

namespace skev
{
	// --- Stage ---

	BiquadFilterInstance::BiquadFilterInstance(const BiquadFilterDefinition& definition) :
		mB0(definition.mB0), mB1(definition.mB1), mB2(definition.mB2), mA1(definition.mA1), mA2(definition.mA2),
		mMix(definition.mMix), mFilterGain(definition.mFilterGain), mOutputGain(definition.mOutputGain)
	{
	}

	// Example with mMix 0.5, mFilterGain 1, mOutputGain 1, x = 1 and filtered y = 0.2: the result
	// is 1 × (0.5 × 0.2 + 0.5 × 1) = 0.6.
	double BiquadFilterInstance::process(double x)
	{
		// Transposed direct form II: the state keeps the filtered value, whatever the mix.
		const double y = mB0 * x + mS1;
		// Both state updates need this sample's y, so y must be computed before mS1 and mS2
		// change.
		mS1 = mB1 * x + mS2 - mA1 * y;
		mS2 = mB2 * x - mA2 * y;

		// Mix 1 yields the filtered signal only and mix 0 the input only; the state advances
		// either way.
		const float dry = 1.0f - mMix;
		return static_cast<double>(mOutputGain) *
			(static_cast<double>(mMix) * (static_cast<double>(mFilterGain) * y) + static_cast<double>(dry) * x);
	}

	// --- Node ---

	BiquadFilterChainNode::BiquadFilterChainNode(audio::NodeManager& nodeManager, const BiquadFilterDefinitions& definitions) :
		audio::Node(nodeManager)
	{
		// Stage order follows the definition list: each stage is fed the previous stage's output.
		mStages.reserve(definitions.mBiquadFilters.size());
		for (const BiquadFilterDefinition& definition : definitions.mBiquadFilters)
			mStages.emplace_back(definition);
	}

	BiquadFilterChainNode::~BiquadFilterChainNode() = default;

	void BiquadFilterChainNode::process()
	{
		// The input belongs to the upstream node: the filtered block goes into this
		// node's own output only.
		const std::vector<float>& input = audioInput.pull();
		std::vector<float>& output = getOutputBuffer(audioOutput);
		// The shorter buffer bounds the work; any output samples past it are left as they were.
		const std::size_t size = std::min(input.size(), output.size());
		// Bypass path: the stages are not run, so their state stays as it was until processing
		// resumes.
		if (!mEnabled.load(std::memory_order_acquire) || mStages.empty())
		{
			std::copy_n(input.begin(), size, output.begin());
			return;
		}
		for (std::size_t i = 0; i < size; ++i)
		{
			double value = static_cast<double>(input[i]);
			for (BiquadFilterInstance& stage : mStages)
				value = stage.process(value);
			output[i] = static_cast<float>(value);
		}
	}

	// --- Chain ---

	audio::SafeOwner<BiquadFilterChainNode> BiquadFilterChain::createNode(audio::NodeManager& nodeManager, utility::ErrorState& errorState) const
	{
		// Rates are matched in whole hertz, truncated toward zero.
		const float rate = nodeManager.getSampleRate();
		// For example, 44100.7 Hz becomes 44100. A NaN or out-of-range rate becomes 0, which only
		// a definition set with SampleRate 0 matches.
		const int sampleRate = (std::isfinite(rate) && rate > static_cast<float>(INT_MIN) && rate < static_cast<float>(INT_MAX))
			? static_cast<int>(rate) : 0;

		// The first matching set wins, and later sets with the same rate are never used.
		for (const BiquadFilterDefinitions& definitions : mBiquadFilterDefinitions)
		{
			if (definitions.mSampleRate == sampleRate)
				return audio::SafeOwner<BiquadFilterChainNode>(nodeManager.getDeletionQueue(), new BiquadFilterChainNode(nodeManager, definitions));
		}

		// No set matched: the error is recorded and an empty owner is returned, which holds no
		// node.
		errorState.addError("No biquad filter definition found for sample rate %d", sampleRate);
		return audio::SafeOwner<BiquadFilterChainNode>();
	}
}
