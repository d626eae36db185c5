/*
 * Registers every input and window event class with RTTR under its qualified name, with its fields
 * as read-only properties, registers the pointer button names, and maps raw scancodes to key
 * codes. Reflection can therefore read an event's data but not change it.
 */
#include "platform/input/inputevent.h"
#include "platform/input/windowevent.h"

#include "platform/rtti/rtti.h"

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev;
	SKEV_CLASS(InputEvent, "skev::InputEvent");
	// Property names are the member names without their m prefix, and each derived class lists its
	// own fields only.
	SKEV_CLASS(WindowInputEvent, "skev::WindowInputEvent").property_readonly("Window", &WindowInputEvent::mWindow);
	SKEV_CLASS(KeyEvent, "skev::KeyEvent").property_readonly("Key", &KeyEvent::mKey);
	SKEV_CLASS(KeyPressEvent, "skev::KeyPressEvent").property_readonly("Repeat", &KeyPressEvent::mRepeat);
	SKEV_CLASS(KeyReleaseEvent, "skev::KeyReleaseEvent");
	SKEV_CLASS(PointerEvent, "skev::PointerEvent")
		.property_readonly("X", &PointerEvent::mX)
		.property_readonly("Y", &PointerEvent::mY);
	SKEV_CLASS(PointerClickEvent, "skev::PointerClickEvent").property_readonly("Button", &PointerClickEvent::mButton);
	SKEV_CLASS(PointerPressEvent, "skev::PointerPressEvent");
	SKEV_CLASS(PointerReleaseEvent, "skev::PointerReleaseEvent");
	SKEV_CLASS(PointerMoveEvent, "skev::PointerMoveEvent")
		.property_readonly("RelX", &PointerMoveEvent::mRelX)
		.property_readonly("RelY", &PointerMoveEvent::mRelY);

	SKEV_CLASS(WindowEvent, "skev::WindowEvent").property_readonly("Window", &WindowEvent::mWindow);
	SKEV_CLASS(WindowShownEvent, "skev::WindowShownEvent");
	SKEV_CLASS(WindowHiddenEvent, "skev::WindowHiddenEvent");
	SKEV_CLASS(WindowExposedEvent, "skev::WindowExposedEvent");
	SKEV_CLASS(WindowResizedEvent, "skev::WindowResizedEvent")
		.property_readonly("Width", &WindowResizedEvent::mWidth)
		.property_readonly("Height", &WindowResizedEvent::mHeight);
	SKEV_CLASS(WindowFocusGainedEvent, "skev::WindowFocusGainedEvent");
	SKEV_CLASS(WindowFocusLostEvent, "skev::WindowFocusLostEvent");
	SKEV_CLASS(WindowCloseEvent, "skev::WindowCloseEvent");

	// These names must match EPointerButton's enumerators. Unknown (0) is what the SDL converter
	// gives for any button other than left, middle and right.
	rttr::registration::enumeration<EPointerButton>("skev::EPointerButton")(
		rttr::value("Unknown", EPointerButton::Unknown),
		rttr::value("Left", EPointerButton::Left),
		rttr::value("Middle", EPointerButton::Middle),
		rttr::value("Right", EPointerButton::Right));
}

namespace skev
{
	// For example, scancode 63 lies in 4..82 and gives F6. Scancode 50, anything from 83 to 223
	// (such as 100) and any negative number give Unknown.
	EKeyCode toKeyCode(int scancode)
	{
		// The named keys are the HID usages 4..82 (less 50, the non-US hash
		// key) and the eight modifiers 224..231.
		if ((scancode >= 4 && scancode <= 82 && scancode != 50) || (scancode >= 224 && scancode <= 231))
			return static_cast<EKeyCode>(scancode);
		return EKeyCode::Unknown;
	}
}
