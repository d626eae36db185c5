#pragma once
// The touch widget toolkit of the device's pages and its colour palette.
//
// Every widget is a free function called once per frame on the main thread,
// between ImGui::Begin and ImGui::End of a page window. It starts at the
// window cursor, reserves its item with `layout` and `pushItem`, reads the
// touch with `buttonBehavior` and draws on the window's draw list after the
// touch handling of the same frame, so a change shows in the frame it is
// made. A widget keeps nothing between frames: what must last (slider
// values, selections, hold timers) lives in the caller's structures, passed
// by pointer. A clipped item draws nothing and reports nothing.
//
// Sections:
//   Palette               clr: eleven colours as 8-bit, float and packed ImGui colours
//   Style                 cell size, outline widths, number formats
//   Touch                 the three touch behaviours and the one place that maps them to ImGui
//   Layout, ids, text     item reservation, ids, clipping and placing text and images
//   Outlines              rectangle and circle outlines
//   Buttons               rectangular and circular buttons
//   Toggles and choices   toggle, cyclic choice, multiple choice
//   Sliders               horizontal, vertical and two-value sliders
//   Search field          the search text field
//   Level meters          threshold and range meters
//   Hold                  the timing of a long touch, shared by the timed widgets and the track list
//   Timed buttons         long-press button and toggle, cue button
//   Loop length           loop length column
//   Pitch indicator       pitch ranges and the indicator
//   Waveform strip        waveform with a draggable playhead
//   Jog view              ring of waveform lines around the play position
//   Debug aid             pointer coordinates
//
// The browser's track list and breadcrumb build on this toolkit in
// moxeldvstracklist.h; nothing here knows the browser.

#include "module/framework/color.h"
#include "module/framework/timer.h"
#include "module/skevmoxelpreview.h"

#include <glm/vec2.hpp>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace skev
{
	class Texture2D;
}

namespace skev::dvs
{
	// --- Palette ---

	// The 8-bit and float forms are constants of this header: every source file
	// that includes it holds its own copy, ready from its static initialisation.
	// The packed forms (red in the low byte) exist once in the module library,
	// set while it loads, before any page draws.
	namespace clr
	{
		static const RGBAColor8 bright(255, 255, 255, 255);
		static const RGBAColor8 medium(148, 148, 148, 255);
		static const RGBAColor8 dimmed(104, 104, 104, 255);
		static const RGBAColor8 dimdar(73, 73, 73, 255);
		static const RGBAColor8 backgr(42, 42, 42, 255);
		static const RGBAColor8 blurpl(41, 88, 255, 255);
		static const RGBAColor8 overla(42, 42, 42, 232);
		static const RGBAColor8 safety(255, 255, 255, 255);
		static const RGBAColor8 danger(255, 128, 0, 255);
		static const RGBAColor8 critic(255, 0, 0, 255);
		static const RGBAColor8 ncolor(0, 0, 0, 0);

		static const RGBAColorFloat fbright = bright.convert<RGBAColorFloat>();
		static const RGBAColorFloat fmedium = medium.convert<RGBAColorFloat>();
		static const RGBAColorFloat fdimmed = dimmed.convert<RGBAColorFloat>();
		static const RGBAColorFloat fdimdar = dimdar.convert<RGBAColorFloat>();
		static const RGBAColorFloat fbackgr = backgr.convert<RGBAColorFloat>();
		static const RGBAColorFloat fblurpl = blurpl.convert<RGBAColorFloat>();
		static const RGBAColorFloat foverla = overla.convert<RGBAColorFloat>();
		static const RGBAColorFloat fsafety = safety.convert<RGBAColorFloat>();
		static const RGBAColorFloat fdanger = danger.convert<RGBAColorFloat>();
		static const RGBAColorFloat fcritic = critic.convert<RGBAColorFloat>();
		static const RGBAColorFloat fncolor = ncolor.convert<RGBAColorFloat>();

		extern SKEVMOXELPREVIEW_API const ImU32 ubright;	// highlighted outlines, all label text
		extern SKEVMOXELPREVIEW_API const ImU32 umedium;
		extern SKEVMOXELPREVIEW_API const ImU32 udimmed;	// idle outlines, separators
		extern SKEVMOXELPREVIEW_API const ImU32 udimdar;	// search placeholder
		extern SKEVMOXELPREVIEW_API const ImU32 ubackgr;
		extern SKEVMOXELPREVIEW_API const ImU32 ublurpl;
		extern SKEVMOXELPREVIEW_API const ImU32 uoverla;
		extern SKEVMOXELPREVIEW_API const ImU32 usafety;	// level meters
		extern SKEVMOXELPREVIEW_API const ImU32 udanger;
		extern SKEVMOXELPREVIEW_API const ImU32 ucritic;
		extern SKEVMOXELPREVIEW_API const ImU32 uncolor;

		// An ImGui colour (ColorConvertFloat4ToU32) of a float colour.
		ImU32 toU32(const RGBAColorFloat& colour);

		// A float colour as ImGui's vector.
		ImVec4 toVec4(const RGBAColorFloat& colour);
	}


	// --- Style ---

	namespace grid
	{
		// The standard square cell, in pixels.
		static const glm::vec2 squared(70.0f, 70.0f);
	}

	constexpr float outlineIdle = 3.0f;			// idle outlines and separators
	constexpr float outlineHighlight = 3.5f;	// held, switched on or selected
	constexpr int circleSegments = 36;
	constexpr ImDrawFlags cornersAll = ImDrawFlags_RoundCornersAll;

	// "%.0f", "%.1f" or "%.2f" for index 0, 1, 2; "%.2f" for anything larger.
	const char* floatFormat(int index);

	enum class EOrientation : int
	{
		Horizontal = 0,
		Vertical = 1
	};


	// --- Touch ---

	// How an item reacts to a touch. The values are the toolkit's own; ImGui's
	// flag numbers differ between versions, so `toButtonFlags` alone maps them.
	enum class ETouch : int
	{
		Release = 0,	// pressed when the touch is released over the item
		Repeat = 1,		// pressed on release of a short touch, then repeatedly while held
		Click = 2		// pressed at touch-down
	};

	ImGuiButtonFlags toButtonFlags(ETouch touch);

	// ImGui::ButtonBehavior with the mapped flags: whether the item was pressed
	// in this frame; hovered and held may be null.
	bool buttonBehavior(const ImRect& rect, ImGuiID id, bool* hovered, bool* held, ETouch touch);


	// --- Layout, ids, text ---

	// Reserves the item space in the current window (the cursor moves on) and
	// returns the rectangle pos .. pos + size, in screen pixels.
	ImRect layout(const ImVec2& pos, const glm::vec2& size);

	// Adds an item under the current window's id of `id`; false when it is clipped.
	bool pushItem(const std::string& id, const ImRect& rect, ImGuiID& outID);

	// Adds an item without id (text); false when it is clipped.
	bool pushItem(const ImRect& rect);

	// The current window's id of "name#index" (list rows).
	ImGuiID getID(const std::string& name, int index);

	// The text shortened with `marker` (mode < 0: at the start, 0: in the
	// middle, > 0: at the end) so that it fits `maxWidth` pixels with about a
	// character to spare. Counts characters, not bytes: a cut never splits a
	// UTF-8 sequence. An empty text comes back as it is; no width left at all
	// (maxWidth <= 0) returns the text unchanged, as a negative length does.
	std::string clipText(const std::string& text, float maxWidth, int mode, const char* marker);

	// Text centred in rect both ways.
	void addTextC(const ImRect& rect, const std::string& text, ImU32 colour);
	// As above, centred by the size of fallback; draws fallback when text is empty.
	void addTextC(const ImRect& rect, const std::string& text, const std::string& fallback, ImU32 colour);

	// Text centred horizontally in range (x0, x1), its top at y.
	void addTextH(const glm::vec2& range, float y, const std::string& text, ImU32 colour);
	void addTextH(const glm::vec2& range, float y, const std::string& text, const std::string& fallback, ImU32 colour);

	// Text at x, centred vertically in range (y0, y1) by the text line height.
	void addTextV(const glm::vec2& range, float x, const std::string& text, ImU32 colour);

	// The texture centred in rect, scale x the font size high, width by its
	// aspect; shown flipped vertically (UV (0, 1) at the top-left corner).
	void addImage(const ImRect& rect, Texture2D& texture, float scale);

	// Text items at the window cursor: at the item's top-left; centred in a
	// width; centred vertically in a height.
	void text(const std::string& text, ImU32 colour);
	void textH(const std::string& text, float width, ImU32 colour);
	void textH(const std::string& text, const std::string& fallback, float width, ImU32 colour);
	void textV(const std::string& text, float height, ImU32 colour);


	// --- Outlines ---

	// Rectangle outline, corner radius 0, all corners flagged.
	void addOutline(const ImRect& rect, ImU32 colour, float thickness);

	// `ubright` 3.5 when highlighted, else `udimmed` 3.0.
	void addOutline(const ImRect& rect, bool highlighted);

	// Circle outline of 36 segments.
	void addCircleOutline(const ImVec2& centre, float radius, ImU32 colour, float thickness);
	void addCircleOutline(const ImVec2& centre, float radius, bool highlighted);


	// --- Buttons ---

	// Pressed when released over the button. With frame set the outline shows
	// (`ubright` 3.5 while held). Shows the image, or the id text without one.
	bool btn(const glm::vec2& size, const std::string& id, Texture2D* image, float scale, bool frame);
	bool btn(const glm::vec2& size, const std::string& id, bool frame);

	// Circular twins: an item of (diameter, diameter), a circle outline.
	bool btn(float diameter, const std::string& id, Texture2D* image, float scale, bool frame);
	bool btn(float diameter, const std::string& id, bool frame);


	// --- Toggles and choices ---

	// Inverts *on when pressed and shows the new state in the same frame.
	bool toggle(const glm::vec2& size, const std::string& id, Texture2D* image, float scale, bool* on);
	bool toggle(const glm::vec2& size, const std::string& id, bool* on);

	// Steps *index to the next option (the last wraps to the first) when
	// pressed. options must not be empty and *index must lie within it.
	bool cyclicChoice(const glm::vec2& size, const std::vector<std::string>& options, const std::string& id,
		Texture2D* image, int* index);

	// A segmented control of one cell per option; true only when the touch
	// selected another option than *selected. options must not be empty.
	bool multipleChoice(const glm::vec2& cell, const std::vector<std::string>& options, const std::string& id,
		EOrientation orientation, int* selected);


	// --- Sliders ---

	namespace slider
	{
		// A slider's lasting state, owned by the page; float or two floats.
		template <typename T>
		struct Data
		{
			T mValue {};
			float mMinimum = 0.0f;
			float mMaximum = 1.0f;
			T mGrabOffset {};				// knob centre minus pointer at touch-down
			bool mShowValue = false;
			std::uint8_t mFormatIndex = 1;	// for floatFormat

			// Value(s) and grab offset(s) to 0.
			void init()
			{
				mValue = T {};
				mGrabOffset = T {};
			}
		};
	}

	// Only the knob can be grabbed; the value outside [minimum, maximum] is
	// drawn clamped and kept until the knob moves it. True in frames in which
	// the value changed by more than a float step.
	bool horizontalSlider(const glm::vec2& size, const std::string& id, slider::Data<float>* data);
	// Minimum at the top.
	bool verticalSlider(const glm::vec2& size, const std::string& id, slider::Data<float>* data);
	// Two independent horizontal sliders side by side over one range; the
	// values are not kept in order.
	bool horizontalSlider2(const glm::vec2& size, const std::string& id, slider::Data<std::array<float, 2>>* data);


	// --- Search field ---

	// Shows the text (its tail when too long) or the placeholder "Search";
	// true when tapped, the caller then opens its keyboard. Never edits.
	bool textEdit(const glm::vec2& size, const std::string& id, Texture2D* icon, std::string* text);


	// --- Level meters ---

	// Linear level, 1.0 = full width: white up to threshold, orange to red
	// above it. True while the level is not above 1.0.
	bool audioLevel(const glm::vec2& size, const std::string& id, float threshold, float level);

	// White inside range (low, high), orange then red through the fade
	// (below, above) outside it. True while low <= level <= high.
	bool audioLevel(const glm::vec2& size, const std::string& id, const glm::vec2& range, const glm::vec2& fade, float level);


	// --- Hold ---

	// "Hold for a time, fire once": the one timing rule of every widget that
	// acts on a long touch. A touch starts the hold's timer; the hold is past
	// its duration once the touch has lasted strictly longer than it (a touch
	// of exactly the duration is not); it fires in the first call past the
	// duration and not again until a new touch starts the timer. The widget
	// decides what starts a touch (the first held frame, or the press at
	// touch-down) and what firing does. The track list keeps its phases as the
	// memory of its two holds and asks only `past`. Main thread; the state is
	// the caller's, as every widget's.
	namespace hold
	{
		struct Data
		{
			bool mHeld = false;			// held at the end of the previous call
			SteadyTimer mTimer;			// started when a touch begins
			bool mTriggered = false;	// the hold fired during the current touch
		};

		// A touch begins: the timer starts and the hold may fire again.
		void start(Data& data);

		// Follows the item's held state of this call: a touch that begins (held
		// now, not at the previous call) starts the hold. True when one began.
		bool follow(Data& data, bool held);

		// Whether the touch that started `timer` has lasted strictly longer than `duration` seconds.
		bool past(const SteadyTimer& timer, float duration);

		// In every call held past `duration`: the hold counts as fired, true.
		bool reach(Data& data, bool held, float duration);

		// True in the first call of a touch held past `duration` only.
		bool fire(Data& data, bool held, float duration);
	}


	// --- Timed buttons ---

	namespace time
	{
		// Hold timer of a long-press button or toggle.
		struct Data : hold::Data
		{
			float mDuration = 0.6f;		// seconds the touch must last
		};
	}

	namespace cue
	{
		// The hold's timer starts, and mCuePosition is taken, when a touch begins.
		struct Data : hold::Data
		{
			std::uint8_t mAction = 0;		// latest call: 0 none, 1 tap, 2 hold
			double mCuePosition = 0.0;		// mPosition when the touch began
			float mHoldDuration = 0.6f;
			double mPosition = 0.0;			// play position, written by the caller before each call
		};
	}

	// True in the frame the hold passes its duration (mTriggered then reads
	// true), and on release of a touch that did not reach it (a tap).
	bool btnClock(float diameter, const std::string& id, Texture2D* image, float scale, bool frame, time::Data* data);
	bool btnClock(float diameter, const std::string& id, bool frame, time::Data* data);
	bool btnClock(const glm::vec2& size, const std::string& id, Texture2D* image, float scale, bool frame, time::Data* data);
	bool btnClock(const glm::vec2& size, const std::string& id, bool frame, time::Data* data);

	// Action 1 on a tap, 2 in every frame of a touch held past the hold
	// duration; true when there is an action.
	bool cueBtn(float diameter, const std::string& id, cue::Data* data);

	// Inverts *on once per touch, when it has been held past the duration.
	bool toggleClock(const glm::vec2& size, const std::string& id, Texture2D* image, float scale, bool* on, time::Data* data);
	bool toggleClock(const glm::vec2& size, const std::string& id, bool* on, time::Data* data);


	// --- Loop length ---

	namespace loop
	{
		enum class EBeats : std::uint8_t
		{
			One = 0,
			Two = 1,
			Four = 2,
			Eight = 3,
			Sixteen = 4,
			ThirtyTwo = 5
		};

		// No loop length selected.
		constexpr EBeats none = static_cast<EBeats>(255);

		struct Data
		{
			EBeats mBeats = none;

			// Loop length in beats; 0 with nothing (or no valid length) selected.
			float getLength() const;
		};
	}

	// A column of the lengths, "1" at the bottom; touching the selected one
	// deselects it. True when the selection changed.
	bool loopChoice(const glm::vec2& cell, const std::string& id, loop::Data* data);


	// --- Pitch indicator ---

	namespace pitch
	{
		enum class ERange : std::uint8_t
		{
			Eight = 0,
			Sixteen = 1,
			ThirtyTwo = 2,
			Fifty = 3
		};

		struct Data
		{
			float mSpeed = 1.0f;			// 1.0 = no pitch change
			float mValue = 0.0f;			// shown instead of the percentage when not 0
			ERange mRange = ERange::Sixteen;
			const char* mFormat = nullptr;	// printf format of mValue
		};

		// The range names in value order ("8%", "16%", "32%", "50%").
		const std::vector<std::string>& toList();

		// Slowest and fastest speed of a range.
		glm::vec2 toSpeedRange(ERange range);
	}

	// Display only: a knob at the speed (faster lower) with the pitch in
	// percent, or the value. Always false.
	bool pitchSlider(const glm::vec2& size, const std::string& id, pitch::Data* data);


	// --- Waveform strip ---

	namespace wave
	{
		struct Data
		{
			float mPosition = 0.0f;			// playhead, 0..1 of the strip, written by the caller
			float mTarget = 0.0f;			// 0..1, written while the playhead is dragged
			std::uint8_t mStyle = 1;		// 0 filled bars, 1 lines, other: no waveform
			glm::vec2 mRange { 0.0f, 1.0f };	// y: the value drawn at full height
			float mGrabOffset = 0.0f;
			bool mDraggable = true;			// the playhead drags and the cue marker shows
			float mMarker = 0.0f;			// cue marker, 0..1
			bool mDragging = false;
			bool mReleased = false;			// set for the one call in which a drag ended
		};
	}

	// True on a tap on the strip (mReleased false) and in the frame a playhead
	// drag ended (mReleased true, mTarget set). Without values it draws nothing
	// and returns false.
	bool waveView(const glm::vec2& size, const std::string& id, const std::vector<float>& values, wave::Data* data);


	// --- Jog view ---

	namespace cdj
	{
		struct Data
		{
			glm::vec2 mRange { 0.0f, 1.0f };	// y: the value drawn at full length
		};
	}

	// Centred on the window cursor: circles of radii (inner, outer) and one line
	// per value between the band fractions, value `count` (modulo the number of
	// values) at the top, the lines before it bright. Without values it draws
	// nothing. Always false.
	bool cdjView(const glm::vec2& radii, const glm::vec2& band, const std::string& id,
		const std::vector<float>& values, int count, cdj::Data* data);


	// --- Debug aid ---

	// The pointer position, drawn just above the pointer.
	void mouseCoordinates();
}
