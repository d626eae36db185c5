#pragma once
// Lines logged while a LogLines lives, from any thread. Make it before the
// project whose threads log and destroy it after: the logger's connections
// must not change while another thread logs.

#include "platform/core/logger.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace skev::test
{
	class LogLines
	{
	public:
		LogLines() :
			mSlot([this](LogMessage message) {
				std::lock_guard<std::mutex> lock(mMutex);
				mLines.emplace_back(message.level().level(), message.text());
			})
		{
			Logger::instance().log_signal.connect(mSlot);
		}

		// Lines of exactly this level that contain the text.
		int count(const LogLevel& level, const std::string& text) const
		{
			std::lock_guard<std::mutex> lock(mMutex);
			int found = 0;
			for (const auto& line : mLines)
				found += line.first == level.level() && line.second.find(text) != std::string::npos ? 1 : 0;
			return found;
		}

	private:
		mutable std::mutex mMutex;
		std::vector<std::pair<int, std::string>> mLines;
		Slot<LogMessage> mSlot;
	};
}
