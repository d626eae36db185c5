#pragma once
// Sends the channels of another audio component to the device outputs.
// "Routing" names the device output channel of each input channel (empty:
// channel i to output i); several sources on one device channel are summed.

#include "platform/audio/audiocomponentbase.h"
#include "platform/audio/outputnode.h"

#include "module/framework/componentptr.h"
#include "module/framework/safeowner.h"

#include <vector>

namespace skev::audio
{
	class OutputComponentInstance;

	class OutputComponent : public AudioComponentBase
	{
		RTTR_ENABLE(AudioComponentBase)
		SKEV_DECLARE_COMPONENT(OutputComponentInstance)
	public:
		ComponentPtr<AudioComponentBase> mInput;	///< Property: "Input": a component whose instance offers output channels
		std::vector<int> mRouting;					///< Property: "Routing": device output channel per input channel
	};

	class OutputComponentInstance : public AudioComponentBaseInstance
	{
		RTTR_ENABLE(AudioComponentBaseInstance)
	public:
		OutputComponentInstance(EntityInstance& entity, Component& resource);

		bool init(utility::ErrorState& errorState) override;

		// The output nodes, one per routed channel.
		int getChannelCount() const { return static_cast<int>(mNodes.size()); }

	private:
		ComponentInstancePtr<AudioComponentBase> mInput;
		std::vector<SafeOwner<OutputNode>> mNodes;
	};
}
