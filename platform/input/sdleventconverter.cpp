/*
 * Maps SDL key, mouse-button, mouse-motion and window events onto the framework's event classes by
 * switching on the SDL event type. Any kind without a mapping yields null.
 */
#include "platform/input/sdleventconverter.h"

#include <SDL.h>

namespace skev::sdl
{
	namespace
	{
		EPointerButton toButton(Uint8 button)
		{
			switch (button)
			{
			case SDL_BUTTON_LEFT: return EPointerButton::Left;
			case SDL_BUTTON_MIDDLE: return EPointerButton::Middle;
			case SDL_BUTTON_RIGHT: return EPointerButton::Right;
			// Any other button, such as SDL's extra side buttons, maps to Unknown instead of being
			// dropped, so its press and release still reach receivers.
			default: return EPointerButton::Unknown;
			}
		}
	}


	InputEventPtr toInputEvent(const SDL_Event& event)
	{
		switch (event.type)
		{
		case SDL_KEYDOWN:
			// The scancode, not the layout-dependent key symbol, sets the key code. SDL's unsigned
			// window ids are cast to int.
			return std::make_unique<KeyPressEvent>(toKeyCode(event.key.keysym.scancode), static_cast<int>(event.key.windowID),
												   event.key.repeat != 0);
		case SDL_KEYUP:
			return std::make_unique<KeyReleaseEvent>(toKeyCode(event.key.keysym.scancode), static_cast<int>(event.key.windowID));
		case SDL_MOUSEBUTTONDOWN:
			return std::make_unique<PointerPressEvent>(event.button.x, event.button.y, toButton(event.button.button),
													   static_cast<int>(event.button.windowID));
		case SDL_MOUSEBUTTONUP:
			return std::make_unique<PointerReleaseEvent>(event.button.x, event.button.y, toButton(event.button.button),
														 static_cast<int>(event.button.windowID));
		case SDL_MOUSEMOTION:
			// Relative motion comes first to match PointerMoveEvent's constructor order: relX,
			// relY, x, y.
			return std::make_unique<PointerMoveEvent>(event.motion.xrel, event.motion.yrel, event.motion.x, event.motion.y,
													  static_cast<int>(event.motion.windowID));
		default:
			return nullptr;
		}
	}


	WindowEventPtr toWindowEvent(const SDL_Event& event)
	{
		if (event.type != SDL_WINDOWEVENT)
			return nullptr;
		const int window = static_cast<int>(event.window.windowID);
		switch (event.window.event)
		{
		case SDL_WINDOWEVENT_SHOWN: return std::make_unique<WindowShownEvent>(window);
		case SDL_WINDOWEVENT_HIDDEN: return std::make_unique<WindowHiddenEvent>(window);
		case SDL_WINDOWEVENT_EXPOSED: return std::make_unique<WindowExposedEvent>(window);
		// data1 and data2 carry the new width and height for this kind. SDL raises SIZE_CHANGED
		// for every size change, so converting RESIZED as well would report some changes twice.
		case SDL_WINDOWEVENT_SIZE_CHANGED: return std::make_unique<WindowResizedEvent>(window, event.window.data1, event.window.data2);
		case SDL_WINDOWEVENT_FOCUS_GAINED: return std::make_unique<WindowFocusGainedEvent>(window);
		case SDL_WINDOWEVENT_FOCUS_LOST: return std::make_unique<WindowFocusLostEvent>(window);
		case SDL_WINDOWEVENT_CLOSE: return std::make_unique<WindowCloseEvent>(window);
		// Other window event kinds, such as moves, yield null.
		default: return nullptr;
		}
	}
}
