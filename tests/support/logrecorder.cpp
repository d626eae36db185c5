/*
 * Records each message logged while the recorder lives, through a slot connected to the Logger
 * singleton; the slot appends under the mutex and wakes any waiter. Every query locks the same
 * mutex, then copies or scans the whole list, so it sees messages from any thread in the order
 * they were appended. The three counting overloads all go through countLines. waitFor blocks on
 * the condition variable and rescans every message each time it wakes, until one matches or the
 * limit passes.
 */
#include "tests/support/logrecorder.h"

#include "tests/support/allocationfailure.h"

namespace skev::test
{
	LogRecorder::LogRecorder() :
		mSlot([this](LogMessage message) {
			// Keeps the push_back below out of injected allocation failures, so lines logged
			// during a starved load are still recorded.
			ExemptThread exempt;
			{
				std::lock_guard<std::mutex> lock(mMutex);
				mMessages.push_back(std::move(message));
			}
			// Waiters are woken after the lock is dropped; since waitFor rescans every line, one
			// logged before a waiter began waiting is still found.
			mLogged.notify_all();
		})
	{
		// mSlot is declared after the mutex, condition and list, so they exist before the first
		// message can arrive.
		Logger::instance().connect(mSlot);
	}


	LogRecorder::~LogRecorder()
	{
		// After this, further log calls no longer reach mMessages, which is destroyed next.
		Logger::instance().disconnect(mSlot);
	}


	std::vector<LogMessage> LogRecorder::messages() const
	{
		std::lock_guard<std::mutex> lock(mMutex);
		return mMessages;
	}


	std::vector<std::string> LogRecorder::lines() const
	{
		std::lock_guard<std::mutex> lock(mMutex);
		std::vector<std::string> found;
		for (const LogMessage& message : mMessages)
			found.push_back(message.text());
		return found;
	}


	std::vector<std::string> LogRecorder::lines(const LogLevel& atLeast) const
	{
		std::lock_guard<std::mutex> lock(mMutex);
		std::vector<std::string> found;
		for (const LogMessage& message : mMessages)
			if (message.level().level() >= atLeast.level())
				found.push_back(message.text());
		return found;
	}


	int LogRecorder::countLines(const LogLevel* atLeast, bool exact, const std::string& text) const
	{
		std::lock_guard<std::mutex> lock(mMutex);
		int found = 0;
		for (const LogMessage& message : mMessages)
		{
			// A null level lets every line through; an empty text is found in every line, so
			// count("") counts all lines.
			const bool levelFits = atLeast == nullptr ||
				(exact ? message.level().level() == atLeast->level() : message.level().level() >= atLeast->level());
			if (levelFits && message.text().find(text) != std::string::npos)
				++found;
		}
		return found;
	}


	int LogRecorder::count(const std::string& text) const
	{
		return countLines(nullptr, false, text);
	}


	int LogRecorder::count(const LogLevel& atLeast, const std::string& text) const
	{
		return countLines(&atLeast, false, text);
	}


	int LogRecorder::countExactly(const LogLevel& level, const std::string& text) const
	{
		return countLines(&level, true, text);
	}


	std::string LogRecorder::all() const
	{
		std::lock_guard<std::mutex> lock(mMutex);
		std::string text;
		for (const LogMessage& message : mMessages)
			text += message.level().name() + ": " + message.text() + "\n";
		return text;
	}


	bool LogRecorder::waitFor(const std::string& text, std::chrono::milliseconds limit) const
	{
		return waitFor([&text](const std::string& line) { return line.find(text) != std::string::npos; }, limit);
	}


	bool LogRecorder::waitFor(const std::function<bool(const std::string&)>& matches, std::chrono::milliseconds limit) const
	{
		std::unique_lock<std::mutex> lock(mMutex);
		// The predicate is checked before the first wait and after every wake; false only when the
		// limit passed with no match. clear() wakes nobody.
		return mLogged.wait_for(lock, limit, [&] {
			for (const LogMessage& message : mMessages)
				if (matches(message.text()))
					return true;
			return false;
		});
	}


	void LogRecorder::clear()
	{
		std::lock_guard<std::mutex> lock(mMutex);
		mMessages.clear();
	}
}
