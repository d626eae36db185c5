#pragma once
// Where the application writes its log files, and how old ones are pruned.
//
// The device keeps its logs in "/mnt/harvel/.logs", else in ".logs" below
// the home directory. Tests name a directory of their own instead (the
// environment variable MOXEL_TEST_LOG_DIR), so that no test run ever writes
// to the device's log directory. Each run writes one file,
// "moxeldvs_<start time>.log"; files 25 hours old or older are deleted at
// start. Main thread, before any other thread starts.

#include "platform/core/logger.h"

#include <string>
#include <vector>

namespace skev
{
	// The environment variable that replaces the candidates (tests only).
	constexpr const char* logDirectoryTestVariable = "MOXEL_TEST_LOG_DIR";

	// The candidates in order: "/mnt/harvel/.logs", then "<home>/.logs" when
	// home is set and not empty. A test directory (not null, not empty) is
	// the only candidate.
	std::vector<std::string> logDirectoryCandidates(const char* home, const char* testDirectory);

	// The first candidate that exists or can be made, into `directory`; a
	// warning for each that can't. False when none can.
	bool pickLogDirectory(const std::vector<std::string>& candidates, std::string& directory);

	// Deletes the files "*.log" in `directory` whose modification time lies 25
	// hours or more before `now`; a file dated after `now` is kept. Failures
	// are logged and the file is kept.
	void pruneLogs(const std::string& directory, const SystemTimeStamp& now);

	// "<directory>/moxeldvs_<time as %Y-%m-%d_%H-%M-%S_%ms>.log".
	std::string logFilePath(const std::string& directory, const SystemTimeStamp& time);
}
