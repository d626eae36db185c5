/*
 * Tests the track list widget (trackView) and the breadcrumb bar (traverseDir) by running them one
 * headless GUI frame at a time with synthetic touches, then checking what each frame drew by
 * colour, text and shape bounds. Each test writes real folders into a scratch directory and lists
 * them before drawing, so the rows appear at known 70-pixel slots from a fixed screen origin. One
 * track::State and one scroll value are kept across a test's frames, because the view carries its
 * hold phase, timers, selection and scroll requests between calls. Hold thresholds are reached by
 * moving timer start times back rather than by waiting. A gated directory holds back its listing
 * so the test can check what the view draws while a listing is pending.
 */
#include "module/gui/moxeldvstracklist.h"
#include "module/gui/moxeldvsbrowseritems.h"
#include "tests/gui/browserfixtures.h"
#include "tests/gui/headlessgui.h"
#include "tests/support/audiofixtures.h"

#include "platform/imgui/imguiservice.h"
#include "platform/render/texture2d.h"
#include "module/framework/stringutils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>

using namespace skev;
using namespace skev::dvs;
using namespace skev::test;


// --- Track list ---

namespace
{
	// The list and the breadcrumb draw in a child window 1.75 pixels larger on
	// every side; ImGui puts windows on whole pixels, so their rectangle starts
	// at the child window's floored position + 1.75.
	ImVec2 framedAt(const ImVec2& cursor)
	{
		// For the list cursor (20, 186.25) this gives floor(18.25) + 1.75 = 19.75 and floor(184.5)
		// + 1.75 = 185.75, so listOrigin is (19.75, 185.75). The breadcrumb cursor (20, 20) lands
		// on (19.75, 19.75) the same way.
		return ImVec2(std::floor(cursor.x - 1.75f) + 1.75f, std::floor(cursor.y - 1.75f) + 1.75f);
	}

	// The cursor handed to trackView on every frame. Every expected row position is derived from
	// it through framedAt, so moving the list only needs this value changed.
	const ImVec2 listAt(20.0f, 186.25f);
	const ImVec2 listOrigin = framedAt(listAt);
	// A height of 350 with rows of 70 gives the five visible rows that the scrolling tests count
	// on. rowRect spans this full width.
	const glm::vec2 listSize(598.0f, 350.0f);

	ImRect rowRect(int row)
	{
		// Rows stack 70 pixels apart from the list origin and ignore scrolling, so row means the
		// visible slot and not the item index. After scrolling a twelve-item folder to 1.0, row 3
		// holds item 10. Row 1 runs from y 255.75 to 325.75.
		const float top = listOrigin.y + 70.0f * static_cast<float>(row);
		return ImRect(ImVec2(listOrigin.x, top), ImVec2(listOrigin.x + listSize.x, top + 70.0f));
	}

	ImVec2 rowCentre(int row)
	{
		return rowRect(row).GetCenter();
	}

	std::string trackName(int i)
	{
		// Two digits keep the names of 0 to 99 in index order when compared as text, so t10.wav
		// follows t09.wav. The expected row labels assume this order.
		return utility::stringFormat("t%02d.wav", i);
	}

	// The labels of rows [from, to) of a folder of trackName files, as drawn (glyphs only).
	std::string trackNames(int from, int to)
	{
		std::string text;
		// The names are joined with no separator because span text holds glyphs only. For example,
		// trackNames(3, 5) is "t03.wavt04.wav".
		for (int i = from; i < to; ++i)
			text += trackName(i);
		return text;
	}

	// A listed folder of `files` empty tracks and the given sub-folders.
	std::unique_ptr<MoxelDVSDirItem> listedFolder(const std::string& path, int files, const std::vector<std::string>& folders = {})
	{
		// The folder and its contents are created on disk before the item exists, and the folder
		// is listed at once. Every test using this helper therefore starts with items already
		// resolved, not with the loading dots drawn while a listing is pending.
		makeDir(path);
		for (int i = 0; i < files; ++i)
			skev::test::touch(path + "/" + trackName(i));
		for (const std::string& folder : folders)
			makeDir(path + "/" + folder);
		// std::string(path) makes the rvalue that the constructor takes. There is no parent
		// directory.
		auto directory = std::make_unique<MoxelDVSDirItem>(std::string(path), nullptr);
		listed(*directory);
		return directory;
	}

	MoxelDVSBrowserItem* itemAt(MoxelDVSDirItem& directory, std::size_t index)
	{
		// There is no bounds check, so index must be below the listed count.
		// DirectoryRowsOpenOnRelease asserts that its one sub-folder sits at index 0, ahead of the
		// files.
		return (*directory.getItems())[index];
	}

	struct ListFrame
	{
		// This is what trackView returned for the frame. In the tests below it is true only on
		// frames where the selection, load or acceptance moved on.
		bool mChanged = false;
		DrawSpan mSpan;		// everything the frame drew
	};

	// Runs exactly one GUI frame with the given touch, placing the cursor at listAt before
	// trackView is called. scroll and state are taken by reference, so a series of calls sees the
	// view's own updates from the frames before. The span is read after the frame has ended.
	ListFrame listFrame(HeadlessGui& gui, const Touch& touch, MoxelDVSDirItem& directory, float& scroll, track::State& state,
		const glm::vec2& size = listSize)
	{
		ListFrame result;
		gui.frame(touch, [&]
		{
			ImGui::SetCursorScreenPos(listAt);
			result.mChanged = trackView(size, "View", directory, &scroll, &state);
		});
		result.mSpan = HeadlessGui::lastFrame();
		return result;
	}

	// This touch is off screen and not pressed, so frames that use it hover over nothing and press
	// nothing. Only scroll requests, timers and preset state can change anything in those frames.
	const Touch away { ImVec2(-100.0f, -100.0f), false };

	void startedAgo(SteadyTimer& timer, std::chrono::microseconds ago)
	{
		// Moves the timer's start back instead of sleeping, so from now on the elapsed time reads
		// as ago. The tests use this to jump past a hold threshold within a single frame.
		timer.setStartTime(std::chrono::steady_clock::now() - ago);
	}

	// A directory whose listing waits until the test opens the gate.
	class GatedDir : public MoxelDVSDirItem
	{
	public:
		// Keeps a copy of the shared future, so every listing this directory makes waits on the
		// same promise.
		GatedDir(std::string&& path, std::shared_future<void> gate) : MoxelDVSDirItem(std::move(path), nullptr), mGate(std::move(gate)) {}

	protected:
		// Replaces the listing with one whose resolve first waits on the gate and then resolves
		// the usual way. The directory therefore stays unlisted for as long as the test leaves the
		// promise unset.
		std::shared_ptr<MoxelDVSDirListing> makeListing() override
		{
			struct Gated : MoxelDVSDirListing
			{
				Gated(const std::string& path, MoxelDVSDirItem* parent, std::shared_future<void> gate) :
					MoxelDVSDirListing(path, parent), mGate(std::move(gate)) {}
				BrowserItemList resolve() override
				{
					// Blocks the thread that resolves the listing. The test keeps drawing frames
					// while the gate is shut, so this cannot be the drawing thread; otherwise the
					// test would hang on its first frame.
					mGate.wait();
					return MoxelDVSDirListing::resolve();
				}
				std::shared_future<void> mGate;
			};
			// The listing gets its own copy of the gate, so it can outlive this call. Its parent
			// is this directory.
			return std::make_shared<Gated>(mPath, this, mGate);
		}

	private:
		std::shared_future<void> mGate;
	};
}


// A row touched for holds on both sides of its load (0.2 s) and accept (1.2 s)
// thresholds; two held frames, since a row moves one phase per frame.
TEST(TrackState, HoldLengthsOnBothSidesOfEachThreshold)
{
	using Clock = std::chrono::steady_clock;
	ScratchDir scratch;
	std::unique_ptr<MoxelDVSDirItem> folder = listedFolder(scratch.file("Music"), 3);
	// Each entry names a widget, gives its thresholds and a run function, then lists the expected
	// outcome for each hold length. The run function takes a hold length and reports the outcome.
	// taken receives the real time the frames took after the timer was aged, which adds to the
	// hold actually measured.
	expectHoldsFire({
		{ "track row", { track::loadDelay, track::acceptDelay }, [&folder](float hold, Clock::duration& taken)
			{
				HeadlessGui gui;
				track::State state;
				float scroll = 0.0f;
				// Row 1 holds the folder's second track, t01.wav, because this folder has no
				// sub-folders.
				const ImVec2 p = rowCentre(1);
				// A hovering frame comes first, then touch-down, which selects the row and sets
				// the phase to pressed.
				listFrame(gui, Touch { p, false }, *folder, scroll, state);
				listFrame(gui, Touch { p, true }, *folder, scroll, state);
				// Ages the press by hold seconds, converted from float seconds to whole
				// microseconds; for example, 1.25 becomes 1250000.
				startedAgo(state.mPressTimer, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<float>(hold)));
				const Clock::time_point aged = Clock::now();
				// With two held frames, a hold of 1.25 s goes from pressed to load on the first
				// frame and from load to accepted on the second. With one frame it would stop at
				// load.
				for (int frame = 0; frame < 2; ++frame)
					listFrame(gui, Touch { p, true }, *folder, scroll, state);
				// Releasing leaves the phase where the held frames put it, as
				// FileRowsSelectLoadAndAccept shows, so the phase read below is what the hold
				// reached.
				listFrame(gui, Touch { p, false }, *folder, scroll, state);
				taken = Clock::now() - aged;
				// Maps the phase to the outcome label. Idle, or any other value, reads as nothing.
				switch (state.mHoldPhase)
				{
				case track::phasePressed: return "touched";
				case track::phaseLoad: return "load";
				case track::phaseAccepted: return "accepted";
				default: return "nothing";
				}
			},
			{ { 0.1f, "touched" }, { 0.15f, "touched" }, { 0.25f, "load" }, { 0.5f, "load" }, { 1.15f, "load" },
			  { 1.25f, "accepted" }, { 2.0f, "accepted" } } },
	});
}

TEST(TrackState, HoldTiming)
{
	struct Case
	{
		const char* mName;
		std::uint8_t mPhase;
		int mHeldMs;
		bool mLoaded;				// the held row's track is the loaded one
		// The phase that handleMouseDown reports as newly reached, or 0 when the call moves
		// nothing.
		std::uint8_t mAnswer;
		std::uint8_t mPhaseAfter;
	};
	const Case cases[] = {
		{ "just touched", track::phasePressed, 100, false, 0, track::phasePressed },
		{ "held past the load delay", track::phasePressed, 300, false, track::phaseLoad, track::phaseLoad },
		{ "the loaded track", track::phasePressed, 300, true, 0, track::phasePressed },
		{ "the loaded track, held long", track::phasePressed, 5000, true, 0, track::phasePressed },
		{ "one step per call", track::phasePressed, 1500, false, track::phaseLoad, track::phaseLoad },
		{ "load requested, not yet accepted", track::phaseLoad, 1000, false, 0, track::phaseLoad },
		{ "held past the accept delay", track::phaseLoad, 1300, false, track::phaseAccepted, track::phaseAccepted },
		{ "already accepted", track::phaseAccepted, 5000, false, 0, track::phaseAccepted },
		{ "idle", track::phaseIdle, 5000, false, 0, track::phaseIdle },
	};
	// Only the path matters here: the state compares it with mLoadedPath to decide whether a hold
	// on it may load.
	MoxelDVSBrowserItem held("/drive/held.wav");
	for (const Case& c : cases)
	{
		track::State state;
		state.mSelection = &held;
		// /drive/other.wav keeps the loaded track apart from the held one in every case except the
		// two marked as loaded.
		state.mLoadedPath = c.mLoaded ? held.mPath : "/drive/other.wav";
		state.mHoldPhase = c.mPhase;
		startedAgo(state.mPressTimer, std::chrono::milliseconds(c.mHeldMs));
		// The accept timer is set ten seconds back, so an elapsed time under a second afterwards
		// can only mean the call restarted it.
		startedAgo(state.mAcceptTimer, std::chrono::seconds(10));
		// One call moves at most one phase. Held 1.5 s from pressed, past both the 0.2 s and 1.2 s
		// marks, it still only reaches load. From load it needs the 1.2 s mark, so a hold of 1.0 s
		// stays at load. A held loaded track and an idle state never move.
		EXPECT_EQ(state.handleMouseDown(), c.mAnswer) << c.mName;
		EXPECT_EQ(state.mHoldPhase, c.mPhaseAfter) << c.mName;
		// Acceptance starts the pulse anew.
		EXPECT_EQ(state.mAcceptTimer.getElapsedTimeFloat() < 1.0f, c.mAnswer == track::phaseAccepted) << c.mName;
	}
}


TEST(TrackList, ScrollsByStepsAndToTheSelection)
{
	ScratchDir scratch;
	// Twelve files with five visible rows leave seven rows to scroll through.
	std::unique_ptr<MoxelDVSDirItem> folder = listedFolder(scratch.file("Music"), 12);
	HeadlessGui gui;
	track::State state;
	float scroll = 0.0f;
	auto frame = [&] { return listFrame(gui, away, *folder, scroll, state); };

	// 12 items in 5 rows: 7 steps of 1/7.
	EXPECT_EQ(frame().mSpan.text(clr::ubright), trackNames(0, 5));
	// Each scroll-down request moves one step of 1/7 and is cleared by the frame that applies it.
	// Three requests leave scroll at 3/7, which shows items 3 to 7.
	for (int i = 0; i < 3; ++i)
	{
		state.mScrollDown = true;
		frame();
		EXPECT_FALSE(state.mScrollDown);
	}
	EXPECT_NEAR(scroll, 3.0f / 7.0f, 1e-6f);
	EXPECT_EQ(frame().mSpan.text(clr::ubright), trackNames(3, 8));
	// A scroll-up request steps back by the same 1/7.
	state.mScrollUp = true;
	frame();
	EXPECT_NEAR(scroll, 2.0f / 7.0f, 1e-6f);

	// The selection (item 10) into the middle: scroll = min((10 - 2) / 7, 1); outlined.
	state.select(itemAt(*folder, 10));
	// The frame after select scrolls by (10 - 2) / 7 = 8/7, clamped to 1.0, and clears
	// mShowSelection. It draws item 10 in visible row 3 with the bright 3.5 outline.
	const ListFrame shown = frame();
	EXPECT_FALSE(state.mShowSelection);
	EXPECT_FLOAT_EQ(scroll, 1.0f);
	EXPECT_EQ(shown.mSpan.text(clr::ubright), trackNames(7, 12));
	expectRect(shown.mSpan.shapeBounds(clr::ubright), outlineBounds(rowRect(3), 3.5f), 0.05f, "selection outline");

	// A selection no longer in the view moves nothing and is not outlined.
	MoxelDVSBrowserItem stranger(scratch.file("Music/gone.wav"));
	// This item is not one of the listed ones, so the view finds no row for it. The scroll value
	// set below is left alone and no outline is drawn.
	state.select(&stranger);
	scroll = 0.5f;
	const ListFrame strange = frame();
	EXPECT_FLOAT_EQ(scroll, 0.5f);
	EXPECT_EQ(strange.mSpan.shapeVertices(clr::ubright), 0);

	// A position outside [0, 1], or not a number, shows the nearest end.
	struct Case { float mScroll; int mFirst; };
	// Values of 7 and infinity draw as the end, showing items 7 to 11. Values of -3 and NaN draw
	// as the start. Only the drawn rows are checked here.
	for (const Case& c : { Case { 7.0f, 7 }, Case { -3.0f, 0 }, Case { std::numeric_limits<float>::quiet_NaN(), 0 },
						   Case { std::numeric_limits<float>::infinity(), 7 } })
	{
		scroll = c.mScroll;
		EXPECT_EQ(frame().mSpan.text(clr::ubright), trackNames(c.mFirst, c.mFirst + 5)) << c.mScroll;
	}
}


TEST(TrackList, AViewThatFitsHasNothingToScroll)
{
	struct Case { const char* mName; int mFiles; float mHeight; float mScrolled; std::string mShown; };
	// Rows are counted whole, so a 50-pixel list holds none. Three items then leave three steps of
	// 1/3: one request moves the value to 1/3 while no row is drawn. When every item is visible,
	// one request takes the value straight to 1.0 and the rows do not move.
	const Case cases[] = {
		{ "as many items as rows", 5, 350.0f, 1.0f, trackNames(0, 5) },
		{ "fewer items than rows", 3, 350.0f, 1.0f, trackNames(0, 3) },
		{ "a list lower than one row", 3, 50.0f, 1.0f / 3.0f, "" },
	};
	for (const Case& c : cases)
	{
		ScratchDir scratch;
		std::unique_ptr<MoxelDVSDirItem> folder = listedFolder(scratch.file("Music"), c.mFiles);
		HeadlessGui gui;
		track::State state;
		float scroll = 0.0f;
		// The buttons move the value a step, the rows stay where they are.
		state.mScrollDown = true;
		const ListFrame frame = listFrame(gui, away, *folder, scroll, state, glm::vec2(598.0f, c.mHeight));
		EXPECT_FLOAT_EQ(scroll, c.mScrolled) << c.mName;
		EXPECT_EQ(frame.mSpan.text(clr::ubright), c.mShown) << c.mName;
		// Selecting the last item must not move the rows either, and the value must stay within
		// [0, 1].
		state.select(itemAt(*folder, static_cast<std::size_t>(c.mFiles - 1)));
		EXPECT_EQ(listFrame(gui, away, *folder, scroll, state, glm::vec2(598.0f, c.mHeight)).mSpan.text(clr::ubright), c.mShown) << c.mName;
		EXPECT_GE(scroll, 0.0f) << c.mName;
		EXPECT_LE(scroll, 1.0f) << c.mName;
	}
}


TEST(TrackList, FileRowsSelectLoadAndAccept)
{
	ScratchDir scratch;
	std::unique_ptr<MoxelDVSDirItem> folder = listedFolder(scratch.file("Music"), 3);
	HeadlessGui gui;
	track::State state;
	float scroll = 0.0f;
	// The centre of row 1, which holds the second file because the folder has no sub-folders.
	const ImVec2 p = rowCentre(1);
	MoxelDVSBrowserItem* second = itemAt(*folder, 1);
	auto frame = [&](bool down) { return listFrame(gui, Touch { p, down }, *folder, scroll, state); };

	// Touch-down selects the row, also as the directory's remembered selection.
	frame(false);
	ListFrame f = frame(true);
	EXPECT_TRUE(f.mChanged);
	EXPECT_EQ(state.mHoldPhase, track::phasePressed);
	EXPECT_EQ(state.mSelection, second);
	EXPECT_EQ(folder->mSelection, second);
	expectRect(f.mSpan.shapeBounds(clr::ubright), outlineBounds(rowRect(1), 3.5f), 0.05f, "touched row");
	// A second held frame changes nothing and draws no dimmed bar yet, because the hold has barely
	// begun.
	f = frame(true);
	EXPECT_FALSE(f.mChanged);
	EXPECT_EQ(f.mSpan.shapeVertices(clr::udimmed), 0);

	// Held past 0.2 s: the load is requested and a bar fills the row, t - 0.2 of its width.
	startedAgo(state.mPressTimer, std::chrono::milliseconds(500));
	f = frame(true);
	EXPECT_TRUE(f.mChanged);
	EXPECT_EQ(state.mHoldPhase, track::phaseLoad);
	const ImRect bar = f.mSpan.shapeBounds(clr::udimmed);
	EXPECT_NEAR(bar.Min.x, rowRect(1).Min.x, 0.01f);
	EXPECT_NEAR(bar.Min.y, rowRect(1).Min.y, 0.01f);
	EXPECT_NEAR(bar.Max.y, rowRect(1).Max.y, 0.01f);
	EXPECT_NEAR(bar.GetWidth(), 0.3f * listSize.x, 0.1f * listSize.x);

	// Released early: the load stays requested, nothing is accepted.
	f = frame(false);
	EXPECT_FALSE(f.mChanged);
	EXPECT_EQ(state.mHoldPhase, track::phaseLoad);
	EXPECT_EQ(f.mSpan.shapeVertices(clr::udimmed), 0);

	// A new touch held past 1.2 s: pressed, then load requested, then accepted with the row pulsing.
	EXPECT_TRUE(frame(true).mChanged);
	EXPECT_EQ(state.mHoldPhase, track::phasePressed);
	// Aged 1.5 s, past both marks, the hold still needs two frames to reach accepted, one phase
	// per frame. At acceptance the pulse starts as a dimmed rectangle over the whole row.
	startedAgo(state.mPressTimer, std::chrono::milliseconds(1500));
	EXPECT_TRUE(frame(true).mChanged);
	EXPECT_EQ(state.mHoldPhase, track::phaseLoad);
	f = frame(true);
	EXPECT_TRUE(f.mChanged);
	EXPECT_EQ(state.mHoldPhase, track::phaseAccepted);
	expectRect(f.mSpan.shapeBounds(clr::udimmed), rowRect(1), 0.01f, "pulse at its start");
	frame(false);

	// The accepted path pulses on its own, towards `dimdar` and back (here at its darkest).
	state.mAcceptedPath = second->mPath;
	startedAgo(state.mAcceptTimer, std::chrono::microseconds(628319));
	f = listFrame(gui, away, *folder, scroll, state);
	EXPECT_FALSE(f.mChanged);
	expectRect(f.mSpan.shapeBounds(clr::udimdar), rowRect(1), 0.01f, "pulse of the accepted path");
}


TEST(TrackList, HoldingTheLoadedTrackLoadsNothing)
{
	ScratchDir scratch;
	std::unique_ptr<MoxelDVSDirItem> folder = listedFolder(scratch.file("Music"), 2);
	HeadlessGui gui;
	track::State state;
	// Marks the first file as already loaded, so holds on it must neither load nor accept.
	state.mLoadedPath = itemAt(*folder, 0)->mPath;
	float scroll = 0.0f;
	std::vector<bool> changed;
	// The six results come from a hover, four frames with the touch down (the first being
	// touch-down) and a release. Only the touch-down frame reports a change, for the selection.
	for (const Touch& touch : press(rowCentre(0), 4))
	{
		changed.push_back(listFrame(gui, touch, *folder, scroll, state).mChanged);
		// The timer is aged again after every frame, so each later held frame is 1.5 s into the
		// hold, past both marks. The phase still never leaves pressed.
		startedAgo(state.mPressTimer, std::chrono::milliseconds(1500));
	}
	EXPECT_EQ(changed, (std::vector<bool> { false, true, false, false, false, false }));
	EXPECT_EQ(state.mHoldPhase, track::phasePressed);
}


TEST(TrackList, DirectoryRowsOpenOnRelease)
{
	ScratchDir scratch;
	std::unique_ptr<MoxelDVSDirItem> folder = listedFolder(scratch.file("Music"), 2, { "Beats" });
	// A folder icon must be set for directory rows to draw it; every frame below is expected to
	// use its texture.
	std::unique_ptr<Texture2D> folderIcon = makeTexture(64, 64);
	HeadlessGui gui;
	track::State state;
	state.mFolderIcon = folderIcon.get();
	float scroll = 0.0f;
	MoxelDVSBrowserItem* beats = itemAt(*folder, 0);
	// Checks that the sub-folder is the first item, so row 0 is the directory.
	ASSERT_EQ(beats->mName, "Beats");

	// Held: selected and outlined, not yet opened.
	std::vector<bool> changed;
	std::vector<std::uint8_t> phases;
	// A hover, two held frames and a release inside the row give phases 0, 1, 1 and 3. The release
	// is the only frame that reports a change.
	for (const Touch& touch : press(rowCentre(0), 2))
	{
		const ListFrame f = listFrame(gui, touch, *folder, scroll, state);
		changed.push_back(f.mChanged);
		phases.push_back(state.mHoldPhase);
		EXPECT_TRUE(f.mSpan.usesTexture(ImGui::GetTextureHandle(*folderIcon)));
		if (touch.mDown)
			expectRect(f.mSpan.shapeBounds(clr::ubright), outlineBounds(rowRect(0), 3.5f), 0.05f, "held directory");
	}
	EXPECT_EQ(changed, (std::vector<bool> { false, false, false, true }));
	EXPECT_EQ(phases, (std::vector<std::uint8_t> { 0, 1, 1, 3 }));
	EXPECT_EQ(state.mSelection, beats);
	EXPECT_EQ(folder->mSelection, beats);

	// Slid off before the release: selected, not opened.
	track::State other;
	// Dragging from row 0 to row 2 before releasing leaves the directory selected but unopened,
	// with the phase still pressed. A fresh State keeps this run apart from the one above.
	for (const Touch& touch : drag({ rowCentre(0), rowCentre(2) }))
		EXPECT_FALSE(listFrame(gui, touch, *folder, scroll, other).mChanged);
	EXPECT_EQ(other.mHoldPhase, track::phasePressed);
	EXPECT_EQ(other.mSelection, beats);
}


TEST(TrackList, RowIconsAndLabels)
{
	ScratchDir scratch;
	std::unique_ptr<MoxelDVSDirItem> folder = listedFolder(scratch.file("Music"), 1);
	const std::string path = itemAt(*folder, 0)->mPath;
	std::unique_ptr<Texture2D> playIcon = makeTexture(64, 64);
	std::unique_ptr<Texture2D> failIcon = makeTexture(64, 64);
	struct Case { const char* mName; bool mLoaded; bool mFailed; Texture2D* mIcon; };
	// A loaded path draws the play icon and a failed path draws the fail icon. A path that is both
	// loaded and failed draws the play icon.
	const Case cases[] = {
		{ "plain", false, false, nullptr },
		{ "loaded", true, false, playIcon.get() },
		{ "failed", false, true, failIcon.get() },
		{ "loaded again after failing", true, true, playIcon.get() },
	};
	for (const Case& c : cases)
	{
		HeadlessGui gui;
		track::State state;
		state.mPlayIcon = playIcon.get();
		state.mFailIcon = failIcon.get();
		state.mLoadedPath = c.mLoaded ? path : "";
		state.mFailedPath = c.mFailed ? path : "";
		float scroll = 0.0f;
		const ListFrame f = listFrame(gui, away, *folder, scroll, state);
		// One image quad is four vertices. With an icon, the label starts 70 pixels into the row,
		// beside the icon; without one, it starts 17.5 pixels in.
		EXPECT_EQ(f.mSpan.images().size(), c.mIcon != nullptr ? 4u : 0u) << c.mName;
		if (c.mIcon != nullptr)
		{
			EXPECT_TRUE(f.mSpan.usesTexture(ImGui::GetTextureHandle(*c.mIcon))) << c.mName;
		}
		EXPECT_EQ(f.mSpan.text(clr::ubright), trackName(0)) << c.mName;
		EXPECT_NEAR(f.mSpan.textBounds(clr::ubright).Min.x, listOrigin.x + (c.mIcon != nullptr ? 70.0f : 17.5f), 2.0f) << c.mName;
	}
}


TEST(TrackList, ValueColumnForGenreBpmKeyAndAlbum)
{
	ScratchDir scratch;
	const std::string music = scratch.file("Music");
	makeDir(music);
	// The audio content plays no part; the files exist to carry the tags written next.
	const std::vector<float> tone = makeSine(440.0, 44100, 0.2);
	utility::ErrorState error;
	ASSERT_TRUE(writeAudioFile(music + "/a.flac", tone, 1, 44100, error)) << error.toString();
	ASSERT_TRUE(writeTags(music + "/a.flac", { { "TITLE", { "Alpha" } }, { "ARTIST", { "Ann" } }, { "GENRE", { "Garage" } },
		{ "BPM", { "127.6" } }, { "INITIALKEY", { "Am" } }, { "ALBUM", { "First" } } }, error)) << error.toString();
	ASSERT_TRUE(writeAudioFile(music + "/b.flac", tone, 1, 44100, error)) << error.toString();
	// This file has only a title, showing how a track with no artist is drawn under each sort.
	ASSERT_TRUE(writeTags(music + "/b.flac", { { "TITLE", { "Beta" } } }, error)) << error.toString();
	// Listed directly rather than through listedFolder, because these files are written by hand
	// with tags.
	MoxelDVSDirItem folder(std::string(music), nullptr);
	listed(folder);

	// Glyphs only: "Alpha - Ann" reads "Alpha-Ann". The second track has a title
	// but no artist: its display name is its file name, and it has no value at all.
	struct Case { const char* mName; int mType; std::string mShown; bool mColumn; };
	// Types 3 to 6 add a value column for the first track. Type 9 falls back to the names with no
	// column, like types 0 to 2. Under type 0 the missing artist shows as "?", so b.flac reads
	// "Beta-?".
	const Case cases[] = {
		{ "TRACK", 0, "Alpha-AnnBeta-?", false },
		{ "ARTIST", 1, "Ann-Alphab.flac", false },
		{ "FILE", 2, "a.flacb.flac", false },
		{ "GENRE", 3, "Alpha-AnnGarageb.flac", true },
		{ "BPM", 4, "Alpha-Ann127.6b.flac", true },
		{ "KEY", 5, "Alpha-AnnAmb.flac", true },
		{ "ALBUM", 6, "Alpha-AnnFirstb.flac", true },
		{ "no such key", 9, "Alpha-Annb.flac", false },
	};
	for (const Case& c : cases)
	{
		HeadlessGui gui;
		track::State state;
		// The int is cast straight to the sort type, including 9, which matches none of the other
		// cases here.
		state.mSortType = static_cast<ItemSorter::EType>(c.mType);
		float scroll = 0.0f;
		const ListFrame f = listFrame(gui, away, folder, scroll, state);
		EXPECT_EQ(f.mSpan.text(clr::ubright), c.mShown) << c.mName;
		// The values sit in the last 140 pixels of the row, centred; the labels end well before.
		const float right = listOrigin.x + listSize.x;
		// With a column, values end between 140 and 30 pixels before the row's right edge. Without
		// one, every label ends more than 151 pixels before that edge.
		if (c.mColumn)
		{
			EXPECT_GT(f.mSpan.textBounds(clr::ubright).Max.x, right - 140.0f) << c.mName;
			EXPECT_LT(f.mSpan.textBounds(clr::ubright).Max.x, right - 30.0f) << c.mName;
		}
		else
		{
			EXPECT_LT(f.mSpan.textBounds(clr::ubright).Max.x, right - 151.0f) << c.mName;
		}
	}
}


TEST(TrackList, LoadingDotsWhileTheDirectoryIsListed)
{
	ScratchDir scratch;
	const std::string music = scratch.file("Music");
	makeDir(music);
	for (int i = 0; i < 12; ++i)
		skev::test::touch(music + "/" + trackName(i));
	std::promise<void> gate;
	// The gate stays shut until set_value below, so the folder remains unlisted for the first
	// frames.
	GatedDir folder(std::string(music), gate.get_future().share());
	// If an assertion returns from the test early, this destructor still opens the gate, so the
	// thread resolving the listing is not left waiting forever. mOpen prevents a second set_value,
	// which std::promise would reject with an exception.
	struct Open { std::promise<void>& mGate; bool mOpen = false; ~Open() { if (!mOpen) mGate.set_value(); } } opener { gate };

	HeadlessGui gui;
	track::State state;
	state.clear();
	float scroll = 0.0f;
	// The request is made before any item exists, and the flag must survive until the listing
	// arrives.
	state.mScrollDown = true;
	for (int i = 0; i < 3; ++i)
	{
		// Frame 1 presses row 0, while frames 0 and 2 hover and release. With no items nothing is
		// selected, changed or labelled, and only the dots are drawn.
		const ListFrame f = listFrame(gui, Touch { rowCentre(0), i == 1 }, folder, scroll, state);
		EXPECT_FALSE(f.mChanged);
		EXPECT_EQ(f.mSpan.text(clr::ubright), "");
		// Three dots of radius 2 to 8, 32 pixels apart, in the middle of the list.
		ASSERT_FALSE(f.mSpan.shapes().empty());
		// Bounds of all shape vertices, seeded inverted so the first vertex sets them.
		ImRect all(ImVec2(1e9f, 1e9f), ImVec2(-1e9f, -1e9f));
		for (const ImDrawVert& v : f.mSpan.shapes())
		{
			all.Min = ImMin(all.Min, v.pos);
			all.Max = ImMax(all.Max, v.pos);
		}
		EXPECT_NEAR(all.GetCenter().x, listOrigin.x + listSize.x / 2.0f, 1.0f);
		// The outer dot centres are 64 apart, so the bounds span 64 plus one dot's diameter: 4 to
		// 16 for radii 2 to 8, with a pixel of slack each way.
		EXPECT_GE(all.GetHeight(), 64.0f + 2.0f * 2.0f - 1.0f);
		EXPECT_LE(all.GetHeight(), 64.0f + 2.0f * 8.0f + 1.0f);
		EXPECT_EQ(state.mSelection, nullptr);
	}
	// The request waits for the listing.
	EXPECT_TRUE(state.mScrollDown);

	// Opening the gate lets the listing resolve on its own thread, and the frames below poll for
	// the result.
	gate.set_value();
	opener.mOpen = true;
	ListFrame f;
	// Draws up to 6000 frames, stopping at the first one with labels. The pending scroll-down then
	// applies, so items 1 to 5 are shown and the flag is cleared.
	for (int i = 0; i < 6000 && f.mSpan.text(clr::ubright).empty(); ++i)
		f = listFrame(gui, away, folder, scroll, state);
	EXPECT_EQ(f.mSpan.text(clr::ubright), trackNames(1, 6));
	EXPECT_FALSE(state.mScrollDown);
}


TEST(TrackList, AListedEmptyDirectoryDrawsNothing)
{
	ScratchDir scratch;
	std::unique_ptr<MoxelDVSDirItem> folder = listedFolder(scratch.file("Empty"), 0);
	HeadlessGui gui;
	track::State state;
	float scroll = 0.0f;
	// A hover, touch-down and release where row 0 would be. An empty listing draws nothing at all,
	// not even the dots, and reports no change.
	for (const Touch& touch : press(rowCentre(0), 1))
	{
		const ListFrame f = listFrame(gui, touch, *folder, scroll, state);
		EXPECT_FALSE(f.mChanged);
		EXPECT_TRUE(f.mSpan.empty());
	}
}


TEST(TrackList, NamesFromADriveAreDrawnAsTheyAre)
{
	ScratchDir scratch;
	const std::string music = scratch.file("Music");
	makeDir(music);
	// 240 letters plus the extension, far wider than the 598-pixel row.
	const std::string longName = std::string(240, 'L') + ".mp3";
	// File names holding printf directives and a byte sequence that is not valid UTF-8. The labels
	// must show the directives literally and still come out as valid UTF-8.
	for (const std::string& name : { std::string("100% %s %n.wav"), std::string("\xC3(broken \xFF.wav"), longName })
		skev::test::touch(music + "/" + name);
	makeDir(music + "/%n%n%x");
	MoxelDVSDirItem folder(std::string(music), nullptr);
	// Three files plus the folder whose name is made of directives.
	ASSERT_EQ(listed(folder).size(), 4u);

	HeadlessGui gui;
	track::State state;
	float scroll = 0.0f;
	const ListFrame f = listFrame(gui, away, folder, scroll, state);
	const std::string shown = f.mSpan.text(clr::ubright);
	EXPECT_NE(shown.find("%n%n%x"), std::string::npos) << shown;
	// Spaces draw no glyph, so "100% %s %n.wav" appears as "100%%s%n.wav".
	EXPECT_NE(shown.find("100%%s%n.wav"), std::string::npos) << shown;
	EXPECT_TRUE(isValidUtf8(shown)) << shown;
	// The long name is shortened in its middle to fit the row.
	EXPECT_NE(shown.find("LLL...LLL"), std::string::npos) << shown;
	EXPECT_LE(f.mSpan.textBounds(clr::ubright).Max.x, listOrigin.x + listSize.x);
}


// --- Breadcrumb ---

namespace
{
	// framedAt turns (20, 20) into (19.75, 19.75), the bar's left and top edges.
	const ImVec2 crumbsCursor(20.0f, 20.0f);
	const ImVec2 crumbsAt = framedAt(crumbsCursor);
	const glm::vec2 crumbsSize(596.0f, 70.0f);

	// A root with one drive and folders below it, each listed.
	struct Crumbs
	{
		// Builds scratch/drive/<folders...> on disk and makes a root with that one drive. It then
		// walks down by listing each directory and taking its first item: root, then drive, then
		// each folder. The loop runs folders.size() + 1 times because the drive adds one level.
		explicit Crumbs(const std::vector<std::string>& folders)
		{
			std::string path = scratch.file("drive");
			for (const std::string& folder : folders)
				path += "/" + folder;
			makeDir(path);
			root = std::make_unique<MoxelDVSRootItem>(std::string(scratch.path()), std::vector<std::string> { scratch.file("drive") });
			MoxelDVSDirItem* directory = root.get();
			chain.push_back(directory);
			for (std::size_t i = 0; i <= folders.size(); ++i)
			{
				// Each level holds exactly one entry, the next directory down, so front() is where
				// to descend; the static_cast depends on that.
				directory = static_cast<MoxelDVSDirItem*>(listed(*directory).front());
				chain.push_back(directory);
			}
		}

		// Declared before root, so the scratch directory is built first and removed last, after
		// root has been destroyed.
		ScratchDir scratch;
		std::unique_ptr<MoxelDVSRootItem> root;
		std::vector<MoxelDVSDirItem*> chain;	// root first
	};

	// Draws one frame of the bar at crumbsCursor and returns traverseDir's result. data carries
	// the current directory in, and the crumb path and any tapped crumb out. The span is copied
	// only when one is passed.
	bool crumbFrame(HeadlessGui& gui, const Touch& touch, traverse::Data& data, DrawSpan* span = nullptr)
	{
		bool tapped = false;
		gui.frame(touch, [&]
		{
			ImGui::SetCursorScreenPos(crumbsCursor);
			tapped = traverseDir(crumbsSize, "MoxelDVSDirTraversal", &data);
		});
		if (span != nullptr)
			*span = HeadlessGui::lastFrame();
		return tapped;
	}
}


TEST(Breadcrumb, CrumbsFromTheRootAndTheirTaps)
{
	Crumbs tree({ "Music", "House" });
	HeadlessGui gui;
	traverse::Data data;
	// Starts at the deepest folder, House.
	data.mCurrent = tree.chain.back();
	DrawSpan span;
	EXPECT_FALSE(crumbFrame(gui, away, data, &span));
	// The root's crumb reads USB, and ">" separators sit between the names.
	EXPECT_EQ(span.text(clr::ubright), "USB>drive>Music>House");
	// mPath lists the chain from the current directory up to the root.
	EXPECT_EQ(data.mPath, (std::vector<MoxelDVSDirItem*>(tree.chain.rbegin(), tree.chain.rend())));

	// Crumb widths: text + 35, separators ">" + 17.5; everything fits, from the left edge.
	float usb = 0.0f;
	float drive = 0.0f;
	float music = 0.0f;
	float house = 0.0f;
	float separator = 0.0f;
	gui.frame(away, [&]
	{
		usb = ImGui::CalcTextSize("USB").x + 35.0f;
		drive = ImGui::CalcTextSize("drive").x + 35.0f;
		music = ImGui::CalcTextSize("Music").x + 35.0f;
		house = ImGui::CalcTextSize("House").x + 35.0f;
		separator = ImGui::CalcTextSize(">").x + 17.5f;
	});
	// The drive's crumb starts after the USB crumb and one separator.
	const float driveX = crumbsAt.x + usb + separator;
	// Four crumbs and three separators laid out from the bar's left edge; the current crumb is the
	// last of them.
	const float total = usb + drive + music + house + 3.0f * separator;
	// Only the current crumb is highlighted; the others are idle.
	expectRect(span.shapeBounds(clr::ubright), outlineBounds(ImRect(ImVec2(crumbsAt.x + total - house, crumbsAt.y),
		ImVec2(crumbsAt.x + total, crumbsAt.y + 70.0f)), 3.5f), 0.05f, "current crumb");
	// The leftmost dimmed shape starts 1.5 outside the bar's left edge, plus half a pixel, because
	// the idle outline is 3.0 thick. When everything fits, the crumbs therefore begin at the left
	// edge.
	EXPECT_NEAR(span.shapeBounds(clr::udimmed).Min.x, crumbsAt.x + 0.5f - 1.5f, 0.05f);

	// A tap on the drive's crumb makes the drive current.
	const ImVec2 onDrive(driveX + drive / 2.0f, crumbsAt.y + 35.0f);
	std::vector<bool> taps;
	// Hover, touch-down and release: only the release reports the tap, and the drive becomes
	// current.
	for (const Touch& touch : press(onDrive, 1))
		taps.push_back(crumbFrame(gui, touch, data));
	EXPECT_EQ(taps, (std::vector<bool> { false, false, true }));
	EXPECT_EQ(data.mCurrent, tree.chain[1]);

	// So does a tap on the current directory's own crumb.
	data.mCurrent = tree.chain.back();
	// The centre of the House crumb, measured back from total because it is the last crumb.
	const ImVec2 onHouse(crumbsAt.x + total - house / 2.0f, crumbsAt.y + 35.0f);
	taps.clear();
	for (const Touch& touch : press(onHouse, 1))
		taps.push_back(crumbFrame(gui, touch, data));
	EXPECT_EQ(taps, (std::vector<bool> { false, false, true }));
	EXPECT_EQ(data.mCurrent, tree.chain.back());

	// The root alone.
	data.mCurrent = tree.root.get();
	// With the root current, its crumb is the only text.
	EXPECT_FALSE(crumbFrame(gui, away, data, &span));
	EXPECT_EQ(span.text(clr::ubright), "USB");
}


TEST(Breadcrumb, CrumbsTooWideKeepTheCurrentDirectoryInView)
{
	// 123 characters, too wide to fit in the bar together with the other crumbs.
	const std::string longName = std::string(120, 'n') + "END";
	Crumbs tree({ "Some Rather Long Folder Name", "Another Long Folder Name", longName });
	HeadlessGui gui;
	traverse::Data data;
	data.mCurrent = tree.chain.back();
	DrawSpan span;
	crumbFrame(gui, away, data, &span);

	// The current crumb ends at the bar's right edge; the root's is pushed out at the left.
	const ImRect current = span.shapeBounds(clr::ubright);
	// The current crumb's right edge lines up with the right end of the 596-pixel bar, measured
	// from crumbsAt.
	EXPECT_NEAR(current.Max.x, crumbsAt.x + crumbsSize.x - 0.49f + 1.75f, 0.05f);
	// The crumbs shift left as a whole, so the root's crumb starts more than 100 pixels left of
	// the bar.
	EXPECT_LT(span.shapeBounds(clr::udimmed).Min.x, crumbsAt.x - 100.0f);
	// A long name keeps its end behind "...", within 280 pixels.
	float label = 0.0f;
	// Mode -1 keeps the end of the name, so "END" survives clipping to 280 pixels, behind the
	// "..." marker.
	gui.frame(away, [&] { label = ImGui::CalcTextSize(clipText(longName, 280.0f, -1, "...").c_str()).x; });
	EXPECT_LE(label, 280.0f);
	// The current crumb is the clipped label plus the usual 35 pixels of padding, widened by its
	// bright outline.
	EXPECT_NEAR(current.GetWidth(), label + 35.0f + 3.5f - 0.99f, 0.05f);
	const std::string shown = span.text(clr::ubright);
	EXPECT_NE(shown.find(">...nnnn"), std::string::npos) << shown;
	EXPECT_EQ(shown.substr(shown.size() - 6), "nnnEND") << shown;
	// The root's crumb lies outside the bar, so its text is not drawn.
	EXPECT_EQ(shown.find("USB"), std::string::npos) << shown;	// outside the bar
}
