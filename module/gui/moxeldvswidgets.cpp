/*
 * Immediate-mode widgets for a Dear ImGui window: buttons, toggles, choice strips, sliders, a
 * search field, level meters, long-press buttons, a loop-length picker, a pitch indicator, a
 * waveform strip and a circular jog view. Each widget reserves its rectangle with layout and
 * registers it with pushItem, returning false without input or drawing when ImGui clips it. It
 * then reads the touch through buttonBehavior and draws with the outline, text and image helpers
 * on the current window's draw list. State that must outlast a frame lives in caller-owned Data
 * structs: grab offsets, hold timers, drag and trigger flags. Those widgets rely on being called
 * every frame with the same struct and id so they can see edges of the touch.
 */
#include "module/gui/moxeldvswidgets.h"

#include "platform/imgui/imguiservice.h"
#include "platform/render/texture2d.h"
#include "platform/rtti/enumnames.h"
#include "module/framework/mathutils.h"
#include "module/framework/stringutils.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	using Beats = skev::dvs::loop::EBeats;
	// Registers each EBeats value under its beat count as a string; getLoopOptions reads these
	// names back in value order to label the loop cells, so these strings are what the cells show.
	rttr::registration::enumeration<Beats>("skev::dvs::loop::EBeats")
	(
		rttr::value("1", Beats::One),
		rttr::value("2", Beats::Two),
		rttr::value("4", Beats::Four),
		rttr::value("8", Beats::Eight),
		rttr::value("16", Beats::Sixteen),
		rttr::value("32", Beats::ThirtyTwo)
	);

	using Range = skev::dvs::pitch::ERange;
	// Percent labels for the pitch ranges, read back in value order by pitch::toList; the speed
	// bounds for each range are set in toSpeedRange.
	rttr::registration::enumeration<Range>("skev::dvs::pitch::ERange")
	(
		rttr::value("8%", Range::Eight),
		rttr::value("16%", Range::Sixteen),
		rttr::value("32%", Range::ThirtyTwo),
		rttr::value("50%", Range::Fifty)
	);
}

namespace skev::dvs
{
	namespace
	{
		// Stands in for a zero divisor (a slider without range or track, a zero width).
		constexpr float epsilon = std::numeric_limits<float>::epsilon();
		// Its reciprocal: the scale of a waveform whose range maximum is (nearly) zero.
		constexpr float inverseEpsilon = 8388608.0f;
		// Full turn in radians; cdjView divides it by the value count to space its spokes.
		constexpr float twoPi = 6.28318530717958647692f;

		// Scales each 8-bit channel to 0..1 and lets ImGui pack the four floats into its 32-bit
		// colour format.
		ImU32 packed(const RGBAColor8& colour)
		{
			return ImGui::ColorConvertFloat4ToU32(ImVec4(
				static_cast<float>(colour.getRed()) / 255.0f,
				static_cast<float>(colour.getGreen()) / 255.0f,
				static_cast<float>(colour.getBlue()) / 255.0f,
				static_cast<float>(colour.getAlpha()) / 255.0f));
		}

		// Draw list of the window being built, so every drawing helper here must run inside a
		// window.
		ImDrawList& drawList()
		{
			return *ImGui::GetWindowDrawList();
		}

		ImVec2 toImVec(const glm::vec2& v)
		{
			return ImVec2(v.x, v.y);
		}

		ImVec2 cursor()
		{
			return ImGui::GetCursorScreenPos();
		}

		// Built once on first use from the registered EBeats names in value order; loopChoice
		// relies on position i naming the beat value i.
		const std::vector<std::string>& getLoopOptions()
		{
			static const std::vector<std::string> names = rtti::getEnumNamesByValue<loop::EBeats>();
			return names;
		}

		// --- UTF-8 ---

		bool isAscii(const char* text)
		{
			// Stops at the first byte with the high bit set, which every multi-byte UTF-8 sequence
			// has; an empty string counts as ASCII.
			for (; *text != '\0'; ++text)
				if ((static_cast<unsigned char>(*text) & 0x80) != 0)
					return false;
			return true;
		}

		// Byte offset of every character (code point) start, then the end.
		std::vector<std::size_t> characterStarts(const std::string& text)
		{
			std::vector<std::size_t> starts;
			// Example: "aé" yields {0, 1, 3}, since é takes two bytes: two characters plus the end
			// offset.
			starts.reserve(text.size() + 1);
			for (std::size_t i = 0; i < text.size(); ++i)
			{
				// Continuation bytes (10xxxxxx) belong to the character before; a
				// stray one at the very start still opens a character.
				if (i == 0 || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
					starts.push_back(i);
			}
			// The closing offset makes starts[count] the byte length, so substr(0, starts[n])
			// works for every n up to count and the list is never empty.
			starts.push_back(text.size());
			return starts;
		}

		// The byte-wise truncation rules applied to whole characters.
		std::string truncateCharacters(const std::string& text, int length, int mode, const char* ellipsis)
		{
			const std::vector<std::size_t> starts = characterStarts(text);
			const std::size_t count = starts.size() - 1;
			// A negative length turns into a huge unsigned size, so the test below returns the
			// text unchanged; so does any length of at least the character count.
			const auto size = static_cast<std::size_t>(static_cast<std::int64_t>(length));
			if (size >= count)
				return text;

			std::string dots = ellipsis != nullptr ? ellipsis : "";
			const std::vector<std::size_t> dotStarts = characterStarts(dots);
			std::size_t dotCount = dotStarts.size() - 1;
			// An ellipsis longer than the room is cut to its first size characters, leaving no
			// text: length 1 with ".." gives ".".
			if (dotCount > size)
			{
				dots.resize(dotStarts[size]);
				dotCount = size;
			}
			// Characters of the text kept beside the ellipsis. Example: "abcdefgh" with length 5
			// and "..": r = 3, giving "..fgh" for a negative mode, "a..gh" for mode 0 and "abc.."
			// for a positive one.
			const std::size_t r = size - dotCount;

			// The first n characters and the last n characters.
			auto head = [&](std::size_t n) { return text.substr(0, starts[n]); };
			auto tail = [&](std::size_t n) { return text.substr(starts[count - n]); };
			if (mode < 0)
				return dots + tail(r);
			if (mode == 0)
				return head(r / 2) + dots + tail(r - r / 2);
			return head(r) + dots;
		}

		// --- Drawing ---

		void drawLabel(const ImRect& rect, const std::string& id, Texture2D* image, float scale)
		{
			// The image when one is given, otherwise the id itself centred as the caption.
			if (image != nullptr)
				addImage(rect, *image, scale);
			else
				addTextC(rect, id, clr::ubright);
		}

		ImRect squareAround(const ImVec2& centre, float radius)
		{
			// Used to centre the value text on a slider knob.
			return ImRect(ImVec2(centre.x - radius, centre.y - radius), ImVec2(centre.x + radius, centre.y + radius));
		}

		// --- Sliders ---

		// One knob along `axis` (0: x, minimum left; 1: y, minimum at the top).
		bool slideKnob(const ImRect& rect, ImGuiID knobID, int axis, float& value, float& grabOffset,
			float minimum, float maximum, bool showValue, int formatIndex)
		{
			const int cross = 1 - axis;
			// The knob is a circle as wide as the track is thick, and its centre travels from one
			// radius inside the start to one radius inside the end. Example: a 200 by 20
			// horizontal track has radius 10 and a travel of 180, so value 0.5 in 0..1 sits 100
			// from the left edge.
			const float radius = (rect.Max[cross] - rect.Min[cross]) * 0.5f;
			const float start = rect.Min[axis] + radius;
			const float end = rect.Max[axis] - radius;
			const float length = end - start;
			const float centreLine = rect.Min[cross] + radius;

			// Only the drawn position is clamped; value itself stays out of range until the user
			// drags.
			float shown = value < minimum ? minimum : value;
			shown = shown > maximum ? maximum : shown;
			const float range = maximum - minimum;
			// With no range the numerator is zero too, so the knob rests at start.
			const float divisor = range == 0.0f ? epsilon : range;
			float knob = start + (shown - minimum) / divisor * length;

			ImRect knobRect = rect;
			knobRect.Min[axis] = knob - radius;
			knobRect.Max[axis] = knob + radius;
			bool held = false;
			// Click mode reports the press on touch-down, the frame in which the grab offset has
			// to be taken.
			const bool pressed = buttonBehavior(knobRect, knobID, nullptr, &held, ETouch::Click);
			const float pointer = ImGui::GetIO().MousePos[axis];
			if (pressed)
				grabOffset = knob - pointer;

			bool changed = false;
			if (held)
			{
				const float target = std::clamp(pointer + grabOffset, start, end);
				const float track = length == 0.0f ? epsilon : length;
				// Maps the clamped pointer back into minimum..maximum; with zero range every
				// position gives minimum.
				const float next = minimum + (target - start) / track * range;
				// A move of less than a float step of the value is no change.
				if (!math::equal<float>(next, value))
				{
					value = next;
					knob = target;
					changed = true;
				}
			}

			addOutline(rect, clr::udimmed, outlineIdle);
			ImVec2 centre;
			centre[axis] = knob;
			centre[cross] = centreLine;
			addCircleOutline(centre, radius, held);
			if (showValue)
				addTextC(squareAround(centre, radius), utility::stringFormat(floatFormat(formatIndex), value), clr::ubright);
			return changed;
		}

		// --- Timed buttons ---

		// The long-press button of both shapes.
		bool holdButton(const ImRect& rect, const std::string& id, Texture2D* image, float scale, bool frame,
			time::Data* data, bool circular)
		{
			ImGuiID itemID = 0;
			// Clipped: no input, no drawing, and the hold state is not advanced this frame.
			if (!pushItem(id, rect, itemID))
				return false;

			bool held = false;
			// Release mode: a tap is reported when the touch ends over the button.
			const bool pressed = buttonBehavior(rect, itemID, nullptr, &held, ETouch::Release);
			// Restarts the timer and clears mTriggered on the first held frame of each touch.
			hold::follow(*data, held);
			// The frame shows only while waiting for the hold to fire and disappears once it has.
			if (held && frame && !data->mTriggered)
			{
				if (circular)
					drawList().AddCircle(rect.GetCenter(), rect.GetWidth() * 0.5f, clr::ubright, circleSegments, outlineIdle);
				else
					addOutline(rect, clr::ubright, outlineIdle);
			}

			drawLabel(rect, id, image, scale);

			// A release after the hold fired is no tap.
			return hold::fire(*data, held, data->mDuration) || (pressed && !data->mTriggered);
		}
	}

	// --- Palette ---

	namespace clr
	{
		// Packed once during static initialisation from the colour constants; widgets pass these
		// straight to the draw list.
		const ImU32 ubright = packed(bright);
		const ImU32 umedium = packed(medium);
		const ImU32 udimmed = packed(dimmed);
		const ImU32 udimdar = packed(dimdar);
		const ImU32 ubackgr = packed(backgr);
		const ImU32 ublurpl = packed(blurpl);
		const ImU32 uoverla = packed(overla);
		const ImU32 usafety = packed(safety);
		const ImU32 udanger = packed(danger);
		const ImU32 ucritic = packed(critic);
		const ImU32 uncolor = packed(ncolor);

		// Float colours go through toVec4 to ImGui's packing; cdjView uses this for colours whose
		// alpha varies per line.
		ImU32 toU32(const RGBAColorFloat& colour)
		{
			return ImGui::ColorConvertFloat4ToU32(toVec4(colour));
		}

		ImVec4 toVec4(const RGBAColorFloat& colour)
		{
			return ImVec4(colour.getRed(), colour.getGreen(), colour.getBlue(), colour.getAlpha());
		}
	}


	// --- Style ---

	const char* floatFormat(int index)
	{
		// Index to precision: 0 gives whole numbers, 1 one decimal, and any other index, negative
		// included, two decimals.
		switch (index)
		{
		case 0:		return "%.0f";
		case 1:		return "%.1f";
		default:	return "%.2f";
		}
	}


	// --- Touch ---

	ImGuiButtonFlags toButtonFlags(ETouch touch)
	{
		// Release keeps ImGui's default of reporting a press when the touch is released over the
		// item; Repeat repeats while held; Click fires on touch-down.
		switch (touch)
		{
		case ETouch::Release:	return ImGuiButtonFlags_None;
		case ETouch::Repeat:	return ImGuiButtonFlags_Repeat;
		case ETouch::Click:		return ImGuiButtonFlags_PressedOnClick;
		}
		// Reached only for a value outside the three named ones.
		return ImGuiButtonFlags_None;
	}


	bool buttonBehavior(const ImRect& rect, ImGuiID id, bool* hovered, bool* held, ETouch touch)
	{
		bool isHovered = false;
		bool isHeld = false;
		// Wraps ImGui::ButtonBehavior so callers may pass null for outputs they do not need; the
		// flags choose the frame on which pressed becomes true.
		const bool pressed = ImGui::ButtonBehavior(rect, id, &isHovered, &isHeld, toButtonFlags(touch));
		if (hovered != nullptr)
			*hovered = isHovered;
		if (held != nullptr)
			*held = isHeld;
		return pressed;
	}


	// --- Layout, ids, text ---

	ImRect layout(const ImVec2& pos, const glm::vec2& size)
	{
		// ItemSize advances the current window's layout cursor by size; pos only places the
		// returned rectangle, so a caller may draw offset from the reserved space, as cdjView
		// does.
		ImGui::ItemSize(toImVec(size), ImGui::GetStyle().FramePadding.y);
		return ImRect(pos, ImVec2(pos.x + size.x, pos.y + size.y));
	}


	bool pushItem(const std::string& id, const ImRect& rect, ImGuiID& outID)
	{
		// The id is hashed in the current window's ID stack; ItemAdd returns false when the
		// rectangle is clipped, and every widget then returns early.
		outID = ImGui::GetCurrentWindow()->GetID(id.c_str());
		return ImGui::ItemAdd(rect, outID);
	}


	bool pushItem(const ImRect& rect)
	{
		// An item without an id takes part in layout and clipping but receives no input.
		return ImGui::ItemAdd(rect, 0);
	}


	ImGuiID getID(const std::string& name, int index)
	{
		// Example: name "pad" and index 3 hash the string "pad#3".
		return ImGui::GetCurrentWindow()->GetID(utility::stringFormat("%s#%d", name.c_str(), index).c_str());
	}


	std::string clipText(const std::string& text, float maxWidth, int mode, const char* marker)
	{
		// Nothing to measure: no width to divide by.
		const float fullWidth = ImGui::CalcTextSize(text.c_str()).x;
		if (text.empty() || !(fullWidth > 0.0f))
			return text;

		const std::size_t characters = characterStarts(text).size() - 1;
		// Treats every character as equally wide: the character count is scaled by the ratio of
		// available to measured width, minus one as a margin. Example: 10 characters measuring 100
		// with 50 available give fit 4.
		const float fit = static_cast<float>(characters) * maxWidth / fullWidth - 1.0f;
		// Enough room (or none at all: a negative length keeps the text).
		if (!(fit < static_cast<float>(characters)) || !(fit > -1.0f))
			return text;

		// Truncated toward zero: fit between -1 and 0 gives count 0, which truncateCharacters
		// turns into an empty string because the marker is cut to no characters.
		const int count = static_cast<int>(fit);
		// Pure ASCII, text and marker alike, goes to the byte-wise truncate; anything else is cut
		// on character starts so no multi-byte sequence is split.
		if (isAscii(text.c_str()) && (marker == nullptr || isAscii(marker)))
			return utility::truncate(text, count, mode, marker);
		return truncateCharacters(text, count, mode, marker);
	}


	void addTextC(const ImRect& rect, const std::string& text, ImU32 colour)
	{
		const ImVec2 size = ImGui::CalcTextSize(text.c_str());
		// Centres on both axes; text wider than rect starts left of rect.Min.x.
		const ImVec2 pos(rect.Min.x + (rect.GetWidth() - size.x) * 0.5f, rect.Min.y + (rect.GetHeight() - size.y) * 0.5f);
		drawList().AddText(pos, colour, text.c_str());
	}


	void addTextC(const ImRect& rect, const std::string& text, const std::string& fallback, ImU32 colour)
	{
		// Measures the fallback rather than the text, so both land on the same spot and the
		// caption does not move when text appears or disappears.
		const ImVec2 size = ImGui::CalcTextSize(fallback.c_str());
		const ImVec2 pos(rect.Min.x + (rect.GetWidth() - size.x) * 0.5f, rect.Min.y + (rect.GetHeight() - size.y) * 0.5f);
		drawList().AddText(pos, colour, text.empty() ? fallback.c_str() : text.c_str());
	}


	void addTextH(const glm::vec2& range, float y, const std::string& text, ImU32 colour)
	{
		const float width = ImGui::CalcTextSize(text.c_str()).x;
		// range is the horizontal span, x left and y right; only the x position is centred, y is
		// the top of the line.
		drawList().AddText(ImVec2(range.x + (range.y - range.x - width) * 0.5f, y), colour, text.c_str());
	}


	void addTextH(const glm::vec2& range, float y, const std::string& text, const std::string& fallback, ImU32 colour)
	{
		// As above, but positioned by the fallback's width so text and fallback share a place.
		const float width = ImGui::CalcTextSize(fallback.c_str()).x;
		drawList().AddText(ImVec2(range.x + (range.y - range.x - width) * 0.5f, y), colour,
			text.empty() ? fallback.c_str() : text.c_str());
	}


	void addTextV(const glm::vec2& range, float x, const std::string& text, ImU32 colour)
	{
		// range holds top and bottom; one line height is centred in it at the given x.
		const float y = range.x + (range.y - range.x - ImGui::GetTextLineHeight()) * 0.5f;
		drawList().AddText(ImVec2(x, y), colour, text.c_str());
	}


	void addImage(const ImRect& rect, Texture2D& texture, float scale)
	{
		// A texture without pixels has no aspect to keep.
		if (texture.getHeight() <= 0)
			return;
		const float height = scale * ImGui::GetFontSize();
		// Height is scale times the font size and width keeps the texture's aspect. Example: a 64
		// by 32 texture at font size 20 and scale 1 draws 40 by 20, centred in rect.
		const float width = height * static_cast<float>(texture.getWidth()) / static_cast<float>(texture.getHeight());
		const ImVec2 min(rect.Min.x + (rect.GetWidth() - width) * 0.5f, rect.Min.y + (rect.GetHeight() - height) * 0.5f);
		// The v coordinates run from 1 at the top to 0 at the bottom, and the white tint leaves
		// the texture's colours unchanged.
		drawList().AddImage(ImGui::GetTextureHandle(texture), min, ImVec2(min.x + width, min.y + height),
			ImVec2(0.0f, 1.0f), ImVec2(1.0f, 0.0f), 0xFFFFFFFF);
	}


	void text(const std::string& text, ImU32 colour)
	{
		const ImVec2 size = ImGui::CalcTextSize(text.c_str());
		// Reserves exactly the measured text size at the cursor; when clipped nothing is drawn.
		const ImRect rect = layout(cursor(), glm::vec2(size.x, size.y));
		if (!pushItem(rect))
			return;
		drawList().AddText(rect.Min, colour, text.c_str());
	}


	void textH(const std::string& text, float width, ImU32 colour)
	{
		// A fixed-width line box; the text is centred across width.
		const ImRect rect = layout(cursor(), glm::vec2(width, ImGui::GetTextLineHeight()));
		if (!pushItem(rect))
			return;
		addTextH(glm::vec2(rect.Min.x, rect.Max.x), rect.Min.y, text, colour);
	}


	void textH(const std::string& text, const std::string& fallback, float width, ImU32 colour)
	{
		const ImRect rect = layout(cursor(), glm::vec2(width, ImGui::GetTextLineHeight()));
		if (!pushItem(rect))
			return;
		addTextH(glm::vec2(rect.Min.x, rect.Max.x), rect.Min.y, text, fallback, colour);
	}


	void textV(const std::string& text, float height, ImU32 colour)
	{
		const float width = ImGui::CalcTextSize(text.c_str()).x;
		// A box as wide as the text and height tall, with the line centred vertically.
		const ImRect rect = layout(cursor(), glm::vec2(width, height));
		if (!pushItem(rect))
			return;
		addTextV(glm::vec2(rect.Min.y, rect.Max.y), rect.Min.x, text, colour);
	}


	// --- Outlines ---

	void addOutline(const ImRect& rect, ImU32 colour, float thickness)
	{
		// Square corners: zero rounding, with cornersAll passed as the corner flags.
		drawList().AddRect(rect.Min, rect.Max, colour, 0.0f, cornersAll, thickness);
	}


	void addOutline(const ImRect& rect, bool highlighted)
	{
		// Highlighted outlines are bright at highlight thickness; others are dimmed at idle
		// thickness.
		addOutline(rect, highlighted ? clr::ubright : clr::udimmed, highlighted ? outlineHighlight : outlineIdle);
	}


	void addCircleOutline(const ImVec2& centre, float radius, ImU32 colour, float thickness)
	{
		drawList().AddCircle(centre, radius, colour, circleSegments, thickness);
	}


	void addCircleOutline(const ImVec2& centre, float radius, bool highlighted)
	{
		addCircleOutline(centre, radius, highlighted ? clr::ubright : clr::udimmed, highlighted ? outlineHighlight : outlineIdle);
	}


	// --- Buttons ---

	bool btn(const glm::vec2& size, const std::string& id, Texture2D* image, float scale, bool frame)
	{
		const ImRect rect = layout(cursor(), size);
		ImGuiID itemID = 0;
		if (!pushItem(id, rect, itemID))
			return false;

		bool held = false;
		// pressed comes on release over the button; held lights the frame during the touch.
		const bool pressed = buttonBehavior(rect, itemID, nullptr, &held, ETouch::Release);
		if (frame)
			addOutline(rect, held);
		drawLabel(rect, id, image, scale);
		return pressed;
	}


	bool btn(const glm::vec2& size, const std::string& id, bool frame)
	{
		return btn(size, id, nullptr, 1.0f, frame);
	}


	bool btn(float diameter, const std::string& id, Texture2D* image, float scale, bool frame)
	{
		const ImRect rect = layout(cursor(), glm::vec2(diameter, diameter));
		ImGuiID itemID = 0;
		if (!pushItem(id, rect, itemID))
			return false;

		bool held = false;
		const bool pressed = buttonBehavior(rect, itemID, nullptr, &held, ETouch::Release);
		// The circle is inscribed in the reserved square; input still uses the whole square,
		// corners included.
		if (frame)
			addCircleOutline(ImVec2(rect.Min.x + diameter * 0.5f, rect.Min.y + diameter * 0.5f), diameter * 0.5f, held);
		drawLabel(rect, id, image, scale);
		return pressed;
	}


	bool btn(float diameter, const std::string& id, bool frame)
	{
		return btn(diameter, id, nullptr, 1.0f, frame);
	}


	// --- Toggles and choices ---

	bool toggle(const glm::vec2& size, const std::string& id, Texture2D* image, float scale, bool* on)
	{
		const ImRect rect = layout(cursor(), size);
		ImGuiID itemID = 0;
		if (!pushItem(id, rect, itemID))
			return false;

		// A press flips *on and marks the item edited, so ImGui::IsItemEdited reports it right
		// after this call.
		const bool pressed = buttonBehavior(rect, itemID, nullptr, nullptr, ETouch::Release);
		if (pressed)
		{
			*on = !*on;
			ImGui::MarkItemEdited(itemID);
		}
		// The outline stays highlighted while on, whatever the touch does.
		addOutline(rect, *on);
		drawLabel(rect, id, image, scale);
		return pressed;
	}


	bool toggle(const glm::vec2& size, const std::string& id, bool* on)
	{
		return toggle(size, id, nullptr, 1.0f, on);
	}


	bool cyclicChoice(const glm::vec2& size, const std::vector<std::string>& options, const std::string& id,
		Texture2D* image, int* index)
	{
		// The index must already be valid; the press below only advances it modulo the count.
		assert(!options.empty() && *index >= 0 && static_cast<std::size_t>(*index) < options.size());
		const ImRect rect = layout(cursor(), size);
		ImGuiID itemID = 0;
		if (!pushItem(id, rect, itemID))
			return false;

		bool held = false;
		const bool pressed = buttonBehavior(rect, itemID, nullptr, &held, ETouch::Release);
		if (pressed)
		{
			*index = (*index + 1) % static_cast<int>(options.size());
			ImGui::MarkItemEdited(itemID);
		}

		addOutline(rect, held ? clr::ubright : clr::udimmed, outlineIdle);
		addTextC(rect, options[static_cast<std::size_t>(*index)], clr::ubright);
		// A zero-height image is skipped because its width would divide by zero.
		if (image != nullptr && image->getHeight() > 0)
		{
			const float height = ImGui::GetFontSize();
			const float width = height * static_cast<float>(image->getWidth()) / static_cast<float>(image->getHeight());
			// The image is one font height tall, placed against the right edge inside the frame
			// padding.
			const float right = rect.Max.x - ImGui::GetStyle().FramePadding.x;
			const float top = rect.Min.y + (rect.GetHeight() - height) * 0.5f;
			// v = 0 is a texture's bottom row: uv (0, 1) at the top-left shows it upright, as addImage does.
			drawList().AddImage(ImGui::GetTextureHandle(*image), ImVec2(right - width, top), ImVec2(right, top + height),
				ImVec2(0.0f, 1.0f), ImVec2(1.0f, 0.0f), 0xFFFFFFFF);
		}
		return pressed;
	}


	bool multipleChoice(const glm::vec2& cell, const std::vector<std::string>& options, const std::string& id,
		EOrientation orientation, int* selected)
	{
		assert(!options.empty());
		const float n = static_cast<float>(options.size());
		const bool horizontal = orientation == EOrientation::Horizontal;
		// The whole strip is one item for layout and clipping; cells are laid side by side or
		// stacked.
		const glm::vec2 size = horizontal ? glm::vec2(cell.x * n, cell.y) : glm::vec2(cell.x, cell.y * n);
		const ImVec2 origin = cursor();
		const ImRect rect = layout(origin, size);
		ImGuiID itemID = 0;
		if (!pushItem(id, rect, itemID))
			return false;

		auto cellRect = [&](std::size_t i)
		{
			const float offset = static_cast<float>(i);
			const ImVec2 min = horizontal ? ImVec2(origin.x + cell.x * offset, origin.y) : ImVec2(origin.x, origin.y + cell.y * offset);
			return ImRect(min, ImVec2(min.x + cell.x, min.y + cell.y));
		};

		bool changed = false;
		ImGuiWindow* window = ImGui::GetCurrentWindow();
		for (std::size_t i = 0; i < options.size(); ++i)
		{
			// Each cell's ID comes from id and the option text, so it follows the option, not its
			// position.
			const ImGuiID cellID = window->GetID(utility::stringFormat("%s#%s", id.c_str(), options[i].c_str()).c_str());
			// Tapping the already selected cell neither changes nor reports anything.
			if (buttonBehavior(cellRect(i), cellID, nullptr, nullptr, ETouch::Release) && static_cast<int>(i) != *selected)
			{
				*selected = static_cast<int>(i);
				changed = true;
			}
		}

		addOutline(rect, clr::udimmed, outlineIdle);
		for (std::size_t i = 0; i < options.size(); ++i)
		{
			const ImRect r = cellRect(i);
			addTextC(r, options[i], clr::ubright);
			// A divider on each cell's leading edge, skipping the first, separates neighbours.
			if (i == 0)
				continue;
			if (horizontal)
				drawList().AddLine(r.Min, ImVec2(r.Min.x, r.Max.y), clr::udimmed, outlineIdle);
			else
				drawList().AddLine(r.Min, ImVec2(r.Max.x, r.Min.y), clr::udimmed, outlineIdle);
		}
		// An out-of-range selection, such as -1, highlights no cell.
		if (*selected >= 0 && static_cast<std::size_t>(*selected) < options.size())
			addOutline(cellRect(static_cast<std::size_t>(*selected)), true);
		return changed;
	}


	// --- Sliders ---

	bool horizontalSlider(const glm::vec2& size, const std::string& id, slider::Data<float>* data)
	{
		const ImRect rect = layout(cursor(), size);
		ImGuiID itemID = 0;
		if (!pushItem(id, rect, itemID))
			return false;
		// The knob gets its own ID from id plus "#slider"; frame, knob and value text all come
		// from slideKnob.
		return slideKnob(rect, ImGui::GetID((id + "#slider").c_str()), 0, data->mValue, data->mGrabOffset,
			data->mMinimum, data->mMaximum, data->mShowValue, data->mFormatIndex);
	}


	bool verticalSlider(const glm::vec2& size, const std::string& id, slider::Data<float>* data)
	{
		const ImRect rect = layout(cursor(), size);
		ImGuiID itemID = 0;
		if (!pushItem(id, rect, itemID))
			return false;
		return slideKnob(rect, ImGui::GetID((id + "#slider").c_str()), 1, data->mValue, data->mGrabOffset,
			data->mMinimum, data->mMaximum, data->mShowValue, data->mFormatIndex);
	}


	bool horizontalSlider2(const glm::vec2& size, const std::string& id, slider::Data<std::array<float, 2>>* data)
	{
		const ImRect rect = layout(cursor(), size);
		ImGuiID itemID = 0;
		if (!pushItem(id, rect, itemID))
			return false;

		// Two independent knobs share one minimum, maximum and format; each is confined to its
		// half of the width and keeps its own grab offset.
		const float half = size.x * 0.5f;
		bool changed = false;
		for (std::size_t i = 0; i < 2; ++i)
		{
			const float left = rect.Min.x + half * static_cast<float>(i);
			const ImRect part(ImVec2(left, rect.Min.y), ImVec2(left + half, rect.Max.y));
			const ImGuiID knobID = ImGui::GetID(utility::stringFormat("%s#slider_%d", id.c_str(), static_cast<int>(i)).c_str());
			// The bitwise |= still runs the second knob after the first reports a change, so both
			// are drawn every frame.
			changed |= slideKnob(part, knobID, 0, data->mValue[i], data->mGrabOffset[i],
				data->mMinimum, data->mMaximum, data->mShowValue, data->mFormatIndex);
		}
		return changed;
	}


	// --- Search field ---

	bool textEdit(const glm::vec2& size, const std::string& id, Texture2D* icon, std::string* text)
	{
		const ImVec2 origin = cursor();
		const ImRect rect = layout(origin, size);
		ImGuiID itemID = 0;
		if (!pushItem(id, rect, itemID))
			return false;

		bool held = false;
		const bool pressed = buttonBehavior(rect, itemID, nullptr, &held, ETouch::Release);
		// Highlighted while touched or while holding any text.
		addOutline(rect, held || !text->empty());

		float left = origin.x + 17.5f;
		float clipFrom = origin.x;
		// Without an icon the text is inset from the left edge; with one, the icon takes a square
		// at the left and the text and its clip width start after it.
		if (icon != nullptr)
		{
			addImage(ImRect(origin, ImVec2(origin.x + 70.0f, origin.y + 70.0f)), *icon, 1.0f);
			left = origin.x + 70.0f;
			clipFrom = left;
		}
		// The line is centred in a fixed-height band measured from the top of the field.
		const ImVec2 pos(left, origin.y + (70.0f - ImGui::GetTextLineHeight()) * 0.5f);
		if (text->empty())
			drawList().AddText(pos, clr::udimdar, "Search");
		else
			drawList().AddText(pos, clr::ubright, clipText(*text, rect.Max.x - clipFrom, -1, "..").c_str());
		return pressed;
	}


	// --- Level meters ---

	bool audioLevel(const glm::vec2& size, const std::string& id, float threshold, float level)
	{
		const ImRect rect = layout(cursor(), size);
		ImGuiID itemID = 0;
		if (!pushItem(id, rect, itemID))
			return false;

		ImDrawList& draw = drawList();
		const float width = rect.GetWidth();
		// The safety-coloured part is filled up to the lower of threshold and level, both as
		// fractions of the width.
		draw.AddRectFilled(rect.Min, ImVec2(rect.Min.x + std::min(threshold, level) * width, rect.Max.y),
			clr::usafety, 0.0f, cornersAll);
		if (level > threshold)
		{
			// Orange just above full scale, pure red from 1.1 on.
			const float t = level < 1.0f ? 0.0f : (level > 1.1f ? 1.0f : (level - 1.0f) / (1.1f - 1.0f));
			const ImU32 colour = ImGui::GetColorU32(clr::toVec4(math::lerp(clr::fdanger, clr::fcritic, t)));
			// The overflow bar starts at the threshold and is capped at full width.
			draw.AddRectFilled(ImVec2(rect.Min.x + threshold * width, rect.Min.y),
				ImVec2(rect.Min.x + std::min(level, 1.0f) * width, rect.Max.y), colour, 0.0f, cornersAll);
		}
		addOutline(rect, clr::udimmed, outlineIdle);
		// True while the level is not above full scale.
		return level <= 1.0f;
	}


	bool audioLevel(const glm::vec2& size, const std::string& id, const glm::vec2& range, const glm::vec2& fade, float level)
	{
		const ImRect rect = layout(cursor(), size);
		ImGuiID itemID = 0;
		if (!pushItem(id, rect, itemID))
			return false;

		auto smoothstep = [](float d) { return d < 0.0f ? 0.0f : (d > 1.0f ? 1.0f : d * d * (3.0f - 2.0f * d)); };
		// Fades are floored at epsilon so a zero fade gives a hard edge instead of a division by
		// zero.
		const float below = std::max(fade.x, epsilon);
		const float above = std::max(fade.y, epsilon);
		// rising goes from 0 at range.x minus fade.x to 1 at range.x, falling from 1 at range.y to
		// 0 at range.y plus fade.y; outside is 0 inside the range and 1 beyond the fades. Example:
		// range (0.2, 0.8), fade (0.1, 0.1), level 0.85 gives falling 0.5 and outside 0.5.
		const float rising = smoothstep((level - (range.x - below)) / below);
		const float falling = smoothstep((level - (range.y + above)) / -above);
		const float outside = 1.0f - rising * falling;
		// outside 0 gives the safety colour, 0.5 pure danger and 1 critic; the example above draws
		// danger.
		const float toDanger = std::clamp(2.0f * outside, 0.0f, 1.0f);
		const float toCritic = std::clamp(2.0f * (outside - 0.5f), 0.0f, 1.0f);
		const RGBAColorFloat colour = math::lerp(math::lerp(clr::fsafety, clr::fdanger, toDanger), clr::fcritic, toCritic);

		// The bar length is capped at full width while the colour still follows the true level.
		const float fill = level > 1.0f ? 1.0f : level;
		drawList().AddRectFilled(rect.Min, ImVec2(rect.Min.x + size.x * fill, rect.Max.y),
			ImGui::GetColorU32(clr::toVec4(colour)), 0.0f, cornersAll);
		addOutline(rect, clr::udimmed, outlineIdle);
		// True only inside the range, fade zones excluded.
		return range.x <= level && level <= range.y;
	}


	// --- Hold ---

	namespace hold
	{
		// Restarts the timer and clears the trigger, arming the hold for a new touch.
		void start(Data& data)
		{
			data.mTimer.start();
			data.mTriggered = false;
		}


		bool follow(Data& data, bool held)
		{
			// Detects the first held frame by comparing with last frame's mHeld, so it must run
			// every frame for the edge to be seen; returns true on that frame.
			const bool began = held && !data.mHeld;
			if (began)
				start(data);
			data.mHeld = held;
			return began;
		}


		bool past(const SteadyTimer& timer, float duration)
		{
			// Strictly longer than duration, in the units the timer reports.
			return timer.getElapsedTimeFloat() > duration;
		}


		bool reach(Data& data, bool held, float duration)
		{
			// Sets mTriggered on every frame the touch is held past duration; it stays set until
			// the next start.
			if (!held || !past(data.mTimer, duration))
				return false;
			data.mTriggered = true;
			return true;
		}


		bool fire(Data& data, bool held, float duration)
		{
			// Reads the trigger before reach updates it, so only the frame on which the hold first
			// passes duration returns true.
			const bool fired = data.mTriggered;
			return reach(data, held, duration) && !fired;
		}
	}


	// --- Timed buttons ---

	bool btnClock(float diameter, const std::string& id, Texture2D* image, float scale, bool frame, time::Data* data)
	{
		const ImRect rect = layout(cursor(), glm::vec2(diameter, diameter));
		// Circular frame; the whole square still takes input.
		return holdButton(rect, id, image, scale, frame, data, true);
	}


	bool btnClock(float diameter, const std::string& id, bool frame, time::Data* data)
	{
		return btnClock(diameter, id, nullptr, 1.0f, frame, data);
	}


	bool btnClock(const glm::vec2& size, const std::string& id, Texture2D* image, float scale, bool frame, time::Data* data)
	{
		const ImRect rect = layout(cursor(), size);
		return holdButton(rect, id, image, scale, frame, data, false);
	}


	bool btnClock(const glm::vec2& size, const std::string& id, bool frame, time::Data* data)
	{
		return btnClock(size, id, nullptr, 1.0f, frame, data);
	}


	bool cueBtn(float diameter, const std::string& id, cue::Data* data)
	{
		// Cleared before the clip test, so a clipped button reports no action.
		data->mAction = 0;
		const ImRect rect = layout(cursor(), glm::vec2(diameter, diameter));
		ImGuiID itemID = 0;
		if (!pushItem(id, rect, itemID))
			return false;

		bool held = false;
		const bool pressed = buttonBehavior(rect, itemID, nullptr, &held, ETouch::Release);
		// The cue position is captured from the current position on touch-down.
		if (hold::follow(*data, held))
			data->mCuePosition = data->mPosition;
		if (held && !data->mTriggered)
			drawList().AddCircle(rect.GetCenter(), diameter * 0.5f, clr::ubright, circleSegments, outlineIdle);

		addTextC(rect, "CUE", clr::ubright);

		// The hold acts in every frame it lasts; a release after it is no tap.
		if (hold::reach(*data, held, data->mHoldDuration))
			data->mAction = 2;
		else if (pressed && !data->mTriggered)
			data->mAction = 1;
		return data->mAction != 0;
	}


	bool toggleClock(const glm::vec2& size, const std::string& id, Texture2D* image, float scale, bool* on, time::Data* data)
	{
		const ImRect rect = layout(cursor(), size);
		ImGuiID itemID = 0;
		if (!pushItem(id, rect, itemID))
			return false;

		// The touch starts at touch-down.
		bool held = false;
		// Here the timer restarts on the press event itself and mHeld is set directly, without
		// follow's edge detection.
		if (buttonBehavior(rect, itemID, nullptr, &held, ETouch::Click))
			hold::start(*data);
		data->mHeld = held;

		// Flips once per touch, on the frame the hold first passes mDuration; a shorter touch
		// changes nothing and release does not flip back.
		const bool switched = hold::fire(*data, held, data->mDuration);
		if (switched)
		{
			*on = !*on;
			ImGui::MarkItemEdited(itemID);
		}

		addOutline(rect, *on);
		drawLabel(rect, id, image, scale);
		return switched;
	}


	bool toggleClock(const glm::vec2& size, const std::string& id, bool* on, time::Data* data)
	{
		return toggleClock(size, id, nullptr, 1.0f, on, data);
	}


	// --- Loop length ---

	namespace loop
	{
		float Data::getLength() const
		{
			// Returns the beat count as a float; any value not listed gives 0.
			switch (mBeats)
			{
			case EBeats::One:		return 1.0f;
			case EBeats::Two:		return 2.0f;
			case EBeats::Four:		return 4.0f;
			case EBeats::Eight:		return 8.0f;
			case EBeats::Sixteen:	return 16.0f;
			case EBeats::ThirtyTwo:	return 32.0f;
			}
			return 0.0f;
		}
	}


	bool loopChoice(const glm::vec2& cell, const std::string& id, loop::Data* data)
	{
		const std::vector<std::string>& names = getLoopOptions();
		const std::size_t n = names.size();
		const ImVec2 origin = cursor();
		const ImRect rect = layout(origin, glm::vec2(cell.x, cell.y * static_cast<float>(n)));
		ImGuiID itemID = 0;
		if (!pushItem(id, rect, itemID))
			return false;

		// "1" at the bottom, the longest loop at the top.
		auto cellRect = [&](std::size_t i)
		{
			// Index i sits n - 1 - i cells below the top. Example: with six names, i = 0 is the
			// bottom cell and i = 5 the top.
			const float top = origin.y + cell.y * static_cast<float>(n - 1 - i);
			return ImRect(ImVec2(origin.x, top), ImVec2(origin.x + cell.x, top + cell.y));
		};

		const loop::EBeats before = data->mBeats;
		ImGuiWindow* window = ImGui::GetCurrentWindow();
		for (std::size_t i = 0; i < n; ++i)
		{
			const ImGuiID cellID = window->GetID(utility::stringFormat("%s#%s", id.c_str(), names[i].c_str()).c_str());
			// Click mode: the choice changes on touch-down.
			if (!buttonBehavior(cellRect(i), cellID, nullptr, nullptr, ETouch::Click))
				continue;
			const auto beats = static_cast<loop::EBeats>(i);
			// Cell i is taken as the EBeats with underlying value i; touching the current choice
			// clears it to loop::none.
			data->mBeats = data->mBeats == beats ? loop::none : beats;
		}

		addOutline(rect, clr::udimmed, outlineIdle);
		for (std::size_t i = 0; i < n; ++i)
		{
			const ImRect r = cellRect(i);
			addTextC(r, names[i], clr::ubright);
			// Dividers on the top edge of every cell but the top one.
			if (i + 1 < n)
				drawList().AddLine(r.Min, ImVec2(r.Max.x, r.Min.y), clr::udimmed, outlineIdle);
		}
		const auto selected = static_cast<std::size_t>(data->mBeats);
		// A value outside 0..n-1 highlights no cell.
		if (selected < n)
			addOutline(cellRect(selected), true);
		// Compares only with the value on entry, so two touches in one frame that cancel out
		// report no change.
		return data->mBeats != before;
	}


	// --- Pitch indicator ---

	namespace pitch
	{
		const std::vector<std::string>& toList()
		{
			// Cached once, in value order, from the registered percent labels.
			static const std::vector<std::string> names = rtti::getEnumNamesByValue<ERange>();
			return names;
		}


		glm::vec2 toSpeedRange(ERange range)
		{
			static const std::map<ERange, glm::vec2> ranges =
			{
				{ ERange::Eight, glm::vec2(0.92f, 1.08f) },
				{ ERange::Sixteen, glm::vec2(0.84f, 1.16f) },
				{ ERange::ThirtyTwo, glm::vec2(0.68f, 1.32f) },
				{ ERange::Fifty, glm::vec2(0.5f, 1.5f) }
			};
			const auto it = ranges.find(range);
			// Each range is 1 plus or minus its percentage: 8% gives 0.92..1.08. A value missing
			// from the map falls back to the 16% bounds.
			return it != ranges.end() ? it->second : ranges.at(ERange::Sixteen);
		}
	}


	bool pitchSlider(const glm::vec2& size, const std::string& id, pitch::Data* data)
	{
		const ImRect rect = layout(cursor(), size);
		ImGuiID itemID = 0;
		if (!pushItem(id, rect, itemID))
			return false;

		// Display only: nothing here reads input, and the function always returns false.
		const glm::vec2 speeds = pitch::toSpeedRange(data->mRange);
		addOutline(rect, clr::udimmed, outlineIdle);

		const float radius = rect.GetWidth() * 0.5f;
		const float span = speeds.y - speeds.x;
		const float clamped = std::clamp(data->mSpeed, speeds.x, speeds.y);
		// Lower speeds are drawn near the top: speeds.x maps to one radius below the top edge,
		// speeds.y to one radius above the bottom.
		const float knobY = rect.Min.y + radius + (clamped - speeds.x) / (span == 0.0f ? epsilon : span) * (rect.GetHeight() - 2.0f * radius);
		const ImVec2 knob(rect.Min.x + radius, knobY);
		addCircleOutline(knob, radius, clr::udimmed, outlineIdle);

		// The percentage is rounded in single precision, as the speed is held:
		// speed 1.0123 reads 1.2, and a speed at a rounding boundary reads as
		// the float product rounds.
		std::string label;
		// With no explicit value the label is the deviation from normal speed in percent, rounded
		// to tenths: speed 0.95 gives 950 promille and reads -5.0.
		if (math::equal<float>(data->mValue, 0.0f))
		{
			const float promille = std::round(data->mSpeed * 1000.0f);
			label = utility::stringFormat("%.1f", (promille - 1000.0f) * 0.1);
		}
		else
		{
			// A non-zero value is printed with mFormat, or with one decimal when none is set.
			label = utility::stringFormat(data->mFormat != nullptr ? data->mFormat : floatFormat(1), data->mValue);
		}
		const float top = knob.y - radius;
		// The label is centred on the knob, horizontally and vertically.
		addTextH(glm::vec2(knob.x - radius, knob.x + radius), top + (2.0f * radius - ImGui::GetTextLineHeight()) * 0.5f, label, clr::ubright);
		return false;
	}


	// --- Waveform strip ---

	bool waveView(const glm::vec2& size, const std::string& id, const std::vector<float>& values, wave::Data* data)
	{
		const ImRect rect = layout(cursor(), size);
		ImGuiID itemID = 0;
		if (!pushItem(id, rect, itemID))
			return false;
		if (values.empty())
		{
			// Nothing to show or to seek in: a drag in progress ends without a seek.
			data->mDragging = false;
			data->mReleased = false;
			return false;
		}

		const float height = size.y;
		const float width = size.x;
		const float pointer = ImGui::GetIO().MousePos.x;
		// mPosition is a 0..1 fraction of the width.
		float playhead = rect.Min.x + data->mPosition * width;

		bool handleHeld = false;
		if (data->mDraggable)
		{
			// The grab handle is a box 1.2 heights wide centred on the playhead; it exists only
			// when draggable.
			const ImRect handle(ImVec2(playhead - 0.6f * height, rect.Min.y), ImVec2(playhead + 0.6f * height, rect.Min.y + 1.2f * height));
			if (buttonBehavior(handle, ImGui::GetID((id + "#button").c_str()), nullptr, &handleHeld, ETouch::Click))
			{
				data->mDragging = true;
				// Touch-down on the handle starts a drag and stores the pointer's distance from
				// the playhead so the handle does not jump.
				data->mGrabOffset = playhead - pointer;
			}
		}

		bool tapped = false;
		if (!data->mDragging)
		{
			// While not dragging, a tap anywhere in the strip is reported on release; during a
			// drag this button is not processed.
			tapped = buttonBehavior(rect, ImGui::GetID((id + "#view").c_str()), nullptr, nullptr, ETouch::Release);
		}
		else
		{
			const float t = std::clamp(pointer + data->mGrabOffset, rect.Min.x, rect.Max.x);
			// mTarget is the dragged position as a 0..1 fraction; the playhead is drawn there
			// instead of at mPosition until the drag ends.
			data->mTarget = (t - rect.Min.x) / (width == 0.0f ? epsilon : width);
			playhead = t;
		}

		ImDrawList& draw = drawList();
		// Values are divided by mRange.y, so a value equal to it reaches full height.
		const float scale = data->mRange.y < epsilon ? inverseEpsilon : 1.0f / data->mRange.y;
		const float column = width / static_cast<float>(values.size());
		// Style 0 draws filled columns, 1 thin lines; any other style draws no bars, only the
		// handle and marker.
		if (data->mStyle == 0 || data->mStyle == 1)
		{
			for (std::size_t i = 0; i < values.size(); ++i)
			{
				const float x = rect.Min.x + static_cast<float>(i) * column;
				const float y = rect.Max.y - scale * values[i] * height;
				// Columns left of the playhead are dimmed.
				const ImU32 colour = x < playhead ? clr::udimdar : clr::umedium;
				if (data->mStyle == 0)
					draw.AddRectFilled(ImVec2(x, y), ImVec2(x + column, rect.Max.y), colour);
				else
					draw.AddLine(ImVec2(x, y), ImVec2(x, rect.Max.y), colour, outlineIdle);
			}
		}

		const ImU32 handleColour = handleHeld ? clr::ubright : clr::udimmed;
		const float handleThickness = handleHeld ? outlineHighlight : outlineIdle;
		draw.AddCircle(ImVec2(playhead, rect.Min.y + 0.6f * height), 0.6f * height, handleColour, circleSegments, handleThickness);
		draw.AddLine(ImVec2(playhead, rect.Min.y), ImVec2(playhead, rect.Min.y + 1.2f * height), handleColour, handleThickness);

		if (data->mDraggable)
		{
			const float marker = rect.Min.x + data->mMarker * width;
			draw.AddLine(ImVec2(marker, rect.Min.y), ImVec2(marker, rect.Max.y), clr::ubright, 5.0f);
		}

		// The frame after the handle is let go ends the drag: mReleased is set and true returned
		// once, so the caller sees the end of the drag with mTarget final.
		if (data->mDragging && !handleHeld)
		{
			data->mDragging = false;
			data->mReleased = true;
			return true;
		}
		// Otherwise dragging follows held, and mReleased is cleared, so it is true for a single
		// frame.
		data->mDragging = handleHeld;
		data->mReleased = false;
		return tapped;
	}


	// --- Jog view ---

	bool cdjView(const glm::vec2& radii, const glm::vec2& band, const std::string& id,
		const std::vector<float>& values, int count, cdj::Data* data)
	{
		// The cursor is taken as the centre; the reserved square is placed around it.
		const ImVec2 centre = cursor();
		const float inner = radii.x;
		const float outer = radii.y;
		const ImRect rect = layout(ImVec2(centre.x - outer, centre.y - outer), glm::vec2(2.0f * outer, 2.0f * outer));
		ImGuiID itemID = 0;
		// Without values nothing is drawn, rings included.
		if (!pushItem(id, rect, itemID) || values.empty())
			return false;

		ImDrawList& draw = drawList();
		draw.AddCircle(centre, inner, clr::ubright, 144, outlineIdle);
		draw.AddCircle(centre, outer, clr::ubright, 144, outlineIdle);

		// Spokes run between two radii picked as fractions of the ring: band (0, 1) spans from
		// inner to outer.
		const float from = math::lerp(inner, outer, band.x);
		const float to = math::lerp(inner, outer, band.y);
		const float scale = data->mRange.y < epsilon ? inverseEpsilon : 1.0f / data->mRange.y;
		const auto n = static_cast<std::int64_t>(values.size());
		// One spoke per value over a full turn; the value index is rotated by count modulo n, so
		// count -1 with 100 values starts at index 99 and count 205 at index 5.
		const float step = twoPi / static_cast<float>(n);
		// The value at the top, whatever the sign or size of count.
		const std::int64_t first = ((static_cast<std::int64_t>(count) % n) + n) % n;

		for (std::int64_t i = 0; i < n; ++i)
		{
			const float angle = static_cast<float>(i) * step;
			// Angle 0 points straight up, since points are placed at centre minus radius times
			// (sin, cos); the following spokes run towards the left.
			const ImVec2 direction(std::sin(angle), std::cos(angle));
			const float v = scale * values[static_cast<std::size_t>((first + i) % n)];
			// Near-silence draws no line.
			const float t = v > 0.0066f ? v : 0.0f;
			// The spoke grows outward from the band's inner radius by the scaled value; values
			// above mRange.y reach past the band.
			const float length = from + (to - from) * t;

			// The first count spokes from the top are bright and the rest dimmed; a count at or
			// below zero dims them all.
			RGBAColorFloat colour = i < count ? clr::fbright : clr::fdimmed;
			// Full in the upper half, fading out towards the bottom.
			colour.setAlpha(std::pow(std::clamp(std::cos(angle) + 1.0f, 0.0f, 1.0f), 1.5f));
			draw.AddLine(ImVec2(centre.x - from * direction.x, centre.y - from * direction.y),
				ImVec2(centre.x - length * direction.x, centre.y - length * direction.y), clr::toU32(colour), 2.0f);
		}

		// A fixed tick marks the top between the two rings.
		draw.AddLine(ImVec2(centre.x, centre.y - outer), ImVec2(centre.x, centre.y - inner), clr::ubright, outlineIdle);
		// Display only: no input is read, and the result is always false.
		return false;
	}


	// --- Debug aid ---

	void mouseCoordinates()
	{
		const ImVec2 pointer = ImGui::GetIO().MousePos;
		// Shows the pointer position as whole pixels, drawn 30 pixels above the pointer on the
		// current window's draw list.
		const std::string label = utility::stringFormat("x:%.4d, y:%.4d", static_cast<int>(pointer.x), static_cast<int>(pointer.y));
		drawList().AddText(ImVec2(pointer.x, pointer.y - 30.0f), clr::ubright, label.c_str());
	}
}
