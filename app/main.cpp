// The device application's entry point: picks and prunes the log directory,
// logs this run to a file of its own, then starts the framework with the
// project beside the executable and runs the application until it is told
// to stop. Exit codes: 0 after a normal stop, 1 when start-up fails, 2 when
// no log directory can be made. Takes no options; reads HOME.
//
// The stop is bounded: the settings are saved first (the settings page's
// destruction), then the teardown waits for what still runs (loads,
// listings, a sync) at most stopBound in all; past it the process ends with
// the exit code of the stop without waiting further. A thread stuck in a
// read that does not return never holds the process: when the teardown has
// left one running, the process ends without running static destructors
// under it.

#include "app/logdirectory.h"
#include "app/moxelpreviewapp.h"

#include "module/gui/moxeldvsbrowseritems.h"

#include "module/framework/errorstate.h"
#include "platform/app/appeventhandler.h"
#include "platform/app/apprunner.h"
#include "platform/core/core.h"
#include "platform/core/leftthreads.h"
#include "platform/core/logger.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
	// The longest the stop may take once the main loop has ended.
	constexpr std::chrono::milliseconds stopBound { 3000 };

	// The log directory candidates, in order; HOME is read on first use.
	const std::vector<std::string>& getLogOptions()
	{
		static const std::vector<std::string> options =
			skev::logDirectoryCandidates(std::getenv("HOME"), std::getenv(skev::logDirectoryTestVariable));
		return options;
	}
}


int main()
{
	// Warnings and errors reach the terminal from the start; everything from
	// debug up goes to the run's log file once it is open. Handlers are added
	// here, before any other thread starts, and never again.
	auto console = std::make_unique<skev::ConsoleLogHandler>();
	console->setLogLevel(skev::Logger::infoLevel());
	skev::Logger::instance().addHandler(std::move(console));

	std::string directory;
	if (!skev::pickLogDirectory(getLogOptions(), directory))
	{
		skev::Logger::fatal("No valid log directory found");
		return 2;
	}
	skev::pruneLogs(directory, skev::getCurrentTime());

	auto file = std::make_unique<skev::FileLogHandler>(skev::logFilePath(directory, skev::getCurrentTime()));
	if (!file->isOpen())
		skev::Logger::warn("Unable to open log file '%s'", file->getPath().c_str());
	file->setLogLevel(skev::Logger::debugLevel());
	const std::string logFile = file->isOpen() ? file->getPath() : std::string();
	skev::Logger::instance().addHandler(std::move(file));
	skev::Logger::info("Logging to directory: %s", directory.c_str());

	skev::Core core;
	int exitCode = 0;
	{
		skev::AppRunner<skev::MoxelPreviewApp, skev::GUIAppEventHandler> runner(core);
		runner.setStopBound(stopBound, logFile);
		skev::utility::ErrorState error;
		if (!runner.start(error))
		{
			skev::Logger::fatal("error: %s", error.toString().c_str());
			return 1;
		}
		exitCode = runner.exitCode();
	}

	// The tree is gone and every listing told to stop: those that end in time are
	// joined, those stuck in a read are left. A thread left stuck may wake in a
	// library whose statics are gone: none are destroyed under it. The log has
	// written every line through.
	skev::MoxelDVSDirItem::finishListings();
	const int left = skev::utility::leftThreads();
	if (left > 0)
	{
		skev::Logger::warn("Stopped, leaving %d thread(s) stuck in reads that do not return", left);
		::_exit(exitCode);
	}
	return exitCode;
}
