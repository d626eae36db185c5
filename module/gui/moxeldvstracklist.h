#pragma once
// The browser's track list and breadcrumb: the two widgets that draw a
// directory's view and the way to it from the root.
//
// They are widgets of the touch toolkit (moxeldvswidgets.h) and keep its
// rules: free functions called once per frame on the main thread inside a
// page window, their lasting state in structures the page owns and passes by
// pointer. Both draw in a child window slightly larger than their rectangle,
// so that a highlighted outline on its edge is not clipped. Unlike the rest
// of the toolkit they know the browser's items, the sort orders and the tags.
//
// Sections:
//   Track list            the rows of a directory's view, touched, held, loaded and accepted
//   Breadcrumb            the directories from the root to the current one

#include "module/gui/moxeldvswidgets.h"
#include "module/gui/moxeldvsitemsorter.h"
#include "module/framework/timer.h"

#include <glm/vec2.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace skev
{
	class MoxelDVSBrowserItem;
	class MoxelDVSDirItem;
}

namespace skev::dvs
{
	// --- Track list ---

	namespace track
	{
		// Hold phases: where a touch on a row has got to. A file row is held
		// twice on one press timer (see hold::past); the phase is what each
		// hold remembers of having fired.
		constexpr std::uint8_t phaseIdle = 0;
		constexpr std::uint8_t phasePressed = 1;	// a file row touched, or a directory row held
		constexpr std::uint8_t phaseLoad = 2;		// a file row held past loadDelay: its track is to load
		constexpr std::uint8_t phaseAccepted = 3;	// a file row held past acceptDelay, or a directory row tapped

		constexpr float rowHeight = 70.0f;
		constexpr float loadDelay = 0.2f;		// seconds a file row is held before its track loads
		constexpr float acceptDelay = 1.2f;		// seconds a file row is held before its track is accepted

		// The list's lasting state, owned by the page. The page sets the three
		// paths, the sort type and the icons; its buttons and sort selector set
		// the requests, which the list consumes the next time it draws a listed
		// directory. Main thread.
		struct State
		{
			std::string mLoadedPath;				// the track the loader holds: its row shows the play icon
			std::string mFailedPath;				// the last track that failed: its row shows the fail icon
			std::string mAcceptedPath;				// the accepted track awaiting its load: its row pulses
			ItemSorter::EType mSortType = ItemSorter::EType::FILE;	// row labels and the value column
			bool mScrollDown = false;				// request: one step towards the end
			bool mScrollUp = false;					// request: one step towards the start
			bool mShowSelection = false;			// request: the selection into the middle
			std::uint8_t mHoldPhase = phaseIdle;
			MoxelDVSBrowserItem* mSelection = nullptr;	// the selected row's item; not owned
			SteadyTimer mPressTimer;				// restarted when a file row is touched
			SteadyTimer mAcceptTimer;				// restarted when a hold is accepted; drives the pulse
			SteadyTimer mClearTimer;				// restarted by clear; drives the loading dots
			Texture2D* mFolderIcon = nullptr;
			Texture2D* mPlayIcon = nullptr;
			Texture2D* mFailIcon = nullptr;

			// Selects the item and asks the list to scroll it into the middle.
			void select(MoxelDVSBrowserItem* item);

			// No selection, idle; restarts the loading animation.
			void clear();

			// The hold timing of a file row, called every frame while it is held:
			// after loadDelay the load is requested (unless the row's track is the
			// loaded one, which stays pressed), after acceptDelay it is accepted.
			// Returns the phase moved to, 0 when it did not move.
			std::uint8_t handleMouseDown();

			// A file row touched: remembered as the directory's selection, the press timer restarted.
			void selectFile(MoxelDVSDirItem& dir, MoxelDVSBrowserItem* item);

			// A directory row held: remembered as the directory's selection.
			void selectDir(MoxelDVSDirItem& dir, MoxelDVSBrowserItem* item);
		};
	}

	// Draws dir's view at the window cursor: rows of 70 pixels, only those that
	// fit, from the scroll position (*scroll in [0, 1], shared with the page's
	// slider). While the directory is being listed it shows three pulsing dots;
	// a listed directory without items draws nothing. A directory row opens on
	// release (phase accepted); a file row is selected at touch-down, requests
	// its load after being held loadDelay and is accepted after acceptDelay.
	// True when a row changed the state in this frame; the caller then reads the
	// hold phase and the selection.
	bool trackView(const glm::vec2& size, const std::string& id, MoxelDVSDirItem& dir, float* scroll, track::State* state);


	// --- Breadcrumb ---

	namespace traverse
	{
		struct Data
		{
			MoxelDVSDirItem* mCurrent = nullptr;		// set by the page before each call; the tapped crumb's after one
			std::vector<MoxelDVSDirItem*> mPath;		// scratch: current first, root last
		};
	}

	// One crumb per directory from the root ("USB") on the left to the current
	// one on the right, shifted left when they do not fit so the current one
	// stays in view. True when a crumb was tapped; mCurrent is then its directory.
	bool traverseDir(const glm::vec2& size, const std::string& id, traverse::Data* data);
}
