#pragma once
// The mounted drives of the device, for the browser and the updater.
//
// A drive is a mount point strictly below the configured root, read from
// /proc/self/mountinfo, or a folder named in the configuration while it exists
// as a directory (demos and tests). The list is kept sorted so every reader
// sees the drives in one fixed order. Changes are looked for on the main
// thread, in update at most every "CheckInterval" seconds or at once through
// refresh, and reported there through drivesChanged: nothing here runs on
// another thread.

#include "platform/core/service.h"
#include "module/framework/signalslot.h"

#include <string>
#include <vector>

namespace skev
{
	class MountService;

	class MountServiceConfiguration : public ServiceConfiguration
	{
		RTTR_ENABLE(ServiceConfiguration)
	public:
		rttr::type getServiceType() const override;

		bool mManageDrives = true;					///< Property: "ManageDrives", whether the browser lists the drives (else it lists its root folder)
		std::string mRoot = "/mnt";					///< Property: "Root", drives are the mount points below this folder
		std::vector<std::string> mDirectories;		///< Property: "Directories", folders that count as drives while they exist; relative ones lie in the project's folder
		float mCheckInterval = 0.5f;				///< Property: "CheckInterval", seconds between two looks for changes
		std::string mMountTable = "/proc/self/mountinfo";	///< Property: "MountTable", the kernel's mount table
	};


	class MountService : public Service
	{
		RTTR_ENABLE(Service)
	public:
		MountService(ServiceConfiguration* configuration);

		// Reads the drives once; a table that cannot be read is logged and
		// counts as no mounted drives.
		bool init(utility::ErrorState& errorState) override;

		// Looks for changes once the check interval has passed; main thread.
		void update(double deltaTime) override;

		// Reads the drives now and raises drivesChanged when they differ; main
		// thread. Returns whether they changed.
		bool refresh();

		// The mount paths of the drives, sorted; main thread.
		const std::vector<std::string>& getDrives() const { return mDrives; }

		// Whether the browser should list the drives ("ManageDrives").
		bool getManageDrives() const;

		// Raised on the main thread after the drive list changed.
		Signal<> drivesChanged;

	private:
		std::vector<std::string> readDrives();

		std::vector<std::string> mDrives;
		std::vector<std::string> mDirectories;	// the configured folders, resolved
		double mSinceCheck = 0.0;
		bool mTableWarned = false;
	};
}
