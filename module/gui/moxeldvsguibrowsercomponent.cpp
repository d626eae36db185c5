/*
 * The browser page: it holds the directory tree, built from the mount service's drives or from the
 * module's root, and each frame draws the header, the track list and either the search keyboard or
 * the now-playing strip. Long holds on rows become loads, accepts or directory changes. Loads go
 * through TrackChoice: request() opens a new round on a shared slot, the loader's callback parks
 * its track there with that round, and update() selects the held track only once its path equals
 * the accepted path. Typing filters the current directory only after searchPause without a key,
 * and makeCurrent is the one place the shown directory changes.
 */
#include "module/gui/moxeldvsguibrowsercomponent.h"

#include "module/audio/moxeldvsaudiofile.h"
#include "module/audio/xwaxplaycomponent.h"
#include "module/device/moxelpreviewservice.h"
#include "module/framework/errorstate.h"
#include "module/framework/stringutils.h"
#include "module/gui/moxeldvsguicontrolcomponent.h"
#include "module/gui/moxeldvsguiplaycomponent.h"
#include "module/gui/moxeldvsguisettingscomponent.h"
#include "module/skevmoxelpreview.h"
#include "platform/core/core.h"
#include "platform/core/entity.h"
#include "platform/core/logger.h"
#include "platform/mount/mountservice.h"
#include "platform/render/irendertarget.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	using Browser = skev::MoxelDVSGuiBrowserComponent;
	// Each icon, the key layout and the loader are registered as required properties of the
	// resource.
	SKEV_CLASS(skev::MoxelDVSGuiBrowserComponent, "skev::MoxelDVSGuiBrowserComponent")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("UpIcon", &Browser::mUpIcon)(flags(EPropertyMetaData::Required))
		.property("DownIcon", &Browser::mDownIcon)(flags(EPropertyMetaData::Required))
		.property("BackIcon", &Browser::mBackIcon)(flags(EPropertyMetaData::Required))
		.property("FolderIcon", &Browser::mFolderIcon)(flags(EPropertyMetaData::Required))
		.property("SearchIcon", &Browser::mSearchIcon)(flags(EPropertyMetaData::Required))
		.property("SettingsIcon", &Browser::mSettingsIcon)(flags(EPropertyMetaData::Required))
		.property("PlayIcon", &Browser::mPlayIcon)(flags(EPropertyMetaData::Required))
		.property("FailIcon", &Browser::mFailIcon)(flags(EPropertyMetaData::Required))
		.property("KeyLayout", &Browser::mKeyLayout)(flags(EPropertyMetaData::Required))
		.property("Loader", &Browser::mLoader)(flags(EPropertyMetaData::Required));

	SKEV_CLASS(skev::MoxelDVSGuiBrowserComponentInstance, "skev::MoxelDVSGuiBrowserComponentInstance")
		.constructor<skev::EntityInstance&, skev::Component&>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	namespace
	{
		// The track list's height without the keyboard; drawNowPlaying also uses it to place the
		// strip, since the strip is drawn only while the keyboard is hidden.
		constexpr float listHeight = 350.0f;
		constexpr float listHeightWithKeyboard = 210.0f;
		// The codes getKey gives for backspace and return, compared as ASCII.
		constexpr std::uint8_t keyBackspace = 8;
		constexpr std::uint8_t keyReturn = 13;

		void at(float x, float y)
		{
			ImGui::SetCursorPos(ImVec2(x, y));
		}

		// "mm:ss" of whole seconds, minutes not wrapped.
		std::string clock(std::int64_t seconds, const char* format)
		{
			// With "-%.2d:%.2d", 125 seconds gives 2 and 5, so "-02:05"; 3725 seconds gives
			// "62:05" without the sign.
			return utility::stringFormat(format, static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
		}
	}


	// --- Instance ---

	MoxelDVSGuiBrowserComponentInstance::MoxelDVSGuiBrowserComponentInstance(EntityInstance& entity, Component& resource) :
		MoxelDVSGuiComponentInstance(entity, resource),
		mModuleService(entity.getCore()->getService<MoxelPreviewService>()),
		mMountService(entity.getCore()->getService<MountService>()),
		mLoader(this, &MoxelDVSGuiBrowserComponent::mLoader),
		mDrivesChanged([this] {
			// Drives came or went: a new tree replaces the old one and its root is shown, since
			// the shown directory may lie on a drive that is gone.
			buildTree();
			makeCurrent(mRoot.get());
		})
	{
		// The slider's value is the list's scroll as a fraction from 0 to 1; makeCurrent and
		// filterAfterPause reset it to 0.
		mScrollSlider.init();
		mScrollSlider.mMinimum = 0.0f;
		mScrollSlider.mMaximum = 1.0f;
		mWaveform.mStyle = 1;
		mWaveform.mRange = glm::vec2(0.0f, 1.0f);
		mWaveform.mDraggable = true;
	}


	// The members go in reverse order: the drive listener first, the tree last
	// (its listings are told to stop, never waited for). A callback still held
	// by the loader finds the parked slot gone and drops its track on the
	// loader's worker.
	MoxelDVSGuiBrowserComponentInstance::~MoxelDVSGuiBrowserComponentInstance() = default;


	bool MoxelDVSGuiBrowserComponentInstance::init(utility::ErrorState&)
	{
		const auto* resource = getComponent<MoxelDVSGuiBrowserComponent>();
		mUpIcon = resource->mUpIcon.get();
		mDownIcon = resource->mDownIcon.get();
		mBackIcon = resource->mBackIcon.get();
		mSearchIcon = resource->mSearchIcon.get();
		mSettingsIcon = resource->mSettingsIcon.get();
		mFailIcon = resource->mFailIcon.get();

		// Made before buildTree, which clears it only when it exists.
		mListState = std::make_unique<dvs::track::State>();
		mListState->mFolderIcon = resource->mFolderIcon.get();
		mListState->mPlayIcon = resource->mPlayIcon.get();
		mListState->mFailIcon = resource->mFailIcon.get();

		mKeyboard = std::make_unique<dvs::Keyboard>("BrowserKeyboard", *resource->mKeyLayout);

		buildTree();
		// Disconnecting first keeps a repeated init from connecting the listener twice; it is
		// connected only when the mount service manages drives.
		mDrivesChanged.disconnect();
		if (mMountService->getManageDrives())
			mMountService->drivesChanged.connect(mDrivesChanged);

		// makeCurrent dereferences its argument, so the root must exist here; buildTree has just
		// made it.
		makeCurrent(mRoot.get());
		mScrollSlider.init();
		return true;
	}


	void MoxelDVSGuiBrowserComponentInstance::buildTree()
	{
		// With managed drives the root shows the drives as its children; otherwise it lists the
		// module's root directory.
		std::unique_ptr<MoxelDVSRootItem> root = mMountService->getManageDrives() ?
			std::make_unique<MoxelDVSRootItem>(std::string(mModuleService->getRoot()), mMountService->getDrives()) :
			std::make_unique<MoxelDVSRootItem>(std::string(mModuleService->getRoot()));

		// Nothing may point into the old tree once it goes. It goes at once: its
		// listings, a drive's stuck read among them, are told to stop and left.
		mCurrent = nullptr;
		// The breadcrumb and list state hold item pointers into the old tree, so they are reset
		// before the assignment below destroys it.
		mBreadcrumb = dvs::traverse::Data();
		if (mListState != nullptr)
			mListState->clear();
		mRoot = std::move(root);
	}


	void MoxelDVSGuiBrowserComponentInstance::makeCurrent(MoxelDVSDirItem* directory)
	{
		// The folder left stops listing: a drive's listings run one at a time, and
		// the one shown next would wait behind it.
		if (mCurrent != nullptr && mCurrent != directory)
			mCurrent->cancelListing();
		// The directory is dereferenced at once, so it must never be null.
		mCurrent = directory;
		mCurrent->clearFilter();
		// A visit tries a listing that failed again without waiting out its back-off.
		mCurrent->retryListing();

		mScrollSlider.mValue = 0.0f;
		mScrollSlider.mGrabOffset = 0.0f;
		mKeyboardShown = false;
		mListState->clear();
		mBreadcrumb.mCurrent = nullptr;
		mBreadcrumb.mPath.clear();
		mSearchText.clear();
		// Typing that had not yet filtered belongs to the directory left.
		mSearchChanged = false;

		// The row the directory remembered as selected is selected again on return.
		if (mCurrent->mSelection != nullptr)
			mListState->select(mCurrent->mSelection);
		else
			mListState->clear();
	}


	void MoxelDVSGuiBrowserComponentInstance::update(double)
	{
		std::string path;
		// Polled each frame: a selected track opens the player page, a failed one marks its row
		// through mFailedPath.
		switch (mChoice.update(*mLoader, path))
		{
		case TrackChoice::EOutcome::Selected:
			showPlayer();
			break;
		case TrackChoice::EOutcome::Failed:
			mListState->mFailedPath = path;
			break;
		case TrackChoice::EOutcome::Waiting:
			break;
		}
		filterAfterPause();
	}


	void MoxelDVSGuiBrowserComponentInstance::filterAfterPause()
	{
		// Debounce: each key restarts mSearchTimer, so the filter runs once, searchPause after the
		// last key, not once per key.
		if (!mSearchChanged || mSearchTimer.getElapsedTimeFloat() <= searchPause)
			return;
		mSearchChanged = false;
		mCurrent->filter(mSearchText);
		// Filtering changes the view's length, so the scroll goes back to the top.
		mScrollSlider.mValue = 0.0f;
		mScrollSlider.mGrabOffset = 0.0f;
	}


	LoadAudioFileComponentInstance::Callback MoxelDVSGuiBrowserComponentInstance::newLoadRequest()
	{
		return mChoice.request();
	}


	void MoxelDVSGuiBrowserComponentInstance::showPlayer()
	{
		if (MoxelDVSGuiControlComponentInstance* controller = getController())
			controller->selectWindow<MoxelDVSGuiPlayComponentInstance>();
	}


	void MoxelDVSGuiBrowserComponentInstance::reportListingError()
	{
		std::string message;
		if (!mCurrent->takeListingError(message))
			return;
		utility::ErrorState errorState;
		errorState.addError("%s", message.c_str());
		errorState.addError("Unable to list directory '%s'", mCurrent->mPath.c_str());
		Logger::error("%s", errorState.toString().c_str());
	}


	// --- Track choice ---

	MoxelDVSGuiBrowserComponentInstance::TrackChoice::TrackChoice() :
		mParked(std::make_shared<LatestSlot<TrackPtr>>())
	{
	}


	void MoxelDVSGuiBrowserComponentInstance::TrackChoice::load(LoadAudioFileComponentInstance& loader, const std::string& path)
	{
		// Loading alone never selects: the track waits until accept sets the path it must match.
		mAcceptedPath.clear();
		loader.loadAsync(path, request());
	}


	LoadAudioFileComponentInstance::Callback MoxelDVSGuiBrowserComponentInstance::TrackChoice::request()
	{
		// Whatever an earlier request brought (a failed attempt at the same file
		// among them) must not stand in for the load asked for now.
		const std::uint64_t round = mParked->newRound();
		mHeldTrack.reset();

		// Weak, so a callback that outlives the page finds the slot gone and does nothing.
		std::weak_ptr<LatestSlot<TrackPtr>> slot = mParked;
		return [slot, round](TrackPtr track) {
			if (std::shared_ptr<LatestSlot<TrackPtr>> open = slot.lock())
				open->put(std::move(track), round);
		};
	}


	MoxelDVSGuiBrowserComponentInstance::TrackChoice::EOutcome MoxelDVSGuiBrowserComponentInstance::TrackChoice::update(
		LoadAudioFileComponentInstance& loader, std::string& path)
	{
		TrackPtr parked;
		// The held track stays across frames until one matching the accepted path arrives.
		if (mParked->take(parked))
			mHeldTrack = std::move(parked);

		// For example, with "/a.mp3" accepted and a held track from "/b.mp3", the outcome is
		// Waiting and the track is kept.
		if (mHeldTrack == nullptr || mAcceptedPath.empty() || mHeldTrack->mPath != mAcceptedPath)
			return EOutcome::Waiting;

		path = mAcceptedPath;
		// Cleared before selecting, so each accept yields one outcome.
		mAcceptedPath.clear();
		TrackPtr track = std::move(mHeldTrack);
		utility::ErrorState errorState;
		// An invalid track or a failed select both log and report Failed, which marks the row.
		if (track->isValid() && loader.select(std::move(track), errorState))
			return EOutcome::Selected;
		errorState.addError("Unable to load file '%s'", path.c_str());
		Logger::error("%s", errorState.toString().c_str());
		return EOutcome::Failed;
	}


	// --- Page window ---

	void MoxelDVSGuiBrowserComponentInstance::onUpdate(const IRenderTarget& target, double)
	{
		// The buffer size places the keyboard and the waveform strip against the bottom edge.
		const glm::ivec2 size = target.getBufferSize();
		beginPageWindow("MoxelDVSBrowser", target);

		drawHeader();
		const float h = mKeyboardShown ? listHeightWithKeyboard : listHeight;
		drawList(h);
		if (mKeyboardShown)
			drawKeyboard(size);
		else
			drawNowPlaying(listHeight, size);

		ImGui::End();
	}


	// Breadcrumb, settings button, search field and sort selector.
	void MoxelDVSGuiBrowserComponentInstance::drawHeader()
	{
		at(20.0f, 20.0f);
		// Given the current directory each frame; when it returns true, the directory it leaves in
		// mCurrent becomes the shown one.
		mBreadcrumb.mCurrent = mCurrent;
		if (dvs::traverseDir(glm::vec2(596.0f, 70.0f), "MoxelDVSDirTraversal", &mBreadcrumb))
			makeCurrent(mBreadcrumb.mCurrent);

		at(629.0f, 20.0f);
		if (dvs::btn(glm::vec2(70.0f, 70.0f), "MoxelDVSSettings", mSettingsIcon, 1.0f, true))
		{
			if (MoxelDVSGuiControlComponentInstance* controller = getController())
				controller->selectWindow<MoxelDVSGuiSettingsComponentInstance>();
		}

		at(20.0f, 107.5f);
		if (dvs::textEdit(glm::vec2(447.0f, 70.0f), "MoxelDVSSearch", mSearchIcon, &mSearchText))
			mKeyboardShown = true;

		at(478.0f, 107.5f);
		// The selector's index is taken as the sort key; the view re-sorts at its next getItems.
		if (dvs::cyclicChoice(glm::vec2(140.0f, 70.0f), ItemSorter::toList(), "MoxelDVSSorter", nullptr, &mSortSelector))
		{
			mCurrent->sort(static_cast<ItemSorter::EType>(mSortSelector));
			mListState->mShowSelection = true;
		}
	}


	// The scroll slider and buttons around the track list of height h.
	void MoxelDVSGuiBrowserComponentInstance::drawList(float h)
	{
		at(629.0f, 176.5f);
		// The slider spans the list's height less 59.25, between the two arrow buttons.
		dvs::verticalSlider(glm::vec2(70.0f, h - 59.25f), "MoxelDVSTrackSlider", &mScrollSlider);

		// The arrow pictures are named for what the list's content does, not the button.
		at(629.0f, 107.5f);
		if (dvs::btn(glm::vec2(70.0f, 70.0f), "MoxelDVSMoveUp", mDownIcon, 0.8f, true))
			mListState->mScrollUp = true;

		const MoxelDVSAudioFile* playing = mLoader->getFile();
		// The rows compare their paths with the loaded and accepted ones and with the sort key to
		// mark and label themselves.
		mListState->mLoadedPath = playing != nullptr ? playing->mPath : std::string();
		mListState->mAcceptedPath = mChoice.getAcceptedPath();
		mListState->mSortType = static_cast<ItemSorter::EType>(mSortSelector);

		at(20.0f, 186.25f);
		const bool listChanged = dvs::trackView(glm::vec2(598.0f, h), "View", *mCurrent, &mScrollSlider.mValue, mListState.get());
		// Called after the list has asked for its items this frame; takeListingError logs each
		// distinct failure once, not once per frame.
		reportListingError();
		if (listChanged && mListState->mSelection != nullptr)
			onListHold(*mListState->mSelection);

		at(629.0f, h + 116.25f);
		if (dvs::btn(glm::vec2(70.0f, 70.0f), "MoxelDVSMoveDown", mUpIcon, 0.8f, true))
			mListState->mScrollDown = true;
	}


	// A row held long enough to load its track, or to accept it (or enter its directory).
	void MoxelDVSGuiBrowserComponentInstance::onListHold(MoxelDVSBrowserItem& selection)
	{
		// The first hold phase loads the track for preview; the accepted phase either enters a
		// directory or accepts the track.
		if (mListState->mHoldPhase == dvs::track::phaseLoad)
		{
			Logger::info("Loading tack '%s'", selection.mName.c_str());
			mChoice.load(*mLoader, selection.mPath);
		}
		else if (mListState->mHoldPhase == dvs::track::phaseAccepted)
		{
			// Only directory items cast; any other item is taken as a track.
			if (auto* directory = rttr::rttr_cast<MoxelDVSDirItem*>(&selection))
			{
				makeCurrent(directory);
			}
			else
			{
				Logger::info("User accepted track '%s'", selection.mName.c_str());
				mChoice.accept(selection.mPath);
			}
		}
	}


	// The search keyboard, centred at the bottom; a key edits the search text.
	void MoxelDVSGuiBrowserComponentInstance::drawKeyboard(const glm::ivec2& size)
	{
		const glm::vec2 keyboard = mKeyboard->getSize();
		// Centred: with a 720 wide buffer and a 600 wide keyboard, x is 60; its bottom sits 10
		// above the buffer's.
		at((static_cast<float>(size.x) - keyboard.x) * 0.5f, static_cast<float>(size.y) - keyboard.y - 10.0f);
		if (!static_cast<bool>(*mKeyboard))
			return;

		const std::uint8_t key = mKeyboard->getKey();
		// Return only hides the keyboard; backspace on empty text changes nothing but still
		// restarts the pause.
		if (key == keyReturn)
		{
			mKeyboardShown = false;
			return;
		}
		if (key != keyBackspace)
			mSearchText.push_back(static_cast<char>(key));
		else if (!mSearchText.empty())
			mSearchText.pop_back();
		mSearchChanged = true;
		mSearchTimer.restart();
	}


	// The playing track's name, key, remaining time, tempo and overview.
	void MoxelDVSGuiBrowserComponentInstance::drawNowPlaying(float h, const glm::ivec2& size)
	{
		const audio::XwaxPlayComponentInstance* player = mLoader->getPlayer();
		const MoxelDVSAudioFile* track = mLoader->getFile();
		// The player is dereferenced without a check, so the loader must always have one.
		const AudioTag& tag = player->getTag();
		const double duration = player->getDuration();
		// A track without length shows 00:00 and an empty strip: nothing divides by it.
		const double d = std::isfinite(duration) && duration > 0.0 ? duration : 0.0;

		const float lineY = h + 221.25f;
		ImGui::GetWindowDrawList()->AddLine(ImVec2(20.0f, lineY), ImVec2(ImGui::GetWindowWidth() - 20.0f, lineY),
			dvs::clr::ubright, dvs::outlineHighlight);

		const float y = lineY + 17.5f;
		// The key's width plus a gap of 8.75 is taken from the name's 490 so the two never
		// overlap.
		const float u = tag.mKey.empty() ? 0.0f : ImGui::CalcTextSize(tag.mKey.c_str()).x + 8.75f;
		at(31.0f, y);
		dvs::text(dvs::clipText(tag.mDisplayName, 490.0f - u, 1, "..."), dvs::clr::ubright);
		if (!tag.mKey.empty())
		{
			at(629.0f - (u + 70.0f), y);
			dvs::text(tag.mKey, dvs::clr::umedium);
		}

		// Uses the position set at the end of the previous frame: with d = 200.5 and a position of
		// 0.5, elapsed is 100 and remaining truncates 100.5 to 100.
		const auto elapsed = static_cast<std::int64_t>(std::floor(static_cast<double>(mWaveform.mPosition) * d));
		const auto remaining = static_cast<std::int64_t>(d - static_cast<double>(elapsed));
		at(559.0f, y);
		dvs::textH(clock(remaining, "-%.2d:%.2d"), "00:00", 70.0f, dvs::clr::ubright);
		at(629.0f, y);
		// A track with a known tempo shows its BPM in place of the elapsed clock.
		if (player->hasTrackBPM())
			dvs::textH(utility::stringFormat("%.0f", static_cast<double>(player->getTrackBPM())), 70.0f, dvs::clr::umedium);
		else
			dvs::textH(clock(elapsed, "%.2d:%.2d"), "00:00", 70.0f, dvs::clr::umedium);

		// Static, so the strip can be given an empty overview by reference when no file is loaded.
		static const std::vector<float> noOverview;
		mWaveform.mRange = track != nullptr ? track->getOverviewRange() : glm::vec2(0.0f, 1.0f);
		mWaveform.mDraggable = false;
		// With no length the position is 0; a non-finite ratio becomes 0 and the rest is clamped
		// to 0 to 1.
		const double position = d > 0.0 ? player->getPosition() / d : 0.0;
		mWaveform.mPosition = static_cast<float>(std::clamp(std::isfinite(position) ? position : 0.0, 0.0, 1.0));

		at(26.0f, static_cast<float>(size.y) - 60.0f - 35.0f);
		// Touching the strip opens the player page.
		if (dvs::waveView(glm::vec2(665.0f, 60.0f), "BrowserWaveform", track != nullptr ? track->getOverview() : noOverview, &mWaveform))
			showPlayer();
	}
}
