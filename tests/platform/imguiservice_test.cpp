// The GUI service without a window: the context exists after the service's
// init, frames open and end whether anything draws them or not, the pointer
// comes from the input service's events, and fonts are checked and hold the
// glyphs of names and tags beyond Latin-1.

#include "tests/support/displayfixtures.h"

#include "platform/imgui/imguiservice.h"
#include "platform/input/inputservice.h"
#include "platform/render/texture2d.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <fstream>

using namespace skev;
using namespace skev::test;

namespace
{
	struct GUI
	{
		explicit GUI(const std::string& services = "") : mProject(R"(["skevimgui"])", services) {}

		bool start()
		{
			utility::ErrorState error;
			const bool ok = mProject.start(error);
			EXPECT_TRUE(ok) << error.toString();
			return ok;
		}

		IMGuiService& gui() { return *mProject.core().getService<IMGuiService>(); }
		InputService& input() { return *mProject.core().getService<InputService>(); }

		// One frame: the service opens it, `build` fills it, the service draws it.
		template<typename F>
		void frame(F build, bool draw = true)
		{
			mProject.frame();
			build();
			if (draw)
				gui().draw();
			mProject.core().getService<InputService>()->postUpdate(0.0);
		}

		// A frame with one full-screen window holding a button at (100, 100), 200 × 100; whether it was pressed.
		bool buttonFrame()
		{
			bool pressed = false;
			frame([&]
			{
				ImGui::SetNextWindowPos(ImVec2(0, 0));
				ImGui::SetNextWindowSize(ImVec2(720, 720));
				ImGui::Begin("Page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
				ImGui::SetCursorPos(ImVec2(100, 100));
				pressed = ImGui::Button("Sleep", ImVec2(200, 100));
				ImGui::End();
			});
			return pressed;
		}

		void tap(int x, int y)
		{
			input().addEvent(std::make_unique<PointerPressEvent>(x, y, EPointerButton::Left));
			input().addEvent(std::make_unique<PointerReleaseEvent>(x, y, EPointerButton::Left));
		}

		Project mProject;
	};

	class PlainTexture : public Texture2D
	{
	public:
		PlainTexture() { mWidth = 1; mHeight = 1; mPixels = { 1, 2, 3, 4 }; }
	};
}

TEST(IMGuiService, TheContextExistsBeforeAnyDataAndFramesEndEvenWhenNothingDraws)
{
	GUI gui;
	ASSERT_TRUE(gui.start());
	ASSERT_NE(ImGui::GetCurrentContext(), nullptr);
	EXPECT_EQ(ImGui::GetCurrentContext(), gui.gui().getContext());
	EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
	EXPECT_EQ(gui.gui().getWindow(), nullptr);

	// Three frames nobody draws: each update ends the frame left open.
	for (int i = 0; i < 3; ++i)
	{
		gui.frame([] { ImGui::Begin("Nobody draws me"); ImGui::Text("text"); ImGui::End(); }, false);
		EXPECT_TRUE(gui.gui().isFrameOpen());
	}
	const int before = ImGui::GetFrameCount();
	gui.frame([] {});
	EXPECT_FALSE(gui.gui().isFrameOpen());
	EXPECT_EQ(ImGui::GetFrameCount(), before + 1);
	EXPECT_EQ(ImGui::GetIO().DisplaySize.x, 720.0f);
	EXPECT_EQ(ImGui::GetIO().DisplaySize.y, 720.0f);

	// A second draw in the same frame does nothing.
	gui.gui().draw();
	EXPECT_FALSE(gui.gui().isFrameOpen());

	// Without a window textures are drawn nowhere: the handle is the texture itself.
	PlainTexture texture;
	EXPECT_EQ(ImGui::GetTextureHandle(texture), static_cast<ImTextureID>(&texture));
}

TEST(IMGuiService, ATapWithinOneFrameStillPressesAButton)
{
	GUI gui;
	ASSERT_TRUE(gui.start());
	EXPECT_FALSE(gui.buttonFrame());

	// Press and release arrive before the same frame: ImGui sees the button down for a frame, then up.
	gui.tap(150, 150);
	EXPECT_FALSE(gui.buttonFrame());
	EXPECT_TRUE(gui.buttonFrame());
	EXPECT_FALSE(gui.buttonFrame());

	// Outside the button nothing happens.
	gui.tap(500, 500);
	EXPECT_FALSE(gui.buttonFrame());
	EXPECT_FALSE(gui.buttonFrame());

	// Press and release in separate frames, with a move in between.
	gui.input().addEvent(std::make_unique<PointerPressEvent>(120, 120, EPointerButton::Left));
	EXPECT_FALSE(gui.buttonFrame());
	gui.input().addEvent(std::make_unique<PointerMoveEvent>(10, 10, 130, 130));
	EXPECT_FALSE(gui.buttonFrame());
	gui.input().addEvent(std::make_unique<PointerReleaseEvent>(130, 130, EPointerButton::Left));
	EXPECT_TRUE(gui.buttonFrame());
	EXPECT_FLOAT_EQ(ImGui::GetIO().MousePos.x, 130.0f);

	// Other buttons than the first do not press.
	gui.input().addEvent(std::make_unique<PointerPressEvent>(150, 150, EPointerButton::Right));
	gui.input().addEvent(std::make_unique<PointerReleaseEvent>(150, 150, EPointerButton::Right));
	EXPECT_FALSE(gui.buttonFrame());
	EXPECT_FALSE(gui.buttonFrame());

	// While the mouse is switched off, a tap presses nothing.
	ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouse;
	gui.tap(150, 150);
	EXPECT_FALSE(gui.buttonFrame());
	EXPECT_FALSE(gui.buttonFrame());
	ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NoMouse;
}

TEST(IMGuiService, FontsAreCheckedBeforeImGuiSeesThem)
{
	ScratchDir scratch;
	const std::string notAFont = scratch.file("notafont.ttf");
	std::ofstream(notAFont) << "this is no font at all, only some words";

	struct Case { std::string mFile; float mSize; const char* mMessage; };
	const std::vector<Case> cases = {
		{ scratch.file("missing.ttf"), 24.0f, "is not a readable file" },
		{ scratch.path(), 24.0f, "is not a readable file" },
		{ notAFont, 24.0f, "is not a TrueType font" },
		{ "", 0.0f, "GUI font size 0 is out of range" },
	};
	for (const Case& c : cases)
	{
		Project project(R"(["skevimgui"])", R"({ "Type": "skev::IMGuiServiceConfiguration", "mID": "GUI", "FontFile": ")" + c.mFile +
			R"(", "FontSize": )" + std::to_string(c.mSize) + " }");
		utility::ErrorState error;
		EXPECT_FALSE(project.start(error)) << c.mFile;
		EXPECT_NE(error.toString().find(c.mMessage), std::string::npos) << error.toString();
	}

	// The built-in font at the size asked for, and the installed default font.
	for (const std::string& file : { std::string(), std::string("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf") })
	{
		GUI gui(R"({ "Type": "skev::IMGuiServiceConfiguration", "mID": "GUI", "FontFile": ")" + file + R"(", "FontSize": 30 })");
		ASSERT_TRUE(gui.start());
		gui.frame([] { EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 30.0f); });
	}
}

TEST(IMGuiService, TheFontDrawsNamesBeyondLatin1AndFallsBackForTheRest)
{
	GUI gui(R"({ "Type": "skev::IMGuiServiceConfiguration", "mID": "GUI", "FontFile": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "FontSize": 24 })");
	ASSERT_TRUE(gui.start());
	ImFont& font = *ImGui::GetIO().Fonts->Fonts[0];

	// Every character of these has a glyph of its own.
	struct Drawn { const char* mWhat; const char* mText; };
	const Drawn drawn[] = {
		{ "Latin-1", "Beyoncé – Déjà Vu" },
		{ "typographic punctuation", "–—‘’‚“”„…•‹›†‰" },
		{ "Latin Extended-A", "ĀăĘėŁłŃńŐőŒœŚšŸŽž" },
		{ "Latin Extended-B", "ƒǅǍǎȘșȚțɃ" },
		{ "Latin Extended Additional", "Ḃḃẞạảấầẩẫậắặẹỏ" },
		{ "Greek", "Ελληνικά Θεσσαλονίκη ΑΩαω" },
		{ "Greek Extended", "ἀἄὰᾶῶ" },
		{ "Cyrillic", "Кино – Группа крови ЁёЇїЎўҐґ" },
		{ "symbols", "€№™½Ⅻˆˇ" },
	};
	for (const Drawn& d : drawn)
	{
		for (const char* c = d.mText; *c != '\0';)
		{
			unsigned int codepoint = 0;
			const int length = ImTextCharFromUtf8(&codepoint, c, nullptr);
			ASSERT_GT(length, 0) << d.mWhat;
			const ImFontGlyph* glyph = font.FindGlyphNoFallback(static_cast<ImWchar>(codepoint));
			EXPECT_TRUE(glyph != nullptr && glyph != font.FallbackGlyph) << d.mWhat << ": U+" << std::hex << codepoint;
			c += length;
		}
	}

	// What the font lacks draws as "?".
	ASSERT_EQ(font.FallbackChar, static_cast<ImWchar>('?'));
	for (const char* text : { "中", "한", "😀" })
	{
		unsigned int codepoint = 0;
		ASSERT_GT(ImTextCharFromUtf8(&codepoint, text, nullptr), 0);
		EXPECT_EQ(font.FindGlyphNoFallback(static_cast<ImWchar>(codepoint)), nullptr) << text;
		EXPECT_EQ(font.FindGlyph(static_cast<ImWchar>(codepoint)), font.FallbackGlyph) << text;
	}
}
