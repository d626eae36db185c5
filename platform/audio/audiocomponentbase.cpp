#include "audiocomponentbase.h"
#include "audioservice.h"

#include <core/core.h>
#include <core/entity.h>
#include <rtti/rtti.h>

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
		if (mNodeManager == nullptr)
			mNodeManager = &getEntityInstance()->getCore()->getService<AudioService>()->getNodeManager();
		return *mNodeManager;
	}
}
