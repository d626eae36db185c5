// The widget gallery: every widget of the toolkit and the on-screen keyboard,
// drawn through the real GUI service into a real window under an X server of
// our own, with the shipped icons and key caps. Each page is read back and
// checked where the palette colours belong and where the pictures must stand
// upright, then saved as "gallery/<page>.png" in the build folder for a
// person to look at.

#include "module/gui/moxeldvskeyboard.h"
#include "module/gui/moxeldvswidgets.h"
#include "tests/support/displayfixtures.h"

#include "platform/imgui/imguiservice.h"
#include "platform/input/inputservice.h"
#include "platform/render/renderservice.h"
#include "platform/render/renderwindow.h"
#include "platform/render/texture2d.h"
#include "module/framework/stringutils.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

using namespace skev;
using namespace skev::dvs;
using namespace skev::test;

namespace
{
	constexpr int screenSize = 720;
	constexpr float fontSize = 24.0f;
	constexpr ImGuiWindowFlags pageFlags = 0x21BF;

	using Pixel = std::array<int, 3>;
	const Pixel bright = { 255, 255, 255 }, medium = { 148, 148, 148 }, dimmed = { 104, 104, 104 }, dimdar = { 73, 73, 73 };
	const Pixel backgr = { 42, 42, 42 }, danger = { 255, 128, 0 }, critic = { 255, 0, 0 };

	// One page as it was shown: 720 × 720 RGBA, rows from the top.
	struct Picture
	{
		std::vector<std::uint8_t> mRGBA;

		Pixel at(int x, int y) const
		{
			const std::size_t i = (static_cast<std::size_t>(y) * screenSize + static_cast<std::size_t>(x)) * 4;
			return { mRGBA[i], mRGBA[i + 1], mRGBA[i + 2] };
		}

		// The brightest pixel of a region (text: the glyphs' solid cores).
		Pixel brightest(const ImRect& region) const
		{
			Pixel best = { 0, 0, 0 };
			for (int y = static_cast<int>(region.Min.y); y < static_cast<int>(region.Max.y); ++y)
				for (int x = static_cast<int>(region.Min.x); x < static_cast<int>(region.Max.x); ++x)
				{
					const Pixel p = at(x, y);
					if (p[0] + p[1] + p[2] > best[0] + best[1] + best[2])
						best = p;
				}
			return best;
		}
	};

	// Renderers may round a channel differently.
	::testing::AssertionResult near(const Pixel& actual, const Pixel& expected)
	{
		for (std::size_t i = 0; i < 3; ++i)
			if (std::abs(actual[i] - expected[i]) > 3)
				return ::testing::AssertionFailure() << "got " << actual[0] << "," << actual[1] << "," << actual[2]
													 << " expected " << expected[0] << "," << expected[1] << "," << expected[2];
		return ::testing::AssertionSuccess();
	}

	// Where a picture that `addImage` centres in `rect` lands on the screen.
	ImRect imageRect(const ImRect& rect, const Texture2D& texture, float scale)
	{
		const float height = scale * fontSize;
		const float width = height * static_cast<float>(texture.getWidth()) / static_cast<float>(texture.getHeight());
		const ImVec2 min(rect.Min.x + (rect.GetWidth() - width) * 0.5f, rect.Min.y + (rect.GetHeight() - height) * 0.5f);
		return ImRect(min, ImVec2(min.x + width, min.y + height));
	}

	// Mean opacity of the texture over a part of it, in fractions (v = 0 at its top row).
	float coverage(const Texture2D& texture, float u0, float u1, float v0, float v1)
	{
		const int w = texture.getWidth();
		const int h = texture.getHeight();
		const int x0 = std::clamp(static_cast<int>(std::floor(u0 * static_cast<float>(w))), 0, w - 1);
		const int x1 = std::clamp(static_cast<int>(std::ceil(u1 * static_cast<float>(w))), x0 + 1, w);
		const int y0 = std::clamp(static_cast<int>(std::floor(v0 * static_cast<float>(h))), 0, h - 1);
		const int y1 = std::clamp(static_cast<int>(std::ceil(v1 * static_cast<float>(h))), y0 + 1, h);
		float sum = 0.0f;
		for (int y = y0; y < y1; ++y)
			for (int x = x0; x < x1; ++x)
				sum += static_cast<float>(texture.getPixels()[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4 + 3]);
		return sum / (255.0f * static_cast<float>((x1 - x0) * (y1 - y0)));
	}

	// How a white-on-clear picture stands where it was drawn. Over the screen
	// pixels where the picture is more solid than its mirror image, and over
	// those where the mirror image is, the mean lightness (0 the page, 1 white),
	// each pixel weighted by the difference. Upright, the first is light and
	// the second dark; upside down, the other way round. A picture that is its
	// own mirror image tells nothing (both weights are about 0).
	struct Orientation
	{
		float mUpright = 0.0f;
		float mFlipped = 0.0f;
		float mWeight = 0.0f;	// the smaller of the two weights, in pixels
	};

	Orientation orientation(const Picture& shot, const ImRect& drawn, const Texture2D& texture)
	{
		float upright = 0.0f, uprightWeight = 0.0f, flipped = 0.0f, flippedWeight = 0.0f;
		for (int y = static_cast<int>(std::floor(drawn.Min.y)); y < static_cast<int>(std::ceil(drawn.Max.y)); ++y)
		{
			for (int x = static_cast<int>(std::floor(drawn.Min.x)); x < static_cast<int>(std::ceil(drawn.Max.x)); ++x)
			{
				const float u0 = std::max((static_cast<float>(x) - drawn.Min.x) / drawn.GetWidth(), 0.0f);
				const float u1 = std::min((static_cast<float>(x + 1) - drawn.Min.x) / drawn.GetWidth(), 1.0f);
				const float v0 = std::max((static_cast<float>(y) - drawn.Min.y) / drawn.GetHeight(), 0.0f);
				const float v1 = std::min((static_cast<float>(y + 1) - drawn.Min.y) / drawn.GetHeight(), 1.0f);
				const float difference = coverage(texture, u0, u1, v0, v1) - coverage(texture, u0, u1, 1.0f - v1, 1.0f - v0);
				const Pixel p = shot.at(x, y);
				const float light = std::clamp((static_cast<float>(p[0] + p[1] + p[2]) / 3.0f - 42.0f) / (255.0f - 42.0f), 0.0f, 1.0f);
				if (difference > 0.0f)
				{
					upright += light * difference;
					uprightWeight += difference;
				}
				else
				{
					flipped -= light * difference;
					flippedWeight -= difference;
				}
			}
		}
		Orientation result;
		result.mUpright = uprightWeight > 0.0f ? upright / uprightWeight : 0.0f;
		result.mFlipped = flippedWeight > 0.0f ? flipped / flippedWeight : 0.0f;
		result.mWeight = std::min(uprightWeight, flippedWeight);
		return result;
	}

	::testing::AssertionResult upright(const Picture& shot, const ImRect& drawn, const Texture2D& texture)
	{
		const Orientation seen = orientation(shot, drawn, texture);
		::testing::AssertionResult result = seen.mWeight >= 5.0f && seen.mUpright > seen.mFlipped + 0.3f
			? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
		return result << "'" << texture.mID << "': lightness " << seen.mUpright << " where upright, " << seen.mFlipped
					  << " where upside down, over " << seen.mWeight << " pixels";
	}

	// Key rows of the gallery's keyboard: digits, letters, backspace (8), space (32) and return (13).
	const std::array<std::array<int, keyColumns>, keyRows> keyCodes = { {
		{ '1', '2', '3', '4', '5', '6', '7', '8', '9', '0' },
		{ 'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p' },
		{ 'a', 's', 'd', 'f', 'g', 'h', 'j', 'k', 'l', 8 },
		{ 'z', 'x', 'c', 'v', 'b', 'n', 'm', 32, '.', 13 } } };

	const std::vector<std::string> iconNames = { "back", "down", "key_backspace", "key_return", "key_space", "pass",
		"play", "search", "settings", "sleep", "up", "zero" };

	std::string galleryData()
	{
		const float clear = 42.0f / 255.0f;
		std::string json = utility::stringFormat(R"({ "Type": "skev::RenderWindow", "mID": "Window", "Width": %d, "Height": %d, "Title": "gallery",
			"ClearColor": { "Red": %.8f, "Green": %.8f, "Blue": %.8f, "Alpha": 1.0 } })", screenSize, screenSize, clear, clear, clear);
		for (const std::string& name : iconNames)
			json += utility::stringFormat(R"(, { "Type": "skev::ImageFromFile", "mID": "%s", "ImagePath": "%s/data/icons/%s.png" })",
				name.c_str(), MOXEL_SOURCE_DIR, name.c_str());

		json += R"(, { "Type": "skev::dvs::KeyLayout", "mID": "KeyLayout", "Layout": [)";
		for (std::size_t r = 0; r < keyCodes.size(); ++r)
		{
			json += utility::stringFormat(R"(%s{ "Type": "skev::dvs::KeyRow", "mID": "Row%zu", "Keys": [)", r == 0 ? "" : ", ", r);
			for (std::size_t c = 0; c < keyCodes[r].size(); ++c)
			{
				const int code = keyCodes[r][c];
				const char* image = code == 8 ? "key_backspace" : code == 13 ? "key_return" : code == 32 ? "key_space" : nullptr;
				json += utility::stringFormat(R"(%s{ "Type": "skev::dvs::KeyBinding", "mID": "Key%zu_%zu", "KeyIndex": %d%s })",
					c == 0 ? "" : ", ", r, c, code, image != nullptr ? utility::stringFormat(R"(, "Image": "%s")", image).c_str() : "");
			}
			json += "] }";
		}
		return json + "] }";
	}

	// Places the next widget.
	void at(float x, float y)
	{
		ImGui::SetCursorScreenPos(ImVec2(x, y));
	}

	ImRect box(float x, float y, float width, float height)
	{
		return ImRect(ImVec2(x, y), ImVec2(x + width, y + height));
	}
}


// A window and the GUI under Xvfb, the icons and the key layout loaded.
class WidgetGallery : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(mServer.isRunning()) << mServer.error();
		utility::ErrorState error;
		ASSERT_TRUE(mProject.start(error)) << error.toString();
		ASSERT_TRUE(mProject.load(galleryData(), error)) << error.toString();
		ASSERT_NE(gui().getWindow(), nullptr);
	}

	IMGuiService& gui() { return *mProject.core().getService<IMGuiService>(); }
	Texture2D& icon(const std::string& name) { return *mProject.find<Texture2D>(name); }
	const KeyLayout& keyLayout() { return *mProject.find<KeyLayout>("KeyLayout"); }

	// Draws a page for a few frames and returns the last one as shown; with
	// `hold` the pointer is pressed there from the second frame on, so the
	// widget under it shows held. The picture is saved as gallery/<name>.png.
	Picture show(const std::string& name, const std::function<void()>& page, std::optional<ImVec2> hold = std::nullopt)
	{
		InputService& input = *mProject.core().getService<InputService>();
		RenderService& render = *mProject.core().getService<RenderService>();
		RenderWindow& window = *mProject.find<RenderWindow>("Window");
		const ImVec2 pointer = hold.value_or(ImVec2(-100.0f, -100.0f));
		input.addEvent(std::make_unique<PointerMoveEvent>(0, 0, static_cast<int>(pointer.x), static_cast<int>(pointer.y)));

		Picture picture;
		constexpr int frames = 3;
		for (int frame = 0; frame < frames; ++frame)
		{
			if (frame == 1 && hold)
				input.addEvent(std::make_unique<PointerPressEvent>(static_cast<int>(pointer.x), static_cast<int>(pointer.y), EPointerButton::Left));
			mProject.frame();
			ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
			ImGui::SetNextWindowSize(ImVec2(static_cast<float>(screenSize), static_cast<float>(screenSize)));
			ImGui::Begin("Gallery", nullptr, pageFlags);
			page();
			ImGui::End();

			render.beginFrame();
			if (render.beginRecording(window))
			{
				window.beginRendering();
				gui().draw();
				window.endRendering();
				render.endRecording();
			}
			if (frame + 1 == frames)
			{
				utility::ErrorState error;
				EXPECT_TRUE(window.readPixels(picture.mRGBA, error)) << error.toString();
				const std::string folder = std::string(MOXEL_BIN_DIR) + "/../gallery";
				mkdir(folder.c_str(), 0755);
				EXPECT_TRUE(window.savePNG(folder + "/" + name + ".png", error)) << error.toString();
			}
			render.endFrame();
			input.postUpdate(0.0);
		}
		input.addEvent(std::make_unique<PointerReleaseEvent>(static_cast<int>(pointer.x), static_cast<int>(pointer.y), EPointerButton::Left));
		EXPECT_EQ(picture.mRGBA.size(), static_cast<std::size_t>(screenSize) * screenSize * 4);
		if (picture.mRGBA.size() != static_cast<std::size_t>(screenSize) * screenSize * 4)
			picture.mRGBA.assign(static_cast<std::size_t>(screenSize) * screenSize * 4, 0);
		return picture;
	}

private:
#ifdef __SANITIZE_ADDRESS__
	// SDL's X11 video leaves small allocations in libraries it unloads; they are not ours.
	__lsan::ScopedDisabler mThirdParty;
#endif
	XServer mServer { "1024x768x24" };
	Project mProject { R"(["skevrender", "skevinput", "skevimgui"])",
		utility::stringFormat(R"({ "Type": "skev::RenderServiceConfiguration", "mID": "Render", "VideoDriver": "X11" },
			{ "Type": "skev::IMGuiServiceConfiguration", "mID": "GUI", "FontFile": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "FontSize": %g })",
			static_cast<double>(fontSize)) };
};


TEST_F(WidgetGallery, ButtonsTogglesAndChoices)
{
	bool off = false, on = true, passOn = true;
	int sortIndex = 1, scaleIndex = 0, rpm = 1, source = 0;
	const std::vector<std::string> sortOptions = { "Title", "Artist", "BPM" };
	const std::vector<std::string> scaleOptions = { "x1/2", "x1", "x2" };
	const std::vector<std::string> rpmOptions = { "33", "45", "78" };
	const std::vector<std::string> sourceOptions = { "Phono", "Line" };

	const Picture shot = show("buttons", [&]
	{
		at(20, 15);		text("Buttons, toggles and choices", clr::ubright);
		at(20, 70);		btn(glm::vec2(140, 70), "Browse", true);
		at(180, 70);	btn(glm::vec2(70, 70), "Play", &icon("play"), 1.5f, true);
		at(270, 70);	btn(glm::vec2(70, 70), "Settings", &icon("settings"), 1.5f, false);
		at(520, 540);	btn(glm::vec2(140, 70), "Held", true);
		at(20, 160);	btn(70.0f, "Go", true);
		at(110, 160);	btn(70.0f, "Up", &icon("up"), 2.0f, true);
		at(200, 160);	btn(70.0f, "Back", &icon("back"), 1.5f, false);
		at(20, 250);	toggle(glm::vec2(140, 70), "Lock", &off);
		at(180, 250);	toggle(glm::vec2(140, 70), "Loop", &on);
		at(340, 250);	toggle(glm::vec2(70, 70), "Pass", &icon("pass"), 1.5f, &passOn);
		at(20, 340);	cyclicChoice(glm::vec2(200, 70), sortOptions, "Sorter", &icon("down"), &sortIndex);
		at(240, 340);	cyclicChoice(glm::vec2(140, 70), scaleOptions, "Scale", nullptr, &scaleIndex);
		at(20, 430);	multipleChoice(glm::vec2(70, 70), rpmOptions, "RPM", EOrientation::Horizontal, &rpm);
		at(260, 430);	multipleChoice(glm::vec2(120, 50), sourceOptions, "Source", EOrientation::Vertical, &source);

		// The text items, each inside an outline of its item's size.
		at(20, 560);	textH("centred in 300", 300.0f, clr::ubright);
		addOutline(box(20, 560, 300, ImGui::GetTextLineHeight()), clr::udimmed, 1.0f);
		at(420, 430);	textV("centred in 100", 100.0f, clr::ubright);
		addOutline(box(420, 430, ImGui::CalcTextSize("centred in 100").x, 100), clr::udimmed, 1.0f);
		at(20, 620);	textH("", "fallback", 300.0f, clr::umedium);
		// The pointer's coordinates just above it, on the held button.
		mouseCoordinates();
	}, ImVec2(525, 545));

	// Idle outlines in `dimmed`, highlighted ones (held, on, selected) in `bright`.
	EXPECT_TRUE(near(shot.at(90, 70), dimmed));			// "Browse"
	EXPECT_TRUE(near(shot.at(520, 590), bright));		// "Held", under the pointer
	EXPECT_TRUE(near(shot.at(90, 250), dimmed));		// toggle off
	EXPECT_TRUE(near(shot.at(250, 250), bright));		// toggle on
	EXPECT_TRUE(near(shot.at(375, 250), bright));		// image toggle on
	EXPECT_TRUE(near(shot.at(55, 430), dimmed));		// segment "33"
	EXPECT_TRUE(near(shot.at(125, 430), bright));		// segment "45", selected
	EXPECT_TRUE(near(shot.at(90, 340), dimmed));		// cyclic choice, 3.0 thick
	EXPECT_TRUE(near(shot.at(290, 70), backgr));		// no frame without frame
	// Labels in `bright`, the page on the clear colour.
	EXPECT_TRUE(near(shot.brightest(box(20, 70, 140, 70)), bright));
	EXPECT_TRUE(near(shot.brightest(box(560, 250, 100, 100)), backgr));
	// The pointer's coordinates above it.
	EXPECT_TRUE(near(shot.brightest(box(525, 515, 150, 25)), bright));
	// The fallback of an empty text in the colour asked for.
	EXPECT_TRUE(near(shot.brightest(box(20, 620, 300, 30)), medium));

	// The pictures stand upright.
	EXPECT_TRUE(upright(shot, imageRect(box(110, 160, 70, 70), icon("up"), 2.0f), icon("up")));
	const float arrowWidth = fontSize * static_cast<float>(icon("down").getWidth()) / static_cast<float>(icon("down").getHeight());
	const float arrowRight = 220.0f - ImGui::GetStyle().FramePadding.x;
	EXPECT_TRUE(upright(shot, ImRect(ImVec2(arrowRight - arrowWidth, 375.0f - fontSize * 0.5f), ImVec2(arrowRight, 375.0f + fontSize * 0.5f)),
		icon("down")));
}


TEST_F(WidgetGallery, SlidersSearchFieldsAndLevelMeters)
{
	slider::Data<float> gain;
	gain.mValue = 0.35f;
	gain.mShowValue = true;
	gain.mFormatIndex = 2;
	slider::Data<float> clamped;
	clamped.mValue = 1.7f;
	clamped.mShowValue = true;
	slider::Data<std::array<float, 2>> bpmRange;
	bpmRange.mMinimum = 60.0f;
	bpmRange.mMaximum = 180.0f;
	bpmRange.mValue = { 90.0f, 150.0f };
	bpmRange.mShowValue = true;
	bpmRange.mFormatIndex = 0;
	slider::Data<float> volume;
	volume.mValue = 0.25f;
	std::string empty, longText = "Harder Better Faster Stronger (Extended Mix)", plain = "Caf\xc3\xa9 del Mar";

	// The vertical slider's knob: its track runs from y 95 to 445.
	const ImVec2 knob(655.0f, 95.0f + 0.25f * 350.0f);
	const Picture shot = show("sliders", [&]
	{
		at(20, 15);		text("Sliders, search fields, level meters", clr::ubright);
		at(20, 60);		horizontalSlider(glm::vec2(420, 70), "Gain", &gain);
		at(20, 150);	horizontalSlider(glm::vec2(420, 70), "Clamped", &clamped);
		at(20, 240);	horizontalSlider2(glm::vec2(420, 70), "BPMRange", &bpmRange);
		at(620, 60);	verticalSlider(glm::vec2(70, 420), "Volume", &volume);
		at(20, 340);	textEdit(glm::vec2(420, 70), "Search", &icon("search"), &empty);
		at(20, 420);	textEdit(glm::vec2(420, 70), "SearchLong", &icon("search"), &longText);
		at(20, 500);	textEdit(glm::vec2(420, 70), "Plain", nullptr, &plain);
		at(20, 600);	audioLevel(glm::vec2(300, 20), "Low", 0.8f, 0.5f);
		at(20, 630);	audioLevel(glm::vec2(300, 20), "Full", 0.8f, 1.0f);
		at(20, 660);	audioLevel(glm::vec2(300, 20), "Over", 0.8f, 1.2f);
		at(380, 600);	audioLevel(glm::vec2(300, 20), "Inside", glm::vec2(0.4f, 0.6f), glm::vec2(0.1f, 0.1f), 0.5f);
		at(380, 630);	audioLevel(glm::vec2(300, 20), "Fading", glm::vec2(0.4f, 0.6f), glm::vec2(0.1f, 0.1f), 0.65f);
		at(380, 660);	audioLevel(glm::vec2(300, 20), "Outside", glm::vec2(0.4f, 0.6f), glm::vec2(0.1f, 0.1f), 0.9f);
	}, knob);

	EXPECT_FLOAT_EQ(volume.mValue, 0.25f);	// holding the knob still moves nothing
	EXPECT_TRUE(near(shot.at(300, 60), dimmed));		// slider outline away from the knob
	EXPECT_TRUE(near(shot.at(620, 300), dimmed));		// vertical slider outline
	EXPECT_TRUE(near(shot.at(655, static_cast<int>(knob.y) - 35), bright));	// its held knob's top
	// The empty search field: idle outline and the placeholder in `dimdar`;
	// fields with text are outlined in `bright`.
	EXPECT_TRUE(near(shot.at(230, 340), dimmed));
	EXPECT_TRUE(near(shot.brightest(box(90, 350, 120, 50)), dimdar));
	EXPECT_TRUE(near(shot.at(230, 420), bright));
	EXPECT_TRUE(near(shot.brightest(box(90, 430, 340, 50)), bright));
	// Level meters: `safety` white up to the threshold, `danger` orange above
	// it up to full scale, pure `critic` red from 1.1 on; the range meter white
	// inside its range, orange halfway through the fade and red beyond it.
	EXPECT_TRUE(near(shot.at(100, 610), bright));
	EXPECT_TRUE(near(shot.at(250, 610), backgr));
	EXPECT_TRUE(near(shot.at(280, 640), danger));
	EXPECT_TRUE(near(shot.at(280, 670), critic));
	EXPECT_TRUE(near(shot.at(100, 670), bright));
	EXPECT_TRUE(near(shot.at(400, 610), bright));
	EXPECT_TRUE(near(shot.at(400, 640), danger));
	EXPECT_TRUE(near(shot.at(400, 670), critic));
	EXPECT_TRUE(near(shot.at(600, 600), dimmed));		// meter outline

	EXPECT_TRUE(upright(shot, imageRect(box(20, 340, 70, 70), icon("search"), 1.0f), icon("search")));
}


TEST_F(WidgetGallery, TimedAndMediaWidgets)
{
	time::Data sleepHold, hold, lockHold, zeroHold;
	cue::Data cue;
	bool lockOn = true, zeroOn = false;
	loop::Data loop;
	loop.mBeats = loop::EBeats::Four;
	pitch::Data pitch;
	pitch.mSpeed = 1.04f;
	pitch.mRange = pitch::ERange::Eight;
	pitch::Data bpm;
	bpm.mSpeed = 0.7f;
	bpm.mValue = 128.0f;
	bpm.mFormat = "%.1f";
	cdj::Data jog;

	std::vector<float> overview(200), head(200), ring(256);
	for (std::size_t i = 0; i < overview.size(); ++i)
	{
		const float x = static_cast<float>(i);
		overview[i] = 0.35f + 0.6f * std::abs(std::sin(x * 0.07f)) * (0.5f + 0.5f * std::cos(x * 0.013f));
		head[i] = 0.1f + 0.85f * std::abs(std::sin(x * 0.21f));
	}
	for (std::size_t i = 0; i < ring.size(); ++i)
		ring[i] = 0.2f + 0.8f * std::abs(std::sin(static_cast<float>(i) * 0.19f));
	wave::Data strip;
	strip.mStyle = 0;
	strip.mPosition = 0.4f;
	strip.mMarker = 0.25f;
	wave::Data lines;
	lines.mPosition = 0.6f;
	lines.mDraggable = false;

	const Picture shot = show("timed", [&]
	{
		at(20, 15);		text("Timed and media widgets", clr::ubright);
		at(20, 60);		btnClock(70.0f, "Sleep", &icon("sleep"), 1.5f, true, &sleepHold);
		at(110, 60);	btnClock(glm::vec2(140, 70), "Hold", true, &hold);
		at(270, 60);	cueBtn(70.0f, "Cue", &cue);
		at(360, 60);	toggleClock(glm::vec2(140, 70), "Lock", &lockOn, &lockHold);
		at(520, 60);	toggleClock(glm::vec2(70, 70), "Zero", &icon("zero"), 1.5f, &zeroOn, &zeroHold);
		at(20, 160);	loopChoice(glm::vec2(70, 50), "Loop", &loop);
		at(110, 160);	pitchSlider(glm::vec2(70, 300), "Pitch", &pitch);
		at(200, 160);	pitchSlider(glm::vec2(70, 300), "BPM", &bpm);
		at(500, 320);	cdjView(glm::vec2(70, 140), glm::vec2(0.1f, 0.9f), "Jog", ring, 128, &jog);
		at(20, 520);	waveView(glm::vec2(680, 50), "Overview", overview, &strip);
		at(20, 620);	waveView(glm::vec2(680, 50), "Head", head, &lines);
	}, ImVec2(180, 95));

	EXPECT_TRUE(near(shot.at(180, 60), bright));		// held long-press button, before its hold fires
	EXPECT_TRUE(near(shot.at(430, 60), bright));		// long-press toggle on
	EXPECT_TRUE(near(shot.at(555, 60), dimmed));		// and off
	EXPECT_FALSE(hold.mTriggered);
	// Loop lengths: "4" selected, third from the bottom.
	EXPECT_TRUE(near(shot.at(55, 160 + 50 * 3), bright));
	EXPECT_TRUE(near(shot.at(55, 160), dimmed));
	// Pitch: outline and knob idle; the knob of a speed beyond the range rests at its end.
	EXPECT_TRUE(near(shot.at(110, 400), dimmed));
	EXPECT_TRUE(near(shot.at(235, 160), dimmed));
	// Waveform columns left of the playhead in `dimdar`, the rest in `medium`;
	// the cue marker in `bright`.
	EXPECT_TRUE(near(shot.at(100, 565), dimdar));
	EXPECT_TRUE(near(shot.at(500, 565), medium));
	EXPECT_TRUE(near(shot.at(190, 545), bright));
	// The jog view's play marker at the top.
	EXPECT_TRUE(near(shot.at(500, 215), bright));
	// Labels.
	EXPECT_TRUE(near(shot.brightest(box(270, 60, 70, 70)), bright));
	EXPECT_TRUE(near(shot.brightest(box(110, 160 + 207, 70, 30)), bright));

	EXPECT_TRUE(upright(shot, imageRect(box(20, 60, 70, 70), icon("sleep"), 1.5f), icon("sleep")));
}


TEST_F(WidgetGallery, KeyboardWithItsKeyCaps)
{
	Keyboard keyboard("BrowserKeyboard", keyLayout());
	std::string typed = "moxel";
	const ImVec2 keyboardAt(10.0f, 430.0f);
	auto cell = [&](int column, int row)
	{
		return box(keyboardAt.x + 70.0f * static_cast<float>(column), keyboardAt.y + 70.0f * static_cast<float>(row), 70.0f, 70.0f);
	};

	const Picture shot = show("keyboard", [&]
	{
		at(20, 15);		text("On-screen keyboard", clr::ubright);
		at(10, 340);	textEdit(glm::vec2(700, 70), "SearchField", &icon("search"), &typed);
		at(keyboardAt.x, keyboardAt.y);
		static_cast<void>(static_cast<bool>(keyboard));
	}, cell(4, 1).GetCenter());

	// The grid in `dimmed`, the held key outlined in `bright`, characters in `bright`.
	EXPECT_TRUE(near(shot.at(45, 430), dimmed));
	EXPECT_TRUE(near(shot.at(220, 465), dimmed));
	EXPECT_TRUE(near(shot.at(325, 500), bright));
	EXPECT_TRUE(near(shot.at(325, 569), bright));
	EXPECT_TRUE(near(shot.at(45, 500), dimmed));
	EXPECT_TRUE(near(shot.brightest(cell(0, 0)), bright));
	EXPECT_TRUE(near(shot.at(45, 440), backgr));

	// Space and return stand upright (backspace is its own mirror image).
	for (const auto& [column, row, name] : { std::make_tuple(7, 3, "key_space"), std::make_tuple(9, 3, "key_return") })
		EXPECT_TRUE(upright(shot, imageRect(cell(column, row), icon(name), 0.9f), icon(name)));
}
