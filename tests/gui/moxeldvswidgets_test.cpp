/*
 * Tests the widget library: palette, format tables, text clipping and placement, buttons, toggles,
 * choices, sliders, the search field, level meters, hold-timed buttons, the loop and pitch
 * widgets, the waveform strip, the jog ring and the hold helpers. drive() runs a widget for one
 * headless frame per touch: it places the cursor, captures only what the widget drew and collects
 * its return value. The tests then read shapes by colour, text and image quads from those spans.
 * Colour stands for state: dimmed 3.0 outlines for idle items and bright 3.5 ones for held or
 * selected items. Hold timers are moved back before a chosen frame instead of waited on.
 */
#include "module/gui/moxeldvswidgets.h"
#include "tests/gui/headlessgui.h"

#include "platform/imgui/imguiservice.h"
#include "platform/render/texture2d.h"
#include "module/framework/stringutils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>

using namespace skev;
using namespace skev::dvs;
using namespace skev::test;

namespace
{
	// The outline of rect in the idle (udimmed 3.0) or highlighted (ubright 3.5) style.
	void expectOutline(const DrawSpan& span, const ImRect& rect, bool highlighted, const std::string& what)
	{
		// Colour alone tells idle from highlighted. The ASSERT stops the check when no vertex has
		// that colour, since there would be no bounds to compare.
		const ImU32 colour = highlighted ? clr::ubright : clr::udimmed;
		ASSERT_GT(span.shapeVertices(colour), 0) << what;
		expectRect(span.shapeBounds(colour), outlineBounds(rect, highlighted ? 3.5f : 3.0f), 0.05f, what);
	}

	// Largest distance from a point of the shape vertices in a colour that lie within `within` of it.
	float reach(const DrawSpan& span, ImU32 colour, const ImVec2& centre, float within)
	{
		// Only vertices of the colour lying within within of centre are counted, so shapes of the
		// same colour elsewhere, such as a marker or the item outline, do not stretch the result.
		float result = 0.0f;
		for (const ImDrawVert& v : span.shapes())
		{
			const float d = std::hypot(v.pos.x - centre.x, v.pos.y - centre.y);
			if (v.col == colour && d <= within)
				result = std::max(result, d);
		}
		return result;
	}

	// A 36-segment circle outline of radius r stroked t wide reaches about r - 0.5 + t / 2;
	// other shapes of the colour further out than `within` are not counted.
	void expectCircle(const DrawSpan& span, ImU32 colour, const ImVec2& centre, float radius, float thickness, const std::string& what,
		float within = 1e9f)
	{
		// For radius 35 the expected reach is 36.0 at thickness 3.0 and 36.25 at 3.5; the 0.1
		// tolerance tells the two apart.
		EXPECT_NEAR(reach(span, colour, centre, within), radius - 0.5f + thickness * 0.5f, 0.1f) << what;
	}

	ImVec2 centreOf(const ImRect& rect)
	{
		return rect.GetCenter();
	}

	// Runs a widget once per touch, capturing what each frame drew.
	struct Frames
	{
		std::vector<bool> mResults;
		std::vector<DrawSpan> mSpans;
	};

	// For each touch, before runs first, outside the frame; tests use it to move hold timers back.
	// One frame then places the cursor at at and captures what widget draws. Results and spans
	// line up with the touches by index.
	Frames drive(HeadlessGui& gui, const std::vector<Touch>& touches, const ImVec2& at,
		const std::function<bool(std::size_t)>& widget, const std::function<void(std::size_t)>& before = nullptr)
	{
		Frames frames;
		for (std::size_t i = 0; i < touches.size(); ++i)
		{
			if (before)
				before(i);
			gui.frame(touches[i], [&]
			{
				ImGui::SetCursorScreenPos(at);
				bool result = false;
				// capture records only the widget's own drawing, so each span holds no other
				// window content.
				frames.mSpans.push_back(HeadlessGui::capture([&] { result = widget(i); }));
				frames.mResults.push_back(result);
			});
		}
		return frames;
	}

	// Starts a hold timer a second ago: the hold has lasted past any duration used here.
	void backdate(SteadyTimer& timer)
	{
		// One second is past every hold duration these tests use, the 0.6 s of the player widgets
		// included.
		timer.setStartTime(std::chrono::steady_clock::now() - std::chrono::seconds(1));
	}

	Touch up(const ImVec2& p) { return Touch { p, false }; }
	Touch down(const ImVec2& p) { return Touch { p, true }; }
}


// --- Palette and style ---

TEST(Palette, EveryColourInItsThreeForms)
{
	// Each colour comes as 8-bit RGBA, as float RGBA and as a packed ImU32. The float form must
	// equal the byte value over 255 exactly; for example, 148 gives 148 / 255.
	struct Case { const char* name; const RGBAColor8& byte; const RGBAColorFloat& real; ImU32 packed; int r, g, b, a; };
	const Case cases[] = {
		{ "bright", clr::bright, clr::fbright, clr::ubright, 255, 255, 255, 255 },
		{ "medium", clr::medium, clr::fmedium, clr::umedium, 148, 148, 148, 255 },
		{ "dimmed", clr::dimmed, clr::fdimmed, clr::udimmed, 104, 104, 104, 255 },
		{ "dimdar", clr::dimdar, clr::fdimdar, clr::udimdar, 73, 73, 73, 255 },
		{ "backgr", clr::backgr, clr::fbackgr, clr::ubackgr, 42, 42, 42, 255 },
		{ "blurpl", clr::blurpl, clr::fblurpl, clr::ublurpl, 41, 88, 255, 255 },
		{ "overla", clr::overla, clr::foverla, clr::uoverla, 42, 42, 42, 232 },
		{ "safety", clr::safety, clr::fsafety, clr::usafety, 255, 255, 255, 255 },
		{ "danger", clr::danger, clr::fdanger, clr::udanger, 255, 128, 0, 255 },
		{ "critic", clr::critic, clr::fcritic, clr::ucritic, 255, 0, 0, 255 },
		{ "ncolor", clr::ncolor, clr::fncolor, clr::uncolor, 0, 0, 0, 0 },
	};
	for (const Case& c : cases)
	{
		const int channels[4] = { c.r, c.g, c.b, c.a };
		for (int channel = 0; channel < 4; ++channel)
		{
			EXPECT_EQ(c.byte.getValue(channel), channels[channel]) << c.name << " channel " << channel;
			EXPECT_EQ(c.real.getValue(channel), static_cast<float>(channels[channel]) / 255.0f) << c.name << " channel " << channel;
		}
		// Red in the low byte, alpha in the high byte.
		EXPECT_EQ(c.packed, IM_COL32(c.r, c.g, c.b, c.a)) << c.name;
	}
}


TEST(Style, NumberFormatsAndTouchFlags)
{
	// Indexes above 2 fall back to two decimals, so 3 and 9 both give %.2f.
	const std::pair<int, const char*> formats[] = { { 0, "%.0f" }, { 1, "%.1f" }, { 2, "%.2f" }, { 3, "%.2f" }, { 9, "%.2f" } };
	for (const auto& [index, format] : formats)
		EXPECT_STREQ(floatFormat(index), format) << index;

	// ImGui 1.86 reads the raw values 1 and 2 as mouse buttons: map by meaning.
	EXPECT_EQ(toButtonFlags(ETouch::Release), ImGuiButtonFlags_None);
	EXPECT_EQ(toButtonFlags(ETouch::Repeat), ImGuiButtonFlags_Repeat);
	EXPECT_EQ(toButtonFlags(ETouch::Click), ImGuiButtonFlags_PressedOnClick);
	EXPECT_EQ(cornersAll, ImDrawFlags_RoundCornersAll);
	// grid::squared is the 70 by 70 cell on which most items here are laid out.
	EXPECT_EQ(grid::squared, glm::vec2(70.0f, 70.0f));
}


// --- Layout, ids, text ---

TEST(ClipText, FitsTheWidthWithACharacterToSpare)
{
	HeadlessGui gui;
	gui.frame(up(ImVec2()), []
	{
		// The default font advances 7 pixels per character: "abcdefghij" is 70 wide.
		ASSERT_FLOAT_EQ(ImGui::CalcTextSize("abcdefghij").x, 70.0f);
		// With the default font at 7 pixels per character, the kept count is width / 7 - 1, marker
		// included. Width 70 gives 9 characters, "abcdef..."; width 42 gives 5.
		struct Case { std::string text; float width; int mode; const char* marker; std::string expected; };
		// Mode 1 keeps the start, mode 0 both ends and mode -1 the end. A count of 0 gives an
		// empty string, and a negative count, from width 0 or below, leaves the text unchanged. At
		// width 21 the count of 2 cuts the marker itself to "..". With a null marker the text is
		// cut plain to 5 characters. A text already within its count, 10 characters at width 80,
		// is kept whole.
		const Case cases[] = {
			{ "abcdefghij", 80.0f, 1, "...", "abcdefghij" },	// 10.4 characters fit
			{ "abcdefghij", 70.0f, 1, "...", "abcdef..." },		// exactly as wide: one character to spare
			{ "abcdefghij", 42.0f, 1, "...", "ab..." },
			{ "abcdefghij", 42.0f, 0, "...", "a...j" },
			{ "abcdefghij", 42.0f, -1, "...", "...ij" },
			{ "abcdefghij", 42.0f, -1, "..", "..hij" },
			{ "abcdefghij", 21.0f, 1, "...", ".." },			// marker cut to the two that fit
			{ "abcdefghij", 7.0f, 1, "...", "" },				// count 0
			{ "abcdefghij", 0.0f, 1, "...", "abcdefghij" },		// count -1: no width, text unchanged
			{ "abcdefghij", -30.0f, 0, "...", "abcdefghij" },
			{ "abcdefghij", 42.0f, 1, nullptr, "abcde" },
			{ "", 0.0f, 1, "...", "" },							// nothing to measure
			{ "", 100.0f, -1, "..", "" },
			// Characters outside ASCII count once however many bytes they take.
			{ "\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9\xC3\xA8\xC3\xA0", 42.0f, 1, "...", "\xC3\x84\xC3\x96..." },
			{ "\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9\xC3\xA8\xC3\xA0", 42.0f, 0, "...", "\xC3\x84...\xC3\xA0" },
			{ "\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9\xC3\xA8\xC3\xA0", 42.0f, -1, "..", "..\xC3\xA9\xC3\xA8\xC3\xA0" },
		};
		// The cases run inside the frame, where the font and CalcTextSize are available.
		for (const Case& c : cases)
			EXPECT_EQ(clipText(c.text, c.width, c.mode, c.marker), c.expected) << c.text << " in " << c.width << " mode " << c.mode;
	});
}


TEST(ClipText, NeverSplitsACharacter)
{
	HeadlessGui gui;
	gui.frame(up(ImVec2()), []
	{
		// Two-, three- and four-byte characters, some without a glyph in the font.
		const std::string title = "Caf\xC3\xA9 del Mar \xE2\x80\x93 Energ\xC3\xAD" "a \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5 Mix";
		// Every mode is tried at every width from 0 to 260 in half-character steps, so each cut
		// point is reached. The clipped text must stay valid UTF-8 and never have more characters
		// than the title, marker included.
		for (int mode = -1; mode <= 1; ++mode)
		{
			for (float width = 0.0f; width <= 260.0f; width += 3.5f)
			{
				const std::string clipped = clipText(title, width, mode, "..");
				EXPECT_TRUE(isValidUtf8(clipped)) << "width " << width << " mode " << mode << ": " << clipped;
				EXPECT_LE(ImTextCountCharsFromUtf8(clipped.c_str(), nullptr), ImTextCountCharsFromUtf8(title.c_str(), nullptr));
			}
		}
	});
}


TEST(TextHelpers, PlaceTextAndImages)
{
	HeadlessGui gui;
	std::unique_ptr<Texture2D> texture = makeTexture(32, 16);
	gui.frame(up(ImVec2()), [&]
	{
		// A 140 by 70 rectangle centred on (170, 135), the point against which the centred text
		// and the image are checked.
		const ImRect rect(ImVec2(100.0f, 100.0f), ImVec2(240.0f, 170.0f));
		const float line = ImGui::GetTextLineHeight();

		// Centred both ways, by the text or by the fallback.
		DrawSpan centred = HeadlessGui::capture([&] { addTextC(rect, "CUE", clr::ubright); });
		EXPECT_EQ(centred.text(clr::ubright), "CUE");
		EXPECT_NEAR(centreOf(centred.textBounds(clr::ubright)).x, 170.0f, 1.5f);
		EXPECT_NEAR(centreOf(centred.textBounds(clr::ubright)).y, 135.0f, 2.0f);

		// With empty text, the fallback text is drawn in its place, in the given colour.
		DrawSpan fallback = HeadlessGui::capture([&] { addTextC(rect, "", "00:00", clr::umedium); });
		EXPECT_EQ(fallback.text(clr::umedium), "00:00");

		// Horizontal centring by the fallback's width: "-1:05" is as wide as "00:00".
		DrawSpan across = HeadlessGui::capture([&] { addTextH(glm::vec2(550.0f, 620.0f), 39.0f, "7", "00:00", clr::ubright); });
		EXPECT_NEAR(across.textBounds(clr::ubright).Min.x, 550.0f + (70.0f - 35.0f) / 2.0f, 1.5f);

		// The range 122.5 to 192.5 is 70 high, with its centre at 157.5; the text starts at x =
		// 20.
		DrawSpan vertical = HeadlessGui::capture([&] { addTextV(glm::vec2(122.5f, 192.5f), 20.0f, "Input Gain:", clr::ubright); });
		EXPECT_EQ(vertical.text(clr::ubright), "InputGain:");	// spaces draw nothing
		EXPECT_NEAR(centreOf(vertical.textBounds(clr::ubright)).y, 122.5f + 35.0f, 3.0f);
		EXPECT_NEAR(vertical.textBounds(clr::ubright).Min.x, 20.0f, 3.0f);	// "I" sits inside its advance

		// Image: scale x font size high, width by aspect, centred, flipped vertically.
		DrawSpan image = HeadlessGui::capture([&] { addImage(rect, *texture, 2.0f); });
		const std::vector<ImDrawVert> quad = image.images();
		ASSERT_EQ(quad.size(), 4u);
		const float height = 2.0f * ImGui::GetFontSize();
		const float width = height * 2.0f;
		EXPECT_NEAR(quad[0].pos.x, 170.0f - width / 2.0f, 0.01f);
		EXPECT_NEAR(quad[0].pos.y, 135.0f - height / 2.0f, 0.01f);
		EXPECT_NEAR(quad[2].pos.x, 170.0f + width / 2.0f, 0.01f);
		EXPECT_NEAR(quad[2].pos.y, 135.0f + height / 2.0f, 0.01f);
		EXPECT_EQ(quad[0].uv.x, 0.0f);
		EXPECT_EQ(quad[0].uv.y, 1.0f);
		EXPECT_EQ(quad[2].uv.x, 1.0f);
		EXPECT_EQ(quad[2].uv.y, 0.0f);
		EXPECT_EQ(quad[0].col, 0xFFFFFFFFu);
		EXPECT_TRUE(image.usesTexture(ImGui::GetTextureHandle(*texture)));

		// Text items at the cursor.
		ImGui::SetCursorScreenPos(ImVec2(101.0f, 39.0f));
		DrawSpan item = HeadlessGui::capture([] { text("Title", clr::ubright); });
		EXPECT_NEAR(item.textBounds(clr::ubright).Min.x, 101.0f, 1.5f);
		EXPECT_NEAR(item.textBounds(clr::ubright).Min.y, 39.0f, line);

		ImGui::SetCursorScreenPos(ImVec2(620.0f, 39.0f));
		// textH centres within 70 pixels from the cursor's x: 620 + 35 = 655.
		DrawSpan inWidth = HeadlessGui::capture([] { textH("128", 70.0f, clr::umedium); });
		EXPECT_NEAR(centreOf(inWidth.textBounds(clr::umedium)).x, 655.0f, 1.5f);

		ImGui::SetCursorScreenPos(ImVec2(20.0f, 210.0f));
		// textV centres within 70 pixels from the cursor's y: 210 + 35 = 245.
		DrawSpan inHeight = HeadlessGui::capture([] { textV("Medium", 70.0f, clr::ubright); });
		EXPECT_NEAR(centreOf(inHeight.textBounds(clr::ubright)).y, 245.0f, 3.0f);

		// Clipped items draw nothing.
		ImGui::SetCursorScreenPos(ImVec2(2000.0f, 2000.0f));
		// Far outside the clip rectangle, the item draws nothing.
		EXPECT_TRUE(HeadlessGui::capture([] { text("gone", clr::ubright); }).empty());
	});
}


TEST(TextHelpers, IdsOfRowsAndItems)
{
	HeadlessGui gui;
	gui.frame(up(ImVec2()), []
	{
		ImGuiWindow* window = ImGui::GetCurrentWindow();
		// getID joins the name and the index with "#" and hashes the result in the current window,
		// so View#3 and View#4 differ.
		EXPECT_EQ(getID("View", 3), window->GetID("View#3"));
		EXPECT_NE(getID("View", 3), getID("View", 4));

		ImGuiID id = 0;
		ImGui::SetCursorScreenPos(ImVec2(20.0f, 20.0f));
		const ImRect rect = layout(ImGui::GetCursorScreenPos(), glm::vec2(70.0f, 70.0f));
		// pushItem registers the rectangle as an item and writes out its id. It returns false when
		// the item lies outside the visible area, as "Far" does.
		EXPECT_TRUE(pushItem("Button", rect, id));
		EXPECT_EQ(id, window->GetID("Button"));
		EXPECT_FALSE(pushItem("Far", ImRect(ImVec2(5000.0f, 5000.0f), ImVec2(5070.0f, 5070.0f)), id));
	});
}


// --- Buttons ---

namespace
{
	struct ButtonCase
	{
		const char* mName;
		std::vector<Touch> mTouches;
		std::vector<bool> mPressed;
		std::vector<bool> mHeld;
	};

	// A press counts only when a release inside the item follows a touch-down inside it. The held
	// look lasts while the touch stays down, even after sliding off. A touch that began outside
	// never holds the button, even when it is released over it.
	std::vector<ButtonCase> buttonCases(const ImVec2& inside, const ImVec2& outside)
	{
		return {
			{ "tap", { up(inside), down(inside), down(inside), up(inside) },
			  { false, false, false, true }, { false, true, true, false } },
			{ "slid off and released outside", { up(inside), down(inside), down(outside), up(outside) },
			  { false, false, false, false }, { false, true, true, false } },
			{ "touched outside, released over it", { up(outside), down(outside), down(inside), up(inside) },
			  { false, false, false, false }, { false, false, false, false } },
			{ "slid off and back", { up(inside), down(inside), down(outside), down(inside), up(inside) },
			  { false, false, false, false, true }, { false, true, true, true, false } },
		};
	}
}


TEST(Buttons, RectangularPressOnReleaseWithHeldOutline)
{
	const ImRect rect(ImVec2(100.0f, 100.0f), ImVec2(170.0f, 170.0f));
	// (135, 135) is the centre of the 70-pixel square at (100, 100), and (300, 300) is well
	// outside it.
	for (const ButtonCase& c : buttonCases(ImVec2(135.0f, 135.0f), ImVec2(300.0f, 300.0f)))
	{
		HeadlessGui gui;
		const Frames frames = drive(gui, c.mTouches, rect.Min, [](std::size_t) { return btn(glm::vec2(70.0f, 70.0f), "OK", true); });
		EXPECT_EQ(frames.mResults, c.mPressed) << c.mName;
		for (std::size_t i = 0; i < c.mTouches.size(); ++i)
		{
			// Held frames draw the bright 3.5 outline and the others the dimmed 3.0 one. The label
			// stays bright either way.
			expectOutline(frames.mSpans[i], rect, c.mHeld[i], std::string(c.mName) + " frame " + std::to_string(i));
			EXPECT_EQ(frames.mSpans[i].text(clr::ubright), "OK") << c.mName;
		}
	}
}


TEST(Buttons, CircularPressOnReleaseWithHeldCircle)
{
	// The cursor and the centre are 35 apart on both axes, so the circle of radius 35 fills the
	// 70-pixel square.
	const ImVec2 at(20.0f, 634.375f);
	const ImVec2 centre(55.0f, 669.375f);
	for (const ButtonCase& c : buttonCases(centre, ImVec2(300.0f, 300.0f)))
	{
		HeadlessGui gui;
		const Frames frames = drive(gui, c.mTouches, at, [](std::size_t) { return btn(70.0f, "Sleep", true); });
		EXPECT_EQ(frames.mResults, c.mPressed) << c.mName;
		for (std::size_t i = 0; i < c.mTouches.size(); ++i)
		{
			const std::string what = std::string(c.mName) + " frame " + std::to_string(i);
			// A held button draws a bright circle stroked 3.5 wide, reaching 36.25; an idle one
			// draws a dimmed circle 3.0 wide, reaching 36.0.
			if (c.mHeld[i])
				expectCircle(frames.mSpans[i], clr::ubright, centre, 35.0f, 3.5f, what);
			else
				expectCircle(frames.mSpans[i], clr::udimmed, centre, 35.0f, 3.0f, what);
		}
	}

	// The corner of the square around the circle is still the item.
	HeadlessGui gui;
	// (22, 636) is 2 pixels inside the square's corner but about 47 from the centre, outside the
	// circle, and it still presses: the item's hit area is the square.
	const Frames corner = drive(gui, press(ImVec2(22.0f, 636.0f), 1), at, [](std::size_t) { return btn(70.0f, "Sleep", true); });
	EXPECT_EQ(corner.mResults, (std::vector<bool> { false, false, true }));
}


TEST(Buttons, FramelessButtonsShowOnlyTheirImage)
{
	HeadlessGui gui;
	std::unique_ptr<Texture2D> icon = makeTexture(64, 64);
	// With false as the last argument no frame is drawn. The test expects no shapes and no label,
	// only the icon.
	const Frames frames = drive(gui, press(ImVec2(135.0f, 135.0f), 1), ImVec2(100.0f, 100.0f),
		[&](std::size_t) { return btn(70.0f, "Dev", icon.get(), 0.8f, false); });
	EXPECT_EQ(frames.mResults, (std::vector<bool> { false, false, true }));
	for (const DrawSpan& span : frames.mSpans)
	{
		EXPECT_TRUE(span.shapes().empty());
		EXPECT_EQ(span.text(clr::ubright), "");
		ASSERT_EQ(span.images().size(), 4u);
		// The icon's side is 0.8 font sizes, and the 64 by 64 texture keeps it square.
		const float side = 0.8f * ImGui::GetFontSize();
		EXPECT_NEAR(span.images()[2].pos.x - span.images()[0].pos.x, side, 0.01f);
		EXPECT_TRUE(span.usesTexture(ImGui::GetTextureHandle(*icon)));
	}

	// A clipped button neither draws nor reports a press.
	const Frames clipped = drive(gui, press(ImVec2(5035.0f, 35.0f), 1), ImVec2(5000.0f, 0.0f),
		[](std::size_t) { return btn(glm::vec2(70.0f, 70.0f), "Away", true); });
	EXPECT_EQ(clipped.mResults, (std::vector<bool> { false, false, false }));
	for (const DrawSpan& span : clipped.mSpans)
		EXPECT_TRUE(span.empty());
}


// --- Toggles and choices ---

TEST(Toggle, SwitchesOnReleaseAndShowsTheNewStateAtOnce)
{
	HeadlessGui gui;
	const ImRect rect(ImVec2(620.0f, 623.0f), ImVec2(690.0f, 693.0f));
	bool on = false;
	std::vector<bool> edited;
	// Two presses: a hover, two held frames and a release, then a hover, one held frame and a
	// release, seven frames in all.
	std::vector<Touch> touches = press(centreOf(rect), 2);
	const std::vector<Touch> second = press(centreOf(rect), 1);
	touches.insert(touches.end(), second.begin(), second.end());
	std::vector<bool> states;
	const Frames frames = drive(gui, touches, rect.Min, [&](std::size_t)
	{
		// toggle flips *on on a release inside the item and marks the item as edited in that same
		// frame.
		const bool pressed = toggle(grid::squared, "Lock", &on);
		edited.push_back(ImGui::IsItemEdited());
		states.push_back(on);
		return pressed;
	});
	const std::vector<bool> pressed = { false, false, false, true, false, false, true };
	EXPECT_EQ(frames.mResults, pressed);
	EXPECT_EQ(edited, pressed);
	// on changes on frames 3 and 6, the releases. The outline follows the new state in the same
	// frame: bright while on, dimmed while off.
	EXPECT_EQ(states, (std::vector<bool> { false, false, false, true, true, true, false }));
	for (std::size_t i = 0; i < touches.size(); ++i)
		expectOutline(frames.mSpans[i], rect, states[i], "frame " + std::to_string(i));
}


TEST(CyclicChoice, StepsAndWrapsToTheFirst)
{
	HeadlessGui gui;
	std::unique_ptr<Texture2D> arrow = makeTexture(20, 10);
	const std::vector<std::string> options = { "x1/2", "x1/1", "x3/2" };
	const ImRect rect(ImVec2(478.0f, 107.5f), ImVec2(618.0f, 177.5f));
	// Starts at the middle option, so the first release steps to the last option and the second
	// wraps to the first.
	int index = 1;
	std::vector<int> indices;
	std::vector<Touch> touches = press(centreOf(rect), 1);
	const std::vector<Touch> again = press(centreOf(rect), 1);
	touches.insert(touches.end(), again.begin(), again.end());
	const Frames frames = drive(gui, touches, rect.Min, [&](std::size_t)
	{
		const bool pressed = cyclicChoice(glm::vec2(140.0f, 70.0f), options, "Sorter", arrow.get(), &index);
		indices.push_back(index);
		return pressed;
	});
	EXPECT_EQ(frames.mResults, (std::vector<bool> { false, false, true, false, false, true }));
	// The index changes only on the release frames, 2 and 5, and the label drawn in those frames
	// already shows the new option.
	EXPECT_EQ(indices, (std::vector<int> { 1, 1, 2, 2, 2, 0 }));
	EXPECT_EQ(frames.mSpans[2].text(clr::ubright), "x3/2");
	EXPECT_EQ(frames.mSpans[5].text(clr::ubright), "x1/2");

	// Always 3.0 thick; bright only while held.
	for (std::size_t i : { 0u, 2u })
		expectRect(frames.mSpans[i].shapeBounds(clr::udimmed), outlineBounds(rect, 3.0f), 0.05f, "idle");
	expectRect(frames.mSpans[1].shapeBounds(clr::ubright), outlineBounds(rect, 3.0f), 0.05f, "held");

	// The image sits at the right edge, one font size high, upright: the
	// texture's top row (v = 1) at the top, as every other image is shown.
	const std::vector<ImDrawVert> quad = frames.mSpans[0].images();
	ASSERT_EQ(quad.size(), 4u);
	const float height = ImGui::GetFontSize();
	// The image's right edge sits one frame padding in from the item's right edge. The 20 by 10
	// arrow is two font sizes wide at one font size high and is centred vertically in the 70-pixel
	// row.
	EXPECT_NEAR(quad[2].pos.x, rect.Max.x - ImGui::GetStyle().FramePadding.x, 0.01f);
	EXPECT_NEAR(quad[2].pos.x - quad[0].pos.x, height * 2.0f, 0.01f);
	EXPECT_NEAR(quad[0].pos.y, rect.Min.y + (70.0f - height) / 2.0f, 0.01f);
	EXPECT_EQ(quad[0].uv.x, 0.0f);
	EXPECT_EQ(quad[0].uv.y, 1.0f);
	EXPECT_EQ(quad[2].uv.x, 1.0f);
	EXPECT_EQ(quad[2].uv.y, 0.0f);
}


TEST(MultipleChoice, OnlyAnotherSegmentChangesTheSelection)
{
	const std::vector<std::string> options = { "33", "45", "78" };
	const glm::vec2 cell(140.0f, 70.0f);
	struct Case { EOrientation mOrientation; ImVec2 mStep; };
	for (const Case& c : { Case { EOrientation::Horizontal, ImVec2(140.0f, 0.0f) }, Case { EOrientation::Vertical, ImVec2(0.0f, 70.0f) } })
	{
		HeadlessGui gui;
		const ImVec2 at(280.0f, 122.5f);
		// Cell i's centre is half a cell in from at, moved i steps across or down depending on the
		// orientation.
		auto cellCentre = [&](int i) { return ImVec2(at.x + 70.0f + c.mStep.x * i, at.y + 35.0f + c.mStep.y * i); };
		int selected = 0;
		std::vector<Touch> touches;
		// Taps on cells 1, 1, 2 and 0, three frames each. The first tap changes the selection, the
		// repeat on the selected cell does not, and the taps on 2 and 0 change it again.
		for (int target : { 1, 1, 2, 0 })
		{
			const std::vector<Touch> tap = press(cellCentre(target), 1);
			touches.insert(touches.end(), tap.begin(), tap.end());
		}
		// A touch that begins on one segment and ends on another selects nothing.
		const std::vector<Touch> slide = drag({ cellCentre(1), cellCentre(2) });
		// The slide adds four frames: a hover, touch-down on cell 1, a move to cell 2 and a
		// release. None of them reports a change.
		touches.insert(touches.end(), slide.begin(), slide.end());
		std::vector<int> selections;
		const Frames frames = drive(gui, touches, at, [&](std::size_t)
		{
			const bool changed = multipleChoice(cell, options, "XWAXControlSpeed", c.mOrientation, &selected);
			selections.push_back(selected);
			return changed;
		});
		const char* name = c.mOrientation == EOrientation::Horizontal ? "horizontal" : "vertical";
		// True only on the release frames 2, 8 and 11, those of taps on a segment other than the
		// selected one.
		EXPECT_EQ(frames.mResults, (std::vector<bool> { false, false, true, false, false, false, false, false, true,
			false, false, true, false, false, false, false })) << name;
		EXPECT_EQ(selected, 0) << name;
		ASSERT_EQ(selections.size(), touches.size());
		EXPECT_EQ(selections[2], 1) << name;
		EXPECT_EQ(selections[8], 2) << name;

		// Whole outline and separators dimmed; the selected segment bright.
		const DrawSpan& span = frames.mSpans.back();
		const ImVec2 size = c.mOrientation == EOrientation::Horizontal ? ImVec2(420.0f, 70.0f) : ImVec2(140.0f, 210.0f);
		expectRect(span.shapeBounds(clr::udimmed), outlineBounds(ImRect(at, ImVec2(at.x + size.x, at.y + size.y)), 3.0f), 0.05f, name);
		// Selection 0 at the end gives the first cell the bright 3.5 outline and the whole 420 by
		// 70 or 140 by 210 block the dimmed one.
		expectRect(span.shapeBounds(clr::ubright), outlineBounds(ImRect(at, ImVec2(at.x + cell.x, at.y + cell.y)), 3.5f), 0.05f, name);
		// Outline (4 quads) and two separators (one quad each).
		EXPECT_EQ(span.shapeVertices(clr::udimmed), 6 * 4) << name;
		EXPECT_EQ(span.text(clr::ubright), "334578") << name;
	}
}


// --- Sliders ---

namespace
{
	enum class SliderKind { Horizontal, Vertical };

	struct SliderCase
	{
		const char* mName;
		SliderKind mKind;
		float mStart;
		float mMinimum;
		float mMaximum;
		std::vector<Touch> mTouches;
		float mExpected;
		int mChanges;		// frames that reported a change
		float mKnob;		// knob centre along the track after the last frame
	};
}


TEST(Sliders, OnlyTheKnobDragsTheValue)
{
	// Horizontal: 420 x 70 at (100, 100): knob radius 35, track 135 .. 485.
	// Vertical: 70 x 350 at (100, 100): track 135 (minimum) .. 415.
	const float y = 135.0f;
	const float x = 135.0f;
	// On the horizontal slider the 350-pixel track maps the range, so 35 pixels are a tenth of
	// 0..1. A grab 10 pixels right of the knob keeps that offset, so 355 puts the knob at 345. The
	// value 0.25 in -1..1 puts the knob at 135 + 0.625 x 350 = 353.75. A touch 160 pixels from the
	// knob's centre moves nothing. Five pixels of a 0.001 range at 1000 are below the float
	// spacing there, so no change is reported.
	const std::vector<SliderCase> cases = {
		{ "drag right by a tenth", SliderKind::Horizontal, 0.5f, 0.0f, 1.0f,
		  drag({ ImVec2(310.0f, y), ImVec2(345.0f, y) }), 0.6f, 1, 345.0f },
		{ "grabbed off centre keeps its offset", SliderKind::Horizontal, 0.5f, 0.0f, 1.0f,
		  drag({ ImVec2(320.0f, y), ImVec2(355.0f, y) }), 0.6f, 1, 345.0f },
		{ "past the right end", SliderKind::Horizontal, 0.5f, 0.0f, 1.0f,
		  drag({ ImVec2(310.0f, y), ImVec2(700.0f, y), ImVec2(900.0f, y) }), 1.0f, 1, 485.0f },
		{ "past the left end", SliderKind::Horizontal, 0.25f, -1.0f, 1.0f,
		  drag({ ImVec2(353.75f, y), ImVec2(-50.0f, y) }), -1.0f, 1, 135.0f },
		{ "track away from the knob", SliderKind::Horizontal, 0.5f, 0.0f, 1.0f,
		  drag({ ImVec2(150.0f, y), ImVec2(400.0f, y) }), 0.5f, 0, 310.0f },
		{ "less than a float step", SliderKind::Horizontal, 1000.0f, 1000.0f, 1000.001f,
		  drag({ ImVec2(135.0f, y), ImVec2(140.0f, y) }), 1000.0f, 0, 135.0f },
		{ "outside the range drawn clamped, kept untouched", SliderKind::Horizontal, 1.7f, 0.0f, 1.0f,
		  drag({ ImVec2(150.0f, y), ImVec2(200.0f, y) }), 1.7f, 0, 485.0f },
		{ "outside the range, moved by the knob", SliderKind::Horizontal, 1.7f, 0.0f, 1.0f,
		  drag({ ImVec2(485.0f, y), ImVec2(450.0f, y) }), 0.9f, 2, 450.0f },
		{ "no range: knob at the start, dragging sets the minimum", SliderKind::Horizontal, 0.9f, 0.3f, 0.3f,
		  drag({ ImVec2(135.0f, y), ImVec2(300.0f, y) }), 0.3f, 1, 135.0f },
		{ "vertical: down is towards the maximum", SliderKind::Vertical, 0.5f, 0.0f, 1.0f,
		  drag({ ImVec2(x, 275.0f), ImVec2(x, 303.0f) }), 0.6f, 1, 303.0f },
		{ "vertical: past the top", SliderKind::Vertical, 0.5f, 0.0f, 1.0f,
		  drag({ ImVec2(x, 275.0f), ImVec2(x, 0.0f) }), 0.0f, 1, 135.0f },
	};

	// Out of range, 1.7 in 0..1 draws the knob at the right end, 485, and only a grab on that knob
	// moves it: 35 pixels back gives 0.9. With no range, the knob sits at the start and dragging
	// writes the minimum, 0.3. The vertical track runs from 135 to 415 with the minimum at the
	// top, so 28 pixels down are a tenth.
	for (const SliderCase& c : cases)
	{
		HeadlessGui gui;
		slider::Data<float> data;
		data.init();
		data.mValue = c.mStart;
		data.mMinimum = c.mMinimum;
		data.mMaximum = c.mMaximum;
		const Frames frames = drive(gui, c.mTouches, ImVec2(100.0f, 100.0f), [&](std::size_t)
		{
			return c.mKind == SliderKind::Horizontal ? horizontalSlider(glm::vec2(420.0f, 70.0f), "AudioInputGain", &data)
				: verticalSlider(glm::vec2(70.0f, 350.0f), "MoxelDVSTrackSlider", &data);
		});
		EXPECT_NEAR(data.mValue, c.mExpected, 1e-5f) << c.mName;
		// mChanges counts the frames that returned true, not how many times the value moved.
		EXPECT_EQ(std::count(frames.mResults.begin(), frames.mResults.end(), true), c.mChanges) << c.mName;

		// The knob after the touch (idle, dimmed, 3.0 thick).
		const ImVec2 knob = c.mKind == SliderKind::Horizontal ? ImVec2(c.mKnob, y) : ImVec2(x, c.mKnob);
		const DrawSpan& last = frames.mSpans.back();
		std::vector<ImDrawVert> circle;
		float reachFromKnob = 0.0f;
		for (const ImDrawVert& v : last.shapes())
			if (v.col == clr::udimmed && std::hypot(v.pos.x - knob.x, v.pos.y - knob.y) < 40.0f)
				reachFromKnob = std::max(reachFromKnob, std::hypot(v.pos.x - knob.x, v.pos.y - knob.y));
		// After the release the knob is idle, dimmed and 3.0 thick, so it reaches 35 - 0.5 + 1.5 =
		// 36 from its centre. Only vertices within 40 of the centre are counted, which leaves out
		// the item outline.
		EXPECT_NEAR(reachFromKnob, 35.0f - 0.5f + 1.5f, 0.15f) << c.mName;
	}

	// A knob too small to move a float step leaves the value's bits as they were.
	HeadlessGui gui;
	// The fields are used exactly as set below, without init().
	slider::Data<float> data;
	data.mMinimum = 1000.0f;
	data.mMaximum = 1000.001f;
	data.mValue = 1000.0f;
	drive(gui, drag({ ImVec2(135.0f, y), ImVec2(136.0f, y), ImVec2(137.0f, y) }), ImVec2(100.0f, 100.0f),
		[&](std::size_t) { return horizontalSlider(glm::vec2(420.0f, 70.0f), "Fine", &data); });
	// The comparison is exact: a drag of 1 or 2 pixels, each worth 0.001 / 350, cannot move 1000.0
	// to another float.
	EXPECT_EQ(data.mValue, 1000.0f);
}


TEST(Sliders, HeldKnobAndShownValue)
{
	HeadlessGui gui;
	slider::Data<float> data;
	data.init();
	data.mValue = 0.5f;
	// Format index 1 shows one decimal, so 0.5 reads "0.5", and after a 35-pixel drag the value
	// reads "0.6".
	data.mShowValue = true;
	data.mFormatIndex = 1;
	const Frames frames = drive(gui, drag({ ImVec2(310.0f, 135.0f), ImVec2(345.0f, 135.0f) }), ImVec2(100.0f, 100.0f),
		[&](std::size_t) { return horizontalSlider(glm::vec2(420.0f, 70.0f), "Gain", &data); });
	// Held: the knob bright and 3.5 thick, the item outline dimmed.
	expectCircle(frames.mSpans[2], clr::ubright, ImVec2(345.0f, 135.0f), 35.0f, 3.5f, "held knob");
	expectRect(frames.mSpans[2].shapeBounds(clr::udimmed), outlineBounds(ImRect(ImVec2(100.0f, 100.0f), ImVec2(520.0f, 170.0f)), 3.0f), 0.05f, "outline");
	EXPECT_EQ(frames.mSpans[0].text(clr::ubright), "0.5");
	EXPECT_EQ(frames.mSpans[2].text(clr::ubright), "0.6");
	// The value label follows the knob and is centred on its x, 345.
	EXPECT_NEAR(centreOf(frames.mSpans[2].textBounds(clr::ubright)).x, 345.0f, 2.0f);
	// After the release no bright shapes remain, because the knob is back to dimmed.
	EXPECT_EQ(frames.mSpans[3].shapeVertices(clr::ubright), 0);
}


TEST(Sliders, TwoValuesSlideIndependently)
{
	// 420 x 70 at (20, 472.5): halves of 210, knob radius 35; left track 55 .. 195, right 265 .. 405.
	const float y = 507.5f;
	struct Case { const char* mName; std::vector<Touch> mTouches; std::array<float, 2> mExpected; int mChanges; };
	// The range 70..200 maps onto each 140-pixel half, so 80 puts the left knob at about 65.8 and
	// 180 puts the right one at about 383.5. Dragging the right knob far left gives it the
	// minimum, 70, below the left value, because the two values are not kept in order. A touch at
	// 230 misses both knobs.
	const Case cases[] = {
		{ "left knob", drag({ ImVec2(90.0f, y), ImVec2(125.0f, y) }), { 112.5f, 180.0f }, 1 },	// 35 pixels of 140 are 32.5
		{ "right knob below the left value", drag({ ImVec2(370.0f, y), ImVec2(0.0f, y) }), { 80.0f, 70.0f }, 1 },
		{ "between the knobs", drag({ ImVec2(230.0f, y), ImVec2(300.0f, y) }), { 80.0f, 180.0f }, 0 },
	};
	for (const Case& c : cases)
	{
		HeadlessGui gui;
		slider::Data<std::array<float, 2>> data;
		data.init();
		data.mMinimum = 70.0f;
		data.mMaximum = 200.0f;
		data.mValue = { 80.0f, 180.0f };
		data.mShowValue = true;
		data.mFormatIndex = 0;
		const Frames frames = drive(gui, c.mTouches, ImVec2(20.0f, 472.5f),
			[&](std::size_t) { return horizontalSlider2(glm::vec2(420.0f, 70.0f), "BPMRange", &data); });
		EXPECT_NEAR(data.mValue[0], c.mExpected[0], 1e-3f) << c.mName;
		EXPECT_NEAR(data.mValue[1], c.mExpected[1], 1e-3f) << c.mName;
		EXPECT_EQ(std::count(frames.mResults.begin(), frames.mResults.end(), true), c.mChanges) << c.mName;
	}

	// Each half has its own outline; both values are shown.
	HeadlessGui gui;
	slider::Data<std::array<float, 2>> data;
	data.mMinimum = 70.0f;
	data.mMaximum = 200.0f;
	data.mValue = { 80.0f, 180.0f };
	data.mShowValue = true;
	data.mFormatIndex = 0;
	const Frames frames = drive(gui, { up(ImVec2()) }, ImVec2(20.0f, 472.5f),
		[&](std::size_t) { return horizontalSlider2(glm::vec2(420.0f, 70.0f), "BPMRange", &data); });
	// Format index 0 shows whole numbers, so the values read "80" and "180" and join into one
	// glyph string.
	EXPECT_EQ(frames.mSpans[0].text(clr::ubright), "80180");
	const ImRect whole = frames.mSpans[0].shapeBounds(clr::udimmed);
	// The outlines of the two halves together span the whole 420 by 70 item.
	expectRect(whole, outlineBounds(ImRect(ImVec2(20.0f, 472.5f), ImVec2(440.0f, 542.5f)), 3.0f), 0.05f, "halves");
}


// --- Search field ---

TEST(SearchField, ShowsPlaceholderOrTheTextsTail)
{
	std::unique_ptr<Texture2D> icon = makeTexture(48, 48);
	const ImRect rect(ImVec2(20.0f, 107.5f), ImVec2(467.0f, 177.5f));
	std::string longText;
	// Ten "trackNNNN-" pieces, 110 characters, far more than the field fits.
	for (int i = 0; i < 10; ++i)
		longText += "track" + std::to_string(1000 + i) + "-";

	struct Case { const char* mName; std::string mText; Texture2D* mIcon; ImU32 mColour; std::string mShown; bool mHighlighted; float mLeft; };
	// Empty text shows the "Search" placeholder in dimdar, with the idle outline. Any text is
	// shown bright with the outline highlighted. The icon moves the start of the text from 37.5 to
	// 90.
	const Case cases[] = {
		{ "empty", "", icon.get(), clr::udimdar, "Search", false, 90.0f },
		{ "short", "deep", icon.get(), clr::ubright, "deep", true, 90.0f },
		// 377 pixels after the icon: 100 x 377 / 700 - 1 = 52 characters, the last 50 behind "..".
		{ "long", longText, icon.get(), clr::ubright, ".." + longText.substr(longText.size() - 50), true, 90.0f },
		{ "without icon", "deep", nullptr, clr::ubright, "deep", true, 37.5f },
	};
	for (const Case& c : cases)
	{
		HeadlessGui gui;
		std::string text = c.mText;
		// A tap inside makes textEdit return true on the release frame and leaves the text as it
		// was.
		const Frames frames = drive(gui, press(ImVec2(200.0f, 140.0f), 1), rect.Min,
			[&](std::size_t) { return textEdit(glm::vec2(447.0f, 70.0f), "MoxelDVSSearch", c.mIcon, &text); });
		EXPECT_EQ(frames.mResults, (std::vector<bool> { false, false, true })) << c.mName;
		EXPECT_EQ(text, c.mText) << c.mName;
		const DrawSpan& idle = frames.mSpans[0];
		EXPECT_EQ(idle.text(c.mColour), c.mShown) << c.mName;
		EXPECT_NEAR(idle.textBounds(c.mColour).Min.x, c.mLeft, 3.0f) << c.mName;
		// The text is centred vertically on 142.5, the middle of the 70-pixel field.
		EXPECT_NEAR(centreOf(idle.textBounds(c.mColour)).y, 142.5f, 2.0f) << c.mName;
		expectOutline(idle, rect, c.mHighlighted, c.mName);
		expectOutline(frames.mSpans[1], rect, true, std::string(c.mName) + " held");
		EXPECT_EQ(idle.images().size(), c.mIcon != nullptr ? 4u : 0u) << c.mName;
	}
}


// --- Level meters ---

TEST(LevelMeters, ThresholdMeterTurnsRedAboveFullScale)
{
	// 400 x 20 at (20, 20), threshold 0.85: white up to x = 360.
	const ImRect rect(ImVec2(20.0f, 20.0f), ImVec2(420.0f, 40.0f));
	struct Case { float mLevel; bool mResult; float mWhiteEnd; float mColourEnd; int mGreen; };
	// Up to the threshold, the white bar ends at 20 + level x 400. Past it, a coloured bar runs
	// from 360 to the level's end, capped at 420, so at 0.9 it ends at 380. That bar is red with
	// green 128 up to 1.0, falling to 64 at 1.05 and to 0 from 1.1. The meter returns false once
	// the level passes 1.0.
	const Case cases[] = {
		{ 0.0f, true, 20.0f, 0.0f, -1 },
		{ 0.5f, true, 220.0f, 0.0f, -1 },
		{ 0.85f, true, 360.0f, 0.0f, -1 },
		{ 0.9f, true, 360.0f, 380.0f, 128 },
		{ 1.0f, true, 360.0f, 420.0f, 128 },
		{ 1.05f, false, 360.0f, 420.0f, 64 },
		{ 1.1f, false, 360.0f, 420.0f, 0 },
		{ 3.0f, false, 360.0f, 420.0f, 0 },
	};
	for (const Case& c : cases)
	{
		HeadlessGui gui;
		const Frames frames = drive(gui, { up(ImVec2()) }, rect.Min,
			[&](std::size_t) { return audioLevel(glm::vec2(400.0f, 20.0f), "PassInputLevel", 0.85f, c.mLevel); });
		EXPECT_EQ(frames.mResults[0], c.mResult) << c.mLevel;
		const DrawSpan& span = frames.mSpans[0];
		expectRect(span.shapeBounds(clr::usafety), ImRect(rect.Min, ImVec2(c.mWhiteEnd, 40.0f)), 0.01f, "white bar");
		expectRect(span.shapeBounds(clr::udimmed), outlineBounds(rect, 3.0f), 0.05f, "outline");

		std::vector<ImDrawVert> coloured;
		for (const ImDrawVert& v : span.shapes())
			if (v.col != clr::usafety && v.col != clr::udimmed)
				coloured.push_back(v);
		if (c.mGreen < 0)
		{
			EXPECT_TRUE(coloured.empty()) << c.mLevel;
			continue;
		}
		// One quad of 4 vertices: vertex 0 is its left end and vertex 2 its right end.
		ASSERT_EQ(coloured.size(), 4u) << c.mLevel;
		EXPECT_NEAR(coloured[0].pos.x, 360.0f, 0.01f) << c.mLevel;
		EXPECT_NEAR(coloured[2].pos.x, c.mColourEnd, 0.01f) << c.mLevel;
		const ImU32 colour = coloured[0].col;
		// IM_COL32 puts red in the low byte, so red must be 255, green sits in bits 8 to 15, blue
		// is 0 and alpha is 255.
		EXPECT_EQ(colour & 0xFF, 255u) << c.mLevel;
		EXPECT_NEAR(static_cast<int>((colour >> 8) & 0xFF), c.mGreen, 1) << c.mLevel;
		EXPECT_EQ((colour >> 16) & 0xFF, 0u) << c.mLevel;
		EXPECT_EQ(colour >> 24, 255u) << c.mLevel;
	}
}


TEST(LevelMeters, RangeMeterIsWhiteInsideItsRange)
{
	// Range 0.1 .. 0.6, fade 0.1 on both sides; 400 wide at (20, 20).
	struct Case { float mLevel; glm::vec2 mFade; bool mResult; ImU32 mColour; float mEnd; };
	// The range 0.1..0.6 maps to x 60..260. Inside it the bar is safety white and the result true.
	// Within the 0.1 fade beyond either end, as at 0.05 and 0.65, the bar is danger orange, and
	// further out it is critic red. The bar ends at 20 + 400 x level, capped at 420. With no fade,
	// 0.05 goes straight to red.
	const Case cases[] = {
		{ 0.3f, { 0.1f, 0.1f }, true, clr::usafety, 140.0f },
		{ 0.1f, { 0.1f, 0.1f }, true, clr::usafety, 60.0f },
		{ 0.6f, { 0.1f, 0.1f }, true, clr::usafety, 260.0f },
		{ 0.05f, { 0.1f, 0.1f }, false, clr::udanger, 40.0f },	// middle of the fade: orange
		{ 0.65f, { 0.1f, 0.1f }, false, clr::udanger, 280.0f },
		{ 0.0f, { 0.1f, 0.1f }, false, clr::ucritic, 20.0f },
		{ 0.8f, { 0.1f, 0.1f }, false, clr::ucritic, 340.0f },
		{ 1.5f, { 0.1f, 0.1f }, false, clr::ucritic, 420.0f },	// full width above 1.0
		{ 0.3f, { 0.0f, 0.0f }, true, clr::usafety, 140.0f },		// no fade: no division by zero
		{ 0.05f, { 0.0f, 0.0f }, false, clr::ucritic, 40.0f },
	};
	for (const Case& c : cases)
	{
		HeadlessGui gui;
		const Frames frames = drive(gui, { up(ImVec2()) }, ImVec2(20.0f, 20.0f), [&](std::size_t)
		{
			return audioLevel(glm::vec2(400.0f, 20.0f), "DVSInputLevel", glm::vec2(0.1f, 0.6f), c.mFade, c.mLevel);
		});
		EXPECT_EQ(frames.mResults[0], c.mResult) << c.mLevel;
		const DrawSpan& span = frames.mSpans[0];
		// Exactly one quad is drawn in the expected colour.
		ASSERT_EQ(span.shapeVertices(c.mColour), 4) << c.mLevel;
		EXPECT_NEAR(span.shapeBounds(c.mColour).Max.x, c.mEnd, 0.01f) << c.mLevel;
	}
}


// --- Timed buttons ---

namespace
{
	struct HoldCase
	{
		const char* mName;
		std::vector<Touch> mTouches;
		std::vector<bool> mAged;		// the hold timer is set a second back before this frame
		std::vector<bool> mResults;
		bool mTriggered;				// after the last frame
	};

	// A tap returns true on its release and triggers nothing. A hold aged a second back fires in
	// the first frame after the aging, returning true then and setting mTriggered, and its release
	// returns nothing more. Sliding off after firing keeps the hold triggered. A short touch that
	// slides off does nothing.
	std::vector<HoldCase> holdCases(const ImVec2& inside, const ImVec2& outside)
	{
		return {
			{ "tap", { up(inside), down(inside), up(inside) }, { false, false, false }, { false, false, true }, false },
			{ "held past the duration", { up(inside), down(inside), down(inside), down(inside), up(inside) },
			  { false, false, true, false, false }, { false, false, true, false, false }, true },
			{ "held past it, released outside", { up(inside), down(inside), down(outside), up(outside) },
			  { false, false, true, false }, { false, false, true, false }, true },
			{ "short, slid off", { up(inside), down(inside), down(outside), up(outside) },
			  { false, false, false, false }, { false, false, false, false }, false },
		};
	}
}


TEST(TimedButtons, LongPressButtonFiresOnceOrTaps)
{
	struct Shape { const char* mName; bool mCircular; };
	for (const Shape shape : { Shape { "circular", true }, Shape { "rectangular", false } })
	{
		for (const HoldCase& c : holdCases(ImVec2(66.0f, 45.0f), ImVec2(400.0f, 400.0f)))
		{
			HeadlessGui gui;
			time::Data data;
			std::vector<bool> triggered;
			// The item sits at (31, 10) with its centre at (66, 45). The circular form passes
			// false as the third argument and the rectangular form true, and both are expected to
			// give the same results.
			const Frames frames = drive(gui, c.mTouches, ImVec2(31.0f, 10.0f), [&](std::size_t)
			{
				const bool result = shape.mCircular ? btnClock(70.0f, "PlayControlMode", false, &data)
					: btnClock(glm::vec2(70.0f, 70.0f), "PlayControlMode", true, &data);
				triggered.push_back(data.mTriggered);
				return result;
			}, [&](std::size_t i) { if (c.mAged[i]) backdate(data.mTimer); });
			const std::string what = std::string(shape.mName) + ": " + c.mName;
			EXPECT_EQ(frames.mResults, c.mResults) << what;
			EXPECT_EQ(data.mTriggered, c.mTriggered) << what;
			// mHeld is false after every release, whether the hold triggered or not.
			EXPECT_FALSE(data.mHeld) << what;
			EXPECT_EQ(frames.mSpans[0].text(clr::ubright), "PlayControlMode") << what;
		}
	}
}


TEST(TimedButtons, LongPressFrameShowsUntilTheHoldFires)
{
	HeadlessGui gui;
	time::Data data;
	const ImVec2 centre(66.0f, 45.0f);
	const std::vector<Touch> touches = { up(centre), down(centre), down(centre), down(centre), up(centre) };
	const Frames circular = drive(gui, touches, ImVec2(31.0f, 10.0f),
		[&](std::size_t) { return btnClock(70.0f, "Play", true, &data); },
		[&](std::size_t i) { if (i == 3) backdate(data.mTimer); });
	// The hovering frame draws no bright circle, while the held frames draw a bright 3.0 circle
	// reaching 36.
	EXPECT_EQ(circular.mSpans[0].shapeVertices(clr::ubright), 0);
	expectCircle(circular.mSpans[1], clr::ubright, centre, 35.0f, 3.0f, "held");
	expectCircle(circular.mSpans[2], clr::ubright, centre, 35.0f, 3.0f, "held");
	// The frame in which the hold fires still shows it; later ones do not.
	expectCircle(circular.mSpans[3], clr::ubright, centre, 35.0f, 3.0f, "firing");
	EXPECT_EQ(circular.mResults, (std::vector<bool> { false, false, false, true, false }));

	time::Data square;
	const std::vector<Touch> again = { up(centre), down(centre), down(centre), down(centre), up(centre) };
	const Frames rectangular = drive(gui, again, ImVec2(31.0f, 10.0f),
		[&](std::size_t) { return btnClock(glm::vec2(70.0f, 70.0f), "Play", true, &square); },
		[&](std::size_t i) { if (i == 2) backdate(square.mTimer); });
	expectRect(rectangular.mSpans[1].shapeBounds(clr::ubright), outlineBounds(ImRect(ImVec2(31.0f, 10.0f), ImVec2(101.0f, 80.0f)), 3.0f), 0.05f, "held");
	EXPECT_EQ(rectangular.mSpans[3].shapeVertices(clr::ubright), 0);
}


TEST(TimedButtons, CueTapsAndHolds)
{
	// Centred in the jog ring as on the player page.
	const ImVec2 at(302.805f, 374.805f);
	// at is the centre minus the radius, 55.195, which is half of 110.39.
	const ImVec2 centre(358.0f, 430.0f);
	struct Case
	{
		const char* mName;
		std::vector<Touch> mTouches;
		std::vector<bool> mAged;
		std::vector<int> mActions;
	};
	// Action 1 is a tap, given on a release inside the button. Action 2 is a hold, reported in the
	// aged frame and in every held frame after it. The release after a hold gives 0, and so does a
	// tap released outside.
	const Case cases[] = {
		{ "tap", { up(centre), down(centre), up(centre) }, { false, false, false }, { 0, 0, 1 } },
		{ "hold", { up(centre), down(centre), down(centre), down(centre), up(centre) },
		  { false, false, true, false, false }, { 0, 0, 2, 2, 0 } },
		{ "hold, released outside", { up(centre), down(centre), down(ImVec2(10.0f, 10.0f)), up(ImVec2(10.0f, 10.0f)) },
		  { false, false, true, false }, { 0, 0, 2, 0 } },
		{ "tap released outside", { up(centre), down(centre), up(ImVec2(10.0f, 10.0f)) }, { false, false, false }, { 0, 0, 0 } },
	};
	for (const Case& c : cases)
	{
		HeadlessGui gui;
		cue::Data data;
		std::vector<int> actions;
		const Frames frames = drive(gui, c.mTouches, at, [&](std::size_t i)
		{
			// The play position moves on while the touch lasts.
			data.mPosition = 12.5 + static_cast<double>(i);
			const bool result = cueBtn(110.39f, "CUEBTN", &data);
			actions.push_back(data.mAction);
			return result;
		}, [&](std::size_t i) { if (c.mAged[i]) backdate(data.mTimer); });
		EXPECT_EQ(actions, c.mActions) << c.mName;
		for (std::size_t i = 0; i < actions.size(); ++i)
			EXPECT_EQ(frames.mResults[i], actions[i] != 0) << c.mName << " frame " << i;
		// Taken when the touch began (frame 1).
		EXPECT_EQ(data.mCuePosition, 13.5) << c.mName;
		EXPECT_EQ(frames.mSpans[0].text(clr::ubright), "CUE") << c.mName;
		EXPECT_EQ(frames.mSpans[0].shapeVertices(clr::ubright), 0) << c.mName;
		// While held, the button draws a bright 3.0 circle of radius 55.195 around its centre;
		// before the touch it draws none.
		expectCircle(frames.mSpans[1], clr::ubright, ImVec2(at.x + 55.195f, at.y + 55.195f), 55.195f, 3.0f, c.mName);
	}
}


TEST(TimedButtons, LongPressToggleSwitchesOncePerHold)
{
	const ImRect rect(ImVec2(26.0f, 623.0f), ImVec2(96.0f, 693.0f));
	const ImVec2 centre = centreOf(rect);
	struct Case { const char* mName; std::vector<Touch> mTouches; std::vector<bool> mAged; std::vector<bool> mResults; bool mOn; };
	// A tap leaves the toggle as it is. A hold switches it once, in the aged frame, and a second
	// hold switches it back. Sliding off after the hold has fired keeps the switch.
	const Case cases[] = {
		{ "tap does not switch", { up(centre), down(centre), up(centre) }, { false, false, false }, { false, false, false }, false },
		{ "held past the duration", { up(centre), down(centre), down(centre), down(centre), up(centre) },
		  { false, false, true, false, false }, { false, false, true, false, false }, true },
		{ "two holds switch back", { up(centre), down(centre), down(centre), up(centre), down(centre), down(centre), up(centre) },
		  { false, false, true, false, false, true, false }, { false, false, true, false, false, true, false }, false },
		{ "held long, then slid off", { up(centre), down(centre), down(ImVec2(400.0f, 400.0f)), up(ImVec2(400.0f, 400.0f)) },
		  { false, false, true, false }, { false, false, true, false }, true },
	};
	for (const Case& c : cases)
	{
		HeadlessGui gui;
		time::Data data;
		bool on = false;
		std::vector<bool> states;
		std::vector<bool> edited;
		const Frames frames = drive(gui, c.mTouches, rect.Min, [&](std::size_t)
		{
			const bool result = toggleClock(grid::squared, "PassThrough", &on, &data);
			edited.push_back(ImGui::IsItemEdited());
			states.push_back(on);
			return result;
		}, [&](std::size_t i) { if (c.mAged[i]) backdate(data.mTimer); });
		EXPECT_EQ(frames.mResults, c.mResults) << c.mName;
		// IsItemEdited is true in exactly the frames that switched the toggle.
		EXPECT_EQ(edited, c.mResults) << c.mName;
		EXPECT_EQ(on, c.mOn) << c.mName;
		for (std::size_t i = 0; i < states.size(); ++i)
			expectOutline(frames.mSpans[i], rect, states[i], std::string(c.mName) + " frame " + std::to_string(i));
	}
}


// --- Loop length ---

TEST(LoopChoice, SelectsAtTouchDownAndDeselectsTheSelected)
{
	// Cells of 70 from (26, 167): "32" at the top, "1" at the bottom (y 517 .. 587).
	const ImVec2 at(26.0f, 167.0f);
	// Index 0 (1 beat) is the bottom cell and index 5 (32 beats) the top one. The centre's y is
	// 167 + 70 x (5 - index) + 35; for example, index 2 is at 412.
	auto cellCentre = [&](int beats) { return ImVec2(61.0f, 167.0f + 70.0f * static_cast<float>(5 - beats) + 35.0f); };
	struct Case { const char* mName; loop::EBeats mStart; int mCell; loop::EBeats mAfter; };
	const Case cases[] = {
		{ "select 4", loop::none, 2, loop::EBeats::Four },
		{ "select 1 at the bottom", loop::none, 0, loop::EBeats::One },
		{ "select 32 at the top", loop::EBeats::Two, 5, loop::EBeats::ThirtyTwo },
		{ "touch the selected one", loop::EBeats::Eight, 3, loop::none },
	};
	for (const Case& c : cases)
	{
		HeadlessGui gui;
		loop::Data data;
		data.mBeats = c.mStart;
		const Frames frames = drive(gui, press(cellCentre(c.mCell), 2), at,
			[&](std::size_t) { return loopChoice(glm::vec2(70.0f, 70.0f), "LoopBeats", &data); });
		// The choice acts at touch-down, on frame 1, not at release. Touching the length already
		// selected clears it to none.
		EXPECT_EQ(frames.mResults, (std::vector<bool> { false, true, false, false })) << c.mName;
		EXPECT_EQ(data.mBeats, c.mAfter) << c.mName;

		const DrawSpan& span = frames.mSpans.back();
		// All six labels are drawn, 1 through 32.
		EXPECT_EQ(span.text(clr::ubright), "12481632") << c.mName;
		expectRect(span.shapeBounds(clr::udimmed), outlineBounds(ImRect(at, ImVec2(96.0f, 587.0f)), 3.0f), 0.05f, c.mName);
		// Column outline and five separators.
		EXPECT_EQ(span.shapeVertices(clr::udimmed), 9 * 4) << c.mName;
		if (c.mAfter == loop::none)
		{
			EXPECT_EQ(span.shapeVertices(clr::ubright), 0) << c.mName;
			continue;
		}
		// The top of the selected cell is 167 + 70 x (5 - index).
		const float top = 167.0f + 70.0f * static_cast<float>(5 - static_cast<int>(c.mAfter));
		expectRect(span.shapeBounds(clr::ubright), outlineBounds(ImRect(ImVec2(26.0f, top), ImVec2(96.0f, top + 70.0f)), 3.5f), 0.05f, c.mName);
	}
}


TEST(LoopChoice, LengthsInBeats)
{
	// Index n gives 2^n beats for 0 to 5; 6 and every larger value tried give 0.
	const std::pair<int, float> lengths[] = { { 0, 1.0f }, { 1, 2.0f }, { 2, 4.0f }, { 3, 8.0f }, { 4, 16.0f }, { 5, 32.0f },
		{ 6, 0.0f }, { 200, 0.0f }, { 255, 0.0f } };
	for (const auto& [value, length] : lengths)
	{
		loop::Data data;
		data.mBeats = static_cast<loop::EBeats>(value);
		EXPECT_EQ(data.getLength(), length) << value;
	}
	EXPECT_EQ(loop::Data().mBeats, loop::none);

	// EBeats is registered with rttr under its full name, and Sixteen is named "16".
	const rttr::type type = rttr::type::get_by_name("skev::dvs::loop::EBeats");
	ASSERT_TRUE(type.is_valid());
	EXPECT_EQ(type.get_enumeration().value_to_name(loop::EBeats::Sixteen).to_string(), "16");
}


// --- Pitch indicator ---

TEST(PitchIndicator, RangesAndTheirNames)
{
	const std::vector<std::string>& names = pitch::toList();
	EXPECT_EQ(names, (std::vector<std::string> { "8%", "16%", "32%", "50%" }));
	// toList returns the same vector on every call, so a caller may keep the reference.
	EXPECT_EQ(&pitch::toList(), &names);

	struct Case { pitch::ERange mRange; glm::vec2 mSpeeds; };
	// Each range is 1 minus and plus its percentage; for example, 16% gives 0.84..1.16.
	const Case cases[] = {
		{ pitch::ERange::Eight, { 0.92f, 1.08f } },
		{ pitch::ERange::Sixteen, { 0.84f, 1.16f } },
		{ pitch::ERange::ThirtyTwo, { 0.68f, 1.32f } },
		{ pitch::ERange::Fifty, { 0.5f, 1.5f } },
	};
	for (const Case& c : cases)
		EXPECT_EQ(pitch::toSpeedRange(c.mRange), c.mSpeeds) << static_cast<int>(c.mRange);
	// A default Data uses the 16% range.
	EXPECT_EQ(pitch::Data().mRange, pitch::ERange::Sixteen);
}


TEST(PitchIndicator, KnobAtTheSpeedAndItsLabel)
{
	// 70 x 250 at (620, 236): knob radius 35, its centre from y 271 (slowest) to 451 (fastest).
	struct Case { const char* mName; float mSpeed; float mValue; const char* mFormat; pitch::ERange mRange; std::string mLabel; float mKnobY; };
	// The 180 pixels from 271 to 451 span twice the range, centred on 361 at speed 1, so 0.9 at
	// 16% sits 0.1 / 0.32 x 180 = 56.25 higher, at 304.75. A speed beyond the range stops the knob
	// at an end while the label keeps the real percentage. The label shows the percentage to one
	// decimal unless mValue is set; then mValue is shown with mFormat. A value of 1e-45 still
	// shows the percentage.
	const Case cases[] = {
		{ "no pitch", 1.0f, 0.0f, nullptr, pitch::ERange::Sixteen, "0.0", 361.0f },
		{ "rounded to a tenth", 1.0123f, 0.0f, nullptr, pitch::ERange::Sixteen, "1.2", 361.0f + 0.0123f / 0.32f * 180.0f },
		{ "slower", 0.9f, 0.0f, nullptr, pitch::ERange::Sixteen, "-10.0", 361.0f - 0.1f / 0.32f * 180.0f },
		// The product rounds in single precision: in double this speed would read 0.3.
		{ "single-precision rounding boundary", 1.0035f, 0.0f, nullptr, pitch::ERange::Sixteen, "0.4", 361.0f + 0.0035f / 0.32f * 180.0f },
		{ "boundary below", 0.9005f, 0.0f, nullptr, pitch::ERange::Sixteen, "-9.9", 361.0f - 0.0995f / 0.32f * 180.0f },
		{ "beyond the range: knob at the end, real percentage", 1.3f, 0.0f, nullptr, pitch::ERange::Eight, "30.0", 451.0f },
		{ "below the range", 0.4f, 0.0f, nullptr, pitch::ERange::Fifty, "-60.0", 271.0f },
		{ "value instead of the percentage", 1.02f, 127.5f, "%.1f", pitch::ERange::ThirtyTwo, "127.5", 361.0f + 0.02f / 0.64f * 180.0f },
		{ "whole value", 1.0f, 128.0f, "%.0f", pitch::ERange::Sixteen, "128", 361.0f },
		{ "value within a float step of zero", 1.05f, 1e-45f, "%.0f", pitch::ERange::Sixteen, "5.0", 361.0f + 0.05f / 0.32f * 180.0f },
	};
	for (const Case& c : cases)
	{
		HeadlessGui gui;
		pitch::Data data;
		data.mSpeed = c.mSpeed;
		data.mValue = c.mValue;
		data.mFormat = c.mFormat;
		data.mRange = c.mRange;
		// A tap on the slider returns false in every frame.
		const Frames frames = drive(gui, press(ImVec2(655.0f, 300.0f), 1), ImVec2(620.0f, 236.0f),
			[&](std::size_t) { return pitchSlider(glm::vec2(70.0f, 250.0f), "PitchSlider", &data); });
		EXPECT_EQ(frames.mResults, (std::vector<bool> { false, false, false })) << c.mName;
		const DrawSpan& span = frames.mSpans[0];
		EXPECT_EQ(span.text(clr::ubright), c.mLabel) << c.mName;
		// The label is drawn on the knob, so the label's centre gives the knob's position.
		EXPECT_NEAR(centreOf(span.textBounds(clr::ubright)).y, c.mKnobY, 2.0f) << c.mName;
		EXPECT_NEAR(centreOf(span.textBounds(clr::ubright)).x, 655.0f, 2.0f) << c.mName;
		// Outline and knob both dimmed: together they span the item.
		expectRect(span.shapeBounds(clr::udimmed), outlineBounds(ImRect(ImVec2(620.0f, 236.0f), ImVec2(690.0f, 486.0f)), 3.0f), 0.05f, c.mName);
	}
}


// --- Waveform strip ---

namespace
{
	// The player page's strip: 665 x 60 at (26, 83); 100 values of 0.5.
	const ImVec2 stripAt(26.0f, 83.0f);
	const glm::vec2 stripSize(665.0f, 60.0f);
	// 100 values over 665 pixels make columns 6.65 pixels wide.
	const std::vector<float> halfValues(100, 0.5f);
}


TEST(WaveformStrip, TapsAndPlayheadDrags)
{
	// Playhead at 0.5: x = 358.5; its handle spans x 322.5 .. 394.5, y 83 .. 155.
	// ImGui floors pointer positions: a touch at 358 grabs the playhead 0.5 to its right.
	const float released = (600.5f - 26.0f) / 665.0f;
	struct Case
	{
		const char* mName;
		bool mDraggable;
		std::vector<Touch> mTouches;
		std::vector<bool> mResults;
		std::vector<bool> mDragging;
		bool mReleased;		// after the last frame
		float mTarget;
	};
	// A tap on the strip returns true on release without dragging. Dragging the playhead keeps
	// mDragging true from touch-down to the last held frame and returns true once, on release,
	// with mReleased set and mTarget clamped to 0..1. A fixed playhead treats a tap on its handle
	// as a tap on the strip. A touch that slides off the strip before release returns nothing.
	const Case cases[] = {
		{ "tap on the strip", true, press(ImVec2(100.0f, 113.0f), 1),
		  { false, false, true }, { false, false, false }, false, 0.0f },
		{ "drag the playhead", true, drag({ ImVec2(358.0f, 100.0f), ImVec2(450.0f, 100.0f), ImVec2(600.0f, 140.0f) }),
		  { false, false, false, false, true }, { false, true, true, true, false }, true, released },
		{ "grabbed off centre", true, drag({ ImVec2(368.0f, 100.0f), ImVec2(610.0f, 100.0f) }),
		  { false, false, false, true }, { false, true, true, false }, true, released },
		{ "drag past the right end", true, drag({ ImVec2(358.0f, 100.0f), ImVec2(900.0f, 100.0f) }),
		  { false, false, false, true }, { false, true, true, false }, true, 1.0f },
		{ "drag past the left end", true, drag({ ImVec2(358.0f, 100.0f), ImVec2(-40.0f, 300.0f) }),
		  { false, false, false, true }, { false, true, true, false }, true, 0.0f },
		{ "tap on the handle of a fixed playhead", false, press(ImVec2(358.0f, 100.0f), 1),
		  { false, false, true }, { false, false, false }, false, 0.0f },
		{ "slid off the strip", true, drag({ ImVec2(100.0f, 113.0f), ImVec2(100.0f, 400.0f) }),
		  { false, false, false, false }, { false, false, false, false }, false, 0.0f },
	};
	for (const Case& c : cases)
	{
		HeadlessGui gui;
		wave::Data data;
		data.mPosition = 0.5f;
		data.mDraggable = c.mDraggable;
		std::vector<bool> dragging;
		const Frames frames = drive(gui, c.mTouches, stripAt, [&](std::size_t)
		{
			const bool result = waveView(stripSize, "TrackWaveform", halfValues, &data);
			dragging.push_back(data.mDragging);
			return result;
		});
		EXPECT_EQ(frames.mResults, c.mResults) << c.mName;
		EXPECT_EQ(dragging, c.mDragging) << c.mName;
		EXPECT_EQ(data.mReleased, c.mReleased) << c.mName;
		EXPECT_NEAR(data.mTarget, c.mTarget, 1e-5f) << c.mName;
	}
}


TEST(WaveformStrip, ColumnsPlayheadAndMarker)
{
	struct Case { const char* mName; std::uint8_t mStyle; bool mDraggable; int mPlayed; int mAhead; };
	// Style 0 draws bars, style 1 lines and style 2 no columns. Values left of the playhead are
	// drawn dimdar and the rest medium, one quad each.
	const Case cases[] = {
		// Columns of 6.65 pixels: 50 start left of the playhead at 358.5.
		{ "lines", 1, true, 50, 50 },
		{ "bars", 0, true, 50, 50 },
		{ "no waveform", 2, true, 0, 0 },
		{ "lines, fixed playhead", 1, false, 50, 50 },
	};
	for (const Case& c : cases)
	{
		HeadlessGui gui;
		wave::Data data;
		data.mPosition = 0.5f;
		data.mStyle = c.mStyle;
		data.mDraggable = c.mDraggable;
		data.mMarker = 0.25f;
		const Frames frames = drive(gui, { up(ImVec2()) }, stripAt,
			[&](std::size_t) { return waveView(stripSize, "TrackWaveform", halfValues, &data); });
		const DrawSpan& span = frames.mSpans[0];
		EXPECT_EQ(span.shapeVertices(clr::udimdar), 4 * c.mPlayed) << c.mName;
		EXPECT_EQ(span.shapeVertices(clr::umedium), 4 * c.mAhead) << c.mName;
		if (c.mPlayed > 0)
		{
			// Half height: from y = 113 to the strip's bottom at 143.
			const ImRect played = span.shapeBounds(clr::udimdar);
			// A value of 0.5 fills half of the 60-pixel height, from y 113 down to the strip's
			// bottom at 143. Lines sit half a pixel lower than bars.
			EXPECT_NEAR(c.mStyle == 0 ? played.Min.y : played.Min.y - 0.5f, 113.0f, 0.01f) << c.mName;
			EXPECT_LT(played.Max.x, 358.5f + 2.0f) << c.mName;
			EXPECT_GT(span.shapeBounds(clr::umedium).Min.x, 358.5f - 2.0f) << c.mName;
		}
		// Handle: circle of radius 36 around (358.5, 119) and the line to y 155, dimmed while not held.
		expectCircle(span, clr::udimmed, ImVec2(358.5f, 119.0f), 36.0f, 3.0f, c.mName);
		// The cue marker: bright, 5 wide, at x = 26 + 0.25 x 665, only on a draggable strip.
		if (c.mDraggable)
			expectRect(span.shapeBounds(clr::ubright), ImRect(ImVec2(192.25f + 0.5f - 2.5f, 83.5f), ImVec2(192.25f + 0.5f + 2.5f, 143.5f)), 0.01f, c.mName);
		else
			EXPECT_EQ(span.shapeVertices(clr::ubright), 0) << c.mName;
	}

	// Held handle: bright and 3.5 wide, drawn where the pointer took it.
	HeadlessGui gui;
	wave::Data data;
	data.mPosition = 0.5f;
	// A drag from the handle to x 400: the held handle is drawn at the pointer, 400.5, and only
	// vertices within 50 of it are counted.
	const Frames frames = drive(gui, drag({ ImVec2(358.0f, 100.0f), ImVec2(400.0f, 100.0f) }), stripAt,
		[&](std::size_t) { return waveView(stripSize, "TrackWaveform", halfValues, &data); });
	expectCircle(frames.mSpans[2], clr::ubright, ImVec2(400.5f, 119.0f), 36.0f, 3.5f, "held handle", 50.0f);
}


TEST(WaveformStrip, NoValuesDrawNothing)
{
	HeadlessGui gui;
	wave::Data data;
	data.mPosition = 0.5f;
	data.mRange = glm::vec2(0.0f, 0.0f);
	// Set before the frames so the test can see the view clear it when there are no values.
	data.mDragging = true;
	const Frames frames = drive(gui, press(ImVec2(358.5f, 100.0f), 1), stripAt,
		[&](std::size_t) { return waveView(stripSize, "BrowserWaveform", {}, &data); });
	// With no values, nothing is drawn and no frame reports a result, a drag or a release, even
	// for a tap at the playhead.
	EXPECT_EQ(frames.mResults, (std::vector<bool> { false, false, false }));
	for (const DrawSpan& span : frames.mSpans)
		EXPECT_TRUE(span.empty());
	EXPECT_FALSE(data.mDragging);
	EXPECT_FALSE(data.mReleased);

	// A zero range maximum scales by 8388608 instead of dividing by zero.
	const std::vector<float> tiny(10, 1e-7f);
	// Ten values of 1e-7 with a range maximum of 0 put the column top at 143 - 8388608 x 1e-7 x
	// 60, about 92.7, which is finite.
	const Frames scaled = drive(gui, { up(ImVec2()) }, stripAt,
		[&](std::size_t) { return waveView(stripSize, "BrowserWaveform", tiny, &data); });
	const ImRect columns = scaled.mSpans[0].shapeBounds(clr::udimdar);
	EXPECT_TRUE(std::isfinite(columns.Min.y));
	EXPECT_NEAR(columns.Min.y - 0.5f, 143.0f - 8388608.0f * 1e-7f * 60.0f, 0.01f);
}


// --- Jog view ---

namespace
{
	// The player page's ring: centre (358, 430), radii (83, 230).
	const ImVec2 jogCentre(358.0f, 430.0f);

	float distance(const ImVec2& p)
	{
		return std::hypot(p.x - jogCentre.x, p.y - jogCentre.y);
	}
}


TEST(JogView, ValueAtTheTopAndBrightLeftHalf)
{
	// Band (0.25, 0.75): lines from radius 119.75 to at most 193.25. One value stands out.
	std::vector<float> values(256, 0.0f);
	// Only value 128 is non-zero and the count is 128, so its line is drawn at the top of the
	// ring. No silent value draws a line out past radius 125.
	values[128] = 1.0f;
	HeadlessGui gui;
	cdj::Data data;
	const Frames frames = drive(gui, press(jogCentre, 1), jogCentre,
		[&](std::size_t) { return cdjView(glm::vec2(83.0f, 230.0f), glm::vec2(0.25f, 0.75f), "CDJ", values, 128, &data); });
	// A tap on the ring returns false in every frame.
	EXPECT_EQ(frames.mResults, (std::vector<bool> { false, false, false }));

	const DrawSpan& span = frames.mSpans[0];
	int longLines = 0;
	for (const ImDrawVert& v : span.shapes())
	{
		if (distance(v.pos) > 125.0f && distance(v.pos) < 185.0f)
			ADD_FAILURE() << "a silent value drew a line reaching " << distance(v.pos);
		// Radii 190 to 196 catch the outer end of the loud line at 193.25. These are the two outer
		// vertices of its quad, straight above the centre.
		if (distance(v.pos) > 190.0f && distance(v.pos) < 196.0f)
		{
			++longLines;
			EXPECT_NEAR(v.pos.x, 358.5f, 2.0f);
			EXPECT_LT(v.pos.y, jogCentre.y);
		}
	}
	EXPECT_EQ(longLines, 2);

	// The two circles and the play marker, bright.
	expectCircle(span, clr::ubright, jogCentre, 230.0f, 3.0f, "outer circle");
}


TEST(JogView, LinesBeforeCountAreBrightAndFadeTowardsTheBottom)
{
	const std::vector<float> values(256, 0.5f);
	HeadlessGui gui;
	cdj::Data data;
	data.mRange = glm::vec2(0.0f, 1.0f);
	const Frames frames = drive(gui, { up(ImVec2()) }, jogCentre,
		[&](std::size_t) { return cdjView(glm::vec2(83.0f, 230.0f), glm::vec2(0.25f, 1.0f), "CDJ", values, 128, &data); });

	// Band (0.25, 1.0), value 0.5: lines from radius 119.75 to 174.875.
	int bright = 0;
	int dimmed = 0;
	for (const ImDrawVert& v : frames.mSpans[0].shapes())
	{
		const float r = distance(v.pos);
		if (r < 115.0f || r > 180.0f)
			continue;
		const ImU32 rgb = v.col & 0x00FFFFFF;
		const ImU32 alpha = v.col >> 24;
		// Lines before the count are bright and lie on the left half, the rest dimmed on the
		// right. Lines above the centre are opaque, and lines more than 170 pixels below it have
		// alpha under 16.
		if (rgb == (clr::ubright & 0x00FFFFFF))
		{
			++bright;
			EXPECT_LT(v.pos.x, jogCentre.x + 2.0f) << "bright line on the right at " << v.pos.x << ", " << v.pos.y;
		}
		else if (rgb == (clr::udimmed & 0x00FFFFFF))
		{
			++dimmed;
			EXPECT_GT(v.pos.x, jogCentre.x - 2.0f) << "dimmed line on the left at " << v.pos.x << ", " << v.pos.y;
		}
		else
		{
			ADD_FAILURE() << "unexpected line colour " << std::hex << v.col;
		}
		if (v.pos.y < jogCentre.y - 1.0f)
		{
			EXPECT_EQ(alpha, 255u);
		}
		if (v.pos.y > jogCentre.y + 170.0f)
		{
			EXPECT_LT(alpha, 16u);
		}
	}
	// Lines fading to alpha 0 at the bottom are not drawn at all; the ring is
	// symmetric but for the top line (bright) and the bottom one (dimmed, invisible).
	EXPECT_GE(dimmed, 100 * 4);
	// Bright and dimmed quads come in equal numbers except for one extra bright quad at the top;
	// its counterpart at the bottom fades to nothing and is not drawn.
	EXPECT_EQ(bright, dimmed + 4);
}


TEST(JogView, NoValuesDrawNothing)
{
	HeadlessGui gui;
	cdj::Data data;
	data.mRange = glm::vec2(0.0f, 0.0f);
	const std::vector<float> few = { 0.5f, 0.25f, 0.0f };
	// Counts of 0, -1, -700 and 1000 must each pick some value of the three, with every vertex
	// finite even though the range maximum is 0. With empty values nothing is drawn.
	for (int count : { 0, -1, -700, 1000 })
	{
		const Frames frames = drive(gui, { up(ImVec2()) }, jogCentre, [&](std::size_t)
		{
			EXPECT_TRUE(HeadlessGui::capture([&] { cdjView(glm::vec2(83.0f, 230.0f), glm::vec2(0.25f, 1.0f), "CDJ", {}, count, &data); }).empty());
			return cdjView(glm::vec2(83.0f, 230.0f), glm::vec2(0.25f, 1.0f), "Few", few, count, &data);
		});
		// Any count picks a value of the ring; a zero range maximum stays finite.
		for (const ImDrawVert& v : frames.mSpans[0].shapes())
			EXPECT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y)) << count;
		EXPECT_FALSE(frames.mResults[0]);
	}
}


TEST(DebugAid, PointerCoordinatesAboveThePointer)
{
	HeadlessGui gui;
	// The pointer at (123.7, 456.2) is shown as whole pixels padded to four digits, and the text
	// starts about 30 pixels above the pointer.
	gui.frame(up(ImVec2(123.7f, 456.2f)), []
	{
		const DrawSpan span = HeadlessGui::capture([] { mouseCoordinates(); });
		EXPECT_EQ(span.text(clr::ubright), "x:0123,y:0456");
		EXPECT_NEAR(span.textBounds(clr::ubright).Min.y, 426.2f, 4.0f);
	});
}


// --- Hold ---

namespace
{
	// Long enough that no pause of a loaded machine reaches it between two calls.
	constexpr float longHold = 30.0f;

	void startedAMinuteAgo(SteadyTimer& timer)
	{
		// A minute is twice longHold, so a timer started this far back is past the duration but
		// short of 2 x 60 s.
		timer.setStartTime(std::chrono::steady_clock::now() - std::chrono::minutes(1));
	}
}


TEST(Hold, FiresOncePerTouchAndAgainInTheNext)
{
	// One touch after another. `once` fires, `every` reaches: both see the same calls.
	struct Step
	{
		const char* mName;
		bool mHeld;
		bool mAged;			// the touch began a minute ago
		bool mBegan;
		bool mFired;
		bool mReached;
		bool mTriggered;	// after the call
	};
	// follow returns true only when a touch begins. fire returns true once per touch, on the first
	// call past the duration, while reach returns true on every call past it while held.
	// mTriggered is set once the duration passes, survives the release however long after, and is
	// cleared when the next touch begins.
	const Step steps[] = {
		{ "idle", false, false, false, false, false, false },
		{ "a touch begins", true, false, true, false, false, false },
		{ "held, short of the duration", true, false, false, false, false, false },
		{ "held past the duration", true, true, false, true, true, true },
		{ "still held", true, false, false, false, true, true },
		{ "released", false, false, false, false, false, true },
		{ "released long after", false, true, false, false, false, true },
		{ "the next touch begins", true, false, true, false, false, false },
		{ "held past the duration again", true, true, false, true, true, true },
	};
	hold::Data once;
	hold::Data every;
	for (const Step& s : steps)
	{
		if (s.mAged)
		{
			startedAMinuteAgo(once.mTimer);
			startedAMinuteAgo(every.mTimer);
		}
		EXPECT_EQ(hold::follow(once, s.mHeld), s.mBegan) << s.mName;
		EXPECT_EQ(hold::follow(every, s.mHeld), s.mBegan) << s.mName;
		// once only ever sees fire and every only sees reach, so the two Data never share a call.
		EXPECT_EQ(hold::fire(once, s.mHeld, longHold), s.mFired) << s.mName;
		EXPECT_EQ(hold::reach(every, s.mHeld, longHold), s.mReached) << s.mName;
		EXPECT_EQ(once.mTriggered, s.mTriggered) << s.mName;
		EXPECT_EQ(every.mTriggered, s.mTriggered) << s.mName;
		EXPECT_EQ(once.mHeld, s.mHeld) << s.mName;
	}
}


TEST(Hold, StartReArmsAndPastCountsFromIt)
{
	hold::Data data;
	startedAMinuteAgo(data.mTimer);
	data.mTriggered = true;
	// past is true when the elapsed time exceeds the given seconds: a minute passes 30 s but not
	// 120 s.
	EXPECT_TRUE(hold::past(data.mTimer, longHold));
	EXPECT_FALSE(hold::past(data.mTimer, 2.0f * 60.0f));

	// A touch seen at touch-down (the long-press toggle's) starts without a held edge.
	hold::start(data);
	EXPECT_FALSE(data.mTriggered);
	EXPECT_FALSE(data.mHeld);
	EXPECT_FALSE(hold::past(data.mTimer, longHold));
	EXPECT_FALSE(hold::fire(data, true, longHold));
	// Aged again, the same held touch fires, because start armed it without a touch-begin edge.
	startedAMinuteAgo(data.mTimer);
	EXPECT_TRUE(hold::fire(data, true, longHold));
}


// --- Hold thresholds ---
//
// The player's timed widgets touched for 0.3 to 1.0 s against their 0.6 s
// hold: what fired (the track row's thresholds are tested with the track list).

namespace
{
	using Clock = std::chrono::steady_clock;

	// One touch at p: hovering, touch-down, `held` frames held (the timer is
	// aged before the first of them), release. Returns the widget's result
	// per frame; `taken` is the time from the ageing to the end of the touch.
	std::vector<bool> holdTouch(HeadlessGui& gui, const ImVec2& at, const ImVec2& p, std::size_t held,
		const std::function<bool()>& widget, const std::function<void()>& age, Clock::duration& taken)
	{
		// The touches are a hover, touch-down, the held frames and a release. The timer is aged
		// before frame 2, the first held frame, and taken runs from that moment until after the
		// release.
		std::vector<Touch> touches = { up(p), down(p) };
		touches.insert(touches.end(), held, down(p));
		touches.push_back(up(p));
		Clock::time_point aged;
		const Frames frames = drive(gui, touches, at, [&](std::size_t) { return widget(); }, [&](std::size_t i)
		{
			if (i != 2)
				return;
			age();
			aged = Clock::now();
		});
		taken = Clock::now() - aged;
		return frames.mResults;
	}

	void ageBy(SteadyTimer& timer, float seconds)
	{
		// Converts float seconds to the clock's own duration type, for example 0.65 s.
		timer.setStartTime(Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<float>(seconds)));
	}
}


TEST(TimedWidgets, HoldLengthsOnBothSidesOfEachThreshold)
{
	// Each of these widgets holds for 0.6 s: touches of up to 0.55 s must act as taps, and touches
	// from 0.65 s as holds, 0.05 s either side of the mark.
	const std::vector<std::pair<float, std::string>> playerHolds = { { 0.3f, "tap" }, { 0.4f, "tap" }, { 0.5f, "tap" },
		{ 0.55f, "tap" }, { 0.65f, "hold" }, { 1.0f, "hold" } };

	expectHoldsFire({
		{ "play / timecode (long-press button)", { 0.6f }, [](float hold, Clock::duration& taken)
			{
				HeadlessGui gui;
				time::Data data;
				const std::vector<bool> results = holdTouch(gui, ImVec2(31.0f, 10.0f), ImVec2(66.0f, 45.0f), 1,
					[&] { return btnClock(70.0f, "PlayControlMode", false, &data); }, [&] { ageBy(data.mTimer, hold); }, taken);
				// A hold fires in frame 2, the aged held frame, and sets mTriggered. A tap returns
				// true only on the release, with nothing triggered.
				if (results[2] && data.mTriggered)
					return "hold";
				return results.back() && !data.mTriggered ? "tap" : "nothing";
			}, playerHolds },
		{ "cue", { 0.6f }, [](float hold, Clock::duration& taken)
			{
				HeadlessGui gui;
				cue::Data data;
				std::vector<int> actions;
				holdTouch(gui, ImVec2(302.805f, 374.805f), ImVec2(358.0f, 430.0f), 1, [&]
					{
						const bool result = cueBtn(110.39f, "CUEBTN", &data);
						actions.push_back(data.mAction);
						return result;
					}, [&] { ageBy(data.mTimer, hold); }, taken);
				// Action 2 in frame 2 is a hold, and action 1 on the release frame is a tap.
				if (actions[2] == 2)
					return "hold";
				return actions.back() == 1 ? "tap" : "nothing";
			}, playerHolds },
		{ "pass-through (long-press toggle)", { 0.6f }, [](float hold, Clock::duration& taken)
			{
				HeadlessGui gui;
				time::Data data;
				bool on = false;
				holdTouch(gui, ImVec2(26.0f, 623.0f), ImVec2(61.0f, 658.0f), 1,
					[&] { return toggleClock(grid::squared, "PassThrough", &on, &data); }, [&] { ageBy(data.mTimer, hold); }, taken);
				// The long-press toggle reacts only to holds, so a shorter touch leaves it off.
				return on ? "switched" : "nothing";
			},
			{ { 0.3f, "nothing" }, { 0.4f, "nothing" }, { 0.5f, "nothing" }, { 0.55f, "nothing" }, { 0.65f, "switched" },
			  { 1.0f, "switched" } } },
	});
}
