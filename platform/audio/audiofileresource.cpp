#include "platform/audio/audiofileresource.h"
#include "platform/audio/audiodecoder.h"
#include "platform/audio/audioservice.h"

#include "platform/core/core.h"
#include "module/framework/errorstate.h"
#include "platform/rtti/rtti.h"

#include <new>

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::audio::AudioFileResource, "skev::audio::AudioFileResource")
		.constructor<skev::Core&>()(rttr::policy::ctor::as_raw_ptr)
		.property("AudioFilePath", &skev::audio::AudioFileResource::mAudioFilePath)(flags(EPropertyMetaData::Required | EPropertyMetaData::FileLink))
		.property("Resample", &skev::audio::AudioFileResource::mResample)(flags(EPropertyMetaData::Default))
		.property("ResampleMode", &skev::audio::AudioFileResource::mResampleMode)(flags(EPropertyMetaData::Default))
		.property("MaxFrameCount", &skev::audio::AudioFileResource::mMaxFrameCount)(flags(EPropertyMetaData::Default))
		.property("MaxChannelCount", &skev::audio::AudioFileResource::mMaxChannelCount)(flags(EPropertyMetaData::Default));
}

namespace skev::audio
{
	AudioFileResource::AudioFileResource(Core& core) : AudioBufferResource(core) {}

	bool AudioFileResource::init(utility::ErrorState& errorState)
	{
		DecodeSettings settings;
		settings.mSampleRate = mResample ? getAudioService().getNodeManager().getSampleRate() : 0.0f;
		settings.mConverterType = mResampleMode;
		settings.mMaxFrameCount = mMaxFrameCount;
		settings.mMaxChannelCount = mMaxChannelCount;
		settings.mCancel = mCancel;
		settings.mProgress = mProgress;

		// The owner is made before the decode: a reader of the progress may still be
		// reading the samples when the decode returns, so nothing that can fail may come
		// between the decode and the hand-over, or the samples would be freed under it.
		SafeOwner<MultiSampleBuffer> decoded;
		try
		{
			decoded = SafeOwner<MultiSampleBuffer>(getAudioService().getNodeManager().getDeletionQueue(), new MultiSampleBuffer());
		}
		catch (const std::bad_alloc&)
		{
			if (mProgress != nullptr)
				mProgress->end(false);
			addNotEnoughMemoryError(errorState, mAudioFilePath);
		}
		float rate = 0.0f;
		if (!decoded || !decodeAudioFile(mAudioFilePath, settings, *decoded, rate, errorState))
		{
			mBuffer.enqueueForDeletion();
			mSampleRate = 0.0f;
			return false;
		}
		mBuffer = std::move(decoded);
		mSampleRate = rate;
		return true;
	}
}
