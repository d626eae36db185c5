/*
 * Exercises the process-wide logger: its five fixed levels, the printf-style front ends that raise
 * messages, filtering by each handler's own level, the timeFormat helper with its millisecond
 * token, and the file handler alone and under concurrent writers. Recorder is added to the logger
 * once and shared by several tests, so each test that reads it first calls take to drop texts left
 * by earlier tests. Tests that need every raised message use a local LogRecorder instead.
 */
#include "platform/core/logger.h"
#include "module/framework/fileutils.h"
#include "module/framework/stringutils.h"
#include "tests/support/logrecorder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <unistd.h>

using skev::Logger;
using skev::LogMessage;

namespace
{
	// The process id in the name keeps two runs of the suite at once from writing the same file.
	std::string tempPath(const char* name)
	{
		return skev::utility::stringFormat("/tmp/%s_%d.log", name, static_cast<int>(getpid()));
	}

	// Returns the lines without their line breaks; a missing file gives an empty vector.
	std::vector<std::string> readLines(const std::string& path)
	{
		std::ifstream stream(path);
		std::vector<std::string> lines;
		for (std::string line; std::getline(stream, line);)
			lines.push_back(line);
		return lines;
	}

	// A handler that keeps the texts that reach it and start with a test's tag.
	// Handlers stay with the logger for the whole process, so this one is
	// installed once and shared by the tests; it accepts calls from any thread.
	class Recorder : public skev::LogHandler
	{
	public:
		// The function-local static runs the lambda once, even when several tests call get. The
		// logger takes the unique_ptr, so the returned reference is to the object the logger
		// holds. The warn level is set before the handler is added, so debug and info never reach
		// it.
		static Recorder& get()
		{
			static Recorder* recorder = []
			{
				auto handler = std::make_unique<Recorder>();
				Recorder* raw = handler.get();
				handler->setLogLevel(Logger::warnLevel());
				Logger::instance().addHandler(std::move(handler));
				return raw;
			}();
			return *recorder;
		}

		// The lock is needed because FrontEndsFromSeveralThreads raises from four threads at once;
		// the tag keeps out messages that other code logs.
		void commit(const LogMessage& message) override
		{
			std::lock_guard<std::mutex> lock(mMutex);
			if (skev::utility::startsWith(message.text(), "[test]"))
				mTexts.push_back(message.text());
		}

		// Moves out everything collected so far; tests call it once first to throw away what
		// earlier tests left.
		std::vector<std::string> take()
		{
			std::lock_guard<std::mutex> lock(mMutex);
			return std::move(mTexts);
		}

	private:
		std::mutex mMutex;
		std::vector<std::string> mTexts;
	};
}


TEST(Logger, LevelsAreProcessWide)
{
	// Each case holds a reference to the level object, so the loop can compare addresses with
	// getLevels.
	struct Case { const skev::LogLevel& level; const char* name; int value; };
	const Case cases[] = {
		{ Logger::debugLevel(), "debug", 100 },
		{ Logger::infoLevel(), "info", 200 },
		{ Logger::warnLevel(), "warn", 300 },
		{ Logger::errorLevel(), "error", 400 },
		{ Logger::fatalLevel(), "fatal", 500 },
	};
	// Guards the indexing below: exactly debug, info, warn, error and fatal, in ascending order.
	ASSERT_EQ(Logger::getLevels().size(), 5u);
	for (size_t i = 0; i < 5; ++i)
	{
		EXPECT_EQ(cases[i].level.name(), cases[i].name);
		EXPECT_EQ(cases[i].level.level(), cases[i].value);
		EXPECT_EQ(Logger::getLevels()[i], &cases[i].level);
	}
	// Each level is one object, handed out by reference on every call.
	EXPECT_EQ(&Logger::infoLevel(), &Logger::infoLevel());
	EXPECT_TRUE(Logger::debugLevel() < Logger::fatalLevel());
}


TEST(Logger, FrontEndsFormatAndRaise)
{
	skev::test::LogRecorder capture;
	// "%%" becomes one "%", so the text is formatted even when no arguments follow.
	Logger::warn("100%%");
	Logger::debug("debug %d", 1);		// raised although no handler asked for debug
	Logger::info("%s and %s", "a", "b");
	Logger::error("%.1f", 2.5);
	// A "%" inside an argument is copied as it stands, not read as a format.
	Logger::fatal("%s", "100% literal");
	Logger::log(Logger::infoLevel(), "direct");

	struct Expected { const skev::LogLevel* level; const char* text; };
	const Expected expected[] = {
		{ &Logger::warnLevel(), "100%" },
		{ &Logger::debugLevel(), "debug 1" },
		{ &Logger::infoLevel(), "a and b" },
		{ &Logger::errorLevel(), "2.5" },
		{ &Logger::fatalLevel(), "100% literal" },
		{ &Logger::infoLevel(), "direct" },
	};
	// Messages arrive in the order they were raised.
	const std::vector<LogMessage> messages = capture.messages();
	ASSERT_EQ(messages.size(), std::size(expected));
	for (size_t i = 0; i < std::size(expected); ++i)
	{
		EXPECT_EQ(&messages[i].level(), expected[i].level);
		EXPECT_EQ(messages[i].text(), expected[i].text);
	}
	// The message carries the time it was made.
	const auto age = skev::getCurrentTime() - messages[0].time();
	EXPECT_GE(age.count(), 0);
	// A loose bound that only checks the time was taken when the message was made.
	EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(age).count(), 60);
}


TEST(Logger, HandlersFilterByTheirLevel)
{
	Recorder& recorder = Recorder::get();
	EXPECT_EQ(&recorder.getLogLevel(), &Logger::warnLevel());
	// Drops texts that earlier tests left in the shared recorder.
	recorder.take();

	Logger::debug("[test] debug");
	Logger::info("[test] info");
	Logger::warn("[test] warn");
	Logger::error("[test] error");
	Logger::fatal("[test] fatal");
	// Debug and info fall below the recorder's warn level; the rest keep their order.
	EXPECT_EQ(recorder.take(), (std::vector<std::string>{ "[test] warn", "[test] error", "[test] fatal" }));
}


TEST(Logger, TimeFormat)
{
	std::tm parts{};
	parts.tm_year = 2026 - 1900;
	parts.tm_mon = 11;
	parts.tm_mday = 14;
	parts.tm_hour = 9;
	parts.tm_min = 5;
	parts.tm_sec = 3;
	// mktime reads the fields as local time, with -1 letting it decide on daylight saving.
	parts.tm_isdst = -1;
	const std::time_t seconds = std::mktime(&parts);
	// The extra 999 microseconds test truncation: the expected "042" shows the sub-millisecond
	// part is dropped, where rounding would give "043".
	const auto time = std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(42) + std::chrono::microseconds(999);

	struct Case { const char* format; const char* expected; };
	// %ms is a zero-padded three-digit millisecond field; "%%" escapes, so "%%ms" gives a literal
	// "%ms".
	const Case cases[] = {
		{ "%Y-%m-%d_%H-%M-%S_%ms", "2026-12-14_09-05-03_042" },
		{ "%ms", "042" },
		{ "%%ms", "%ms" },
		{ "%ms%ms", "042042" },
		{ "100%%", "100%" },
		{ "", "" },
		{ "plain", "plain" },
	};
	for (const Case& c : cases)
		EXPECT_EQ(skev::timeFormat(time, c.format), c.expected) << c.format;

	// 999 ms stays inside the same second, giving "03.999", not a carry into the next second.
	EXPECT_EQ(skev::timeFormat(std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(999), "%S.%ms"), "03.999");
	// Long results are not cut off.
	const std::string longFormat(2000, 'x');
	EXPECT_EQ(skev::timeFormat(time, longFormat + "%ms"), longFormat + "042");
}


TEST(Logger, FileLogHandlerWritesLines)
{
	const std::string path = tempPath("logger_file");
	// Removing the old file first means the line count below comes only from this run.
	std::remove(path.c_str());
	{
		skev::FileLogHandler handler(path);
		ASSERT_TRUE(handler.isOpen());
		EXPECT_EQ(handler.getPath(), path);
		handler.commit(LogMessage(Logger::infoLevel(), "first"));
		handler.commit(LogMessage(Logger::errorLevel(), "second with % sign"));
	}
	const std::vector<std::string> lines = readLines(path);
	ASSERT_EQ(lines.size(), 2u);
	// endsWith, because each line starts with a time stamp before the level name.
	EXPECT_TRUE(skev::utility::endsWith(lines[0], "info: first")) << lines[0];
	EXPECT_TRUE(skev::utility::endsWith(lines[1], "error: second with % sign")) << lines[1];
	std::remove(path.c_str());

	// The directory does not exist, so the handler cannot open its file.
	skev::FileLogHandler broken("/nonexistent-dir/x.log");
	EXPECT_FALSE(broken.isOpen());
	broken.commit(LogMessage(Logger::infoLevel(), "dropped"));	// no crash, nothing written
}


TEST(LoggerThreads, ConcurrentLinesStayWhole)
{
	const std::string path = tempPath("logger_threads");
	std::remove(path.c_str());
	auto handler = std::make_unique<skev::FileLogHandler>(path);
	skev::FileLogHandler* file = handler.get();
	ASSERT_TRUE(file->isOpen());

	constexpr int threads = 4;
	constexpr int lines = 1000;
	// The padding makes each line long, so writes that interleave are more likely to show up.
	const std::string padding(200, '#');
	std::vector<std::thread> workers;
	for (int t = 0; t < threads; ++t)
	{
		workers.emplace_back([&, t] {
			for (int i = 0; i < lines; ++i)
				file->commit(LogMessage(Logger::infoLevel(), skev::utility::stringFormat("thread %d line %d %s end", t, i, padding.c_str())));
		});
	}
	for (std::thread& w : workers)
		w.join();
	// Destroying the handler closes its file before the lines are read back.
	handler.reset();

	const std::vector<std::string> written = readLines(path);
	ASSERT_EQ(written.size(), static_cast<size_t>(threads * lines));
	// The line must have a bracketed stamp, the info level, a thread number from 0 to 3 and
	// exactly 200 '#', so any two lines mixed together fail to match.
	const std::regex whole("^\\[[^\\]]+\\] info: thread ([0-3]) line ([0-9]+) #{200} end$");
	std::set<std::pair<int, int>> seen;
	for (const std::string& line : written)
	{
		std::smatch match;
		ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
		seen.insert({ std::stoi(match[1]), std::stoi(match[2]) });
	}
	// 4 threads by 1000 lines make 4000 distinct pairs; a lost or doubled line would leave fewer.
	EXPECT_EQ(seen.size(), static_cast<size_t>(threads * lines));
	std::remove(path.c_str());
}


TEST(LoggerThreads, FrontEndsFromSeveralThreads)
{
	// The logger's connections are fixed before the threads start; raising
	// through the front ends from several threads at once must lose nothing
	// and be race-free (this suite runs under the thread sanitizer).
	Recorder& recorder = Recorder::get();
	recorder.take();
	constexpr int threads = 4;
	constexpr int messages = 200;
	std::vector<std::thread> workers;
	for (int t = 0; t < threads; ++t)
		workers.emplace_back([t] {
			for (int i = 0; i < messages; ++i)
			{
				// Filtered by the recorder's warn level, so only the 800 warn texts (4 by 200)
				// should arrive.
				Logger::debug("[test] filtered %d %d", t, i);
				Logger::warn("[test] thread %d message %d", t, i);
			}
		});
	for (std::thread& w : workers)
		w.join();

	const std::vector<std::string> texts = recorder.take();
	ASSERT_EQ(texts.size(), static_cast<size_t>(threads * messages));
	const std::set<std::string> unique(texts.begin(), texts.end());
	// Equal sizes mean no text arrived twice.
	EXPECT_EQ(unique.size(), texts.size());
	for (int t = 0; t < threads; ++t)
		EXPECT_EQ(unique.count(skev::utility::stringFormat("[test] thread %d message %d", t, messages - 1)), 1u);
}
