#pragma once
// Bounds the stop of the process: armed when the main loop ends, it ends the
// process with the run's exit code once the bound has passed, whatever the
// teardown is still waiting for (a thread stuck in a read of a stalled
// drive, a program the system holds in uninterruptible I/O), static
// destructors included. When the teardown ends in time, the process ends
// first and the watchdog with it.
//
// Work that must not be cut (the installation of an update, the save of the
// settings: platform/core/stopgate.h) is let finish: when the bound passes
// while the process's stop gate is held, the watchdog logs what it waits for
// and, once the last hold is gone, gives the rest of the teardown the bound
// again.
//
// Its last words, warning lines in the log's format, go straight to the
// log file and to the terminal's error output with write(2): by then the
// logger may be gone. These lines are the only thing it writes; the log handlers
// write each line through at once, so nothing logged before is lost.
//
// Armed once per process (the first arm counts); never disarmed. Any thread.

#include <chrono>
#include <string>

namespace skev
{
	class StopWatchdog
	{
	public:
		// Ends the process with `exitCode` once `bound` has passed, after a warning
		// line appended to `logFile` (none when empty) and to standard error. False
		// when it was armed before or its thread cannot be started.
		static bool arm(std::chrono::milliseconds bound, int exitCode, const std::string& logFile);
	};
}
