/*
 * Registers the audio component bases for reflection. The instance looks up the audio service's
 * node manager through its entity's core the first time it is asked, and keeps the pointer.
 */
#include "platform/audio/audiocomponentbase.h"
#include "platform/audio/audioservice.h"

#include "platform/core/core.h"
#include "platform/core/entity.h"
#include "platform/rtti/rtti.h"

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	SKEV_CLASS(skev::audio::AudioComponentBase, "skev::audio::AudioComponentBase");
	SKEV_CLASS(skev::audio::AudioComponentBaseInstance, "skev::audio::AudioComponentBaseInstance");
}

namespace skev::audio
{
	AudioComponentBaseInstance::AudioComponentBaseInstance(EntityInstance& entity, Component& resource) :
		ComponentInstance(entity, resource)
	{
	}

	NodeManager& AudioComponentBaseInstance::getNodeManager()
	{
		// The lookup runs only while the pointer is null. Each later call returns the same node
		// manager without going through the core again.
		if (mNodeManager == nullptr)
			mNodeManager = &getEntityInstance()->getCore()->getService<AudioService>()->getNodeManager();
		return *mNodeManager;
	}
}
