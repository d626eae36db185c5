/*
 * Formats log lines and routes them to their outputs. Each front end formats its text on the
 * calling thread into a LogMessage stamped with the wall-clock time, then raises it on the
 * logger's signal under a shared lock. The logger's own slot passes the message to every handler
 * whose level it reaches. Each handler formats the line and writes it under its own mutex. Levels
 * are function-local statics that messages and handlers point to.
 */
#include "platform/core/logger.h"

#include <cstdarg>
#include <ctime>
#include <iostream>
#include <vector>

namespace skev
{
	SystemTimeStamp getCurrentTime()
	{
		return std::chrono::system_clock::now();
	}


	std::string timeFormat(const SystemTimeStamp& time, const std::string& format)
	{
		// The time is split into whole seconds for strftime and the milliseconds past them:
		// 12:00:03.0479 gives the seconds 12:00:03 and ms 47.
		const auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(time);
		const auto ms = (std::chrono::floor<std::chrono::milliseconds>(time) - wholeSeconds).count();
		const std::time_t seconds = std::chrono::system_clock::to_time_t(wholeSeconds);

		// "%ms" becomes the milliseconds before strftime sees the format; "%%"
		// stays a literal percent sign, so "%%ms" keeps meaning "%ms" as text.
		std::string pattern;
		pattern.reserve(format.size() + 8);
		for (size_t i = 0; i < format.size(); ++i)
		{
			// A '%' as the last character has nothing after it and is copied as it is.
			if (format[i] != '%' || i + 1 >= format.size())
			{
				pattern += format[i];
				continue;
			}
			// Example: "%S.%ms" at 12:00:03.047 becomes "%S.047", which strftime then turns into
			// "03.047".
			if (format.compare(i + 1, 2, "ms") == 0)
			{
				pattern += utility::stringFormat("%03d", static_cast<int>(ms));
				i += 2;
				continue;
			}
			// Any other pair, "%%" included, is copied whole and skipped as one, so an "ms" right
			// after "%%" is never read as the millisecond code.
			pattern += format[i];
			pattern += format[i + 1];
			++i;
		}
		// An empty pattern would make strftime return 0, which the loop below would read as a
		// short buffer.
		if (pattern.empty())
			return {};

		std::tm local{};
		// localtime_r fills the caller's tm, so threads that log at the same time do not share one
		// buffer.
		localtime_r(&seconds, &local);
		// strftime returns 0 both for an empty result and for a short buffer:
		// grow a few times, then give up on an absurd format.
		for (size_t size = 256; size <= 64 * 1024; size *= 4)
		{
			// Sizes tried: 256, 1024, 4096, 16384 and 65536 bytes; a result that fits none of
			// them, or an empty result, gives an empty string.
			std::vector<char> buffer(size);
			const size_t n = std::strftime(buffer.data(), buffer.size(), pattern.c_str(), &local);
			if (n > 0)
				return std::string(buffer.data(), n);
		}
		return {};
	}


	// The message keeps only a pointer to its level, so the level must outlive the message; the
	// built-in levels are function statics.
	LogMessage::LogMessage(const LogLevel& level, std::string&& text) :
		mLevel(&level), mText(std::move(text)), mTime(getCurrentTime())
	{
	}


	// Handlers start at debug, the lowest built-in level, so they get every message until
	// setLogLevel raises their bar.
	LogHandler::LogHandler() : mLevel(&Logger::debugLevel()) {}


	// The file is opened for appending; when it cannot be opened, isOpen is false and commit
	// writes nothing.
	FileLogHandler::FileLogHandler(const std::string& path) : mPath(path), mStream(path, std::ios::out | std::ios::app)
	{
	}


	static std::string formatLine(const LogMessage& message)
	{
		return utility::stringFormat("[%s] %s: %s\n", timeFormat(message.time()).c_str(),
			message.level().name().c_str(), message.text().c_str());
	}


	void FileLogHandler::commit(const LogMessage& message)
	{
		// The line is formatted before the lock is taken, so the lock covers only the write and
		// the flush.
		const std::string line = formatLine(message);
		std::lock_guard<std::mutex> lock(mMutex);
		if (!mStream.is_open())
			return;
		mStream.write(line.data(), static_cast<std::streamsize>(line.size()));
		mStream.flush();
	}


	void ConsoleLogHandler::commit(const LogMessage& message)
	{
		const std::string line = formatLine(message);
		std::lock_guard<std::mutex> lock(mMutex);
		// Levels are compared by number, so a custom level of 250 goes to stdout.
		std::ostream& out = message.level().level() >= Logger::warnLevel().level() ? std::cerr : std::cout;
		out << line << std::flush;
	}


	Logger& Logger::instance()
	{
		static Logger logger;
		return logger;
	}

	// Numbers 100 apart; handlers and the console compare these numbers, never the names.
	const LogLevel& Logger::debugLevel() { static const LogLevel level("debug", 100); return level; }
	const LogLevel& Logger::infoLevel() { static const LogLevel level("info", 200); return level; }
	const LogLevel& Logger::warnLevel() { static const LogLevel level("warn", 300); return level; }
	const LogLevel& Logger::errorLevel() { static const LogLevel level("error", 400); return level; }
	const LogLevel& Logger::fatalLevel() { static const LogLevel level("fatal", 500); return level; }

	const std::vector<const LogLevel*>& Logger::getLevels()
	{
		static const std::vector<const LogLevel*> levels = { &debugLevel(), &infoLevel(), &warnLevel(), &errorLevel(), &fatalLevel() };
		return levels;
	}


	Logger::Logger() : mLogSlot([this](LogMessage message) { onLog(message); })
	{
		// No lock is needed here: the logger is built during the first call to instance, and any
		// other thread calling instance waits until construction ends.
		log_signal.connect(mLogSlot);
	}


	void Logger::addHandler(std::unique_ptr<LogHandler> handler)
	{
		mHandlers.emplace_back(std::move(handler));
	}


	void Logger::onLog(const LogMessage& message)
	{
		// A handler set to warn (300) commits warn, error and fatal messages and skips debug and
		// info. The loop reads mHandlers without a lock.
		for (auto& handler : mHandlers)
			if (message.level().level() >= handler->getLogLevel().level())
				handler->commit(message);
	}


	void Logger::connect(Slot<LogMessage>& slot)
	{
		// The exclusive lock waits for every raise under way, so no slot is connected or
		// disconnected while a thread is inside the signal.
		std::unique_lock<std::shared_mutex> lock(mSignalMutex);
		log_signal.connect(slot);
	}


	void Logger::disconnect(Slot<LogMessage>& slot)
	{
		std::unique_lock<std::shared_mutex> lock(mSignalMutex);
		slot.disconnect();
	}


	void Logger::raise(const LogMessage& message)
	{
		// Shared: many threads can log at once, while connect and disconnect wait for all of them
		// to finish.
		std::shared_lock<std::shared_mutex> lock(mSignalMutex);
		log_signal.trigger(message);
	}


	static void raiseFormatted(const LogLevel& level, const char* format, va_list args)
	{
		Logger::instance().raise(LogMessage(level, utility::vstringFormat(format, args)));
	}

// Each front end gathers its arguments and hands them to raiseFormatted with its own level; the
// five differ only in that level.
#define SKEV_LOG_FRONT_END(name, levelGetter)          \
	void Logger::name(const char* format, ...)         \
	{                                                  \
		va_list args;                                  \
		va_start(args, format);                        \
		raiseFormatted(levelGetter(), format, args);    \
		va_end(args);                                  \
	}

	SKEV_LOG_FRONT_END(debug, debugLevel)
	SKEV_LOG_FRONT_END(info, infoLevel)
	SKEV_LOG_FRONT_END(warn, warnLevel)
	SKEV_LOG_FRONT_END(error, errorLevel)
	SKEV_LOG_FRONT_END(fatal, fatalLevel)
#undef SKEV_LOG_FRONT_END

	void Logger::log(const LogLevel& level, const char* format, ...)
	{
		va_list args;
		va_start(args, format);
		raiseFormatted(level, format, args);
		va_end(args);
	}
}
