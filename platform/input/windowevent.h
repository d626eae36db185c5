#pragma once
// Window events, as the event handler takes them from SDL and the
// application hands them to the render service. mWindow is SDL's window id
// (RenderWindow::getNumber). Main thread only.

#include <rttr/type>

#include <memory>

namespace skev
{
	class WindowEvent
	{
		RTTR_ENABLE()
	public:
		explicit WindowEvent(int window) : mWindow(window) {}
		virtual ~WindowEvent() = default;
		int mWindow;
	};

	class WindowShownEvent : public WindowEvent
	{
		RTTR_ENABLE(WindowEvent)
	public:
		using WindowEvent::WindowEvent;
	};

	class WindowHiddenEvent : public WindowEvent
	{
		RTTR_ENABLE(WindowEvent)
	public:
		using WindowEvent::WindowEvent;
	};

	class WindowExposedEvent : public WindowEvent
	{
		RTTR_ENABLE(WindowEvent)
	public:
		using WindowEvent::WindowEvent;
	};

	// The window's size on the display changed (its logical size never does).
	class WindowResizedEvent : public WindowEvent
	{
		RTTR_ENABLE(WindowEvent)
	public:
		WindowResizedEvent(int window, int width, int height) : WindowEvent(window), mWidth(width), mHeight(height) {}
		int mWidth;
		int mHeight;
	};

	class WindowFocusGainedEvent : public WindowEvent
	{
		RTTR_ENABLE(WindowEvent)
	public:
		using WindowEvent::WindowEvent;
	};

	class WindowFocusLostEvent : public WindowEvent
	{
		RTTR_ENABLE(WindowEvent)
	public:
		using WindowEvent::WindowEvent;
	};

	// The user asked to close the window.
	class WindowCloseEvent : public WindowEvent
	{
		RTTR_ENABLE(WindowEvent)
	public:
		using WindowEvent::WindowEvent;
	};

	using WindowEventPtr = std::unique_ptr<WindowEvent>;
}
