#pragma once
// Audio held in memory for the graph: a multi-channel sample buffer owned
// through the hand-over, so that a player node may still read it while the
// resource goes away (the buffer is freed off the audio thread once it is
// done with it).

#include "platform/audio/multisamplebuffer.h"

#include "platform/core/resource.h"
#include "module/framework/safeowner.h"

namespace skev
{
	class Core;
}

namespace skev::audio
{
	class AudioService;

	class AudioBufferResource : public Resource
	{
		RTTR_ENABLE(Resource)
	public:
		explicit AudioBufferResource(Core& core);
		// The buffer's record is handed over to the audio thread's deletion queue.
		~AudioBufferResource() override;

		float mSampleRate = 0.0f;					// rate of the samples in mBuffer
		SafeOwner<MultiSampleBuffer> mBuffer;		// the samples; empty until filled

		// The buffer (null while empty).
		MultiSampleBuffer* getBuffer() const { return mBuffer.get(); }

		// any thread: takes the samples over into a fresh owner bound to the node manager's
		// deletion queue; a buffer held before is handed over.
		void setBuffer(MultiSampleBuffer&& buffer, float sampleRate);

	protected:
		AudioService& getAudioService() const { return *mAudioService; }

	private:
		AudioService* mAudioService;
	};
}
