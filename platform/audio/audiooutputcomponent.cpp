/*
 * Registers the output component with reflection and builds one output node per routed input
 * channel at init. init first checks that the input instance offers output channels and defaults
 * routing to the identity. It then checks that routing covers no more channels than the input has
 * and that every entry is a device output channel. Only after these checks does it create and
 * connect the nodes, so a failed init creates none.
 */
#include "platform/audio/audiooutputcomponent.h"
#include "platform/audio/nodemanager.h"

#include "platform/core/entity.h"
#include "module/framework/errorstate.h"
#include "platform/rtti/rtti.h"

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::audio::OutputComponent, "skev::audio::OutputComponent")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Input", &skev::audio::OutputComponent::mInput)(flags(EPropertyMetaData::Required))
		.property("Routing", &skev::audio::OutputComponent::mRouting)(flags(EPropertyMetaData::Default));
	SKEV_CLASS(skev::audio::OutputComponentInstance, "skev::audio::OutputComponentInstance")
		.constructor<skev::EntityInstance&, skev::Component&>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev::audio
{
	OutputComponentInstance::OutputComponentInstance(EntityInstance& entity, Component& resource) :
		AudioComponentBaseInstance(entity, resource), mInput(this, &OutputComponent::mInput)
	{
	}

	bool OutputComponentInstance::init(utility::ErrorState& errorState)
	{
		const OutputComponent* resource = getComponent<OutputComponent>();
		// The cast fails, and init returns false, when the input component's instance does not
		// implement IMultiChannelOutput.
		auto* input = dynamic_cast<IMultiChannelOutput*>(mInput.get());
		if (!errorState.check(input != nullptr, "%s: input '%s' offers no audio output channels", resource->mID.c_str(),
				resource->mInput.getInstancePath().c_str()))
			return false;

		NodeManager& nodeManager = getNodeManager();
		const int channels = input->getChannelCount();
		const int available = nodeManager.getOutputChannelCount();
		std::vector<int> routing = resource->mRouting;
		if (routing.empty())
			for (int channel = 0; channel < channels; ++channel)
				routing.push_back(channel);
		// Routing fewer channels than the input has is allowed. For example, {1} with a stereo
		// input sends channel 0 to device output 1 and leaves channel 1 unrouted.
		if (!errorState.check(static_cast<int>(routing.size()) <= channels, "%s: routing names %d channel(s), its input has %d",
				resource->mID.c_str(), static_cast<int>(routing.size()), channels))
			return false;
		for (int output : routing)
		{
			if (!errorState.check(output >= 0 && output < available, "%s: output channel %d is not among the device's %d output channel(s)",
					resource->mID.c_str(), output, available))
				return false;
		}

		mNodes.reserve(routing.size());
		for (std::size_t channel = 0; channel < routing.size(); ++channel)
		{
			// Node i reads input channel i and writes device channel routing[i]. connect only
			// queues a graph change, so the link takes effect later on the audio thread.
			mNodes.push_back(nodeManager.makeSafe<OutputNode>(nodeManager, routing[channel]));
			mNodes.back()->audioInput.connect(input->getOutputForChannel(static_cast<int>(channel)));
		}
		return true;
	}
}
