#pragma once
// Input events: keys and pointers (mouse or touch screen), as the event
// handler takes them from SDL and the application hands them to the input
// service. Every event is reflected, so routers and applications test its
// kind with get_type().is_derived_from. Pointer coordinates are logical
// pixels of the window's render target (720 × 720 on the device), origin at
// the top-left corner, y growing downwards. Main thread only.
//
// Key codes are our own (EKeyCode). Their values follow the USB HID
// keyboard usage table, the numbering SDL's scancodes use as well, so a
// key's code is the same whatever the keyboard layout: 4 is A, 30 is 1,
// 40 is Return, 58 to 69 are F1 to F12. Code 63 is F6, the key that
// toggles the statistics overlay.

#include <rttr/type>

#include <cstdint>
#include <memory>

namespace skev
{
	enum class EKeyCode : int
	{
		Unknown = 0,
		A = 4, B = 5, C = 6, D = 7, E = 8, F = 9, G = 10, H = 11, I = 12, J = 13, K = 14, L = 15, M = 16,
		N = 17, O = 18, P = 19, Q = 20, R = 21, S = 22, T = 23, U = 24, V = 25, W = 26, X = 27, Y = 28, Z = 29,
		Digit1 = 30, Digit2 = 31, Digit3 = 32, Digit4 = 33, Digit5 = 34,
		Digit6 = 35, Digit7 = 36, Digit8 = 37, Digit9 = 38, Digit0 = 39,
		Return = 40, Escape = 41, Backspace = 42, Tab = 43, Space = 44,
		Minus = 45, Equals = 46, LeftBracket = 47, RightBracket = 48, Backslash = 49,
		Semicolon = 51, Apostrophe = 52, Grave = 53, Comma = 54, Period = 55, Slash = 56, CapsLock = 57,
		F1 = 58, F2 = 59, F3 = 60, F4 = 61, F5 = 62, F6 = 63, F7 = 64, F8 = 65, F9 = 66, F10 = 67, F11 = 68, F12 = 69,
		PrintScreen = 70, ScrollLock = 71, Pause = 72, Insert = 73, Home = 74, PageUp = 75,
		Delete = 76, End = 77, PageDown = 78, Right = 79, Left = 80, Down = 81, Up = 82,
		LeftCtrl = 224, LeftShift = 225, LeftAlt = 226, LeftGui = 227,
		RightCtrl = 228, RightShift = 229, RightAlt = 230, RightGui = 231
	};

	static_assert(static_cast<int>(EKeyCode::F6) == 63, "key code 63 is F6");

	// The key code of a raw key number (an SDL scancode); Unknown for keys without a name here.
	EKeyCode toKeyCode(int scancode);

	class InputEvent
	{
		RTTR_ENABLE()
	public:
		virtual ~InputEvent() = default;
	};

	// An event that belongs to one window (SDL's window id; 0 for none).
	class WindowInputEvent : public InputEvent
	{
		RTTR_ENABLE(InputEvent)
	public:
		explicit WindowInputEvent(int window) : mWindow(window) {}
		int mWindow;
	};

	// --- Keys ---

	class KeyEvent : public WindowInputEvent
	{
		RTTR_ENABLE(WindowInputEvent)
	public:
		KeyEvent(EKeyCode key, int window = 0) : WindowInputEvent(window), mKey(key) {}
		EKeyCode mKey;
	};

	// A key went down; `mRepeat` when it is the keyboard's auto-repeat of a
	// key held down, not a new press (a key that toggles something ignores it).
	class KeyPressEvent : public KeyEvent
	{
		RTTR_ENABLE(KeyEvent)
	public:
		KeyPressEvent(EKeyCode key, int window = 0, bool repeat = false) : KeyEvent(key, window), mRepeat(repeat) {}
		bool mRepeat;
	};

	class KeyReleaseEvent : public KeyEvent
	{
		RTTR_ENABLE(KeyEvent)
	public:
		using KeyEvent::KeyEvent;
	};

	// --- Pointers ---

	enum class EPointerButton : int { Unknown = 0, Left = 1, Middle = 2, Right = 3 };

	// A pointer at (x, y), logical pixels from the top-left corner.
	class PointerEvent : public WindowInputEvent
	{
		RTTR_ENABLE(WindowInputEvent)
	public:
		PointerEvent(int x, int y, int window = 0) : WindowInputEvent(window), mX(x), mY(y) {}
		int mX;
		int mY;
	};

	class PointerClickEvent : public PointerEvent
	{
		RTTR_ENABLE(PointerEvent)
	public:
		PointerClickEvent(int x, int y, EPointerButton button, int window = 0) : PointerEvent(x, y, window), mButton(button) {}
		EPointerButton mButton;
	};

	class PointerPressEvent : public PointerClickEvent
	{
		RTTR_ENABLE(PointerClickEvent)
	public:
		using PointerClickEvent::PointerClickEvent;
	};

	class PointerReleaseEvent : public PointerClickEvent
	{
		RTTR_ENABLE(PointerClickEvent)
	public:
		using PointerClickEvent::PointerClickEvent;
	};

	// The pointer moved by (mRelX, mRelY) to (mX, mY).
	class PointerMoveEvent : public PointerEvent
	{
		RTTR_ENABLE(PointerEvent)
	public:
		PointerMoveEvent(int relX, int relY, int x, int y, int window = 0) : PointerEvent(x, y, window), mRelX(relX), mRelY(relY) {}
		int mRelX;
		int mRelY;
	};

	using InputEventPtr = std::unique_ptr<InputEvent>;
}
