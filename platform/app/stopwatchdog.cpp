#include "platform/app/stopwatchdog.h"
#include "platform/core/stopgate.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace skev
{
	namespace
	{
		std::atomic<bool> armed { false };

		void writeAll(int descriptor, const char* text, std::size_t size)
		{
			while (size > 0)
			{
				const ssize_t written = ::write(descriptor, text, size);
				if (written < 0 && errno == EINTR)
					continue;
				if (written <= 0)
					return;
				text += written;
				size -= static_cast<std::size_t>(written);
			}
		}

		// Writes one line in the log's format ("[2024-01-31 12:00:00.123] warn: ...") to
		// the log file (when open) and to standard error.
		void writeWarning(int logDescriptor, const char* text)
		{
			timespec now {};
			clock_gettime(CLOCK_REALTIME, &now);
			std::tm local {};
			localtime_r(&now.tv_sec, &local);
			char stamp[32];
			if (std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local) == 0)
				stamp[0] = '\0';
			char line[512];
			const int length = std::snprintf(line, sizeof(line), "[%s.%03d] warn: %s\n", stamp,
				static_cast<int>(now.tv_nsec / 1000000), text);
			if (length <= 0)
				return;
			const std::size_t size = std::min(static_cast<std::size_t>(length), sizeof(line) - 1);
			if (logDescriptor >= 0)
				writeAll(logDescriptor, line, size);
			writeAll(STDERR_FILENO, line, size);
		}

		timespec after(timespec start, long milliseconds)
		{
			start.tv_sec += static_cast<time_t>(milliseconds / 1000);
			start.tv_nsec += (milliseconds % 1000) * 1000000L;
			if (start.tv_nsec >= 1000000000L)
			{
				start.tv_sec += 1;
				start.tv_nsec -= 1000000000L;
			}
			return start;
		}

		// Sleeps until the deadline; while work the stop lets finish holds the gate
		// (stopgate.h), waits for it and gives the rest of the teardown the bound
		// again. Then writes the warning and ends the process. Uses only its
		// arguments, the process's stop gate (never destroyed), the C library and
		// system calls: at that point the process may be deep in its static
		// destructors.
		void expire(timespec deadline, long bound, int logDescriptor, int exitCode)
		{
			const double seconds = static_cast<double>(bound) / 1000.0;
			char text[384];
			StopGate& gate = StopGate::process();
			for (;;)
			{
				while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
				{
				}
				const std::string held = gate.describeHeld();
				if (held.empty())
					break;
				std::snprintf(text, sizeof(text), "The stop is past its bound of %.1f s and waits on until this work has finished: %s",
					seconds, held.c_str());
				writeWarning(logDescriptor, text);
				gate.waitUntilFree();
				clock_gettime(CLOCK_MONOTONIC, &deadline);
				deadline = after(deadline, bound);
			}
			std::snprintf(text, sizeof(text),
				"The stop is still waiting after %.1f s (a thread or program that does not return): "
				"ending the process now with exit code %d", seconds, exitCode);
			writeWarning(logDescriptor, text);
			::_exit(exitCode);
		}
	}


	bool StopWatchdog::arm(std::chrono::milliseconds bound, int exitCode, const std::string& logFile)
	{
		if (armed.exchange(true))
			return false;
		timespec now {};
		clock_gettime(CLOCK_MONOTONIC, &now);
		const long milliseconds = bound.count() > 0 ? static_cast<long>(bound.count()) : 0;
		const timespec deadline = after(now, milliseconds);
		// Opened now and never closed: the watchdog's own descriptor, whatever the logger does.
		const int logDescriptor = logFile.empty() ? -1 : ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
		try
		{
			std::thread(expire, deadline, milliseconds, logDescriptor, exitCode).detach();
		}
		catch (const std::exception&)
		{
			if (logDescriptor >= 0)
				::close(logDescriptor);
			return false;
		}
		return true;
	}
}
