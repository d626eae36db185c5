#pragma once
// The browser page, the device's home page: the directories of the drives as
// a breadcrumb and a list, a search field with the on-screen keyboard, a sort
// selector, and below the list the playing track's name, key, remaining time,
// tempo and overview waveform.
//
// A file row held for 0.2 s asks the track loader for the track; held until
// 1.2 s the track is accepted. The loader calls back on its worker thread; the
// track waits in a parked slot until the page's update takes it over on the
// main thread and holds it. The first update that holds a loaded track whose
// path is the accepted one has the loader select it and shows the player
// page; a track that cannot be decoded or selected marks its row with the
// fail icon. That way from row to deck is the page's track choice.
//
// What it guarantees:
// - The loader's callback reaches the page only through the parked slot,
//   which every callback the page gave away holds weakly: a page destroyed
//   before its loads finish is never called, and a late track is dropped on
//   the worker, whose track hands its samples over through the deletion
//   queue that takes records from any thread.
// - Only the latest request is answered. Each request is a round of the
//   parked slot and its callback carries the round's number; a track for an
//   older request (such as a load that was already running when the newer
//   one was asked for) is refused on the thread that brings it, so it can
//   neither stand in for the newer load's track nor push it out of the slot.
// - The drive-change listener is a slot of the page: it goes with the page.
// - A folder left stops its listing (the next visit lists it anew), so the
//   folder shown next never waits behind folders tapped through on the way.
// - The main thread never waits for a listing but for the tree's bounded
//   wait per frame: a drive change rebuilds the tree and the old one goes at
//   once, its listings told to stop and left to end on their drives' workers
//   (a drive that stalls in a read holds only its own), and so does the
//   page's destruction.
// - A listing that throws never escapes a frame. It is logged ("Unable to
//   list directory '%s'") once per distinct message of that directory, and
//   tried again at most once a second while the directory is shown, and at
//   once when the directory is entered again.
// - Names from drives are only ever drawn as text or passed as "%s"
//   arguments.
//
// Threads: everything runs on the main thread except the load callbacks,
// which run on the loader's worker (or any thread) and touch nothing but the
// parked slot. The page itself holds no lock.

#include "module/gui/moxeldvsguicomponent.h"
#include "module/gui/moxeldvsbrowseritems.h"
#include "module/gui/moxeldvskeyboard.h"
#include "module/gui/moxeldvstracklist.h"
#include "module/audio/loadaudiofilecomponent.h"
#include "module/framework/componentptr.h"
#include "module/framework/latestslot.h"
#include "module/framework/objectptr.h"
#include "module/framework/signalslot.h"
#include "module/framework/timer.h"
#include "platform/render/image.h"

#include <chrono>
#include <memory>
#include <string>

namespace skev
{
	class MountService;
	class MoxelDVSAudioFile;
	class MoxelPreviewService;
	class MoxelDVSGuiBrowserComponentInstance;

	class MoxelDVSGuiBrowserComponent : public MoxelDVSGuiComponent
	{
		RTTR_ENABLE(MoxelDVSGuiComponent)
		SKEV_DECLARE_COMPONENT(MoxelDVSGuiBrowserComponentInstance)
	public:
		rtti::ObjectPtr<ImageFromFile> mUpIcon;			///< Property: "UpIcon": the scroll-down button's image
		rtti::ObjectPtr<ImageFromFile> mDownIcon;		///< Property: "DownIcon": the scroll-up button's image
		rtti::ObjectPtr<ImageFromFile> mBackIcon;		///< Property: "BackIcon": not drawn
		rtti::ObjectPtr<ImageFromFile> mFolderIcon;		///< Property: "FolderIcon": directory rows
		rtti::ObjectPtr<ImageFromFile> mSearchIcon;		///< Property: "SearchIcon": the search field
		rtti::ObjectPtr<ImageFromFile> mSettingsIcon;	///< Property: "SettingsIcon": the settings button
		rtti::ObjectPtr<ImageFromFile> mPlayIcon;		///< Property: "PlayIcon": the row of the playing track
		rtti::ObjectPtr<ImageFromFile> mFailIcon;		///< Property: "FailIcon": the row of a track that failed
		rtti::ObjectPtr<dvs::KeyLayout> mKeyLayout;		///< Property: "KeyLayout": the search keyboard
		ComponentPtr<LoadAudioFileComponent> mLoader;	///< Property: "Loader": the track loader
	};


	class MoxelDVSGuiBrowserComponentInstance : public MoxelDVSGuiComponentInstance
	{
		RTTR_ENABLE(MoxelDVSGuiComponentInstance)
	public:
		using TrackPtr = std::unique_ptr<MoxelDVSAudioFile>;

		// Seconds of no typing before the search text filters the list.
		static constexpr float searchPause = 0.5f;

		MoxelDVSGuiBrowserComponentInstance(EntityInstance& entity, Component& resource);
		~MoxelDVSGuiBrowserComponentInstance() override;

		// Builds the tree (from the drives when the mount service manages them,
		// else from the "Root" folder), the list state and the keyboard, and
		// shows the root. Always succeeds.
		bool init(utility::ErrorState& errorState) override;

		// Every frame, shown or not: takes a parked track over, selects the
		// accepted one once it is loaded, filters after a pause in typing.
		void update(double deltaTime) override;

		// Builds the page's window for this frame.
		void onUpdate(const IRenderTarget& target, double deltaTime) override;

		// Shows a directory: search, keyboard and scroll reset, its remembered
		// selection selected and scrolled into the middle. Main thread.
		void makeCurrent(MoxelDVSDirItem* directory);

		// Starts a load request: tracks of every earlier request, parked, held
		// or still to come, are dropped from now on. Returns the callback that
		// answers this request; it may be called on any thread and outlive the
		// page. Main thread.
		LoadAudioFileComponentInstance::Callback newLoadRequest();

		// What the page shows, for tests and the other pages.
		MoxelDVSRootItem* getRoot() const { return mRoot.get(); }
		MoxelDVSDirItem* getCurrent() const { return mCurrent; }
		dvs::track::State& getListState() { return *mListState; }
		const std::string& getSearchText() const { return mSearchText; }
		const std::string& getAcceptedPath() const { return mChoice.getAcceptedPath(); }
		bool isKeyboardShown() const { return mKeyboardShown; }
		float getScroll() const { return mScrollSlider.mValue; }
		// The last loaded track that is not yet selected; null when none.
		const MoxelDVSAudioFile* getHeldTrack() const { return mChoice.getHeldTrack(); }

	private:
		// The way from a held row to the deck: load (a request with its number),
		// park (the worker's track, for the latest request only), accept (the row
		// held long enough) and select (once the held track is the accepted one).
		class TrackChoice
		{
		public:
			// What an update did with the accepted track.
			enum class EOutcome { Waiting, Selected, Failed };

			TrackChoice();

			// main thread: no track is accepted any more; asks the loader for the track
			// at `path`, answered through request().
			void load(LoadAudioFileComponentInstance& loader, const std::string& path);

			// main thread: starts a new request; the parked and the held track and every
			// track of an earlier request still to come are dropped. Returns the callback
			// that answers it: any thread, and it may outlive the page. The callback
			// parks its track; a track parked before, not yet taken over, is destroyed
			// on the callback's thread.
			LoadAudioFileComponentInstance::Callback request();

			// main thread: the track at `path` is to play once it is loaded.
			void accept(const std::string& path) { mAcceptedPath = path; }

			// main thread, every frame: takes a parked track over (the held one goes),
			// then selects the held track when it is the accepted one. A track that is
			// invalid or refused is logged ("Unable to load file '%s'"). `path` receives
			// the accepted path when the outcome is not Waiting.
			EOutcome update(LoadAudioFileComponentInstance& loader, std::string& path);

			const std::string& getAcceptedPath() const { return mAcceptedPath; }
			const MoxelDVSAudioFile* getHeldTrack() const { return mHeldTrack.get(); }

		private:
			std::shared_ptr<LatestSlot<TrackPtr>> mParked;	// shared weakly with the callbacks
			TrackPtr mHeldTrack;
			std::string mAcceptedPath;
		};

		// The sections of onUpdate, in drawing order.
		void drawHeader();
		void drawList(float listHeight);
		void drawKeyboard(const glm::ivec2& size);
		void drawNowPlaying(float listHeight, const glm::ivec2& size);

		void buildTree();
		void onListHold(MoxelDVSBrowserItem& selection);
		void filterAfterPause();
		void reportListingError();
		void showPlayer();

		MoxelPreviewService* mModuleService = nullptr;
		MountService* mMountService = nullptr;
		std::unique_ptr<MoxelDVSRootItem> mRoot;
		MoxelDVSDirItem* mCurrent = nullptr;
		std::unique_ptr<dvs::track::State> mListState;
		dvs::slider::Data<float> mScrollSlider;
		dvs::traverse::Data mBreadcrumb;
		dvs::wave::Data mWaveform;
		Texture2D* mUpIcon = nullptr;
		Texture2D* mDownIcon = nullptr;
		Texture2D* mBackIcon = nullptr;
		Texture2D* mSearchIcon = nullptr;
		Texture2D* mSettingsIcon = nullptr;
		Texture2D* mFailIcon = nullptr;
		TrackChoice mChoice;
		ComponentInstancePtr<LoadAudioFileComponent> mLoader;
		int mSortSelector = 0;									// index into ItemSorter::toList
		std::unique_ptr<dvs::Keyboard> mKeyboard;
		bool mKeyboardShown = false;
		std::string mSearchText;
		bool mSearchChanged = false;
		Timer<std::chrono::steady_clock> mSearchTimer;
		Slot<> mDrivesChanged;
	};
}
