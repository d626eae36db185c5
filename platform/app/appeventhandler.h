#pragma once
// Event handlers pass the operating system's events to the application; the
// runner calls their three steps by role: start once before the loop,
// process once per frame, shutdown once after the loop. Main thread only.
//
// GUIAppEventHandler takes SDL's events in arrival order: window events go
// to App::windowMessageReceived, key and pointer events to
// App::inputMessageReceived. SDL_QUIT, a window's close button, SIGINT and
// SIGTERM ask App::shutdownRequested and, when it agrees, set the quit flag.
// Between start and shutdown the handler owns SIGINT and SIGTERM: its signal
// handler only sets an atomic flag that process reads.

#include <atomic>
#include <csignal>

namespace skev
{
	class App;

	class AppEventHandler
	{
	public:
		explicit AppEventHandler(App& app) : mApp(app) {}
		virtual ~AppEventHandler() = default;
		AppEventHandler(const AppEventHandler&) = delete;
		AppEventHandler& operator=(const AppEventHandler&) = delete;

		virtual void start() {}
		virtual void process() {}
		virtual void shutdown() {}

		App& getApp() const { return mApp; }

	protected:
		App& mApp;
	};


	class GUIAppEventHandler : public AppEventHandler
	{
	public:
		explicit GUIAppEventHandler(App& app) : AppEventHandler(app) {}
		~GUIAppEventHandler() override;

		// Installs the SIGINT and SIGTERM handlers.
		void start() override;

		// Hands this frame's events to the application and handles quit requests.
		void process() override;

		// Gives SIGINT and SIGTERM their previous handlers back.
		void shutdown() override;

	private:
		void requestQuit();

		bool mSignalsInstalled = false;
		struct sigaction mPreviousInt = {};
		struct sigaction mPreviousTerm = {};
	};
}
