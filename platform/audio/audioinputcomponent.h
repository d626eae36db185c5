#pragma once
// The device input as a component: one input node per listed device input
// channel, all with one gain. Its channels are the outputs that other
// components (the timecode control) connect to.

#include "platform/audio/audiocomponentbase.h"
#include "platform/audio/inputnode.h"

#include "module/framework/safeowner.h"

#include <vector>

namespace skev::audio
{
	class AudioInputComponentInstance;

	class AudioInputComponent : public AudioComponentBase
	{
		RTTR_ENABLE(AudioComponentBase)
		SKEV_DECLARE_COMPONENT(AudioInputComponentInstance)
	public:
		std::vector<int> mChannels = {0, 1};	///< Property: "Channels": device input channel of each output channel
		float mGain = 1.0f;						///< Property: "Gain": linear gain on every channel
	};

	class AudioInputComponentInstance : public AudioComponentBaseInstance, public IMultiChannelOutput
	{
		RTTR_ENABLE(AudioComponentBaseInstance)
	public:
		AudioInputComponentInstance(EntityInstance& entity, Component& resource);

		bool init(utility::ErrorState& errorState) override;

		// One per input node.
		int getChannelCount() const override { return static_cast<int>(mNodes.size()); }
		// No bounds test: callers stay below getChannelCount().
		OutputPin& getOutputForChannel(int channel) override { return mNodes[static_cast<std::size_t>(channel)]->audioOutput; }

		float getGain() const { return mGain; }
		// main thread: applied to every channel from the next block on.
		void setGain(float gain);

	private:
		std::vector<SafeOwner<InputNode>> mNodes;
		float mGain = 1.0f;
	};
}
