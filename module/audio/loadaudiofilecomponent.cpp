#include "module/audio/loadaudiofilecomponent.h"
#include "module/audio/moxeldvsaudiofile.h"
#include "module/audio/xwaxplaycomponent.h"

#include "platform/audio/audiodecoder.h"
#include "platform/audio/audiofileresource.h"
#include "platform/audio/audioservice.h"
#include "platform/core/core.h"
#include "platform/core/entity.h"
#include "platform/core/logger.h"
#include "module/device/moxelpreviewservice.h"
#include "module/framework/errorstate.h"
#include "module/framework/fileutils.h"
#include "module/skevmoxelpreview.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <new>

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::LoadAudioFileComponent, "skev::LoadAudioFileComponent")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("TrackDefault", &skev::LoadAudioFileComponent::mTrackDefault)(flags(EPropertyMetaData::Required | EPropertyMetaData::FileLink))
		.property("Playback", &skev::LoadAudioFileComponent::mPlayback)(flags(EPropertyMetaData::Required))
		.property("EnableSmoothing", &skev::LoadAudioFileComponent::mEnableSmoothing)(flags(EPropertyMetaData::Default))
		.property("SmoothTime", &skev::LoadAudioFileComponent::mSmoothTime)(flags(EPropertyMetaData::Default))
		.property("SmoothMax", &skev::LoadAudioFileComponent::mSmoothMax)(flags(EPropertyMetaData::Default))
		.property("HeadDuration", &skev::LoadAudioFileComponent::mHeadDuration)(flags(EPropertyMetaData::Default))
		.property("BPMRange", &skev::LoadAudioFileComponent::mBPMRange)(flags(EPropertyMetaData::Default));

	SKEV_CLASS(skev::LoadAudioFileComponentInstance, "skev::LoadAudioFileComponentInstance")
		.constructor<skev::EntityInstance&, skev::Component&>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	namespace
	{
		// The longest track in frames at the graph's rate (375 MB of float samples per
		// channel): one cap for the length in the tags and for the decoded audio.
		constexpr std::uint64_t maxTrackFrames = audio::AudioFileResource::defaultMaxFrameCount;
		constexpr float minHeadDuration = 1.0f;
		constexpr float maxHeadDuration = 6.0f;
		constexpr int beatsPerBar = 4;
		// Window slots on either side of the play position.
		constexpr int64_t headWindowHalf = 128;
	}

	// --- Load task ---

	LoadAudioFileComponentInstance::LoadTask::LoadTask(std::string path, Callback callback, const LoadSettings& settings) :
		mPath(std::move(path)), mCallback(std::move(callback)), mSettings(settings)
	{
	}


	LoadAudioFileComponentInstance::LoadTask::LoadTask(LoadTask&& other) noexcept :
		mPath(std::move(other.mPath)), mCallback(std::move(other.mCallback)), mSettings(other.mSettings)
	{
		other.mPath.clear();
		other.mCallback = nullptr;
	}


	LoadAudioFileComponentInstance::LoadTask& LoadAudioFileComponentInstance::LoadTask::operator=(LoadTask&& other) noexcept
	{
		if (this != &other)
		{
			mPath = std::move(other.mPath);
			mCallback = std::move(other.mCallback);
			mSettings = other.mSettings;
			other.mPath.clear();
			other.mCallback = nullptr;
		}
		return *this;
	}


	// --- Instance ---

	LoadAudioFileComponentInstance::LoadAudioFileComponentInstance(EntityInstance& entity, Component& resource) :
		ComponentInstance(entity, resource),
		mPlayer(this, &LoadAudioFileComponent::mPlayback),
		mAudioService(entity.getCore()->getService<audio::AudioService>())
	{
	}


	LoadAudioFileComponentInstance::~LoadAudioFileComponentInstance()
	{
		if (mWorker.joinable())
		{
			mRequests.close();
			mWorker.join();
		}
	}


	bool LoadAudioFileComponentInstance::init(utility::ErrorState& errorState)
	{
		const LoadAudioFileComponent* resource = getComponent<LoadAudioFileComponent>();
		mSmoothTime = resource->mSmoothTime;
		mSmoothMax = resource->mSmoothMax;
		mSmoothingEnabled = resource->mEnableSmoothing;
		mSettings.mCenterBPM = getEntityInstance()->getCore()->getService<MoxelPreviewService>()->getCenterBPM();
		setHeadDuration(resource->mHeadDuration);
		setBPMRange(glm::vec2(static_cast<float>(resource->mBPMRange.x), static_cast<float>(resource->mBPMRange.y)));

		if (!errorState.check(mPlayer.get() != nullptr, "%s: no player", resource->mID.c_str()))
			return false;

		mWorker = std::thread([this] { run(); });

		// A relative path names a file beside the data file.
		std::string path = resource->mTrackDefault;
		const ProjectInfo* project = getEntityInstance()->getCore()->getProjectInfo();
		if (!path.empty() && !utility::isAbsolutePath(path) && project != nullptr)
			path = utility::joinPath({ project->getDataDirectory(), path });

		TrackPtr track = load(path, mSettings, errorState);
		if (track->isValid())
			return select(std::move(track), errorState);
		errorState.addError("Failed to load '%s'", resource->mTrackDefault.c_str());
		return false;
	}


	float LoadAudioFileComponentInstance::getMaxTrackLength() const
	{
		const double rate = static_cast<double>(mAudioService->getNodeManager().getSampleRate());
		return static_cast<float>(static_cast<double>(maxTrackFrames) / rate);
	}


	LoadAudioFileComponentInstance::TrackPtr LoadAudioFileComponentInstance::load(const std::string& path, const LoadSettings& settings,
		utility::ErrorState& errorState, const std::atomic<bool>* cancel) const
	{
		Core& core = *getEntityInstance()->getCore();
		TrackPtr track;
		try
		{
			track = std::make_unique<MoxelDVSAudioFile>(core, path);
		}
		catch (const std::bad_alloc&)
		{
			// A track without tags carries the failure to the caller; only when not even
			// that can be made does std::bad_alloc leave.
			audio::addNotEnoughMemoryError(errorState, path);
			return std::make_unique<MoxelDVSAudioFile>(core, path, AudioTag());
		}

		// init reports its own lack of memory; this is for the message below.
		try
		{
			const float maxLength = getMaxTrackLength();
			const float length = track->getTag().mTrackLength;
			if (length <= maxLength)
			{
				track->mHeadDuration = settings.mHeadDuration;
				track->mBPMRange = settings.mBPMRange;
				track->mBeatsPerBar = beatsPerBar;
				track->mCenterBPM = settings.mCenterBPM;
				track->mMaxFrameCount = maxTrackFrames;
				track->mCancel = cancel;
				track->init(errorState);
				track->mCancel = nullptr;
			}
			else
			{
				errorState.addError("Track length of '%.2f' (min) exceeds max length of '%.2f' (min)",
					static_cast<double>(length / 60.0f), static_cast<double>(maxLength / 60.0f));
			}
		}
		catch (const std::bad_alloc&)
		{
			audio::addNotEnoughMemoryError(errorState, path);
		}
		return track;
	}


	void LoadAudioFileComponentInstance::loadAsync(const std::string& path, Callback callback)
	{
		if (!path.empty() && !callback)
		{
			Logger::error("Unable to load '%s': no callback to receive the track", path.c_str());
			return;
		}

		// A request that had not started goes here, without its callback.
		if (path.empty())
			mRequests.clear();
		else
			mRequests.put(LoadTask(path, std::move(callback), mSettings));
	}


	void LoadAudioFileComponentInstance::run()
	{
		// Raised when a newer request, an empty path or the exit comes after the take.
		const std::atomic<bool>& cancelled = mRequests.superseded();
		while (true)
		{
			LoadTask task;
			if (!mRequests.waitAndTake(task))
				return;

			// Nothing thrown here may leave the worker.
			try
			{
				const auto start = std::chrono::steady_clock::now();
				utility::ErrorState errorState;
				TrackPtr track = load(task.mPath, task.mSettings, errorState, &cancelled);
				// A request that came since, or the exit, has the say: no callback.
				if (cancelled)
				{
					Logger::info("Load of '%s' cancelled", task.mPath.c_str());
					continue;
				}
				if (!track->isValid())
				{
					// A log line that cannot be made for lack of memory must not keep the track
					// from its callback, which shows the failure.
					try
					{
						Logger::error("%s", errorState.toString().c_str());
					}
					catch (const std::bad_alloc&)
					{
					}
				}
				if (task.mCallback)
					task.mCallback(std::move(track));
				const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
				Logger::info("Load time: %.2f (sec)", static_cast<double>(static_cast<float>(elapsed.count()) / 1e9f));
			}
			catch (const std::exception& exception)
			{
				Logger::error("Unable to load '%s': %s", task.mPath.c_str(), exception.what());
			}
		}
	}


	bool LoadAudioFileComponentInstance::select(TrackPtr&& track, utility::ErrorState& errorState)
	{
		if (!errorState.check(track != nullptr, "No track to select"))
			return false;
		if (!mPlayer->setFile(*track, errorState))
			return false;
		mPlayer->play();
		// Off the record a started track must move: a record that stood still
		// when timecode control was switched off left the deck's pitch near 0.
		// The same rule as the player page's play button.
		if (!mPlayer->isControlled() && audio::standsStill(mPlayer->getSpeed()))
			mPlayer->resetPitch();

		mHeadWindow.resize(headWindowSize, 0.0f);
		math::SmoothOperator<float> prototype(1.0f, mSmoothTime, mSmoothMax);
		prototype.init();
		mSmoothers.resize(headWindowSize, prototype);

		mFile = std::move(track);
		trackSelected.trigger(*mFile);
		return true;
	}


	void LoadAudioFileComponentInstance::setHeadDuration(float seconds)
	{
		// NaN becomes the shortest duration.
		mSettings.mHeadDuration = seconds >= minHeadDuration ? std::min(seconds, maxHeadDuration) : minHeadDuration;
	}


	void LoadAudioFileComponentInstance::setBPMRange(const glm::vec2& range)
	{
		// Written so that NaN bounds become 0.
		const float high = range.y > 0.0f ? range.y : 0.0f;
		const float low = range.x > 0.0f ? range.x : 0.0f;
		mSettings.mBPMRange = glm::vec2(std::min(low, high), high);
	}


	void LoadAudioFileComponentInstance::update(double deltaTime)
	{
		if (mFile == nullptr || mHeadWindow.size() != headWindowSize)
			return;

		const std::vector<float>& head = mFile->getHeadWaveform();
		const int64_t count = static_cast<int64_t>(head.size());
		const uint64_t position = mPlayer->getSamplePosition();
		const audio::AudioFileResource* buffer = mPlayer->getBuffer();
		const uint64_t length = buffer != nullptr && buffer->getBuffer() != nullptr ?
			static_cast<uint64_t>(buffer->getBuffer()->getSize()) : 0;

		const double fraction = length > 0 ? static_cast<double>(std::min(position, length)) / static_cast<double>(length) : 0.0;
		// Signed, so that a head of zero or one value gives centre 0 instead of wrapping.
		const int64_t centre = count > 0 ? static_cast<int64_t>(static_cast<double>(count - 1) * fraction) : 0;

		const float dt = static_cast<float>(deltaTime);
		for (std::size_t slot = 0; slot < headWindowSize; ++slot)
		{
			const int64_t index = centre - headWindowHalf + static_cast<int64_t>(slot);
			// The last head value is never shown.
			if (index < 0 || index >= count - 1)
			{
				mHeadWindow[slot] = 1.0f;
				continue;
			}
			const float value = head[static_cast<std::size_t>(index)];
			math::SmoothOperator<float>& smoother = mSmoothers[slot];
			smoother.setTarget(value);
			math::smooth<float>(smoother.value(), smoother.getTarget(), smoother.velocity(), dt,
				smoother.getSmoothTime(), smoother.getMaxSpeed());
			mHeadWindow[slot] = mSmoothingEnabled ? smoother.getValue() : value;
		}
	}
}
