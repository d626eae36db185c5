// The log directory: its candidates (HOME optional, the tests' own
// directory alone), the first one that can be made, the pruning of log files
// 25 hours old or older by their modification time (set by the test), and
// the log file's name.

#include "tests/support/logrecorder.h"
#include "tests/support/audiofixtures.h"

#include "app/logdirectory.h"
#include "module/framework/fileutils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace skev;
using namespace skev::test;

namespace
{
	// Sets a file's (or folder's, or link's own) modification time in whole seconds since the epoch.
	void setModified(const std::string& path, int64_t seconds)
	{
		const timespec times[2] = { { static_cast<time_t>(seconds), 0 }, { static_cast<time_t>(seconds), 0 } };
		ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
	}

	bool exists(const std::string& path)
	{
		struct stat info;
		return lstat(path.c_str(), &info) == 0;
	}
}


TEST(LogDirectory, CandidatesFollowHomeAndTheTestsOverride)
{
	struct Case { const char* mName; const char* mHome; const char* mTest; std::vector<std::string> mCandidates; };
	const Case cases[] = {
		{ "home set", "/home/dj", nullptr, { "/mnt/harvel/.logs", "/home/dj/.logs" } },
		{ "home unset", nullptr, nullptr, { "/mnt/harvel/.logs" } },
		{ "home empty", "", nullptr, { "/mnt/harvel/.logs" } },
		{ "tests' directory", "/home/dj", "/tmp/run/logs", { "/tmp/run/logs" } },
		{ "tests' directory empty", "/home/dj", "", { "/mnt/harvel/.logs", "/home/dj/.logs" } },
	};
	for (const Case& c : cases)
		EXPECT_EQ(logDirectoryCandidates(c.mHome, c.mTest), c.mCandidates) << c.mName;
}


TEST(LogDirectory, TakesTheFirstCandidateThatCanBeMade)
{
	ScratchDir scratch;
	std::ofstream(scratch.file("file")) << "a file, no folder";
	const std::string impossible = scratch.file("file/logs");
	const std::string possible = scratch.file("deep/er/logs");

	LogRecorder log;
	std::string directory;
	ASSERT_TRUE(pickLogDirectory({ impossible, possible, scratch.path() }, directory));
	EXPECT_EQ(directory, possible);
	EXPECT_TRUE(utility::dirExists(possible));
	EXPECT_EQ(log.countExactly(Logger::warnLevel(), "Unable to create log directory '" + impossible + "'"), 1);
	EXPECT_EQ(log.countExactly(Logger::warnLevel(), "Unable to create log directory"), 1);

	// An existing folder is taken as it is.
	ASSERT_TRUE(pickLogDirectory({ scratch.path() }, directory));
	EXPECT_EQ(directory, scratch.path());

	std::string untouched = "unchanged";
	EXPECT_FALSE(pickLogDirectory({ impossible }, untouched));
	EXPECT_EQ(untouched, "unchanged");
	EXPECT_FALSE(pickLogDirectory({}, untouched));
}


TEST(LogDirectory, PrunesLogFilesTwentyFiveHoursOldOrOlder)
{
	ScratchDir scratch;
	const int64_t now = 1800000000;	// whole seconds, so that ages are exact
	const int64_t hour = 3600;
	struct Entry { const char* mName; int64_t mAge; bool mFolder; bool mKept; };
	const Entry entries[] = {
		{ "exactly25h.log", 25 * hour, false, false },
		{ "old.log", 30 * hour, false, false },
		{ "almost25h.log", 25 * hour - 1, false, true },
		{ "fresh.log", 60, false, true },
		{ "future.log", -5 * hour, false, true },
		{ "old.LOG", 30 * hour, false, true },
		{ "old.txt", 30 * hour, false, true },
		{ "old.log.gz", 30 * hour, false, true },
		{ "emptyfolder.log", 30 * hour, true, false },
	};
	for (const Entry& entry : entries)
	{
		const std::string path = scratch.file(entry.mName);
		if (entry.mFolder)
			mkdir(path.c_str(), 0755);
		else
			std::ofstream(path) << "log";
		setModified(path, now - entry.mAge);
	}
	// A folder that is not empty can't be deleted; a link to nothing has no time.
	const std::string full = scratch.file("fullfolder.log");
	mkdir(full.c_str(), 0755);
	std::ofstream(full + "/inside") << "x";
	setModified(full, now - 30 * hour);
	const std::string dangling = scratch.file("dangling.log");
	ASSERT_EQ(symlink(scratch.file("nothing").c_str(), dangling.c_str()), 0);
	// Too far ahead to count in nanoseconds.
	const std::string farAhead = scratch.file("farahead.log");
	std::ofstream(farAhead) << "log";
	setModified(farAhead, 10000000000);

	LogRecorder log;
	pruneLogs(scratch.path(), SystemTimeStamp(std::chrono::seconds(now)));
	for (const Entry& entry : entries)
		EXPECT_EQ(exists(scratch.file(entry.mName)), entry.mKept) << entry.mName;
	EXPECT_TRUE(exists(full));
	EXPECT_EQ(log.countExactly(Logger::warnLevel(), "Unable to delete file: " + full), 1);
	EXPECT_TRUE(exists(dangling));
	EXPECT_EQ(log.countExactly(Logger::errorLevel(), "Unable to get log '" + dangling + "' modification time"), 1);
	EXPECT_TRUE(exists(farAhead));

	// A folder that can't be listed prunes nothing and says nothing.
	pruneLogs(scratch.file("missing"), SystemTimeStamp(std::chrono::seconds(now)));
}


TEST(LogDirectory, TheLogFileIsNamedAfterTheStartTimeToTheMillisecond)
{
	const SystemTimeStamp time = SystemTimeStamp(std::chrono::seconds(1800000000)) + std::chrono::milliseconds(7);
	const std::string path = logFilePath("/tmp/logs", time);
	EXPECT_TRUE(std::regex_match(path, std::regex(R"(/tmp/logs/moxeldvs_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_007\.log)"))) << path;
	EXPECT_EQ(path, "/tmp/logs/moxeldvs_" + timeFormat(time, "%Y-%m-%d_%H-%M-%S") + "_007.log");
}
