#include "module/gui/moxeldvstracklist.h"

#include "module/framework/mathutils.h"
#include "module/audio/audiotag.h"
#include "module/gui/moxeldvsbrowseritems.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace skev::dvs
{
	// --- Track list ---

	namespace track
	{
		void State::select(MoxelDVSBrowserItem* item)
		{
			mShowSelection = true;
			mHoldPhase = phaseIdle;
			mSelection = item;
		}


		void State::clear()
		{
			mSelection = nullptr;
			mHoldPhase = phaseIdle;
			mClearTimer.restart();
		}


		std::uint8_t State::handleMouseDown()
		{
			if (mHoldPhase == phasePressed && hold::past(mPressTimer, loadDelay))
			{
				// Holding the track that already plays loads nothing.
				if (mSelection == nullptr || mSelection->mPath == mLoadedPath)
					return 0;
				mHoldPhase = phaseLoad;
				return phaseLoad;
			}
			if (mHoldPhase == phaseLoad && hold::past(mPressTimer, acceptDelay))
			{
				mHoldPhase = phaseAccepted;
				mAcceptTimer.restart();
				return phaseAccepted;
			}
			return 0;
		}


		void State::selectFile(MoxelDVSDirItem& dir, MoxelDVSBrowserItem* item)
		{
			dir.mSelection = item;
			mSelection = item;
			mPressTimer.restart();
			mHoldPhase = phasePressed;
		}


		void State::selectDir(MoxelDVSDirItem& dir, MoxelDVSBrowserItem* item)
		{
			dir.mSelection = item;
			mHoldPhase = phasePressed;
			mSelection = item;
		}
	}


	namespace
	{
		// The list and the breadcrumb draw in a child window 1.75 pixels larger
		// on every side than their rectangle, so that a highlighted outline on
		// the rectangle's edge is not clipped.
		constexpr float childMargin = 1.75f;
		// No title bar, resize, move, scroll bar, collapse or background.
		constexpr ImGuiWindowFlags childFlags = 0xAF;

		ImDrawList& drawList()
		{
			return *ImGui::GetWindowDrawList();
		}

		// Opens the child window at the cursor and adds the item; false (with the
		// child window already ended) when the item is clipped.
		bool beginFramed(const glm::vec2& size, const std::string& id, ImRect& rect)
		{
			const ImVec2 start = ImGui::GetCursorScreenPos();
			ImGui::SetCursorScreenPos(ImVec2(start.x - childMargin, start.y - childMargin));
			ImGui::BeginChild((id + "_window").c_str(), ImVec2(size.x + 2.0f * childMargin, size.y + 2.0f * childMargin), false, childFlags);
			const ImVec2 origin = ImGui::GetWindowPos();
			rect = layout(ImVec2(origin.x + childMargin, origin.y + childMargin), size);
			ImGuiID itemID = 0;
			if (pushItem(id, rect, itemID))
				return true;
			ImGui::EndChild();
			return false;
		}

		// Three dots in the middle of the list, brightening in turn.
		void drawLoading(const ImRect& rect, const track::State& state)
		{
			constexpr float twoFifthsPi = 1.2566371f;
			const float w = 7.0f * state.mClearTimer.getElapsedTimeFloat();
			const ImVec2 centre = rect.GetCenter();
			for (int i = 0; i < 3; ++i)
			{
				const float phase = w + static_cast<float>(i - 1) * twoFifthsPi;
				const float level = std::pow((1.0f - std::cos(phase)) * 0.5f, 4.0f);
				const float radius = 2.0f + 6.0f * std::clamp(level, 0.0f, 1.0f);
				const ImU32 colour = clr::toU32(math::lerp(clr::fbackgr, clr::fbright, level));
				drawList().AddCircleFilled(ImVec2(centre.x, centre.y + 32.0f * static_cast<float>(1 - i)), radius, colour, circleSegments);
			}
		}

		// The tag's value shown in the list's value column; a BPM that counts as
		// none (0, not a number, infinite) shows nothing.
		std::string valueText(const MoxelDVSFileItem& file, const rttr::property& property, bool byBPM)
		{
			if (!property.is_valid())
				return {};
			if (byBPM && !(std::isfinite(file.mTag.mBPM) && !math::equal<float>(file.mTag.mBPM, 0.0f)))
				return {};
			return property.get_value(file.mTag).to_string();
		}

		// The accepted row pulses from `dimmed` to `dimdar` and back; read after
		// this frame's acceptance restarted the timer.
		void pulseRow(const ImRect& row, const track::State& state)
		{
			const float level = (1.0f - std::cos(5.0f * state.mAcceptTimer.getElapsedTimeFloat())) * 0.5f;
			drawList().AddRectFilled(row.Min, row.Max, clr::toU32(math::lerp(clr::fdimmed, clr::fdimdar, level)), 0.0f, cornersAll);
		}

		// The bar that fills a file row between its load request and its acceptance.
		void drawLoadBar(const ImRect& row, const track::State& state)
		{
			const float t = state.mPressTimer.getElapsedTimeFloat();
			const float f = t < track::loadDelay ? 0.0f : (t > track::acceptDelay ? 1.0f : t - track::loadDelay);
			drawList().AddRectFilled(row.Min, ImVec2(row.Min.x + row.GetWidth() * f, row.Max.y), clr::udimmed, 0.0f, cornersAll);
		}

		// --- Scroll ---

		// The items in sight: [mFirst, mLast) of the view.
		struct Span
		{
			std::int64_t mFirst = 0;
			std::int64_t mLast = 0;
		};

		// Applies the state's scroll requests to *scroll, clears them and returns
		// the items a list of the given height shows.
		Span scrollView(float height, MoxelDVSDirItem& dir, std::size_t size, float* scroll, track::State& state)
		{
			// Signed throughout: a view shorter than the list has no excess.
			const auto count = static_cast<std::int64_t>(size);
			const auto rows = static_cast<std::int64_t>(height / track::rowHeight);
			const std::int64_t excess = count - rows;
			const float step = excess > 0 ? 1.0f / static_cast<float>(excess) : 1.0f;
			const float range = excess > 0 ? static_cast<float>(excess) : 0.0f;
			if (state.mScrollDown)
				*scroll = std::min(*scroll + step, 1.0f);
			if (state.mScrollUp)
				*scroll = std::max(*scroll - step, 0.0f);
			if (state.mShowSelection && state.mSelection != nullptr)
			{
				const std::int64_t index = dir.getIndex(*state.mSelection);
				if (index >= 0)
					*scroll = std::min(static_cast<float>(std::max<std::int64_t>(index - rows / 2, 0)) * step, 1.0f);
			}
			state.mScrollDown = false;
			state.mScrollUp = false;
			state.mShowSelection = false;

			// A scroll position outside [0, 1] (or not a number) shows the nearest end.
			const float position = *scroll > 0.0f ? std::min(*scroll, 1.0f) : 0.0f;
			const auto first = static_cast<std::int64_t>(std::round(range * position));
			return Span { first, std::min(first + rows, count) };
		}

		// --- Rows ---

		// What the rows of one call share.
		struct Rows
		{
			MoxelDVSDirItem& mDir;
			track::State& mState;
			ItemSorter::EType mSortType;
			bool mValueColumn;				// GENRE to ALBUM show the tag's value in a column of their own
			rttr::property mValueProperty;	// the tag property of the sort type
			bool mByBPM;
		};

		Rows rowsOf(MoxelDVSDirItem& dir, track::State& state)
		{
			const ItemSorter::EType sortType = state.mSortType;
			const auto sortIndex = static_cast<int>(sortType);
			const bool valueColumn = sortIndex >= static_cast<int>(ItemSorter::EType::GENRE) &&
				sortIndex <= static_cast<int>(ItemSorter::EType::ALBUM);
			return Rows { dir, state, sortType, valueColumn,
				rttr::type::get<AudioTag>().get_property(ItemSorter::toString(sortType)), sortType == ItemSorter::EType::BPM };
		}

		// One row on the screen.
		struct Row
		{
			ImRect mRect;
			ImRect mSquare;		// the icon's place at the row's left
			float mTextY;		// top of the row's text
			ImGuiID mID;
		};

		Row rowAt(const ImRect& list, const std::string& id, std::int64_t index, std::int64_t shown)
		{
			const float x0 = list.Min.x;
			const float top = list.Min.y + static_cast<float>(shown) * track::rowHeight;
			const ImRect rect(ImVec2(x0, top), ImVec2(list.Max.x, top + track::rowHeight));
			const ImRect square(rect.Min, ImVec2(x0 + track::rowHeight, top + track::rowHeight));
			const float textY = top + (track::rowHeight - ImGui::GetTextLineHeight()) * 0.5f;
			return Row { rect, square, textY, getID(id, static_cast<int>(index)) };
		}

		// A directory row: selected while held, opened on release. The phase moved to, or 0.
		std::uint8_t directoryRow(const Rows& rows, const Row& row, MoxelDVSBrowserItem* item)
		{
			track::State& state = rows.mState;
			std::uint8_t result = 0;
			bool held = false;
			if (buttonBehavior(row.mRect, row.mID, nullptr, &held, ETouch::Release))
			{
				state.mHoldPhase = track::phaseAccepted;
				result = track::phaseAccepted;
			}
			if (held && item != state.mSelection)
				state.selectDir(rows.mDir, item);

			if (item->mPath == state.mAcceptedPath)
				pulseRow(row.mRect, state);
			if (state.mFolderIcon != nullptr)
				addImage(row.mSquare, *state.mFolderIcon, 1.0f);
			const float labelX = row.mRect.Min.x + track::rowHeight;
			drawList().AddText(ImVec2(labelX, row.mTextY), clr::ubright,
				clipText(item->toString(), row.mRect.Max.x - labelX, 0, "...").c_str());
			return result;
		}

		// A file row's icon, label and value column.
		void fileContent(const Rows& rows, const Row& row, const MoxelDVSFileItem& file)
		{
			const track::State& state = rows.mState;
			Texture2D* icon = nullptr;
			if (file.mPath == state.mLoadedPath)
				icon = state.mPlayIcon;
			else if (file.mPath == state.mFailedPath)
				icon = state.mFailIcon;
			if (icon != nullptr)
				addImage(row.mSquare, *icon, 1.0f);

			const float x0 = row.mRect.Min.x;
			const float right = row.mRect.Max.x;
			const float labelX = icon != nullptr ? x0 + track::rowHeight : x0 + 17.5f;
			const float labelEnd = rows.mValueColumn ? right - 151.0f : right;
			drawList().AddText(ImVec2(labelX, row.mTextY), clr::ubright,
				clipText(file.toString(rows.mSortType), labelEnd - labelX, 0, "...").c_str());
			if (rows.mValueColumn)
			{
				const float valueX = labelEnd + 11.0f;
				const std::string value = clipText(valueText(file, rows.mValueProperty, rows.mByBPM), right - valueX, 0, "..");
				addTextH(glm::vec2(valueX, right), row.mTextY, value, clr::ubright);
			}
		}

		// A file row: selected at touch-down, then held to load and to accept.
		// The phase moved to, or 0.
		std::uint8_t fileRow(const Rows& rows, const Row& row, MoxelDVSBrowserItem* item, const MoxelDVSFileItem& file)
		{
			track::State& state = rows.mState;
			std::uint8_t result = 0;
			bool held = false;
			if (buttonBehavior(row.mRect, row.mID, nullptr, &held, ETouch::Click))
			{
				state.selectFile(rows.mDir, item);
				result = track::phasePressed;
			}
			bool acceptedNow = false;
			if (held)
			{
				const std::uint8_t moved = state.handleMouseDown();
				if (moved != 0)
					result = moved;
				acceptedNow = moved == track::phaseAccepted;
				if (state.mHoldPhase == track::phaseLoad)
					drawLoadBar(row.mRect, state);
			}

			if (acceptedNow || item->mPath == state.mAcceptedPath)
				pulseRow(row.mRect, state);
			fileContent(rows, row, file);
			return result;
		}
	}


	bool trackView(const glm::vec2& size, const std::string& id, MoxelDVSDirItem& dir, float* scroll, track::State* state)
	{
		const std::vector<MoxelDVSBrowserItem*>* items = dir.getItems();
		if (items != nullptr && items->empty())
			return false;

		ImRect rect;
		if (!beginFramed(size, id, rect))
			return false;
		if (items == nullptr)
		{
			drawLoading(rect, *state);
			ImGui::EndChild();
			return false;
		}

		const std::vector<MoxelDVSBrowserItem*>& view = *items;
		const Span span = scrollView(size.y, dir, view.size(), scroll, *state);
		const Rows rows = rowsOf(dir, *state);
		ImRect outline(ImVec2(0.0f, 0.0f), ImVec2(0.0f, 0.0f));
		std::uint8_t result = 0;
		for (std::int64_t i = span.mFirst; i < span.mLast; ++i)
		{
			MoxelDVSBrowserItem* item = view[static_cast<std::size_t>(i)];
			const Row row = rowAt(rect, id, i, i - span.mFirst);
			std::uint8_t moved = 0;
			if (rttr::rttr_cast<MoxelDVSDirItem*>(item) != nullptr)
				moved = directoryRow(rows, row, item);
			else if (const MoxelDVSFileItem* file = rttr::rttr_cast<MoxelDVSFileItem*>(item))
				moved = fileRow(rows, row, item, *file);
			if (moved != 0)
				result = moved;
			// A held directory row has just become the selection.
			if (item == state->mSelection)
				outline = row.mRect;
		}

		if (!math::equal<float>(outline.GetWidth(), 0.0f))
			addOutline(outline, clr::ubright, outlineHighlight);
		ImGui::EndChild();
		return result != 0;
	}


	// --- Breadcrumb ---

	bool traverseDir(const glm::vec2& size, const std::string& id, traverse::Data* data)
	{
		ImRect rect;
		if (!beginFramed(size, id, rect))
			return false;

		data->mPath.clear();
		for (MoxelDVSDirItem* directory = data->mCurrent; directory != nullptr; directory = directory->mParent)
			data->mPath.push_back(directory);

		const std::size_t count = data->mPath.size();
		std::vector<std::string> labels(count);
		std::vector<float> widths(count);
		float total = 0.0f;
		for (std::size_t i = 0; i < count; ++i)
		{
			const MoxelDVSDirItem* directory = data->mPath[i];
			const bool isRoot = rttr::rttr_cast<const MoxelDVSRootItem*>(directory) != nullptr;
			labels[i] = clipText(isRoot ? std::string("USB") : directory->mName, 280.0f, -1, "...");
			widths[i] = ImGui::CalcTextSize(labels[i].c_str()).x + 35.0f;
			total += widths[i];
		}
		const float separatorWidth = ImGui::CalcTextSize(">").x + 17.5f;
		if (count > 1)
			total += static_cast<float>(count - 1) * separatorWidth;

		// Too wide: shifted left so that the current directory ends at the right edge.
		float x = rect.Min.x + std::min(rect.GetWidth() - total, 0.0f);
		const float top = rect.Min.y;
		const float bottom = top + grid::squared.y;
		bool tapped = false;
		for (std::size_t k = count; k-- > 0;)
		{
			const ImRect crumb(ImVec2(x, top), ImVec2(x + widths[k], bottom));
			if (buttonBehavior(crumb, getID(id, static_cast<int>(k)), nullptr, nullptr, ETouch::Release))
			{
				tapped = true;
				data->mCurrent = data->mPath[k];
			}
			addOutline(crumb, k == 0);
			addTextC(crumb, labels[k], clr::ubright);
			if (k > 0)
			{
				addTextC(ImRect(ImVec2(crumb.Max.x, top), ImVec2(crumb.Max.x + separatorWidth, bottom)), ">", clr::ubright);
				x += widths[k] + separatorWidth;
			}
		}

		ImGui::EndChild();
		return tapped;
	}
}
