#pragma once
// A Dear ImGui context without a screen, for driving widgets and pages frame
// by frame: each frame sets the pointer (position, pressed or not) and the
// frame time, opens one full-screen window at the origin (the pages' window
// flags), runs the caller's code in it and renders. Anti-aliasing is off so
// that every outline and fill is made of plain quads in its exact colour,
// which the draw-list readers below measure.
//
// One HeadlessGui per test: it owns the process's current ImGui context for
// its lifetime.

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace skev
{
	class Texture2D;
}

namespace skev::test
{
	// The pointer during one frame.
	struct Touch
	{
		ImVec2 mPos;
		bool mDown = false;
	};

	// The vertices and commands one piece of drawing added to a draw list.
	class DrawSpan
	{
	public:
		std::vector<ImDrawVert> mVertices;
		std::vector<ImTextureID> mTextures;	// textures of the commands the span touched
		ImVec2 mWhiteUV;					// the font atlas' white pixel: plain shapes use it

		bool empty() const { return mVertices.empty(); }

		// Bounds of the plain shapes (outlines, lines, fills) drawn in this colour;
		// an inverted rectangle when there are none.
		ImRect shapeBounds(ImU32 colour) const;

		// Number of plain-shape vertices in this colour.
		int shapeVertices(ImU32 colour) const;

		// Every plain-shape vertex, whatever its colour.
		std::vector<ImDrawVert> shapes() const;

		// The characters drawn in this colour, in drawing order (glyphs read
		// back from the font atlas; spaces draw nothing and are not seen).
		std::string text(ImU32 colour) const;

		// Bounds of the glyphs drawn in this colour.
		ImRect textBounds(ImU32 colour) const;

		// The image quads (UV corners at 0 and 1): their vertices in order.
		std::vector<ImDrawVert> images() const;

		bool usesTexture(ImTextureID texture) const;
	};

	class HeadlessGui
	{
	public:
		explicit HeadlessGui(const ImVec2& displaySize = ImVec2(720.0f, 720.0f));
		~HeadlessGui();
		HeadlessGui(const HeadlessGui&) = delete;
		HeadlessGui& operator=(const HeadlessGui&) = delete;

		// Window flags of the device's full-screen pages.
		static constexpr ImGuiWindowFlags pageFlags = 0x21BF;
		static constexpr float frameTime = 1.0f / 60.0f;

		// One frame with the pointer as given; `body` runs inside the page window.
		void frame(const Touch& touch, const std::function<void()>& body, float deltaTime = frameTime);

		// One frame per touch; `body` gets the frame's index.
		void run(const std::vector<Touch>& touches, const std::function<void(std::size_t)>& body, float deltaTime = frameTime);

		// Inside a frame: what `draw` adds to the current window's draw list.
		static DrawSpan capture(const std::function<void()>& draw);

		// After a frame: everything it drew, in every window (child windows too).
		static DrawSpan lastFrame();

		ImGuiIO& io() { return ImGui::GetIO(); }

	private:
		ImGuiContext* mContext = nullptr;
	};

	// A texture of a given size; its pixels are transparent.
	std::unique_ptr<Texture2D> makeTexture(int width, int height);

	// Touch sequences. press: the pointer hovers p, is down there for `frames`
	// frames, then lifts at p. drag: hovers the first point, is down at every
	// point of the path in turn, lifts at the last.
	std::vector<Touch> press(const ImVec2& p, std::size_t frames);
	std::vector<Touch> drag(const std::vector<ImVec2>& path);

	// Checks of what the widgets drew.

	// Bounds of a non-anti-aliased AddRect outline of rect, `thickness` wide: it
	// strokes the path (min + 0.5, max - 0.49).
	ImRect outlineBounds(const ImRect& rect, float thickness);

	// Expects every corner of actual within tolerance of expected's; `what` names the check.
	void expectRect(const ImRect& actual, const ImRect& expected, float tolerance, const std::string& what);

	// Whether text is well-formed UTF-8 (no cut sequence, no stray byte).
	bool isValidUtf8(const std::string& text);

	// Hold lengths: a timed widget touched for holds on both sides of each of
	// its thresholds. A hold is made by starting the widget's timer that long
	// ago while the touch is down; the frames that read the timer can only make
	// a hold seem longer, so a touch whose frames took longer than the margin
	// below the next threshold is inconclusive and made again.
	struct TimedWidget
	{
		const char* mName;
		std::vector<float> mThresholds;
		// Touches the widget (made anew) for a hold of that many seconds and returns
		// what fired; `taken` is the time from the ageing of its timer to the end.
		std::function<std::string(float hold, std::chrono::steady_clock::duration& taken)> mTouch;
		std::vector<std::pair<float, std::string>> mHolds;	// hold length, what fires
	};

	// Expects what fires for every hold of every widget.
	void expectHoldsFire(const std::vector<TimedWidget>& widgets);
}
