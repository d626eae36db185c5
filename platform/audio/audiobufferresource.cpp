/*
 * Registers the buffer resource for reflection, constructible from Core, and ties each instance to
 * the audio service. A buffer set later is moved into an owner bound to the node manager's
 * deletion queue, and destruction hands it to that queue.
 */
#include "platform/audio/audiobufferresource.h"
#include "platform/audio/audioservice.h"

#include "platform/core/core.h"
#include "platform/rtti/rtti.h"

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	SKEV_CLASS(skev::audio::AudioBufferResource, "skev::audio::AudioBufferResource")
		.constructor<skev::Core&>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev::audio
{
	AudioBufferResource::AudioBufferResource(Core& core) : mAudioService(core.getService<AudioService>()) {}

	AudioBufferResource::~AudioBufferResource()
	{
		mBuffer.enqueueForDeletion();
	}

	void AudioBufferResource::setBuffer(MultiSampleBuffer&& buffer, float sampleRate)
	{
		// The node manager is reached through the audio service fetched in the constructor. The
		// sample rate is stored only after the buffer is replaced.
		mBuffer = SafeOwner<MultiSampleBuffer>(mAudioService->getNodeManager().getDeletionQueue(), new MultiSampleBuffer(std::move(buffer)));
		mSampleRate = sampleRate;
	}
}
