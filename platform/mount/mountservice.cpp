/*
 * Keeps the sorted list of drives current. init resolves the configured folders once and reads the
 * drives. update calls refresh once enough time has built up, and refresh rereads everything and
 * signals drivesChanged only when the list differs. readDrives merges the mount-table drives with
 * those configured folders that exist at that moment.
 */
#include "platform/mount/mountservice.h"
#include "platform/mount/mountinfo.h"

#include "platform/core/core.h"
#include "platform/core/logger.h"
#include "platform/core/projectinfo.h"
#include "module/framework/errorstate.h"
#include "module/framework/fileutils.h"
#include "platform/rtti/rtti.h"

#include <algorithm>
#include <fstream>
#include <sstream>

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::MountServiceConfiguration, "skev::MountServiceConfiguration")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("ManageDrives", &skev::MountServiceConfiguration::mManageDrives)(flags(EPropertyMetaData::Default))
		.property("Root", &skev::MountServiceConfiguration::mRoot)(flags(EPropertyMetaData::Default))
		.property("Directories", &skev::MountServiceConfiguration::mDirectories)(flags(EPropertyMetaData::Default))
		.property("CheckInterval", &skev::MountServiceConfiguration::mCheckInterval)(flags(EPropertyMetaData::Default))
		.property("MountTable", &skev::MountServiceConfiguration::mMountTable)(flags(EPropertyMetaData::Default));

	SKEV_CLASS(skev::MountService, "skev::MountService")
		.constructor<skev::ServiceConfiguration*>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	rttr::type MountServiceConfiguration::getServiceType() const
	{
		return rttr::type::get<MountService>();
	}


	MountService::MountService(ServiceConfiguration* configuration) :
		Service(configuration)
	{
	}


	bool MountService::init(utility::ErrorState&)
	{
		const Core* core = findCore();
		const ProjectInfo* project = core != nullptr ? core->getProjectInfo() : nullptr;
		mDirectories.clear();
		// Relative folders are resolved against the project when a core with project info is
		// found; otherwise they are kept as given.
		for (const std::string& directory : getConfiguration<MountServiceConfiguration>()->mDirectories)
			mDirectories.push_back(project != nullptr ? project->resolvePath(directory) : directory);

		mDrives = readDrives();
		mSinceCheck = 0.0;
		// init never fails; an unreadable table only logs a warning.
		return true;
	}


	void MountService::update(double deltaTime)
	{
		mSinceCheck += deltaTime;
		// Elapsed time accumulates across frames. At 0.5 seconds and 60 frames per second, a
		// refresh happens about every 30 updates; an interval of 0 or less refreshes on every
		// update.
		if (mSinceCheck < static_cast<double>(getConfiguration<MountServiceConfiguration>()->mCheckInterval))
			return;
		refresh();
	}


	bool MountService::refresh()
	{
		mSinceCheck = 0.0;
		std::vector<std::string> drives = readDrives();
		// readDrives sorts and deduplicates both lists, so equality means the same drives.
		if (drives == mDrives)
			return false;
		mDrives = std::move(drives);
		Logger::info("Drives changed, %d drive(s) mounted", static_cast<int>(mDrives.size()));
		drivesChanged.trigger();
		return true;
	}


	bool MountService::getManageDrives() const
	{
		return getConfiguration<MountServiceConfiguration>()->mManageDrives;
	}


	std::vector<std::string> MountService::readDrives()
	{
		const MountServiceConfiguration* config = getConfiguration<MountServiceConfiguration>();

		std::vector<std::string> drives;
		// An empty MountTable skips the kernel table, leaving only the configured folders.
		if (!config->mMountTable.empty())
		{
			// The kernel's table reports a size of 0: read it as a stream, not by its size.
			std::ifstream stream(config->mMountTable);
			if (stream.is_open())
			{
				std::ostringstream text;
				text << stream.rdbuf();
				drives = selectDrives(config->mRoot, parseMountPoints(text.str()));
				// A successful read clears the flag, so the warning is logged once per run of
				// failed reads and again after a later failure.
				mTableWarned = false;
			}
			else if (!mTableWarned)
			{
				Logger::warn("Unable to read mount table '%s'", config->mMountTable.c_str());
				mTableWarned = true;
			}
		}

		for (const std::string& directory : mDirectories)
			if (utility::dirExists(directory))
				drives.push_back(directory);

		// Sorting again merges the folders with the table drives, so a folder that is also a mount
		// point appears once.
		std::sort(drives.begin(), drives.end());
		drives.erase(std::unique(drives.begin(), drives.end()), drives.end());
		return drives;
	}
}
