#include "module/audio/moxeldvsaudiofile.h"

#include "platform/audio/audiodecoder.h"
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
#include <exception>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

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
		// libsamplerate's linear converter.
		constexpr int resampleMode = 4;
		// Samples of channel 0 that the tempo analysis waits for and analyses per hold of
		// the decoded buffer: a few milliseconds of work (the longest the decoder may
		// have to wait to grow the buffer), and few wake-ups of the analysis.
		constexpr std::size_t tempoBatch = 131072;

		// The tempo of channel 0's first four minutes, estimated on a thread of its own
		// while the decoder fills the channel: it analyses what is published as it comes,
		// and estimates as soon as the last sample it needs is there. It reads the
		// samples in place, holding them only while it reads. The result is the one
		// the whole array gives at once.
		class TempoAnalysis
		{
		public:
			TempoAnalysis(audio::DecodeProgress& progress, const glm::vec2& range, bool centre, int beatsPerBar,
				const std::atomic<bool>* cancel) :
				mProgress(progress), mRange(range), mCentre(centre), mBeatsPerBar(beatsPerBar), mCancel(cancel)
			{
				// Without a thread, the analysis runs at the end instead, on the caller's.
				// Running out of memory for it fails the load (std::bad_alloc goes on).
				try
				{
					mThread = std::thread([this] { run(); });
				}
				catch (const std::system_error&)
				{
				}
			}

			~TempoAnalysis() { stop(); }

			TempoAnalysis(const TempoAnalysis&) = delete;
			TempoAnalysis& operator=(const TempoAnalysis&) = delete;

			// Waits for the estimate once the decode has ended: the tempo, 0 when there is
			// none or the analysis was stopped or cancelled. Rethrows what the analysis threw.
			double finish()
			{
				if (mThread.joinable())
					mThread.join();
				else
					run();
				if (mError)
					std::rethrow_exception(std::exchange(mError, nullptr));
				return mBPM;
			}

			// Ends the analysis at its next check, even while it waits for samples.
			void stop()
			{
				mStop = true;
				mProgress.end(false);
				if (mThread.joinable())
					mThread.join();
			}

		private:
			bool stopped() const { return mStop || (mCancel != nullptr && mCancel->load(std::memory_order_relaxed)); }

			void run()
			{
				try
				{
					analyse();
				}
				catch (...)
				{
					mError = std::current_exception();
				}
			}

			void analyse()
			{
				std::unique_ptr<tempo::TempoEstimator> estimator;
				std::size_t limit = 0;
				std::size_t analysed = 0;
				while (!stopped())
				{
					// The first hold asks for one sample: the rate comes with it.
					const std::size_t wanted = estimator == nullptr ? 1 : std::min(limit, analysed + tempoBatch);
					const audio::DecodeProgress::Prefix prefix = mProgress.hold(wanted);
					struct Release
					{
						audio::DecodeProgress& mProgress;
						~Release() { mProgress.release(); }
					} release{ mProgress };
					if (prefix.mFailed)
						return;
					if (estimator == nullptr)
					{
						const float rate = prefix.mSampleRate;
						estimator = std::make_unique<tempo::TempoEstimator>(rate);
						estimator->setBPMRange(mRange.x, mRange.y, mCentre);
						estimator->setBeatsPerBar(mBeatsPerBar);
						// The track refuses a rate that is not a positive number once the decode has ended.
						const float minutes = (rate * 60.0f) * analysisMinutes;
						if (std::isfinite(minutes) && minutes > 0.0f)
							limit = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(minutes),
								static_cast<std::uint64_t>(std::numeric_limits<int>::max())));
						if (prefix.mExpected > 0)
							estimator->reserve(static_cast<int>(std::min(prefix.mExpected, limit)));
					}
					const std::size_t usable = std::min(prefix.mCount, limit);
					const std::size_t next = std::min(usable, analysed + tempoBatch);
					if (next == usable && (prefix.mEnded || prefix.mCount >= limit))
					{
						mBPM = estimator->estimateTempoOfSamples(prefix.mSamples, static_cast<int>(usable));
						return;
					}
					estimator->analysePrefix(prefix.mSamples, static_cast<int>(next));
					analysed = next;
				}
			}

			audio::DecodeProgress& mProgress;
			glm::vec2 mRange;
			bool mCentre;
			int mBeatsPerBar;
			const std::atomic<bool>* mCancel;
			std::atomic<bool> mStop{ false };
			std::thread mThread;
			std::exception_ptr mError;
			double mBPM = 0.0;
		};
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
		// Running out of memory at any step ends the load like any other failure. The
		// analysis thread lives in the failed call: it has been joined, and has let go
		// of the samples, before the handler frees them.
		try
		{
			return decodeAndAnalyse(errorState);
		}
		catch (const std::bad_alloc&)
		{
			mAudio.reset();
			std::vector<float>().swap(mOverview);
			std::vector<float>().swap(mHeadWaveform);
			mEstimatedBPM = 0.0f;
			mValid = false;
			audio::addNotEnoughMemoryError(errorState, mPath);
			return false;
		}
	}


	bool MoxelDVSAudioFile::checkRequest(utility::ErrorState& errorState) const
	{
		if (!errorState.check(!mPath.empty(), "Missing file path"))
			return false;
		if (!errorState.check(utility::fileExists(mPath), "File '%s' doesn't exist", mPath.c_str()))
			return false;
		// A drive that failed a read of the tags fails the decode's too, each read after
		// the kernel's own retries: the file is given up at once.
		if (!errorState.check(!mTag.mReadFailed, "I/O error reading audio file '%s'", mPath.c_str()))
			return false;
		// Written so that a NaN bound fails too.
		if (!errorState.check(mBPMRange.y >= mBPMRange.x, "Invalid BPM range, x '%.2f' exceeds y '%.2f'",
							  static_cast<double>(mBPMRange.x), static_cast<double>(mBPMRange.y)))
			return false;
		// The head waveform's length divides by it.
		return errorState.check(std::isfinite(mHeadDuration) && mHeadDuration > 0.0f,
			"Invalid head duration '%.2f', must be above 0", static_cast<double>(mHeadDuration));
	}


	bool MoxelDVSAudioFile::decodeAndAnalyse(utility::ErrorState& errorState)
	{
		// The checks look the file up: that is where the decode starts opening it.
		begin(LoadStage::Step::Decoding);
		if (!checkRequest(errorState))
			return false;

		// Decoding: resampled to the graph's rate (linear converter), so that
		// positions, loops and timecode jumps agree with the audio thread. The
		// samples stay the track's own until the last read: a decode stuck in a read
		// holds nothing of the services. The tempo analysis reads channel 0 on a
		// second thread as it is decoded; it is declared after the samples, so it has
		// stopped before they go, on every way out.
		audio::DecodeSettings settings;
		if (!reachServices([&] { settings.mSampleRate = mAudioService->getNodeManager().getSampleRate(); }))
			return errorState.check(false, "Analysis of track '%s' was cancelled", mPath.c_str());
		settings.mConverterType = resampleMode;
		settings.mMaxFrameCount = mMaxFrameCount;
		settings.mMaxChannelCount = maxChannels;
		settings.mCancel = mCancel;
		settings.mActivity = mStage != nullptr ? &mStage->mDecode : nullptr;
		audio::MultiSampleBuffer samples;
		audio::DecodeProgress progress;
		settings.mProgress = &progress;
		TempoAnalysis tempo(progress, mBPMRange, mCenterBPM, mBeatsPerBar, mCancel);
		float rate = 0.0f;
		if (!audio::decodeAudioFile(mPath, settings, samples, rate, errorState))
		{
			tempo.stop();
			return false;
		}

		const int channels = samples.getChannelCount();
		if (!errorState.check(channels > 0, "Track only has '%d' channel(s), 1 (mono) or 2 channels (stereo) required", channels))
		{
			tempo.stop();
			return false;
		}
		if (!errorState.check(std::isfinite(rate) && rate > 0.0f, "Track '%s' has an invalid sample rate '%.2f'",
							  mPath.c_str(), static_cast<double>(rate)))
		{
			tempo.stop();
			return false;
		}

		// The waveforms depend on the whole length: drawn now, while the tempo
		// analysis of the first four minutes finishes.
		begin(LoadStage::Step::DrawingWaveforms);
		drawWaveforms(samples[0], rate);

		// Only a cancel ends the analysis without an estimate.
		begin(LoadStage::Step::AnalysingTempo);
		const double bpm = tempo.finish();
		if (cancelled(errorState))
			return false;

		begin(LoadStage::Step::HandingOver);
		if (!handOver(std::move(samples), rate))
			return errorState.check(false, "Analysis of track '%s' was cancelled", mPath.c_str());
		mEstimatedBPM = static_cast<float>(bpm);
		mValid = true;
		return true;
	}


	bool MoxelDVSAudioFile::handOver(audio::MultiSampleBuffer&& samples, float rate)
	{
		// The samples go to an audio resource, owned through the graph's deletion queue.
		return reachServices([&] {
			auto audio = std::make_unique<audio::AudioFileResource>(mAudioService->getCore());
			// How its samples were made (the resource itself decodes nothing here).
			audio->mAudioFilePath = mPath;
			audio->mID = utility::getFileName(mPath);
			audio->mResample = true;
			audio->mResampleMode = resampleMode;
			audio->mMaxFrameCount = mMaxFrameCount;
			audio->mMaxChannelCount = maxChannels;
			audio->setBuffer(std::move(samples), rate);
			mAudio = std::move(audio);
		});
	}


	void MoxelDVSAudioFile::drawWaveforms(const std::vector<float>& samples, float rate)
	{
		if (!cancelRequested())
		{
			mOverview.resize(overviewSize, 0.0f);
			audio::getWaveform(samples, static_cast<unsigned int>(rate / 100.0f), mOverviewRange, mOverview);
		}
		if (!cancelRequested())
		{
			// At most one value per sample: a tiny head duration must not ask for
			// more memory than the track itself holds.
			const float headCount = static_cast<float>(samples.size()) / rate * headValuesPerDuration / mHeadDuration;
			const std::size_t headSize = headCount >= static_cast<float>(samples.size()) ?
				samples.size() : static_cast<std::size_t>(headCount);
			mHeadWaveform.resize(headSize, 0.0f);
			audio::getWaveform(samples, headStep, mHeadRange, mHeadWaveform);
		}
	}


	bool MoxelDVSAudioFile::cancelRequested() const
	{
		return mCancel != nullptr && mCancel->load(std::memory_order_relaxed);
	}


	void MoxelDVSAudioFile::begin(LoadStage::Step step)
	{
		if (mStage != nullptr)
			mStage->begin(step);
	}


	bool MoxelDVSAudioFile::cancelled(utility::ErrorState& errorState)
	{
		if (!cancelRequested())
			return false;
		errorState.addError("Analysis of track '%s' was cancelled", mPath.c_str());
		mAudio.reset();
		return true;
	}
}
