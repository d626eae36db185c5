#pragma once
// The process-wide logger. The front ends format on the calling thread and
// raise the message signal; handlers decide what is written where. Handlers
// are added in main before any other thread starts and must accept calls
// from several threads at once. Other receivers connect and disconnect
// through the logger, which keeps them from changing while a thread logs: a
// thread left stuck in a read of a worn drive may log whenever its read ends.

#include "module/framework/signalslot.h"
#include "module/framework/stringutils.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace skev
{
	using SystemTimeStamp = std::chrono::time_point<std::chrono::system_clock>;

	// Current wall-clock time.
	SystemTimeStamp getCurrentTime();

	// strftime-style formatting of a time stamp in local time, where "%ms"
	// stands for the milliseconds, zero-padded to three digits.
	std::string timeFormat(const SystemTimeStamp& time, const std::string& format = "%Y-%m-%d %H:%M:%S.%ms");

	class LogLevel
	{
	public:
		LogLevel(const std::string& name, int level) : mName(name), mLevel(level) {}
		const std::string& name() const { return mName; }
		int level() const { return mLevel; }
		bool operator<(const LogLevel& other) const { return mLevel < other.mLevel; }

	private:
		std::string mName;
		int mLevel;
	};

	class LogMessage
	{
	public:
		LogMessage(const LogLevel& level, std::string&& text);
		const LogLevel& level() const { return *mLevel; }
		const std::string& text() const { return mText; }
		const SystemTimeStamp& time() const { return mTime; }

	private:
		const LogLevel* mLevel;
		std::string mText;
		SystemTimeStamp mTime;
	};

	class LogHandler
	{
	public:
		virtual ~LogHandler() = default;
		// Called on any thread; handlers that write must serialise themselves.
		virtual void commit(const LogMessage& message) = 0;
		void setLogLevel(const LogLevel& level) { mLevel = &level; }
		const LogLevel& getLogLevel() const { return *mLevel; }

	private:
		const LogLevel* mLevel = nullptr;

	protected:
		LogHandler();
	};

	// Writes whole lines to one file; safe to call from several threads.
	class FileLogHandler : public LogHandler
	{
	public:
		explicit FileLogHandler(const std::string& path);
		bool isOpen() const { return mStream.is_open(); }
		const std::string& getPath() const { return mPath; }
		void commit(const LogMessage& message) override;

	private:
		std::string mPath;
		std::mutex mMutex;
		std::ofstream mStream;
	};

	// Writes lines to stdout (info and below) and stderr (warn and above).
	class ConsoleLogHandler : public LogHandler
	{
	public:
		void commit(const LogMessage& message) override;

	private:
		std::mutex mMutex;
	};

	class Logger
	{
	public:
		static Logger& instance();

		static const LogLevel& debugLevel();
		static const LogLevel& infoLevel();
		static const LogLevel& warnLevel();
		static const LogLevel& errorLevel();
		static const LogLevel& fatalLevel();
		static const std::vector<const LogLevel*>& getLevels();

		static void debug(const char* format, ...) SKEV_PRINTF_FORMAT(1, 2);
		static void info(const char* format, ...) SKEV_PRINTF_FORMAT(1, 2);
		static void warn(const char* format, ...) SKEV_PRINTF_FORMAT(1, 2);
		static void error(const char* format, ...) SKEV_PRINTF_FORMAT(1, 2);
		static void fatal(const char* format, ...) SKEV_PRINTF_FORMAT(1, 2);

		// Formats and raises one message at the given level.
		static void log(const LogLevel& level, const char* format, ...) SKEV_PRINTF_FORMAT(2, 3);

		// The handler becomes the logger's property and gets every message at or above its level.
		void addHandler(std::unique_ptr<LogHandler> handler);

		// The slot gets every message from now on, on the logging thread, until it
		// is disconnected here. Disconnect before the slot goes: once disconnect
		// returns, no thread is in the slot and none will enter it.
		void connect(Slot<LogMessage>& slot);
		void disconnect(Slot<LogMessage>& slot);

		// Raises one message on the signal.
		void raise(const LogMessage& message);

	private:
		Logger();
		void onLog(const LogMessage& message);

		// Raised for every message, on the logging thread; shared by the threads
		// that log, held alone to connect or disconnect.
		std::shared_mutex mSignalMutex;
		Signal<LogMessage> log_signal;

		std::vector<std::unique_ptr<LogHandler>> mHandlers;
		Slot<LogMessage> mLogSlot;
	};
}
