#pragma once
// A cascade of second-order filter stages, described per sample rate in the
// data file (the RIAA curve of the phono input is one such chain), and the
// node that runs it on one channel.
//
// Aims:
// - The data file fixes the curve; the code fixes the form: each stage is a
//   biquad in transposed direct form II in double precision, followed by a
//   filter gain, a dry/wet mix and an output gain.
// - A chain node picks, once, the stage list for the node manager's sample
//   rate (the rate truncated to whole hertz; the first matching entry). No
//   entry for the rate is an error, never a silent pass-through.
// - The node reads its input and writes the filtered block into its own
//   output; the upstream block is never changed, whoever else reads it.
//   Switched off it copies the input through. Stage states persist across
//   switching.
//
// Costs: process() takes no lock and allocates nothing. Coefficients are not
// checked: an unstable set produces whatever the arithmetic produces.

#include "platform/audio/audiopin.h"
#include "platform/audio/node.h"
#include "platform/core/resource.h"
#include "module/framework/safeowner.h"

#include <rttr/type>

#include <atomic>
#include <string>
#include <vector>

namespace skev
{
	namespace utility { class ErrorState; }
	namespace audio { class NodeManager; }

	// One filter stage as the data file describes it. a0 is 1 and not stored.
	struct BiquadFilterDefinition
	{
		double mB0 = 0.0;			///< Property: "B0"
		double mB1 = 0.0;			///< Property: "B1"
		double mB2 = 0.0;			///< Property: "B2"
		double mA1 = 0.0;			///< Property: "A1"
		double mA2 = 0.0;			///< Property: "A2"
		float mMix = 1.0f;			///< Property: "Mix": share of the filtered signal in the stage output
		float mFilterGain = 1.0f;	///< Property: "FilterGain": gain on the filtered signal before mixing
		float mOutputGain = 1.0f;	///< Property: "OutputGain": gain on the mixed result
		std::string mDescription = "Biquad Filter";	///< Property: "Description"
	};

	// The stages for one sample rate, in processing order.
	struct BiquadFilterDefinitions
	{
		std::vector<BiquadFilterDefinition> mBiquadFilters;	///< Property: "BiquadFilters"
		int mSampleRate = 44100;							///< Property: "SampleRate"
	};

	// One running stage: coefficients copied from its definition and its own state.
	class BiquadFilterInstance
	{
	public:
		explicit BiquadFilterInstance(const BiquadFilterDefinition& definition);

		// audio thread: one sample through the stage.
		double process(double x);

		double mB0, mB1, mB2, mA1, mA2;
		double mS1 = 0.0;
		double mS2 = 0.0;
		float mMix, mFilterGain, mOutputGain;
	};

	// Runs one chain on one channel.
	class BiquadFilterChainNode : public audio::Node
	{
		RTTR_ENABLE()
	public:
		// One stage per definition, in list order; the node starts enabled.
		BiquadFilterChainNode(audio::NodeManager& nodeManager, const BiquadFilterDefinitions& definitions);
		~BiquadFilterChainNode() override;

		audio::InputPin audioInput{this};
		audio::OutputPin audioOutput{this};

		// any thread: takes effect from the next block on.
		void setEnabled(bool enabled) { mEnabled.store(enabled, std::memory_order_release); }
		bool isEnabled() const { return mEnabled.load(std::memory_order_acquire); }

		// The running stages (audio thread once the node is in the graph).
		const std::vector<BiquadFilterInstance>& getStages() const { return mStages; }

		// audio thread
		void process() override;

	private:
		std::vector<BiquadFilterInstance> mStages;
		std::atomic<bool> mEnabled{true};
	};

	// The chain for every sample rate the device may run at.
	class BiquadFilterChain : public Resource
	{
		RTTR_ENABLE(Resource)
	public:
		// main thread: a node for the node manager's sample rate. An owner that holds no
		// node means failure, with the message in errorState.
		audio::SafeOwner<BiquadFilterChainNode> createNode(audio::NodeManager& nodeManager, utility::ErrorState& errorState) const;

		std::vector<BiquadFilterDefinitions> mBiquadFilterDefinitions;	///< Property: "BiquadFilterDefinitions"
	};
}
