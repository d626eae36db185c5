#pragma once
// The application object that the runner (apprunner.h) drives. BaseApp holds
// the core and the quit flag; App adds the frame-rate settings the runner
// paces the loop with and receives the window and input events of each
// frame from the event handler. All of it runs on the main thread.

#include "platform/input/inputevent.h"
#include "platform/input/windowevent.h"

#include <rttr/type>

namespace skev
{
	class Core;
	namespace utility { class ErrorState; }

	class BaseApp
	{
		RTTR_ENABLE()
	public:
		explicit BaseApp(Core& core) : mCore(core) {}
		virtual ~BaseApp() = default;
		BaseApp(const BaseApp&) = delete;
		BaseApp& operator=(const BaseApp&) = delete;

		// After the data file has loaded; false with a message stops the start.
		virtual bool init(utility::ErrorState& errorState) = 0;

		// Once per frame, inside the core's update, with the frame time in seconds.
		virtual void update(double deltaTime) = 0;

		// Once per frame, after update.
		virtual void render() = 0;

		// Asked when the user or the system wants the application to stop (window
		// closed, SIGINT, SIGTERM); true lets it quit.
		virtual bool shutdownRequested() { return true; }

		// After the loop; the result becomes the process's exit code.
		virtual int shutdown() { return 0; }

		// Ends the main loop after the current frame.
		void quit() { mQuit = true; }
		bool shouldQuit() const { return mQuit; }

		Core& getCore() const { return mCore; }

	private:
		Core& mCore;
		bool mQuit = false;
	};


	class App : public BaseApp
	{
		RTTR_ENABLE(BaseApp)
	public:
		using BaseApp::BaseApp;

		// One input event of this frame, in arrival order. By default it goes
		// to the input service when the project has one.
		virtual void inputMessageReceived(InputEventPtr inputEvent);

		// One window event of this frame, in arrival order. By default it goes
		// to the render service when the project has one.
		virtual void windowMessageReceived(WindowEventPtr windowEvent);

		// Frame-rate cap: while on, the runner keeps each frame at least
		// 1000 / requested frame rate whole milliseconds long.
		void capFramerate(bool cap) { mFramerateCapped = cap; }
		bool isFramerateCapped() const { return mFramerateCapped; }
		void setFramerate(float framerate) { mRequestedFramerate = framerate; }
		float getRequestedFramerate() const { return mRequestedFramerate; }

	private:
		float mRequestedFramerate = 60.0f;
		bool mFramerateCapped = false;
	};
}
