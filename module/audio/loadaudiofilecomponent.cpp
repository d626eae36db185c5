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

#include "platform/core/leftthreads.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <new>
#include <optional>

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


	// --- What the loader shares with its loads ---

	struct LoadAudioFileComponentInstance::Load
	{
		explicit Load(LoadTask task) : mTask(std::move(task)) {}

		LoadTask mTask;								// its callback guarded by Loads::mMutex
		std::atomic<bool> mCancel { false };		// set under Loads::mMutex, read by the load anywhere
		LoadStage mStage;							// told by the load, read by the dispatcher and the destructor
		bool mDelivering = false;					// guarded: the callback has begun
		bool mEnded = false;						// guarded: the thread has done all but leave
		bool mLeft = false;							// guarded: the destructor let the thread go on alone
		std::chrono::steady_clock::time_point mCancelledAt;	// guarded
		std::thread mThread;						// the dispatcher's, then the destructor's
	};


	struct LoadAudioFileComponentInstance::Loads
	{
		std::mutex mMutex;
		std::condition_variable mChanged;			// a request, a cancel, the close, a load's end
		LoadTask mPending;							// guarded: the waiting request (none: empty path)
		bool mSuperseded = false;					// guarded: a request or cancel came since the last start
		bool mClosed = false;						// guarded: the loader is going
		std::vector<std::shared_ptr<Load>> mLoads;	// guarded: loads whose threads are neither joined nor left
		ServiceGate mGate;							// open while the loader lives
		Core* mCore = nullptr;						// reached only through the gate
		float mMaxTrackLength = 0.0f;				// seconds: fixed
	};


	namespace
	{
		// What a load that has not ended is doing, to follow "it" in the log.
		const char* doing(const LoadStage& stage)
		{
			switch (stage.mStep.load(std::memory_order_acquire))
			{
			case LoadStage::Step::ReadingTags:
				return "is still reading the tags";
			case LoadStage::Step::Decoding:
				break;
			case LoadStage::Step::DrawingWaveforms:
				return "is still drawing the waveforms";
			case LoadStage::Step::AnalysingTempo:
				return "is still analysing the tempo";
			case LoadStage::Step::HandingOver:
				return "is still handing the track over";
			}
			switch (stage.mDecode.load(std::memory_order_relaxed))
			{
			case audio::DecodeActivity::Opening:
				return "is still opening the file";
			case audio::DecodeActivity::Reading:
				return "has not returned from a read of the file (decoding)";
			case audio::DecodeActivity::Decoding:
				break;
			}
			return "is still decoding";
		}

		// Logging that cannot throw: a line that cannot be made for lack of memory is lost,
		// never the load's answer.
		template <typename LOG>
		void logSafely(LOG&& log)
		{
			try
			{
				log();
			}
			catch (const std::exception&)
			{
			}
		}
	}


	// --- Instance ---

	LoadAudioFileComponentInstance::LoadAudioFileComponentInstance(EntityInstance& entity, Component& resource) :
		ComponentInstance(entity, resource),
		mPlayer(this, &LoadAudioFileComponent::mPlayback),
		mAudioService(entity.getCore()->getService<audio::AudioService>()),
		mLoads(std::make_shared<Loads>())
	{
		mLoads->mCore = entity.getCore();
		if (mAudioService != nullptr)
			mLoads->mMaxTrackLength = getMaxTrackLength();
	}


	LoadAudioFileComponentInstance::~LoadAudioFileComponentInstance()
	{
		Loads& loads = *mLoads;
		LoadTask pending;
		{
			std::lock_guard<std::mutex> lock(loads.mMutex);
			loads.mClosed = true;
			pending = std::move(loads.mPending);
			loads.mChanged.notify_all();
		}
		// It waits for nothing but its condition: it leaves at once.
		if (mDispatcher.joinable())
			mDispatcher.join();

		std::unique_lock<std::mutex> lock(loads.mMutex);
		for (const std::shared_ptr<Load>& load : loads.mLoads)
		{
			load->mCancel = true;
			if (!load->mDelivering)
				load->mTask.mCallback = nullptr;
		}
		const auto ended = [&] {
			return std::all_of(loads.mLoads.begin(), loads.mLoads.end(), [](const std::shared_ptr<Load>& load) { return load->mEnded; });
		};
		loads.mChanged.wait_for(lock, stopWait, ended);
		// A callback under way may touch its caller's state: it is waited for to its end.
		loads.mChanged.wait(lock, [&] {
			return std::none_of(loads.mLoads.begin(), loads.mLoads.end(),
				[](const std::shared_ptr<Load>& load) { return load->mDelivering && !load->mEnded; });
		});
		for (const std::shared_ptr<Load>& load : loads.mLoads)
		{
			if (load->mEnded)
			{
				// Over: the join is short, and the thread takes no lock on its way out.
				if (load->mThread.joinable())
					load->mThread.join();
				continue;
			}
			load->mLeft = true;
			utility::countLeftThread();
			load->mThread.detach();
			logSafely([&] { Logger::warn("Leaving the load of '%s' running: it %s", load->mTask.mPath.c_str(), doing(load->mStage)); });
		}
		loads.mLoads.clear();
		lock.unlock();
		// From here a load left running reaches nothing of the services.
		loads.mGate.close();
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

		try
		{
			mDispatcher = std::thread([loads = mLoads] { dispatch(loads); });
		}
		catch (const std::exception& exception)
		{
			errorState.addError("%s: unable to start the loader's thread (%s)", resource->mID.c_str(), exception.what());
			return false;
		}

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
		// Told to a stage no one reads, so that this load runs as one on the loader's threads.
		LoadStage stage;
		return loadTrack(*mLoads, path, settings, errorState, cancel, &stage);
	}


	LoadAudioFileComponentInstance::TrackPtr LoadAudioFileComponentInstance::loadTrack(Loads& loads, const std::string& path,
		const LoadSettings& settings, utility::ErrorState& errorState, const std::atomic<bool>* cancel, LoadStage* stage)
	{
		// The tags first, with nothing of the services in hand: this is where a stalled
		// drive stalls a load first.
		std::optional<AudioTag> tag;
		try
		{
			tag.emplace(path);
		}
		catch (const std::bad_alloc&)
		{
			audio::addNotEnoughMemoryError(errorState, path);
		}

		// A track without tags carries a failure to the caller; only when not even that can
		// be made does std::bad_alloc leave.
		TrackPtr track;
		const bool built = loads.mGate.pass([&] {
			try
			{
				track = std::make_unique<MoxelDVSAudioFile>(*loads.mCore, path, tag ? *tag : AudioTag());
			}
			catch (const std::bad_alloc&)
			{
				if (tag)
					audio::addNotEnoughMemoryError(errorState, path);
				tag.reset();
				track = std::make_unique<MoxelDVSAudioFile>(*loads.mCore, path, AudioTag());
			}
		});
		if (!built || !tag)
			return track;

		// init reports its own lack of memory; this is for the message below.
		try
		{
			const float length = track->getTag().mTrackLength;
			if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
			{
				// Nothing more is read: the file may be on a drive that stalls.
				errorState.addError("Load of '%s' was cancelled", path.c_str());
			}
			else if (tag->mReadFailed || length <= loads.mMaxTrackLength)
			{
				// A failed read is the track's to report (before the length it could not read).
				track->mHeadDuration = settings.mHeadDuration;
				track->mBPMRange = settings.mBPMRange;
				track->mBeatsPerBar = beatsPerBar;
				track->mCenterBPM = settings.mCenterBPM;
				track->mMaxFrameCount = maxTrackFrames;
				track->mCancel = cancel;
				track->mServiceGate = &loads.mGate;
				track->mStage = stage;
				track->init(errorState);
				track->mCancel = nullptr;
				track->mServiceGate = nullptr;
				track->mStage = nullptr;
			}
			else
			{
				errorState.addError("Track length of '%.2f' (min) exceeds max length of '%.2f' (min)",
					static_cast<double>(length / 60.0f), static_cast<double>(loads.mMaxTrackLength / 60.0f));
			}
		}
		catch (const std::bad_alloc&)
		{
			audio::addNotEnoughMemoryError(errorState, path);
		}
		// What is left is to hand the track to the callback, or to let it go.
		if (stage != nullptr)
			stage->begin(LoadStage::Step::HandingOver);
		return track;
	}


	void LoadAudioFileComponentInstance::loadAsync(const std::string& path, Callback callback)
	{
		if (!path.empty() && !callback)
		{
			Logger::error("Unable to load '%s': no callback to receive the track", path.c_str());
			return;
		}

		// A request that had not started goes here, without its callback, outside the lock.
		LoadTask replaced;
		LoadTask request;
		if (!path.empty())
			request = LoadTask(path, std::move(callback), mSettings);
		std::lock_guard<std::mutex> lock(mLoads->mMutex);
		replaced = std::move(mLoads->mPending);
		mLoads->mPending = std::move(request);
		mLoads->mSuperseded = true;
		mLoads->mChanged.notify_all();
	}


	// --- Dispatcher ---

	void LoadAudioFileComponentInstance::dispatch(const std::shared_ptr<Loads>& loads)
	{
		std::unique_lock<std::mutex> lock(loads->mMutex);
		std::shared_ptr<Load> current;
		while (!loads->mClosed)
		{
			// Loads that have ended, but the current one (its turn comes next round): their
			// threads are over, so the joins are short, and they take no lock on their way out.
			for (auto it = loads->mLoads.begin(); it != loads->mLoads.end();)
			{
				if (!(*it)->mEnded || *it == current)
				{
					++it;
					continue;
				}
				if ((*it)->mThread.joinable())
					(*it)->mThread.join();
				it = loads->mLoads.erase(it);
			}

			if (current != nullptr && current->mEnded)
			{
				current.reset();
				continue;
			}
			if (current == nullptr)
			{
				if (!loads->mPending.mPath.empty())
					current = start(loads, lock);
				else
					loads->mChanged.wait(lock);
				continue;
			}

			// A newer request, or an empty one, cancels the running load.
			if (loads->mSuperseded && !current->mCancel)
			{
				current->mCancel = true;
				current->mCancelledAt = std::chrono::steady_clock::now();
				if (!current->mDelivering)
				{
					Callback dropped = std::move(current->mTask.mCallback);
					lock.unlock();
					dropped = nullptr;
					lock.lock();
				}
				continue;
			}
			// A cancelled load that has not ended by its grace is in a read that does not
			// return; it is left to end on its own while the next starts, as long as few are.
			if (current->mCancel && !current->mDelivering)
			{
				const auto giveUp = current->mCancelledAt + cancelGrace;
				if (std::chrono::steady_clock::now() < giveUp)
				{
					loads->mChanged.wait_until(lock, giveUp);
					continue;
				}
				const auto left = std::count_if(loads->mLoads.begin(), loads->mLoads.end(),
					[&](const std::shared_ptr<Load>& load) { return load != current && !load->mEnded; });
				if (static_cast<std::size_t>(left) < maxLeftLoads)
				{
					logSafely([&] {
						Logger::warn("Load of '%s' %s %d ms after its cancel: the next load starts beside it",
							current->mTask.mPath.c_str(), doing(current->mStage), static_cast<int>(cancelGrace.count()));
					});
					current.reset();
					continue;
				}
			}
			loads->mChanged.wait(lock);
		}
	}


	std::shared_ptr<LoadAudioFileComponentInstance::Load> LoadAudioFileComponentInstance::start(const std::shared_ptr<Loads>& loads,
		std::unique_lock<std::mutex>& lock)
	{
		LoadTask task = std::move(loads->mPending);
		loads->mSuperseded = false;
		std::shared_ptr<Load> load;
		try
		{
			load = std::make_shared<Load>(std::move(task));
			loads->mLoads.push_back(load);
		}
		catch (const std::bad_alloc&)
		{
			// The task is still whole when no record could be made for it.
			if (load != nullptr)
				task = std::move(load->mTask);
			load.reset();
		}

		// The thread is made outside the lock; a load that cannot have one fails at once.
		lock.unlock();
		std::string failure;
		bool outOfMemory = false;
		if (load != nullptr)
		{
			try
			{
				std::thread thread([loads = std::shared_ptr<Loads>(loads), load]() mutable {
					const bool left = run(loads, load);
					load.reset();
					loads.reset();
					if (left)
						utility::uncountLeftThread();
				});
				lock.lock();
				load->mThread = std::move(thread);
				return load;
			}
			catch (const std::bad_alloc&)
			{
				outOfMemory = true;
			}
			catch (const std::exception& exception)
			{
				failure = exception.what();
			}
		}
		else
			outOfMemory = true;

		// Answered here, on the dispatcher, as a load that failed: the track is made without
		// reading the file. Only when not even that can be made is the callback left out.
		std::optional<Load> unrecorded;
		Load& failed = load != nullptr ? *load : unrecorded.emplace(std::move(task));
		const std::string& path = failed.mTask.mPath;
		try
		{
			utility::ErrorState errorState;
			if (outOfMemory)
				audio::addNotEnoughMemoryError(errorState, path);
			else
				errorState.addError("Unable to start a thread to load '%s' (%s)", path.c_str(), failure.c_str());
			TrackPtr track;
			loads->mGate.pass([&] { track = std::make_unique<MoxelDVSAudioFile>(*loads->mCore, path, AudioTag()); });
			deliver(*loads, failed, std::move(track), errorState, std::chrono::steady_clock::now());
		}
		catch (const std::exception& exception)
		{
			logSafely([&] { Logger::error("Unable to load '%s': %s", path.c_str(), exception.what()); });
		}
		lock.lock();
		failed.mEnded = true;
		return nullptr;
	}


	// --- A load's thread ---

	bool LoadAudioFileComponentInstance::run(const std::shared_ptr<Loads>& loads, const std::shared_ptr<Load>& load)
	{
		const std::string& path = load->mTask.mPath;
		// Nothing thrown here may leave the thread.
		try
		{
			const auto start = std::chrono::steady_clock::now();
			utility::ErrorState errorState;
			TrackPtr track = loadTrack(*loads, path, load->mTask.mSettings, errorState, &load->mCancel, &load->mStage);
			deliver(*loads, *load, std::move(track), errorState, start);
		}
		catch (const std::exception& exception)
		{
			logSafely([&] { Logger::error("Unable to load '%s': %s", path.c_str(), exception.what()); });
		}
		// The last lock it takes: the loader joins ended threads while it holds the lock.
		// Once ended, a load is never left, so whether it was is known now.
		std::lock_guard<std::mutex> lock(loads->mMutex);
		load->mEnded = true;
		loads->mChanged.notify_all();
		return load->mLeft;
	}


	void LoadAudioFileComponentInstance::deliver(Loads& loads, Load& load, TrackPtr track, const utility::ErrorState& errorState,
		std::chrono::steady_clock::time_point start)
	{
		Callback callback;
		{
			std::lock_guard<std::mutex> lock(loads.mMutex);
			// A request that came since, or the close, has the say: no callback.
			if (!load.mCancel)
			{
				callback = std::move(load.mTask.mCallback);
				load.mDelivering = callback != nullptr;
			}
		}
		if (callback == nullptr || track == nullptr)
		{
			logSafely([&] { Logger::info("Load of '%s' cancelled", load.mTask.mPath.c_str()); });
			// A track holding samples hands them to the graph's deletion queue as it goes:
			// only while the services are up. Past that (the loader, and the services with
			// it, are gone: the process is stopping) it is let go undestroyed.
			if (track != nullptr && track->getAudio() != nullptr && !loads.mGate.pass([&] { track.reset(); }))
				static_cast<void>(track.release());
			return;
		}

		const bool valid = track->isValid();
		// A log line that cannot be made for lack of memory must not keep the track from
		// its callback, which shows the failure.
		if (!valid)
			logSafely([&] { Logger::error("%s", errorState.toString().c_str()); });
		callback(std::move(track));
		// A line that cannot be made leaves as std::bad_alloc: the caller logs that instead.
		if (valid)
		{
			const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
			Logger::info("Load time: %.2f (sec)", static_cast<double>(static_cast<float>(elapsed.count()) / 1e9f));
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
