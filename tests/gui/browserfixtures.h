#pragma once
// Fixtures of the browser model tests: a log capture that takes lines from
// any thread, empty files and folders made in a scratch folder, and a wait for
// a directory's listing through its own bounded getItems.

#include "module/gui/moxeldvsbrowseritems.h"
#include "platform/core/logger.h"

#include <mutex>
#include <string>
#include <vector>

namespace skev::test
{
	// Collects the lines logged while it lives, from any thread. Create it before
	// the items whose listings log and destroy it after them: the logger's
	// connections must not change while a listing runs.
	class BrowserLog
	{
	public:
		BrowserLog();

		// Lines at or above the level, in the order logged.
		std::vector<std::string> lines(const LogLevel& level) const;

		// How many lines at or above the level contain the text.
		int count(const LogLevel& level, const std::string& text) const;

	private:
		mutable std::mutex mMutex;
		std::vector<std::pair<int, std::string>> mLines;
		Slot<LogMessage> mSlot;
	};

	// Creates an empty file (and no folders).
	void touch(const std::string& path);

	// Creates the folder and its parents.
	void makeDir(const std::string& path);

	// Calls getItems until the listing is taken over; fails the test when it never is.
	std::vector<MoxelDVSBrowserItem*>& listed(MoxelDVSDirItem& directory);

	// The items' names in view order.
	std::vector<std::string> names(const std::vector<MoxelDVSBrowserItem*>& view);
	std::vector<std::string> names(const BrowserItemList& children);
}
