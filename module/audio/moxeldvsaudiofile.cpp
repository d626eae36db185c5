#include "module/audio/moxeldvsaudiofile.h"

#include "platform/audio/audiofileresource.h"
#include "platform/audio/audioservice.h"
#include "module/audio/tempoestimator.h"
#include "platform/audio/waveform.h"
#include "platform/core/core.h"
#include "module/framework/errorstate.h"
#include "module/framework/fileutils.h"
#include "module/skevmoxelpreview.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::MoxelDVSAudioFile, "skev::MoxelDVSAudioFile")
		.constructor<skev::Core&, const std::string&>()(rttr::policy::ctor::as_raw_ptr)
		.property("Path", &skev::MoxelDVSAudioFile::mPath)(flags(EPropertyMetaData::Required | EPropertyMetaData::FileLink))
		.property("HeadDuration", &skev::MoxelDVSAudioFile::mHeadDuration)(flags(EPropertyMetaData::Default))
		.property("BPMRange", &skev::MoxelDVSAudioFile::mBPMRange)(flags(EPropertyMetaData::Default))
		.property("BeatsPerBar", &skev::MoxelDVSAudioFile::mBeatsPerBar)(flags(EPropertyMetaData::Default))
		.property("CenterBPM", &skev::MoxelDVSAudioFile::mCenterBPM)(flags(EPropertyMetaData::Default));
}

namespace skev
{
	namespace
	{
		constexpr std::size_t overviewSize = 144;
		constexpr float headValuesPerDuration = 256.0f;
		constexpr unsigned int headStep = 10;
		constexpr float analysisMinutes = 4.0f;
		// Mono or stereo: refused from the header before anything is decoded.
		constexpr int maxChannels = 2;
	}

	MoxelDVSAudioFile::MoxelDVSAudioFile(Core& core, const std::string& path) :
		mPath(path),
		mAudioService(core.getService<audio::AudioService>()),
		mTag(path)
	{
	}

	MoxelDVSAudioFile::MoxelDVSAudioFile(Core& core, const std::string& path, const AudioTag& tag) :
		mPath(path),
		mAudioService(core.getService<audio::AudioService>()),
		mTag(tag)
	{
	}

	// The audio resource's destructor hands its buffer to the deletion queue,
	// which takes records from any thread.
	MoxelDVSAudioFile::~MoxelDVSAudioFile() = default;

	bool MoxelDVSAudioFile::init(utility::ErrorState& errorState)
	{
		if (!errorState.check(!mPath.empty(), "Missing file path"))
			return false;
		if (!errorState.check(utility::fileExists(mPath), "File '%s' doesn't exist", mPath.c_str()))
			return false;
		// Written so that a NaN bound fails too.
		if (!errorState.check(mBPMRange.y >= mBPMRange.x, "Invalid BPM range, x '%.2f' exceeds y '%.2f'",
							  static_cast<double>(mBPMRange.x), static_cast<double>(mBPMRange.y)))
			return false;
		// The head waveform's length divides by it.
		if (!errorState.check(std::isfinite(mHeadDuration) && mHeadDuration > 0.0f,
							  "Invalid head duration '%.2f', must be above 0", static_cast<double>(mHeadDuration)))
			return false;

		// Decoding: resampled to the graph's rate (linear converter), so that
		// positions, loops and timecode jumps agree with the audio thread.
		mAudio = std::make_unique<audio::AudioFileResource>(mAudioService->getCore());
		mAudio->mAudioFilePath = mPath;
		mAudio->mID = utility::getFileName(mPath);
		mAudio->mResample = true;
		mAudio->mResampleMode = 4;
		mAudio->mMaxFrameCount = mMaxFrameCount;
		mAudio->mMaxChannelCount = maxChannels;
		mAudio->mCancel = mCancel;
		if (!mAudio->init(errorState))
		{
			mAudio.reset();
			return false;
		}

		const audio::MultiSampleBuffer* buffer = mAudio->getBuffer();
		const int channels = buffer != nullptr ? buffer->getChannelCount() : 0;
		if (!errorState.check(channels > 0, "Track only has '%d' channel(s), 1 (mono) or 2 channels (stereo) required", channels))
		{
			mAudio.reset();
			return false;
		}
		const float rate = mAudio->mSampleRate;
		if (!errorState.check(std::isfinite(rate) && rate > 0.0f, "Track '%s' has an invalid sample rate '%.2f'",
							  mPath.c_str(), static_cast<double>(rate)))
		{
			mAudio.reset();
			return false;
		}
		const std::vector<float>& samples = (*buffer)[0];

		// Tempo over the first four minutes at most.
		if (cancelled(errorState))
			return false;
		const std::uint64_t limit = static_cast<std::uint64_t>((rate * 60.0f) * analysisMinutes);
		const std::uint64_t count = std::min<std::uint64_t>({ samples.size(), limit,
			static_cast<std::uint64_t>(std::numeric_limits<int>::max()) });
		{
			tempo::TempoEstimator estimator(rate);
			estimator.setBPMRange(mBPMRange.x, mBPMRange.y, mCenterBPM);
			estimator.setBeatsPerBar(mBeatsPerBar);
			mEstimatedBPM = static_cast<float>(estimator.estimateTempoOfSamples(samples.data(), static_cast<int>(count)));
		}

		if (cancelled(errorState))
			return false;
		mOverview.resize(overviewSize, 0.0f);
		audio::getWaveform(samples, static_cast<unsigned int>(rate / 100.0f), mOverviewRange, mOverview);

		if (cancelled(errorState))
			return false;
		// At most one value per sample: a tiny head duration must not ask for
		// more memory than the track itself holds.
		const float headCount = static_cast<float>(samples.size()) / rate * headValuesPerDuration / mHeadDuration;
		const std::size_t headSize = headCount >= static_cast<float>(samples.size()) ?
			samples.size() : static_cast<std::size_t>(headCount);
		mHeadWaveform.resize(headSize, 0.0f);
		audio::getWaveform(samples, headStep, mHeadRange, mHeadWaveform);

		mValid = true;
		return true;
	}


	bool MoxelDVSAudioFile::cancelled(utility::ErrorState& errorState)
	{
		if (mCancel == nullptr || !mCancel->load(std::memory_order_relaxed))
			return false;
		errorState.addError("Analysis of track '%s' was cancelled", mPath.c_str());
		mAudio.reset();
		return true;
	}
}
