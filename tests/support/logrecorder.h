#pragma once
// The lines logged while a LogRecorder lives, from any thread, for tests to
// count, search and wait for.
//
// Make it before whatever logs from other threads (loaders, listings,
// workers, backends) to see all they log; a thread that outlives it (one left
// stuck in a read) logs on without it. Its own bookkeeping is exempt
// from injected allocation failures, so it records what a starved load logs.
//
// Threads: the recorder's queries run on any thread; it is made and destroyed
// on the test's thread.

#include "platform/core/logger.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace skev::test
{
	class LogRecorder
	{
	public:
		LogRecorder();
		~LogRecorder();
		LogRecorder(const LogRecorder&) = delete;
		LogRecorder& operator=(const LogRecorder&) = delete;

		// Every message so far, in the order logged.
		std::vector<LogMessage> messages() const;

		// The texts of every line, or of the lines at or above a level, in the order logged.
		std::vector<std::string> lines() const;
		std::vector<std::string> lines(const LogLevel& atLeast) const;

		// Lines holding the text, of any level; at or above a level; of exactly a level.
		int count(const std::string& text) const;
		int count(const LogLevel& atLeast, const std::string& text) const;
		int countExactly(const LogLevel& level, const std::string& text) const;
		bool contains(const std::string& text) const { return count(text) > 0; }

		// Every line as "<level>: <text>", one per row, for failure messages.
		std::string all() const;

		// Waits until a line holds the text or the limit has passed; true when one does.
		bool waitFor(const std::string& text, std::chrono::milliseconds limit) const;
		// Waits until a line's text matches or the limit has passed; true when one does.
		bool waitFor(const std::function<bool(const std::string&)>& matches, std::chrono::milliseconds limit) const;

		// Forgets the lines so far.
		void clear();

	private:
		// Lines at or above `atLeast` (exactly `atLeast` when `exact`) holding the text.
		int countLines(const LogLevel* atLeast, bool exact, const std::string& text) const;

		mutable std::mutex mMutex;
		mutable std::condition_variable mLogged;
		std::vector<LogMessage> mMessages;
		Slot<LogMessage> mSlot;
	};
}
