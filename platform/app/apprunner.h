#pragma once
// Runs an application: the start-up sequence and the paced main loop.
//
//   skev::Core core;
//   skev::AppRunner<MyApp, skev::GUIAppEventHandler> runner(core);
//   skev::utility::ErrorState error;
//   if (!runner.start(error)) ...     // returns after the loop has ended
//   return runner.exitCode();
//
// Start-up: the event handler's start step, engine (project file),
// services, working directory to the project's data directory, data file,
// the application's init, then the core's start. Each frame: the event
// handler's event step, the core's update (which calls the application's
// update), the application's render. The services live as long as start.
// The event handler starts first so that a stop asked for during start-up
// (SIGTERM, SIGINT) is taken by the first frame's event step, like one
// asked for later: the run then ends cleanly rather than by the signal.
//
// Pacing: with the application's frame-rate cap on, a frame that ends early
// sleeps until 1000 / requested frame rate whole milliseconds have passed
// since its own start (60 fps → 16 ms, 10 fps → 100 ms); a late frame does
// not shorten the next one. Time is read from the steady clock in whole
// milliseconds since the loop began; a sleep interrupted by a signal sleeps
// on for the time left. The loop ends when the application's quit flag is
// set or the runner is told to stop (stop(), from any thread).
//
// The stop: after the loop, the event handler's closing step and the
// application's shutdown; then the teardown (the data file's objects, whose
// destruction saves what must be saved, then the services) when start
// returns, and whatever the owner of the runner does after it. A stop bound
// makes the runner's stop the process's: the loop's end begins the stop of
// the process's stop gate (stopgate.h: work that must not begin during the
// stop is refused from then on, and the log names the work that is let
// finish) and arms a StopWatchdog (stopwatchdog.h): once the bound has
// passed (and the bound again after that work, when the bound found it
// under way), the process ends with the shutdown's exit code, however far
// the teardown got (a destructor waiting for a thread
// stuck in a read, static destructors included). Without one, the teardown
// takes what it takes. Main thread only otherwise. A header: it is compiled
// into the executable.

#include "platform/app/stopwatchdog.h"
#include "platform/core/core.h"
#include "platform/core/stopgate.h"
#include "platform/core/logger.h"
#include "module/framework/errorstate.h"
#include "module/framework/fileutils.h"

#include <rttr/type>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace skev
{
	template<typename APP, typename HANDLER>
	class AppRunner
	{
		RTTR_ENABLE()
	public:
		// The runner of the project beside the executable.
		explicit AppRunner(Core& core) :
			mCore(core), mApp(std::make_unique<APP>(core)), mHandler(std::make_unique<HANDLER>(*mApp))
		{
		}

		// The runner of the project file `projectPath`.
		AppRunner(Core& core, const std::string& projectPath, ProjectInfo::EContext context) :
			mCore(core), mApp(std::make_unique<APP>(core)), mHandler(std::make_unique<HANDLER>(*mApp)),
			mProjectPath(projectPath), mContext(context)
		{
		}

		// The event handler goes before the application it refers to.
		virtual ~AppRunner()
		{
			mHandler.reset();
			mApp.reset();
		}

		AppRunner(const AppRunner&) = delete;
		AppRunner& operator=(const AppRunner&) = delete;

		// Starts up and runs the loop until it ends; false with a message when start-up fails.
		bool start(utility::ErrorState& errorState);

		// Ends the loop after the current frame; any thread.
		void stop() { mStop.store(true, std::memory_order_release); }

		// The application's shutdown result once the loop has ended, else 0.
		int exitCode() const { return mExitCode; }

		// Bounds the stop (see above): the watchdog's warning goes to `logFile` too.
		// Before start; zero (the default) leaves the stop unbounded.
		void setStopBound(std::chrono::milliseconds bound, const std::string& logFile)
		{
			mStopBound = bound;
			mStopLogFile = logFile;
		}

		APP& getApp() const { return *mApp; }

	private:
		// Whole milliseconds since `origin`, rounded toward zero.
		static int64_t millisecondsSince(std::chrono::steady_clock::time_point origin)
		{
			return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin).count();
		}

		// Sleeps `milliseconds`, on through interruptions by signals.
		static void sleepFor(int64_t milliseconds)
		{
			timespec request;
			request.tv_sec = static_cast<time_t>(milliseconds / 1000);
			request.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000);
			timespec remaining;
			while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
				request = remaining;
		}

		Core& mCore;
		std::unique_ptr<APP> mApp;
		std::unique_ptr<HANDLER> mHandler;
		std::atomic<bool> mStop { false };
		int mExitCode = 0;
		std::chrono::milliseconds mStopBound { 0 };
		std::string mStopLogFile;
		std::string mProjectPath;
		ProjectInfo::EContext mContext = ProjectInfo::EContext::Application;
	};


	template<typename APP, typename HANDLER>
	bool AppRunner<APP, HANDLER>::start(utility::ErrorState& errorState)
	{
		mHandler->start();
		const bool engine = mProjectPath.empty() ? mCore.initializeEngine(errorState)
												 : mCore.initializeEngine(mProjectPath, mContext, errorState);
		if (!engine)
		{
			errorState.addError("Unable to initialize engine");
			return false;
		}

		std::unique_ptr<Core::Services> services = mCore.initializeServices(errorState);
		if (services == nullptr)
			return false;

		const ProjectInfo& project = *mCore.getProjectInfo();
		const std::string dataDirectory = project.getDataDirectory();
		utility::changeDir(dataDirectory);
		Logger::info("Current working directory: %s", dataDirectory.c_str());

		if (project.mDefaultData.empty())
		{
			errorState.addError("Missing project data, %s 'Data' field is empty", project.getProjectDir().c_str());
			return false;
		}

		const std::string dataFile = utility::getFileName(project.getDataFile());
		Logger::info("Loading data: %s", dataFile.c_str());
		if (!mCore.getResourceManager()->loadFile(dataFile, errorState))
		{
			errorState.addError("Failed to load data: %s", dataFile.c_str());
			return false;
		}
		mCore.getResourceManager()->watchDirectory(dataDirectory);

		if (!mApp->init(errorState))
		{
			errorState.addError("Unable to initialize application");
			return false;
		}

		std::function<void(double)> updateFunction = [this](double deltaTime) { mApp->update(deltaTime); };
		mCore.start();
		const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();

		while (!mApp->shouldQuit() && !mStop.load(std::memory_order_acquire))
		{
			int64_t target = millisecondsSince(origin);
			if (mApp->isFramerateCapped())
			{
				// A rate that is not positive has no period: it leaves the loop unpaced.
				const double period = 1000.0 / static_cast<double>(mApp->getRequestedFramerate());
				if (period > 0.0 && period < 1e12)
					target += static_cast<int64_t>(period);
			}

			mHandler->process();
			mCore.update(updateFunction);
			mApp->render();

			const int64_t remaining = target - millisecondsSince(origin);
			if (remaining >= 1)
				sleepFor(remaining);
		}

		mHandler->shutdown();
		mExitCode = mApp->shutdown();
		if (mStopBound.count() > 0)
		{
			// The process's stop: work that must not begin during it is refused from here on.
			const std::string held = StopGate::process().beginStop();
			if (!held.empty())
				Logger::info("The stop waits for this work to finish: %s", held.c_str());
			if (!StopWatchdog::arm(mStopBound, mExitCode, mStopLogFile))
				Logger::warn("The stop is not bounded: its watchdog could not be started");
		}
		updateFunction = nullptr;
		return true;
	}
}
