/*
 * Chooses where the run's logs go, removes stale logs there, and names the run's own log file.
 * logDirectoryCandidates builds an ordered list, pickLogDirectory keeps the first entry that
 * exists or can be created, and pruneLogs and logFilePath then both work on that chosen directory.
 * The caller runs them in that order.
 */
#include "app/logdirectory.h"

#include "module/framework/fileutils.h"
#include "module/framework/stringutils.h"

#include <chrono>
#include <cstdint>
#include <limits>

namespace skev
{
	namespace
	{
		constexpr const char* dvsDir = "/mnt/harvel";
		constexpr const char* logDir = ".logs";

		// A file is pruned when it is older than this: 25 hours less a nanosecond.
		constexpr int64_t maxLogAge = 89999999999999;
	}


	std::vector<std::string> logDirectoryCandidates(const char* home, const char* testDirectory)
	{
		// A set test directory returns early, so neither the device path nor home is tried:
		// testDirectory "/tmp/x" gives just {"/tmp/x"}.
		if (testDirectory != nullptr && testDirectory[0] != '\0')
			return { testDirectory };
		std::vector<std::string> candidates = { utility::stringFormat("%s/%s", dvsDir, logDir) };
		if (home != nullptr && home[0] != '\0')
			candidates.push_back(utility::stringFormat("%s/%s", home, logDir));
		return candidates;
	}


	bool pickLogDirectory(const std::vector<std::string>& candidates, std::string& directory)
	{
		for (const std::string& candidate : candidates)
		{
			if (utility::ensureDirExists(candidate))
			{
				directory = candidate;
				return true;
			}
			Logger::warn("Unable to create log directory '%s'", candidate.c_str());
		}
		return false;
	}


	void pruneLogs(const std::string& directory, const SystemTimeStamp& now)
	{
		std::vector<std::string> entries;
		utility::listDir(directory.c_str(), entries, true);
		// The current time is turned into nanoseconds so it shares a unit with maxLogAge and the
		// scaled modification time below.
		const int64_t nowNanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
		for (const std::string& path : entries)
		{
			// Only entries with the extension "log" are considered; every other file is left
			// alone.
			if (utility::getFileExtension(path) != "log")
				continue;
			uint64_t modified = 0;
			if (!utility::getFileModificationTime(path, modified))
			{
				Logger::error("Unable to get log '%s' modification time", path.c_str());
				continue;
			}
			// Too far ahead to count in nanoseconds: dated after now, it stays.
			if (modified > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 1000000000))
				continue;
			// Signed: a file dated after now has a negative age and stays.
			const int64_t age = nowNanoseconds - static_cast<int64_t>(modified) * 1000000000;
			// Modification times are in seconds, so 90000 s before now gives an age of
			// 90000000000000 ns, over maxLogAge, and the file is deleted. At 89999 s the file
			// stays. A failed delete is logged and the loop goes on.
			if (age > maxLogAge && !utility::deleteFile(path))
				Logger::warn("Unable to delete file: %s", path.c_str());
		}
	}


	std::string logFilePath(const std::string& directory, const SystemTimeStamp& time)
	{
		// The "moxeldvs_" prefix and ".log" extension make this file a target for pruneLogs on
		// later runs.
		return utility::stringFormat("%s/moxeldvs_%s.log", directory.c_str(), timeFormat(time, "%Y-%m-%d_%H-%M-%S_%ms").c_str());
	}
}
