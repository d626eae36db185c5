#include "platform/audio/audiofileresource.h"
#include "platform/audio/audiodecoder.h"
#include "platform/audio/audioservice.h"

#include "platform/core/core.h"
#include "module/framework/errorstate.h"
#include "platform/rtti/rtti.h"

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

		MultiSampleBuffer buffer;
		float rate = 0.0f;
		if (!decodeAudioFile(mAudioFilePath, settings, buffer, rate, errorState))
		{
			mBuffer.enqueueForDeletion();
			mSampleRate = 0.0f;
			return false;
		}
		setBuffer(std::move(buffer), rate);
		return true;
	}
}
