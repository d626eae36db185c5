/*
 * Tests the key layout resources and the on-screen Keyboard widget built on them. A layout is
 * written as a JSON data file, together with a small BMP key image, and loaded through a
 * ResourceManager owned by LoadedLayout. The widget is then drawn in a HeadlessGui that feeds one
 * Touch per frame, and typeOn records the key the widget reports in each frame. The tests cover
 * loading and rejecting layouts, press-on-release, repeat while held, padded edges, the mapping
 * from pointer to cell, the drawn shapes and placement inside a child window.
 */
#include "module/gui/moxeldvskeyboard.h"
#include "tests/gui/headlessgui.h"
#include "tests/support/audiofixtures.h"

#include "platform/core/core.h"
#include "platform/core/resourcemanager.h"
#include "platform/imgui/imguiservice.h"
#include "module/framework/errorstate.h"
#include "module/framework/stringutils.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <memory>

using namespace skev;
using namespace skev::dvs;
using namespace skev::test;

namespace
{
	// One key of a layout file: its code, whether it shows the image, or no key at all.
	struct KeySpec
	{
		// Key code written as the binding's KeyIndex.
		int mCode = 0;
		// Links the binding to the KeyImage resource.
		bool mImage = false;
		// Writes an empty link in place of the key object.
		bool mMissing = false;
	};

	using Grid = std::vector<std::array<KeySpec, keyColumns>>;

	// Digits, three letter rows, backspace at the end of the third row, space
	// and return in the last; those three with the key image.
	Grid standardGrid()
	{
		// Each row string is exactly keyColumns bytes long. '\b' gives code 8 and '\r' gives code
		// 13, and the layout requires an image for these and for space.
		const char* rows[keyRows] = { "1234567890", "qwertyuiop", "asdfghjkl\b", "zxcvbnm .\r" };
		Grid grid(keyRows);
		for (int r = 0; r < keyRows; ++r)
		{
			for (int c = 0; c < keyColumns; ++c)
			{
				// Reading through unsigned char keeps each code within 0..255.
				const int code = static_cast<unsigned char>(rows[r][c]);
				grid[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = KeySpec { code, code == 8 || code == 13 || code == 32, false };
			}
		}
		return grid;
	}

	// A data file with the key image and the layout, keys and rows declared inline.
	std::string layoutFile(const Grid& grid, const std::string& imagePath)
	{
		std::string json = utility::stringFormat(
			"{ \"Objects\": [\n { \"Type\": \"skev::ImageFromFile\", \"mID\": \"KeyImage\", \"ImagePath\": \"%s\" },\n"
			" { \"Type\": \"skev::dvs::KeyLayout\", \"mID\": \"KeyLayout\", \"Layout\": [\n", imagePath.c_str());
		for (std::size_t r = 0; r < grid.size(); ++r)
		{
			// IDs Row<r> and Key<r>_<c> keep every object unique within the file.
			json += utility::stringFormat("  { \"Type\": \"skev::dvs::KeyRow\", \"mID\": \"Row%zu\", \"Keys\": [", r);
			for (std::size_t c = 0; c < grid[r].size(); ++c)
			{
				const KeySpec& key = grid[r][c];
				json += c == 0 ? "\n   " : ",\n   ";
				if (key.mMissing)
				{
					// An empty link instead of a key object, which loading rejects as "required
					// link is empty".
					json += "\"\"";
					continue;
				}
				json += utility::stringFormat("{ \"Type\": \"skev::dvs::KeyBinding\", \"mID\": \"Key%zu_%zu\", \"KeyIndex\": %d%s }",
					r, c, key.mCode, key.mImage ? ", \"Image\": \"KeyImage\"" : "");
			}
			// A comma after every row but the last keeps the JSON valid.
			json += r + 1 < grid.size() ? " ] },\n" : " ] }\n";
		}
		json += " ] }\n] }\n";
		return json;
	}

	// A small key picture, written as a BMP that the image resource reads.
	std::string writeKeyImage(const ScratchDir& dir)
	{
		const std::string path = dir.file("key.bmp");
		// A 32 x 16 white RGBA picture. On any SDL failure the function returns an empty path, and
		// load turns that into an error.
		SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 32, 16, 32, SDL_PIXELFORMAT_RGBA32);
		if (surface == nullptr)
			return "";
		SDL_FillRect(surface, nullptr, SDL_MapRGBA(surface->format, 255, 255, 255, 255));
		const int written = SDL_SaveBMP(surface, path.c_str());
		SDL_FreeSurface(surface);
		// SDL_SaveBMP returns 0 on success.
		return written == 0 ? path : "";
	}

	// Loads a layout file; the layout stays loaded for the object's lifetime.
	class LoadedLayout
	{
	public:
		// Writes the image and the layout into this object's own scratch folder, then loads the
		// layout. This must succeed before layout() or image() is called.
		bool load(const Grid& grid, utility::ErrorState& error)
		{
			const std::string image = writeKeyImage(mDir);
			if (!error.check(!image.empty(), "unable to write the key image"))
				return false;
			const std::string path = mDir.file("keys.json");
			std::ofstream(path) << layoutFile(grid, image);
			return mManager.loadFile(path, error);
		}

		const KeyLayout& layout() const { return *mManager.findObject<KeyLayout>("KeyLayout"); }
		Texture2D& image() const { return *mManager.findObject<Texture2D>("KeyImage"); }

	private:
		// Declaration order matters: mCore is built before the manager that takes it and outlives
		// it, and the scratch files outlive both.
		ScratchDir mDir;
		Core mCore;
		ResourceManager mManager { mCore };
	};

	// The keyboard as the browser page places it: (10, 430) on a 720 x 720 screen.
	const ImVec2 keyboardAt(10.0f, 430.0f);

	// Cells are 70 px squares from keyboardAt. For example, (1, 1) has its centre at (10 + 70 +
	// 35, 430 + 70 + 35) = (115, 535).
	ImVec2 keyCentre(int column, int row)
	{
		return ImVec2(keyboardAt.x + 70.0f * static_cast<float>(column) + 35.0f, keyboardAt.y + 70.0f * static_cast<float>(row) + 35.0f);
	}

	// A Touch is a pointer position and whether it is pressed.
	Touch up(const ImVec2& p) { return Touch { p, false }; }
	Touch down(const ImVec2& p) { return Touch { p, true }; }

	// Keys pressed, frame by frame (0: none).
	std::vector<int> typeOn(HeadlessGui& gui, Keyboard& keyboard, const std::vector<Touch>& touches)
	{
		// Every frame places the cursor at keyboardAt, draws the keyboard and records its key or
		// 0. It also checks that the bool result and getKey agree.
		std::vector<int> keys;
		gui.run(touches, [&](std::size_t)
		{
			ImGui::SetCursorScreenPos(keyboardAt);
			const bool pressed = static_cast<bool>(keyboard);
			keys.push_back(pressed ? keyboard.getKey() : 0);
			EXPECT_EQ(pressed, keyboard.getKey() != 0);
		});
		return keys;
	}

	// Indices of the frames that reported a key.
	std::vector<std::size_t> pressFrames(const std::vector<int>& keys)
	{
		std::vector<std::size_t> frames;
		for (std::size_t i = 0; i < keys.size(); ++i)
			if (keys[i] != 0)
				frames.push_back(i);
		return frames;
	}
}


// --- Key resources ---

TEST(KeyLayout, LoadsFromTheDataFile)
{
	LoadedLayout loaded;
	utility::ErrorState error;
	ASSERT_TRUE(loaded.load(standardGrid(), error)) << error.toString();
	const KeyLayout& layout = loaded.layout();
	// getKey takes (row, column): (1, 9) is the last letter of "qwertyuiop".
	EXPECT_EQ(layout.getKey(0, 0).toChar(), '1');
	EXPECT_EQ(layout.getKey(1, 9).toChar(), 'p');
	EXPECT_EQ(layout.getKey(2, 9).mKeyIndex, 8);
	EXPECT_EQ(layout.getKey(3, 7).mKeyIndex, 32);
	// The space key links the very Texture2D loaded as KeyImage.
	EXPECT_EQ(layout.getKey(3, 7).mImage.get(), &loaded.image());
	EXPECT_EQ(layout.getKey(3, 8).mImage, nullptr);
}


TEST(KeyLayout, RefusesLayoutsThatCannotBeDrawn)
{
	struct Case { const char* mName; std::function<void(Grid&)> mBreak; std::string mMessage; };
	// Each case breaks one thing in an otherwise valid grid and names a piece of the expected
	// error.
	const Case cases[] = {
		{ "key code 0", [](Grid& g) { g[1][4].mCode = 0; }, "Key index can't be null (0)" },
		{ "backspace without image", [](Grid& g) { g[2][9].mImage = false; }, "Character with index 8 doesn't have a (required) image!" },
		{ "return without image", [](Grid& g) { g[3][9].mImage = false; }, "Character with index 13 doesn't have a (required) image!" },
		{ "space without image", [](Grid& g) { g[3][7].mImage = false; }, "Character with index 32 doesn't have a (required) image!" },
		{ "a key missing", [](Grid& g) { g[0][3].mMissing = true; }, "required link is empty" },
		{ "a row missing", [](Grid& g) { g.pop_back(); }, "expected 4 entries, found 3" },
		{ "a code past 8 bits", [](Grid& g) { g[0][0].mCode = 300; }, "KeyIndex" },
	};
	for (const Case& c : cases)
	{
		Grid grid = standardGrid();
		c.mBreak(grid);
		// A fresh manager per case, so one bad load cannot affect the next.
		LoadedLayout loaded;
		utility::ErrorState error;
		EXPECT_FALSE(loaded.load(grid, error)) << c.mName;
		EXPECT_NE(error.toString().find(c.mMessage), std::string::npos) << c.mName << ": " << error.toString();
	}

	// Rows and layouts made in code are checked at init too.
	utility::ErrorState error;
	// Default rows and layouts hold no keys and no rows, so init fails at index 0.
	KeyRow row;
	row.mID = "Row";
	EXPECT_FALSE(row.init(error));
	EXPECT_NE(error.toString().find("key row 'Row' has no key 0"), std::string::npos) << error.toString();
	KeyLayout layout;
	layout.mID = "Layout";
	EXPECT_FALSE(layout.init(error));
	EXPECT_NE(error.toString().find("key layout 'Layout' has no row 0"), std::string::npos) << error.toString();
}


// --- Keyboard ---

TEST(Keyboard, TapsPressOnRelease)
{
	LoadedLayout loaded;
	utility::ErrorState error;
	ASSERT_TRUE(loaded.load(standardGrid(), error)) << error.toString();

	struct Case { const char* mName; std::vector<Touch> mTouches; std::vector<int> mKeys; };
	// The first frame always just moves the pointer. The key is reported only on release, and it
	// is the key where the touch began: "slid to another key" yields 'q' (column 0), not 'p'.
	const Case cases[] = {
		{ "tap", { up(keyCentre(1, 1)), down(keyCentre(1, 1)), down(keyCentre(1, 1)), up(keyCentre(1, 1)) }, { 0, 0, 0, 'w' } },
		{ "corner key", { up(keyCentre(0, 0)), down(ImVec2(10.5f, 430.5f)), up(ImVec2(10.5f, 430.5f)) }, { 0, 0, '1' } },
		{ "slid to another key", { up(keyCentre(0, 1)), down(keyCentre(0, 1)), down(keyCentre(9, 1)), up(keyCentre(9, 1)) }, { 0, 0, 0, 'q' } },
		{ "released outside", { up(keyCentre(0, 1)), down(keyCentre(0, 1)), down(ImVec2(300.0f, 100.0f)), up(ImVec2(300.0f, 100.0f)) }, { 0, 0, 0, 0 } },
		{ "begun outside", { up(ImVec2(300.0f, 100.0f)), down(ImVec2(300.0f, 100.0f)), down(keyCentre(4, 2)), up(keyCentre(4, 2)) }, { 0, 0, 0, 0 } },
		{ "image key", { up(keyCentre(9, 2)), down(keyCentre(9, 2)), up(keyCentre(9, 2)) }, { 0, 0, 8 } },
		{ "two taps", { up(keyCentre(2, 0)), down(keyCentre(2, 0)), up(keyCentre(2, 0)), down(keyCentre(7, 3)), up(keyCentre(7, 3)) }, { 0, 0, '3', 0, ' ' } },
	};
	for (const Case& c : cases)
	{
		// Fresh GUI and keyboard per case, so no held touch carries over.
		HeadlessGui gui;
		Keyboard keyboard("BrowserKeyboard", loaded.layout());
		EXPECT_EQ(typeOn(gui, keyboard, c.mTouches), c.mKeys) << c.mName;
	}
}


TEST(Keyboard, HeldKeyRepeatsAfterTheDelay)
{
	LoadedLayout loaded;
	utility::ErrorState error;
	ASSERT_TRUE(loaded.load(standardGrid(), error)) << error.toString();

	HeadlessGui gui;
	const float delay = gui.io().KeyRepeatDelay;
	// ImGui repeats held pointer presses at half its key-repeat period.
	const float period = gui.io().KeyRepeatRate * 0.5f;
	const float dt = HeadlessGui::frameTime;

	// One second on "a", sliding to "l" halfway, released there.
	std::vector<Touch> touches = { up(keyCentre(0, 2)) };
	// 60 held frames, sliding from column 0 to column 8 at the halfway point, then a release: 62
	// touches in all.
	for (int i = 0; i < 60; ++i)
		touches.push_back(down(keyCentre(i < 30 ? 0 : 8, 2)));
	touches.push_back(up(keyCentre(8, 2)));

	Keyboard keyboard("BrowserKeyboard", loaded.layout());
	const std::vector<int> keys = typeOn(gui, keyboard, touches);
	const std::vector<std::size_t> presses = pressFrames(keys);
	ASSERT_FALSE(presses.empty());

	// Frame 1 is the touch-down; the touch has lasted (k - 1) x dt in frame k.
	const auto firstRepeat = static_cast<std::size_t>(delay / dt) + 1;
	EXPECT_GE(presses.front(), firstRepeat) << "pressed before the repeat delay";
	EXPECT_LE(presses.front(), firstRepeat + 2);
	for (std::size_t i = 1; i < presses.size(); ++i)
	{
		const std::size_t gap = presses[i] - presses[i - 1];
		EXPECT_GE(gap, static_cast<std::size_t>(std::floor(period / dt))) << "at frame " << presses[i];
		EXPECT_LE(gap, static_cast<std::size_t>(std::ceil(period / dt))) << "at frame " << presses[i];
	}
	// The last held frame has lasted 59 dt. There is one press at the delay and one more per
	// period after it; with a 0.025 s period this is 1 + 28 = 29.
	const int expected = 1 + static_cast<int>((59.0f * dt - delay) / period);
	EXPECT_NEAR(static_cast<int>(presses.size()), expected, 1);
	// The finger moved on, the key did not; the release adds nothing.
	for (std::size_t frame : presses)
		EXPECT_EQ(keys[frame], 'a') << "frame " << frame;
	EXPECT_EQ(keys.back(), 0);
}


TEST(Keyboard, TouchOnThePaddedEdgeStaysOnTheGrid)
{
	LoadedLayout loaded;
	utility::ErrorState error;
	ASSERT_TRUE(loaded.load(standardGrid(), error)) << error.toString();

	// Touch screens may widen items by a few pixels all round.
	HeadlessGui gui;
	// A padding of 6 px widens hit boxes beyond the grid's 10..710 x 430..710 bounds. Points 4 px
	// outside the grid must still land on the nearest edge cell.
	ImGui::GetStyle().TouchExtraPadding = ImVec2(6.0f, 6.0f);
	struct Case { ImVec2 mAt; int mKey; };
	const Case cases[] = {
		{ ImVec2(714.0f, 714.0f), 13 },		// past the bottom-right cell: return
		{ ImVec2(714.0f, 427.0f), '0' },	// past the top-right cell
		{ ImVec2(6.0f, 714.0f), 'z' },		// past the bottom-left cell
		{ ImVec2(6.0f, 426.0f), '1' },
	};
	for (const Case& c : cases)
	{
		Keyboard keyboard("BrowserKeyboard", loaded.layout());
		EXPECT_EQ(typeOn(gui, keyboard, { up(c.mAt), down(c.mAt), up(c.mAt) }), (std::vector<int> { 0, 0, c.mKey })) << c.mAt.x << ", " << c.mAt.y;
	}
}


TEST(Keyboard, CellUnderThePointer)
{
	LoadedLayout loaded;
	utility::ErrorState error;
	ASSERT_TRUE(loaded.load(standardGrid(), error)) << error.toString();
	HeadlessGui gui;
	Keyboard keyboard("BrowserKeyboard", loaded.layout());
	// Ten columns and four rows of 70 px cells.
	EXPECT_EQ(keyboard.getSize(), glm::vec2(700.0f, 280.0f));

	struct Case { ImVec2 mPointer; glm::ivec2 mCell; };
	// cellCoords divides the pointer's offset from the origin by 70. (80, 500) is offset by (70,
	// 70), giving (1, 1); (79.9, 499.9) gives (0, 0). Off the grid nothing is clamped: (730, 430)
	// gives 720 / 70 = 10.28, which becomes 10.
	const Case cases[] = {
		{ keyCentre(1, 1), { 1, 1 } },
		{ ImVec2(709.9f, 709.9f), { 9, 3 } },
		{ ImVec2(80.0f, 500.0f), { 1, 1 } },
		{ ImVec2(79.9f, 499.9f), { 0, 0 } },
		{ ImVec2(730.0f, 430.0f), { 10, 0 } },	// beyond the grid: as measured
		{ ImVec2(5.0f, 425.0f), { 0, 0 } },		// truncated toward zero
	};
	for (const Case& c : cases)
	{
		gui.frame(up(c.mPointer), [&] { EXPECT_EQ(keyboard.cellCoords(keyboardAt), c.mCell) << c.mPointer.x << ", " << c.mPointer.y; });
	}
}


TEST(Keyboard, DrawsKeysGridAndTheHeldCell)
{
	LoadedLayout loaded;
	utility::ErrorState error;
	ASSERT_TRUE(loaded.load(standardGrid(), error)) << error.toString();
	HeadlessGui gui;
	Keyboard keyboard("BrowserKeyboard", loaded.layout());

	// The touch begins on cell (3, 2), slides to (6, 0) while held, and is released there.
	const std::vector<Touch> touches = { up(keyCentre(3, 2)), down(keyCentre(3, 2)), down(keyCentre(6, 0)), up(keyCentre(6, 0)) };
	std::vector<DrawSpan> spans;
	gui.run(touches, [&](std::size_t)
	{
		ImGui::SetCursorScreenPos(keyboardAt);
		spans.push_back(HeadlessGui::capture([&] { static_cast<void>(static_cast<bool>(keyboard)); }));
	});

	for (const DrawSpan& span : spans)
	{
		// Every key: characters row by row (space has an image, draws no glyph anyway).
		EXPECT_EQ(span.text(clr::ubright), "1234567890qwertyuiopasdfghjklzxcvbnm.");
		// Backspace, space and return as images, at 0.9 x the font size.
		const std::vector<ImDrawVert> images = span.images();
		// Three images of four vertices each. Vertices 0 and 2 are opposite corners of the first
		// image (backspace), and 13 is the font size the test expects.
		ASSERT_EQ(images.size(), 12u);
		EXPECT_NEAR(images[2].pos.y - images[0].pos.y, 0.9f * 13.0f, 0.01f);
		EXPECT_NEAR((images[0].pos.x + images[2].pos.x) / 2.0f, keyCentre(9, 2).x, 0.01f);
		EXPECT_NEAR((images[0].pos.y + images[2].pos.y) / 2.0f, keyCentre(9, 2).y, 0.01f);
		EXPECT_TRUE(span.usesTexture(ImGui::GetTextureHandle(loaded.image())));
		// 11 vertical and 5 horizontal lines.
		EXPECT_EQ(span.shapeVertices(clr::udimmed), 16 * 4);
		const ImRect grid = span.shapeBounds(clr::udimmed);
		// The grid's outer lines extend 0.5 + 1.5 px past its corners at (10, 430) and (710, 710).
		EXPECT_NEAR(grid.Min.x, 10.0f + 0.5f - 1.5f, 0.01f);
		EXPECT_NEAR(grid.Min.y, 430.0f + 0.5f - 1.5f, 0.01f);
		EXPECT_NEAR(grid.Max.x, 710.0f + 0.5f + 1.5f, 0.01f);
		EXPECT_NEAR(grid.Max.y, 710.0f + 0.5f + 1.5f, 0.01f);
	}

	// The cell where the touch began is outlined while held, wherever the finger goes.
	EXPECT_EQ(spans[0].shapeVertices(clr::ubright), 0);
	// Cell (3, 2) spans x 220..290 and y 570..640. It stays outlined in both held frames, even
	// after the finger has moved to (6, 0).
	for (std::size_t frame : { 1u, 2u })
	{
		const ImRect outline = spans[frame].shapeBounds(clr::ubright);
		EXPECT_NEAR(outline.Min.x, 220.0f + 0.5f - 1.75f, 0.05f) << frame;
		EXPECT_NEAR(outline.Min.y, 570.0f + 0.5f - 1.75f, 0.05f) << frame;
		EXPECT_NEAR(outline.Max.x, 290.0f - 0.49f + 1.75f, 0.05f) << frame;
		EXPECT_NEAR(outline.Max.y, 640.0f - 0.49f + 1.75f, 0.05f) << frame;
	}
	// Once the touch is released, no outline is drawn.
	EXPECT_EQ(spans[3].shapeVertices(clr::ubright), 0);
}


TEST(Keyboard, PlacedAtTheCursorOnTheScreen)
{
	LoadedLayout loaded;
	utility::ErrorState error;
	ASSERT_TRUE(loaded.load(standardGrid(), error)) << error.toString();
	HeadlessGui gui;
	Keyboard keyboard("BrowserKeyboard", loaded.layout());

	// Inside a child window at (10, 300): its own cursor starts at (0, 0).
	const ImVec2 childAt(10.0f, 300.0f);
	auto draw = [&](std::vector<int>* keys, DrawSpan* span)
	{
		ImGui::SetCursorScreenPos(childAt);
		ImGui::BeginChild("Lower", ImVec2(700.0f, 280.0f), false, HeadlessGui::pageFlags);
		DrawSpan drawn = HeadlessGui::capture([&] { keys->push_back(static_cast<bool>(keyboard) ? keyboard.getKey() : 0); });
		if (span != nullptr)
			*span = drawn;
		ImGui::EndChild();
	};

	std::vector<int> keys;
	DrawSpan span;
	// (45, 335) is the centre of the first cell, measured from the child's origin at (10, 300).
	// The key is '1' only if the keyboard is drawn at the child's cursor.
	gui.frame(up(ImVec2(45.0f, 335.0f)), [&] { draw(&keys, &span); });
	gui.frame(down(ImVec2(45.0f, 335.0f)), [&] { draw(&keys, nullptr); });
	gui.frame(up(ImVec2(45.0f, 335.0f)), [&] { draw(&keys, nullptr); });
	EXPECT_EQ(keys, (std::vector<int> { 0, 0, '1' }));
	// The grid's corner follows the child's origin, not the screen origin.
	EXPECT_NEAR(span.shapeBounds(clr::udimmed).Min.x, childAt.x + 0.5f - 1.5f, 0.01f);
	EXPECT_NEAR(span.shapeBounds(clr::udimmed).Min.y, childAt.y + 0.5f - 1.5f, 0.01f);
}
