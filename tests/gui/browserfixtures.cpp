#include "tests/gui/browserfixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace skev::test
{
	BrowserLog::BrowserLog() :
		mSlot([this](LogMessage message) {
			std::lock_guard<std::mutex> lock(mMutex);
			mLines.emplace_back(message.level().level(), message.text());
		})
	{
		Logger::instance().log_signal.connect(mSlot);
	}


	std::vector<std::string> BrowserLog::lines(const LogLevel& level) const
	{
		std::lock_guard<std::mutex> lock(mMutex);
		std::vector<std::string> found;
		for (const auto& line : mLines)
			if (line.first >= level.level())
				found.push_back(line.second);
		return found;
	}


	int BrowserLog::count(const LogLevel& level, const std::string& text) const
	{
		int found = 0;
		for (const std::string& line : lines(level))
			if (line.find(text) != std::string::npos)
				++found;
		return found;
	}


	void touch(const std::string& path)
	{
		std::ofstream stream(path, std::ios::binary | std::ios::trunc);
		EXPECT_TRUE(stream.is_open()) << path;
	}


	void makeDir(const std::string& path)
	{
		std::error_code error;
		std::filesystem::create_directories(path, error);
		EXPECT_FALSE(error) << path << ": " << error.message();
	}


	std::vector<MoxelDVSBrowserItem*>& listed(MoxelDVSDirItem& directory)
	{
		static std::vector<MoxelDVSBrowserItem*> none;
		// Each call waits at most 33 ms: this allows a few minutes on a loaded machine.
		for (int call = 0; call < 6000; ++call)
			if (std::vector<MoxelDVSBrowserItem*>* view = directory.getItems())
				return *view;
		ADD_FAILURE() << "'" << directory.mPath << "' was never listed";
		none.clear();
		return none;
	}


	std::vector<std::string> names(const std::vector<MoxelDVSBrowserItem*>& view)
	{
		std::vector<std::string> found;
		for (const MoxelDVSBrowserItem* item : view)
			found.push_back(item->mName);
		return found;
	}


	std::vector<std::string> names(const BrowserItemList& children)
	{
		std::vector<std::string> found;
		for (const std::unique_ptr<MoxelDVSBrowserItem>& item : children)
			found.push_back(item->mName);
		return found;
	}
}
