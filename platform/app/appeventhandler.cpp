/*
 * Carries operating-system events into the application each frame. process first turns a pending
 * stop signal into a quit request, then drains SDL's queue, routing quit, window and input events.
 * start and shutdown install and restore the SIGINT and SIGTERM handlers; mSignalsInstalled makes
 * repeated calls do nothing, and the destructor restores them too.
 */
#include "platform/app/appeventhandler.h"
#include "platform/app/app.h"

#include "platform/input/sdleventconverter.h"
#include "platform/core/logger.h"

#include <SDL.h>

namespace skev
{
	namespace
	{
		// Set by the signal handler, read and cleared by process.
		std::atomic<bool> stopSignalled { false };
		static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

		extern "C" void onStopSignal(int)
		{
			// Only a lock-free atomic store happens here, since little else may run inside a
			// signal handler.
			stopSignalled.store(true, std::memory_order_relaxed);
		}
	}


	GUIAppEventHandler::~GUIAppEventHandler()
	{
		shutdown();
	}


	void GUIAppEventHandler::start()
	{
		if (mSignalsInstalled)
			return;
		// Clears a signal left over from an earlier run so that it cannot quit this one.
		stopSignalled.store(false, std::memory_order_relaxed);
		struct sigaction action = {};
		action.sa_handler = onStopSignal;
		sigemptyset(&action.sa_mask);
		action.sa_flags = 0;
		sigaction(SIGINT, &action, &mPreviousInt);
		sigaction(SIGTERM, &action, &mPreviousTerm);
		mSignalsInstalled = true;
	}


	void GUIAppEventHandler::shutdown()
	{
		if (!mSignalsInstalled)
			return;
		sigaction(SIGINT, &mPreviousInt, nullptr);
		sigaction(SIGTERM, &mPreviousTerm, nullptr);
		mSignalsInstalled = false;
	}


	void GUIAppEventHandler::requestQuit()
	{
		if (mApp.shutdownRequested())
			mApp.quit();
	}


	void GUIAppEventHandler::process()
	{
		// exchange reads and clears in one step, so a signal arriving in between is not lost.
		if (stopSignalled.exchange(false, std::memory_order_relaxed))
		{
			Logger::info("Stop signal received");
			requestQuit();
		}

		// Without a window (headless) SDL's events are not running.
		if (SDL_WasInit(SDL_INIT_EVENTS) == 0)
			return;
		SDL_Event event;
		while (SDL_PollEvent(&event) != 0)
		{
			if (event.type == SDL_QUIT)
			{
				requestQuit();
				continue;
			}
			if (WindowEventPtr windowEvent = sdl::toWindowEvent(event))
			{
				// Checked before the move empties windowEvent; the close event still reaches the
				// application before quit is asked.
				const bool close = windowEvent->get_type().is_derived_from<WindowCloseEvent>();
				mApp.windowMessageReceived(std::move(windowEvent));
				if (close)
					requestQuit();
				continue;
			}
			if (InputEventPtr inputEvent = sdl::toInputEvent(event))
				mApp.inputMessageReceived(std::move(inputEvent));
		}
	}
}
