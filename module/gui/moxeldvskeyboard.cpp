/*
 * Registers the key resources whose init refuses incomplete layouts, then implements the drawn
 * keyboard. operator bool registers the whole grid as one ImGui item and lets buttonBehavior with
 * repeat decide presses. It fixes the touched cell when a touch begins and reports that cell's
 * code. It then draws each key as an image or its character, followed by grid lines and an outline
 * on the held cell.
 */
#include "module/gui/moxeldvskeyboard.h"

#include "module/framework/errorstate.h"
#include "module/skevmoxelpreview.h"

#include <algorithm>

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::dvs::KeyBinding, "skev::dvs::KeyBinding")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("KeyIndex", &skev::dvs::KeyBinding::mKeyIndex)(flags(EPropertyMetaData::Required))
		.property("Image", &skev::dvs::KeyBinding::mImage)(flags(EPropertyMetaData::Default));

	SKEV_CLASS(skev::dvs::KeyRow, "skev::dvs::KeyRow")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Keys", &skev::dvs::KeyRow::mKeys)(flags(EPropertyMetaData::Required | EPropertyMetaData::Embedded));

	SKEV_CLASS(skev::dvs::KeyLayout, "skev::dvs::KeyLayout")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Layout", &skev::dvs::KeyLayout::mLayout)(flags(EPropertyMetaData::Required | EPropertyMetaData::Embedded));
}

namespace skev::dvs
{
	// --- Key resources ---

	bool KeyBinding::init(utility::ErrorState& errorState)
	{
		// Code 0 is kept free because the keyboard uses 0 to mean that no key was pressed.
		if (!errorState.check(mKeyIndex != 0, "Key index can't be null (0)"))
			return false;
		const bool needsImage = mKeyIndex == 8 || mKeyIndex == 13 || mKeyIndex == 32;
		return errorState.check(!needsImage || mImage != nullptr,
			"Character with index %d doesn't have a (required) image!", static_cast<int>(mKeyIndex));
	}


	bool KeyRow::init(utility::ErrorState& errorState)
	{
		// The first empty slot fails with its index.
		for (std::size_t i = 0; i < mKeys.size(); ++i)
			if (!errorState.check(mKeys[i] != nullptr, "key row '%s' has no key %zu", mID.c_str(), i))
				return false;
		return true;
	}


	bool KeyLayout::init(utility::ErrorState& errorState)
	{
		for (std::size_t i = 0; i < mLayout.size(); ++i)
			if (!errorState.check(mLayout[i] != nullptr, "key layout '%s' has no row %zu", mID.c_str(), i))
				return false;
		return true;
	}


	const KeyBinding& KeyLayout::getKey(int row, int column) const
	{
		// row and column must lie within the grid; init has made every row and key non-null.
		return *mLayout[static_cast<std::size_t>(row)]->mKeys[static_cast<std::size_t>(column)];
	}


	// --- Keyboard ---

	Keyboard::Keyboard(std::string&& id, const KeyLayout& layout) :
		mLayout(&layout), mID(std::move(id))
	{
	}


	glm::ivec2 Keyboard::cellCoords(const ImVec2& pos) const
	{
		const ImVec2 pointer = ImGui::GetIO().MousePos;
		// With the keyboard at (0,0) and the pointer at (215,30), 215/70 truncates to 3 and 30/70
		// to 0, giving cell (3,0). Truncation sends -10/70 to 0, not -1.
		return glm::ivec2(static_cast<int>((pointer.x - pos.x) / keySize), static_cast<int>((pointer.y - pos.y) / keySize));
	}


	Keyboard::operator bool()
	{
		// Reset on every call so that getKey reads 0 on frames without a press.
		mKey = 0;
		// Screen coordinates: the keyboard may sit in a window that is not at the origin.
		const ImVec2 pos = ImGui::GetCursorScreenPos();
		const ImRect rect = layout(pos, mSize);
		ImGuiID itemID = 0;
		// When pushItem refuses the item, nothing is drawn and the call reports no press.
		if (!pushItem(mID, rect, itemID))
			return false;

		bool held = false;
		// The code is read from mHeldCell as it stands from the start of the touch, before this
		// call updates it.
		if (buttonBehavior(rect, itemID, nullptr, &held, ETouch::Repeat))
			mKey = mLayout->getKey(mHeldCell.y, mHeldCell.x).mKeyIndex;

		// The key is fixed when the touch begins. A touch on the item's outer
		// edge (ImGui's touch padding) can fall past the last cell: keep it on the grid.
		if (held && !mHeld)
		{
			const glm::ivec2 cell = cellCoords(pos);
			// For example, cell (10,2) from the padding past the right edge becomes (9,2).
			mHeldCell = glm::ivec2(std::clamp(cell.x, 0, keyColumns - 1), std::clamp(cell.y, 0, keyRows - 1));
		}
		// Kept so that only the change from not held to held sets the cell.
		mHeld = held;

		ImDrawList& draw = *ImGui::GetWindowDrawList();
		const float lineHeight = ImGui::GetTextLineHeight();
		for (int row = 0; row < keyRows; ++row)
		{
			for (int column = 0; column < keyColumns; ++column)
			{
				const ImVec2 min(pos.x + keySize * static_cast<float>(column), pos.y + keySize * static_cast<float>(row));
				const ImRect cell(min, ImVec2(min.x + keySize, min.y + keySize));
				const KeyBinding& key = mLayout->getKey(row, column);
				// Characters are centred across the cell and lowered by half the spare height:
				// with a 20 px line height, that is (70-20)/2 = 25 px.
				if (key.mImage != nullptr)
					addImage(cell, *key.mImage, 0.9f);
				else
					addTextH(glm::vec2(cell.Min.x, cell.Max.x), cell.Min.y + (keySize - lineHeight) * 0.5f,
						std::string(1, key.toChar()), clr::ubright);
			}
		}

		// k runs to keyColumns inclusive, so 11 vertical and 5 horizontal lines draw both outer
		// edges.
		for (int k = 0; k <= keyColumns; ++k)
		{
			const float x = pos.x + keySize * static_cast<float>(k);
			draw.AddLine(ImVec2(x, pos.y), ImVec2(x, pos.y + mSize.y), clr::udimmed, outlineIdle);
		}
		for (int k = 0; k <= keyRows; ++k)
		{
			const float y = pos.y + keySize * static_cast<float>(k);
			draw.AddLine(ImVec2(pos.x, y), ImVec2(pos.x + mSize.x, y), clr::udimmed, outlineIdle);
		}

		// Drawn after the grid lines so that the outline lies over them.
		if (mHeld)
		{
			const ImVec2 min(pos.x + keySize * static_cast<float>(mHeldCell.x), pos.y + keySize * static_cast<float>(mHeldCell.y));
			addOutline(ImRect(min, ImVec2(min.x + keySize, min.y + keySize)), clr::ubright, outlineHighlight);
		}
		return mKey != 0;
	}
}
