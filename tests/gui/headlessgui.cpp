/*
 * Runs ImGui without a window or renderer and reads back what was drawn as plain vertices.
 * HeadlessGui owns its own context with a fixed display size. Each frame sets the pointer, wraps a
 * body in one full-screen window and ends with Render, so draw data is there afterwards. DrawSpan
 * holds vertices copied either around one draw call (capture) or from the whole last frame
 * (lastFrame), together with the atlas's white-pixel UV. It tells shapes, glyphs and images apart
 * by UV: the white pixel, font glyph UVs, or corners of 0 and 1. Touch helpers build pointer
 * sequences for run, and the checks compare rectangles, UTF-8 and timed hold thresholds.
 */
#include "tests/gui/headlessgui.h"

#include "platform/render/texture2d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <limits>

namespace skev::test
{
	namespace
	{
		class SizedTexture : public Texture2D
		{
		public:
			SizedTexture(int width, int height)
			{
				mWidth = width;
				mHeight = height;
				// Four zeroed bytes per pixel, so a 2 × 3 texture holds 24 bytes.
				mPixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
			}
		};

		bool sameUV(const ImVec2& a, const ImVec2& b)
		{
			// An exact comparison: vertices written from the same shared UV carry identical
			// values.
			return a.x == b.x && a.y == b.y;
		}

		bool isCornerUV(const ImVec2& uv)
		{
			// A vertex of a quad drawn over a whole texture has each UV coordinate at 0 or 1.
			return (uv.x == 0.0f || uv.x == 1.0f) && (uv.y == 0.0f || uv.y == 1.0f);
		}

		ImRect emptyBounds()
		{
			// Inverted so the first grow sets both corners; if no vertex matches, the result stays
			// inverted, with Min above Max.
			return ImRect(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
		}

		void grow(ImRect& bounds, const ImVec2& p)
		{
			bounds.Min.x = std::min(bounds.Min.x, p.x);
			bounds.Min.y = std::min(bounds.Min.y, p.y);
			bounds.Max.x = std::max(bounds.Max.x, p.x);
			bounds.Max.y = std::max(bounds.Max.y, p.y);
		}

		// Glyph quads of a colour: text vertices come four per glyph.
		std::vector<ImDrawVert> glyphVertices(const DrawSpan& span, ImU32 colour)
		{
			std::vector<ImDrawVert> result;
			// This keeps vertices of the colour that do not use the white pixel, in draw order.
			for (const ImDrawVert& v : span.mVertices)
				if (v.col == colour && !sameUV(v.uv, span.mWhiteUV))
					result.push_back(v);
			return result;
		}
	}

	// --- DrawSpan ---

	ImRect DrawSpan::shapeBounds(ImU32 colour) const
	{
		ImRect bounds = emptyBounds();
		for (const ImDrawVert& v : mVertices)
			if (v.col == colour && sameUV(v.uv, mWhiteUV))
				grow(bounds, v.pos);
		return bounds;
	}


	int DrawSpan::shapeVertices(ImU32 colour) const
	{
		return static_cast<int>(std::count_if(mVertices.begin(), mVertices.end(),
			[&](const ImDrawVert& v) { return v.col == colour && sameUV(v.uv, mWhiteUV); }));
	}


	std::vector<ImDrawVert> DrawSpan::shapes() const
	{
		std::vector<ImDrawVert> result;
		for (const ImDrawVert& v : mVertices)
			if (sameUV(v.uv, mWhiteUV))
				result.push_back(v);
		return result;
	}


	std::string DrawSpan::text(ImU32 colour) const
	{
		const ImFont* font = ImGui::GetFont();
		const std::vector<ImDrawVert> glyphs = glyphVertices(*this, colour);
		std::string result;
		// Stepping four at a time takes glyph vertices as whole quads; a trailing partial quad is
		// dropped, so 10 vertices give two glyphs.
		for (std::size_t i = 0; i + 3 < glyphs.size(); i += 4)
		{
			// The first vertex of a glyph quad carries the glyph's (U0, V0).
			const ImVec2 uv = glyphs[i].uv;
			// Every glyph is searched for each quad, and the first visible glyph with the same
			// top-left UV wins.
			for (const ImFontGlyph& glyph : font->Glyphs)
			{
				if (glyph.Visible && glyph.U0 == uv.x && glyph.V0 == uv.y)
				{
					// Five bytes hold the longest UTF-8 sequence, four bytes, plus the terminator.
					char utf8[5] = {};
					ImTextCharToUtf8(utf8, glyph.Codepoint);
					result += utf8;
					break;
				}
			}
		}
		return result;
	}


	ImRect DrawSpan::textBounds(ImU32 colour) const
	{
		ImRect bounds = emptyBounds();
		for (const ImDrawVert& v : glyphVertices(*this, colour))
			if (!isCornerUV(v.uv))
				grow(bounds, v.pos);
		return bounds;
	}


	std::vector<ImDrawVert> DrawSpan::images() const
	{
		std::vector<ImDrawVert> result;
		// A run of four vertices counts as an image only if all four are at UV corners and none is
		// the white pixel. After a match the scan resumes past it: if vertices 5 to 8 match, the
		// next candidate starts at 9.
		for (std::size_t i = 0; i + 3 < mVertices.size(); ++i)
		{
			bool quad = true;
			for (std::size_t k = 0; k < 4; ++k)
				quad = quad && isCornerUV(mVertices[i + k].uv) && !sameUV(mVertices[i + k].uv, mWhiteUV);
			if (!quad)
				continue;
			result.insert(result.end(), mVertices.begin() + static_cast<std::ptrdiff_t>(i), mVertices.begin() + static_cast<std::ptrdiff_t>(i + 4));
			// Together with the loop's ++i, this moves i on by four.
			i += 3;
		}
		return result;
	}


	bool DrawSpan::usesTexture(ImTextureID texture) const
	{
		return std::find(mTextures.begin(), mTextures.end(), texture) != mTextures.end();
	}


	// --- HeadlessGui ---

	HeadlessGui::HeadlessGui(const ImVec2& displaySize)
	{
		mContext = ImGui::CreateContext();
		// Every later ImGui call of this object relies on this context staying current.
		ImGui::SetCurrentContext(mContext);
		ImGuiIO& io = ImGui::GetIO();
		io.DisplaySize = displaySize;
		// No ini or log files are read or written.
		io.IniFilename = nullptr;
		io.LogFilename = nullptr;
		unsigned char* pixels = nullptr;
		int width = 0;
		int height = 0;
		// The font atlas must be built before NewFrame; its pixels are not used here.
		io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);

		ImGuiStyle& style = ImGui::GetStyle();
		// Without anti-aliasing, shapes get no fringe vertices, so their bounds and vertex counts
		// follow the drawn rectangles.
		style.AntiAliasedLines = false;
		style.AntiAliasedLinesUseTex = false;
		style.AntiAliasedFill = false;

		// ImGui finds the hovered window from the windows of the frame before:
		// make the page window exist before the first touch.
		frame(Touch { ImVec2(-100.0f, -100.0f), false }, [] {});
	}


	HeadlessGui::~HeadlessGui()
	{
		ImGui::DestroyContext(mContext);
	}


	void HeadlessGui::frame(const Touch& touch, const std::function<void()>& body, float deltaTime)
	{
		ImGuiIO& io = ImGui::GetIO();
		io.DeltaTime = deltaTime;
		io.MousePos = touch.mPos;
		io.MouseDown[0] = touch.mDown;
		// NewFrame reads io, so the pointer set above is what this frame's widgets see.
		ImGui::NewFrame();
		// The window is pinned at the origin at full display size every frame, so page coordinates
		// equal screen coordinates.
		ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
		ImGui::SetNextWindowSize(io.DisplaySize);
		ImGui::Begin("Page", nullptr, pageFlags);
		body();
		ImGui::End();
		// Render finalises the draw data that lastFrame reads after this returns.
		ImGui::Render();
	}


	void HeadlessGui::run(const std::vector<Touch>& touches, const std::function<void(std::size_t)>& body, float deltaTime)
	{
		for (std::size_t i = 0; i < touches.size(); ++i)
			frame(touches[i], [&] { body(i); }, deltaTime);
	}


	DrawSpan HeadlessGui::capture(const std::function<void()>& draw)
	{
		// Must be called inside a frame's body, where the current window's draw list exists.
		ImDrawList& list = *ImGui::GetWindowDrawList();
		const int firstVertex = list.VtxBuffer.Size;
		// The current last command is included because draw may add to it rather than start a new
		// one; an empty buffer clamps -1 to 0.
		const int firstCommand = std::max(list.CmdBuffer.Size - 1, 0);
		draw();

		DrawSpan span;
		span.mWhiteUV = ImGui::GetDrawListSharedData()->TexUvWhitePixel;
		span.mVertices.assign(list.VtxBuffer.Data + firstVertex, list.VtxBuffer.Data + list.VtxBuffer.Size);
		for (int i = firstCommand; i < list.CmdBuffer.Size; ++i)
			if (list.CmdBuffer[i].ElemCount > 0 || i == list.CmdBuffer.Size - 1)
				span.mTextures.push_back(list.CmdBuffer[i].TextureId);
		return span;
	}


	DrawSpan HeadlessGui::lastFrame()
	{
		DrawSpan span;
		span.mWhiteUV = ImGui::GetDrawListSharedData()->TexUvWhitePixel;
		const ImDrawData* data = ImGui::GetDrawData();
		// Before the first Render there is no draw data, and the span stays empty apart from the
		// white UV.
		if (data == nullptr)
			return span;
		for (int i = 0; i < data->CmdListsCount; ++i)
		{
			const ImDrawList& list = *data->CmdLists[i];
			span.mVertices.insert(span.mVertices.end(), list.VtxBuffer.Data, list.VtxBuffer.Data + list.VtxBuffer.Size);
			for (const ImDrawCmd& command : list.CmdBuffer)
				if (command.ElemCount > 0)
					span.mTextures.push_back(command.TextureId);
		}
		return span;
	}


	// --- Helpers ---

	std::unique_ptr<Texture2D> makeTexture(int width, int height)
	{
		return std::make_unique<SizedTexture>(width, height);
	}


	std::vector<Touch> press(const ImVec2& p, std::size_t frames)
	{
		// One frame up, `frames` frames down, then one up: press(p, 2) gives up, down, down, up,
		// so the pointer is over p before the press.
		std::vector<Touch> touches { Touch { p, false } };
		for (std::size_t i = 0; i < frames; ++i)
			touches.push_back(Touch { p, true });
		touches.push_back(Touch { p, false });
		return touches;
	}


	std::vector<Touch> drag(const std::vector<ImVec2>& path)
	{
		// path must not be empty, because front() and back() need an element; the first point
		// appears twice, once up and once down.
		std::vector<Touch> touches { Touch { path.front(), false } };
		for (const ImVec2& p : path)
			touches.push_back(Touch { p, true });
		touches.push_back(Touch { path.back(), false });
		return touches;
	}


	// --- Checks ---

	ImRect outlineBounds(const ImRect& rect, float thickness)
	{
		// The area an outline of this thickness covers: edges moved half a pixel inward, then
		// widened by half the thickness. A rect from (10, 10) to (20, 20) with thickness 2 gives
		// (9.5, 9.5) to (20.51, 20.51).
		const float half = thickness * 0.5f;
		return ImRect(ImVec2(rect.Min.x + 0.5f - half, rect.Min.y + 0.5f - half),
			ImVec2(rect.Max.x - 0.49f + half, rect.Max.y - 0.49f + half));
	}


	void expectRect(const ImRect& actual, const ImRect& expected, float tolerance, const std::string& what)
	{
		EXPECT_NEAR(actual.Min.x, expected.Min.x, tolerance) << what;
		EXPECT_NEAR(actual.Min.y, expected.Min.y, tolerance) << what;
		EXPECT_NEAR(actual.Max.x, expected.Max.x, tolerance) << what;
		EXPECT_NEAR(actual.Max.y, expected.Max.y, tolerance) << what;
	}


	bool isValidUtf8(const std::string& text)
	{
		for (std::size_t i = 0; i < text.size();)
		{
			const auto lead = static_cast<unsigned char>(text[i]);
			// The lead byte sets the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
			// 11110xxx is 4; any other lead, such as a lone continuation byte 10xxxxxx, fails.
			const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
			if (length == 0 || i + length > text.size())
				return false;
			for (std::size_t k = 1; k < length; ++k)
				if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
					return false;
			i += length;
		}
		return true;
	}


	void expectHoldsFire(const std::vector<TimedWidget>& widgets)
	{
		for (const TimedWidget& widget : widgets)
		{
			for (const auto& [hold, fires] : widget.mHolds)
			{
				// The widget may have seen up to hold + taken: that must stay below the next threshold.
				float limit = std::numeric_limits<float>::infinity();
				// limit is the smallest threshold above the hold: thresholds 0.5 and 1.0 with a
				// hold of 0.6 give 1.0, and with none above it stays infinite, so every run is
				// conclusive.
				for (float threshold : widget.mThresholds)
					if (threshold > hold)
						limit = std::min(limit, threshold);
				std::string fired;
				bool conclusive = false;
				// A run is repeated, up to 20 times, while the time its frames took could have
				// carried the widget past the next threshold: hold 0.6 with 0.45 s taken gives
				// 1.05, which is not below 1.0, so it runs again.
				for (int attempt = 0; attempt < 20 && !conclusive; ++attempt)
				{
					std::chrono::steady_clock::duration taken {};
					fired = widget.mTouch(hold, taken);
					conclusive = hold + std::chrono::duration<float>(taken).count() < limit;
				}
				// ASSERT returns from this function, so the widgets after an inconclusive one are
				// not checked.
				ASSERT_TRUE(conclusive) << widget.mName << " held " << hold << " s: the frames never ran within the margin";
				EXPECT_EQ(fired, fires) << widget.mName << " held " << hold << " s";
			}
		}
	}
}
