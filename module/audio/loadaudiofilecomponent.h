#pragma once
// The track loader: loads tracks on a worker thread of its own, hands a
// chosen track to the player, owns the track that plays, announces it, and
// keeps a smoothed window of 256 head-waveform values around the play
// position for the player page.
//
// Aims:
// - One load at a time and at most one waiting: a newer request replaces a
//   waiting one, whose callback is dropped without being called, and cancels
//   the running one; an empty path only cancels.
// - A cancelled load (by a newer request, an empty path or the destructor)
//   stops at its next check: every chunk of the decode, every step of the
//   analysis; the tag reading before it costs a bounded amount of input
//   anyway. Its callback is not called: the worker destroys the track and
//   logs "Load of '<path>' cancelled" at info level instead. A callback that
//   has already begun runs to its end.
// - Every request carries a copy of the analysis settings (head duration,
//   BPM range, tempo centring) taken on the main thread together with the
//   path, so the worker never reads main-thread state and each load uses the
//   values current when it was requested.
// - Tracks longer than the graph can hold are refused before decoding, from
//   their tag's length; the decoder enforces the same limit on the frames it
//   actually decodes (the track's audio resource limits its decoded frames to
//   the same 375 MB of float per channel at the graph's rate).
// - Running out of memory at any step of a load fails that load like any
//   other failure: the callback gets an invalid track and the log the
//   message "Not enough memory to decode audio file '<path>'" (a track
//   without tags when there was no memory to read them). Only when not even
//   that track can be made is the callback left out, and the log says why.
// - A track destroyed on the worker hands its samples over through the
//   deletion queue, which takes records from any thread.
// - The head window allocates nothing after the first select.
//
// Threads: the constructor, init, loadAsync, select, update, the setters and
// the destructor run on the main thread; the load loop, the tracks' loading
// and the callbacks run on the worker. The destructor cancels a running load
// and drops a waiting one, so it waits only for the load's next check (or
// for a callback that has begun), never for a whole load. The worker makes,
// initialises and destroys tracks, the objects that platform/rtti/object.h
// allows off the main thread; besides the request slot it reads only what is
// fixed while it runs (the core, the audio service, the node manager's rate).
// The worker is started in init and joined in the destructor, inside the
// span in which platform/core/core.h lets any thread look up a service.

#include "module/audio/xwaxplaycomponent.h"

#include "platform/core/component.h"
#include "module/framework/componentptr.h"
#include "module/framework/latestslot.h"
#include "module/framework/signalslot.h"
#include "platform/math/smoothoperator.h"

#include <glm/vec2.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace skev
{
	class MoxelDVSAudioFile;
	class LoadAudioFileComponentInstance;
	namespace audio { class AudioService; }
	namespace utility { class ErrorState; }

	class LoadAudioFileComponent : public Component
	{
		RTTR_ENABLE(Component)
		SKEV_DECLARE_COMPONENT(LoadAudioFileComponentInstance)
	public:
		std::string mTrackDefault;								///< Property: "TrackDefault": loaded and selected by init (relative: to the data directory)
		ComponentPtr<audio::XwaxPlayComponent> mPlayback;		///< Property: "Playback": the player that select feeds
		float mSmoothTime = 0.05f;								///< Property: "SmoothTime": smoothing time of each head window slot
		float mSmoothMax = 0.35f;								///< Property: "SmoothMax": maximum smoothing speed of each slot
		bool mEnableSmoothing = true;							///< Property: "EnableSmoothing": the head window shows smoothed values
		float mHeadDuration = 3.0f;								///< Property: "HeadDuration": seconds per 256 head values
		glm::ivec2 mBPMRange = { 70, 200 };						///< Property: "BPMRange": initial tempo-analysis range
	};


	class LoadAudioFileComponentInstance : public ComponentInstance
	{
		RTTR_ENABLE(ComponentInstance)
	public:
		using TrackPtr = std::unique_ptr<MoxelDVSAudioFile>;
		using Callback = std::function<void(TrackPtr)>;

		// Slots of the head window.
		static constexpr std::size_t headWindowSize = 256;

		// The analysis settings that a load applies to its track.
		struct LoadSettings
		{
			float mHeadDuration = 3.0f;
			glm::vec2 mBPMRange = { 70.0f, 200.0f };
			bool mCenterBPM = true;
		};

		// A waiting request. A moved-from task has an empty path and no callback;
		// replacing a task destroys its callback without calling it.
		struct LoadTask
		{
			LoadTask() = default;
			LoadTask(std::string path, Callback callback, const LoadSettings& settings);
			LoadTask(LoadTask&& other) noexcept;
			LoadTask& operator=(LoadTask&& other) noexcept;
			LoadTask(const LoadTask&) = delete;
			LoadTask& operator=(const LoadTask&) = delete;

			std::string mPath;
			Callback mCallback;
			LoadSettings mSettings;
		};

		LoadAudioFileComponentInstance(EntityInstance& entity, Component& resource);
		// Stops the worker: a running load is cancelled (no callback), a waiting one dropped.
		~LoadAudioFileComponentInstance() override;

		// Starts the worker, then loads and selects "TrackDefault" on this thread.
		bool init(utility::ErrorState& errorState) override;

		// Recomputes the head window around the play position (dt: frame time in seconds).
		void update(double deltaTime) override;

		// main thread: queues a load and cancels the running one; the callback runs on the
		// worker with the track, valid or not, unless the load is cancelled. An empty path
		// only cancels (the running and the waiting request); an empty callback is refused.
		void loadAsync(const std::string& path, Callback callback);

		// main thread: makes a loaded track the playing one. On failure the track stays in
		// the caller's pointer and nothing changes.
		bool select(TrackPtr&& track, utility::ErrorState& errorState);

		// Clamped to [1, 6] seconds; used by tracks requested afterwards.
		void setHeadDuration(float seconds);
		float getHeadDuration() const { return mSettings.mHeadDuration; }

		// y' = max(y, 0), x' = min(max(x, 0), y'); used by tracks requested afterwards.
		void setBPMRange(const glm::vec2& range);
		const glm::vec2& getBPMRange() const { return mSettings.mBPMRange; }

		bool getCenterBPM() const { return mSettings.mCenterBPM; }

		void setSmoothingEnabled(bool enabled) { mSmoothingEnabled = enabled; }
		bool getSmoothingEnabled() const { return mSmoothingEnabled; }

		audio::XwaxPlayComponentInstance* getPlayer() const { return mPlayer.get(); }
		MoxelDVSAudioFile* getFile() const { return mFile.get(); }
		const std::vector<float>& getHeadWindow() const { return mHeadWindow; }

		// The longest track the graph takes, in seconds.
		float getMaxTrackLength() const;

		// Loads a track on the calling thread with the given settings; the track is
		// returned valid or not, with the reasons in errorState. Setting `cancel` (any
		// thread) stops the load at its next check; the track is then invalid.
		TrackPtr load(const std::string& path, const LoadSettings& settings, utility::ErrorState& errorState,
			const std::atomic<bool>* cancel = nullptr) const;

		// main thread: raised inside select with the newly selected track.
		Signal<const MoxelDVSAudioFile&> trackSelected;

	private:
		void run();

		ComponentInstancePtr<audio::XwaxPlayComponent> mPlayer;
		std::unique_ptr<MoxelDVSAudioFile> mFile;
		std::vector<float> mHeadWindow;
		float mSmoothTime = 0.05f;
		float mSmoothMax = 0.3f;
		bool mSmoothingEnabled = true;
		std::vector<math::SmoothOperator<float>> mSmoothers;
		LoadSettings mSettings;								// main thread; copied into every request
		// The waiting request. Its superseded flag cancels the running load: raised by a
		// newer request, an empty path or the close at exit, lowered when the worker
		// takes a request; the load reads it on the worker.
		LatestSlot<LoadTask> mRequests;
		std::thread mWorker;
		audio::AudioService* mAudioService = nullptr;
	};
}
