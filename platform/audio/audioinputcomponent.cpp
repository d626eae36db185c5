/*
 * Registers the input component and its instance for RTTI, then turns the listed device input
 * channels into input nodes. init first checks every listed channel against the node manager's
 * input channel count and only then makes one InputNode per channel, all with the component's
 * gain. setGain keeps the new gain and passes it to each node that still exists.
 */
#include "platform/audio/audioinputcomponent.h"
#include "platform/audio/nodemanager.h"

#include "platform/core/entity.h"
#include "module/framework/errorstate.h"
#include "platform/rtti/rtti.h"

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::audio::AudioInputComponent, "skev::audio::AudioInputComponent")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Channels", &skev::audio::AudioInputComponent::mChannels)(flags(EPropertyMetaData::Default))
		.property("Gain", &skev::audio::AudioInputComponent::mGain)(flags(EPropertyMetaData::Default));
	SKEV_CLASS(skev::audio::AudioInputComponentInstance, "skev::audio::AudioInputComponentInstance")
		.constructor<skev::EntityInstance&, skev::Component&>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev::audio
{
	AudioInputComponentInstance::AudioInputComponentInstance(EntityInstance& entity, Component& resource) :
		AudioComponentBaseInstance(entity, resource)
	{
	}

	bool AudioInputComponentInstance::init(utility::ErrorState& errorState)
	{
		const AudioInputComponent* resource = getComponent<AudioInputComponent>();
		NodeManager& nodeManager = getNodeManager();
		const int available = nodeManager.getInputChannelCount();
		// Every channel is checked before any node is made, so an init that fails makes no node at
		// all.
		for (int channel : resource->mChannels)
		{
			// With a device of 2 inputs, channels 0 and 1 pass, while 2 or -1 fail with the
			// message.
			if (!errorState.check(channel >= 0 && channel < available, "%s: input channel %d is not among the device's %d input channel(s)",
					resource->mID.c_str(), channel, available))
				return false;
		}
		// The gain is stored first so that each node is made with it.
		mGain = resource->mGain;
		mNodes.reserve(resource->mChannels.size());
		for (int channel : resource->mChannels)
			mNodes.push_back(nodeManager.makeSafe<InputNode>(nodeManager, channel, mGain));
		return true;
	}

	// GCC 12 reports a false -Wstringop-overflow for the inlined atomic store
	// below (it loses track of the node's size through the owner's record).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
	void AudioInputComponentInstance::setGain(float gain)
	{
		mGain = gain;
		// Owners that hold no node are skipped; mGain still records the gain.
		for (auto& node : mNodes)
			if (InputNode* input = node.get())
				input->setGain(gain);
	}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}
