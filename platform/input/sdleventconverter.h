#pragma once
// Turns SDL events into the framework's input and window events. Mouse
// events of a window whose renderer has a logical size already carry
// logical coordinates (SDL converts them); touches arrive as SDL's
// synthesised mouse events, so finger events themselves are not converted
// (they would count every touch twice). A key held down repeats as key
// presses marked as repeats.

#include "platform/input/inputevent.h"
#include "platform/input/windowevent.h"

union SDL_Event;

namespace skev::sdl
{
	// The input event for a key, mouse button or mouse motion event; null for any other event.
	InputEventPtr toInputEvent(const SDL_Event& event);

	// The window event for an SDL window event; null for any other event or window event kind.
	WindowEventPtr toWindowEvent(const SDL_Event& event);
}
