#pragma once
// The on-screen keyboard of the search field.
//
// The keys come from the data file: a KeyLayout of four KeyRows of ten
// KeyBindings, each a character code with an optional image. Loading refuses
// a layout with a row or key missing, a key with code 0, and backspace (8),
// return (13) or space (32) without an image, so drawing never meets a
// missing key.
//
// Keyboard draws the layout as 10 x 4 cells of 70 pixels at the window
// cursor and reads touches on it as one item: a short touch presses the key
// it began on when released; a longer one presses after ImGui's key-repeat
// delay and then once per repeat period until it ends. Sliding to another
// key keeps repeating the first. Main thread only.

#include "module/gui/moxeldvswidgets.h"
#include "platform/core/resource.h"
#include "platform/render/texture2d.h"
#include "module/framework/objectptr.h"

#include <glm/vec2.hpp>

#include <array>
#include <cstdint>
#include <string>

namespace skev::dvs
{
	constexpr int keyColumns = 10;
	constexpr int keyRows = 4;
	constexpr float keySize = 70.0f;

	// One key: the character it types and the picture shown instead of it.
	class KeyBinding : public Resource
	{
		RTTR_ENABLE(Resource)
	public:
		// Refuses code 0, and 8, 13 or 32 without an image (they have no glyph to show).
		bool init(utility::ErrorState& errorState) override;

		char toChar() const { return static_cast<char>(mKeyIndex); }

		std::uint8_t mKeyIndex = 0;				///< Property: "KeyIndex", the character code
		rtti::ObjectPtr<Texture2D> mImage;		///< Property: "Image", drawn instead of the character
	};


	// Ten keys, left to right.
	class KeyRow : public Resource
	{
		RTTR_ENABLE(Resource)
	public:
		// Refuses a row with a key missing.
		bool init(utility::ErrorState& errorState) override;

		std::array<rtti::ObjectPtr<KeyBinding>, keyColumns> mKeys;	///< Property: "Keys"
	};


	// Four rows, top to bottom.
	class KeyLayout : public Resource
	{
		RTTR_ENABLE(Resource)
	public:
		// Refuses a layout with a row missing.
		bool init(utility::ErrorState& errorState) override;

		// The key in a row (0 at the top) and column (0 at the left).
		const KeyBinding& getKey(int row, int column) const;

		std::array<rtti::ObjectPtr<KeyRow>, keyRows> mLayout;	///< Property: "Layout"
	};


	class Keyboard
	{
	public:
		// The layout must outlive the keyboard.
		Keyboard(std::string&& id, const KeyLayout& layout);

		// Draws the keyboard at the window cursor for this frame; true when a
		// key was pressed, its code then in getKey.
		explicit operator bool();

		// The code of the key pressed in the latest call, 0 when none.
		std::uint8_t getKey() const { return mKey; }

		// The cell (column, row) under the pointer for a keyboard drawn at pos;
		// outside the grid when the pointer is.
		glm::ivec2 cellCoords(const ImVec2& pos) const;

		glm::vec2 getSize() const { return mSize; }

	private:
		glm::vec2 mSize { keySize * keyColumns, keySize * keyRows };
		const KeyLayout* mLayout = nullptr;
		std::string mID;
		std::uint8_t mKey = 0;
		bool mHeld = false;				// held at the end of the latest call
		glm::ivec2 mHeldCell { 0, 0 };	// where the current touch began
	};
}
