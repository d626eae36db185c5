#pragma once
// The track loader: loads tracks on threads of its own, hands a chosen
// track to the player, owns the track that plays, announces it, and
// keeps a smoothed window of 256 head-waveform values around the play
// position for the player page.
//
// Aims:
// - One load at a time (but for loads stuck in a read, below) and at most
//   one waiting: a newer request replaces a waiting one, whose callback is
//   dropped without being called, and cancels the running one; an empty
//   path only cancels.
// - A cancelled load (by a newer request, an empty path or the destructor)
//   stops at its next check: every chunk of the decode, every step of the
//   analysis, right after the tags are read. Its callback is not called: it
//   is dropped at the cancel, and the load logs "Load of '<path>' cancelled"
//   at info level when it ends. A callback that has already begun runs to
//   its end, and the next load waits for it.
// - A stalled drive holds only its own load. A cancel cannot act inside a
//   read: a load that has not ended cancelGrace after its cancel is stuck
//   in one (a bad sector, a hung mount), and the next starts beside it on a
//   fresh thread while the stuck one is left to end on its own, its track
//   and callback thrown away. At most maxLeftLoads loads are left so at a
//   time; past that the next waits for the running one, as any load does.
//   The log says what a load left so was doing: reading the tags, opening
//   the file, in a read of the file while decoding, decoding between reads,
//   drawing the waveforms, analysing the tempo or handing the track over
//   (the load tells its steps as it goes: LoadStage in moxeldvsaudiofile.h).
// - The main thread never waits for a load: loadAsync and select return at
//   once; the destructor cancels everything and waits stopWait at most
//   (a callback under way to its end), then leaves what is stuck in a read.
// - What a load may reach: its own request (path, settings, callback, cancel
//   flag) and what the loader shares with its loads (a record they own
//   together), never the loader itself. The services (the core's audio
//   service, its node manager and deletion queue) only through the shared
//   ServiceGate, which the destructor closes: a track is built inside it,
//   its init reaches the services inside it (moxeldvsaudiofile.h), and a
//   cancelled track holding samples is destroyed inside it. So a load that
//   ends after the loader, and after the services, touches nothing of
//   theirs; a stuck one is counted in platform/core/leftthreads.h, so that
//   the process ends without running static destructors under it. It may
//   log (the logger lives as long as the process).
// - After an I/O error reading the tags the file is given up at once,
//   without decoding: "I/O error reading audio file '<path>'".
// - Every request carries a copy of the analysis settings (head duration,
//   BPM range, tempo centring) taken on the main thread together with the
//   path, so a load never reads main-thread state and each load uses the
//   values current when it was requested.
// - Tracks longer than the graph can hold are refused before decoding, from
//   their tag's length; the decoder enforces the same limit on the frames it
//   actually decodes (the track limits its decoded frames to the same
//   375 MB of float per channel at the graph's rate).
// - Running out of memory at any step of a load fails that load like any
//   other failure: the callback gets an invalid track and the log the
//   message "Not enough memory to decode audio file '<path>'" (a track
//   without tags when there was no memory to read them). A load whose
//   thread cannot be started fails the same way, the message saying so.
//   Only when not even that track can be made is the callback left out,
//   and the log says why.
// - A failed load logs its messages at error level and calls back with the
//   invalid track; "Load time" is logged for loads that succeeded.
// - The head window allocates nothing after the first select.
//
// Threads: the constructor, init, loadAsync, select, update, the setters and
// the destructor run on the main thread. A dispatcher thread (started in
// init, joined in the destructor; it never reads a file) starts each load on
// a thread of its own and decides when a cancelled one is left; the loads,
// the tracks' loading and the callbacks run on the loads' threads. Threads
// of loads that ended are joined by the dispatcher or the destructor.

#include "module/audio/xwaxplaycomponent.h"

#include "platform/core/component.h"
#include "module/framework/componentptr.h"
#include "module/framework/signalslot.h"
#include "platform/math/smoothoperator.h"

#include <glm/vec2.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skev
{
	class MoxelDVSAudioFile;
	struct LoadStage;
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

		// How long a cancelled load may take to end before the next starts beside it: a
		// decode stops within one read or chunk, far sooner; only a read that does not
		// return takes longer.
		static constexpr std::chrono::milliseconds cancelGrace { 250 };
		// Loads left running in such a read at most, before the next waits again.
		static constexpr std::size_t maxLeftLoads = 2;
		// The longest the destructor waits for its loads to end.
		static constexpr std::chrono::milliseconds stopWait { 1000 };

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
		// Cancels the running loads (no callback) and drops a waiting one; waits for the
		// loads at most stopWait (a callback under way to its end) and leaves those stuck
		// in a read.
		~LoadAudioFileComponentInstance() override;

		// Starts the dispatcher, then loads and selects "TrackDefault" on this thread.
		// False with a message when the dispatcher's thread cannot be started.
		bool init(utility::ErrorState& errorState) override;

		// Recomputes the head window around the play position (dt: frame time in seconds).
		void update(double deltaTime) override;

		// main thread: queues a load and cancels the running one; the callback runs on the
		// load's thread with the track, valid or not, unless the load is cancelled. An empty
		// path only cancels (the running and the waiting request); an empty callback is
		// refused. Never waits.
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
		// One load: its request, cancel flag and thread.
		struct Load;
		// What the loader, its dispatcher and its loads share; a load left running keeps it.
		struct Loads;

		// The dispatcher's thread.
		static void dispatch(const std::shared_ptr<Loads>& loads);
		// Starts the waiting request on a thread of its own; the new load, or null when it
		// failed to start (and was answered at once). Dispatcher thread, with `lock` held.
		static std::shared_ptr<Load> start(const std::shared_ptr<Loads>& loads, std::unique_lock<std::mutex>& lock);
		// A load's thread, to its end; whether the loader left it running.
		static bool run(const std::shared_ptr<Loads>& loads, const std::shared_ptr<Load>& load);
		// The load itself, on the calling thread: null only once the loader has gone. Its
		// steps are told in `stage` when given.
		static TrackPtr loadTrack(Loads& loads, const std::string& path, const LoadSettings& settings,
			utility::ErrorState& errorState, const std::atomic<bool>* cancel, LoadStage* stage);
		// Hands the track to the load's callback, unless it was cancelled (then the track goes).
		static void deliver(Loads& loads, Load& load, TrackPtr track, const utility::ErrorState& errorState,
			std::chrono::steady_clock::time_point start);

		ComponentInstancePtr<audio::XwaxPlayComponent> mPlayer;
		std::unique_ptr<MoxelDVSAudioFile> mFile;
		std::vector<float> mHeadWindow;
		float mSmoothTime = 0.05f;
		float mSmoothMax = 0.3f;
		bool mSmoothingEnabled = true;
		std::vector<math::SmoothOperator<float>> mSmoothers;
		LoadSettings mSettings;								// main thread; copied into every request
		audio::AudioService* mAudioService = nullptr;
		std::shared_ptr<Loads> mLoads;
		std::thread mDispatcher;
	};
}
