/*
 * Tests MountService, which reports drives as the sorted union of its configured directories that
 * exist and the mount points below its root found in a mount table. refresh rescans and returns
 * whether the set changed, and it emits drivesChanged only then. update adds frame time and
 * rescans once a check interval has passed. Drives wraps a service, counting its signals, so each
 * test can see how many changes were reported.
 */
#include "platform/mount/mountservice.h"

#include "platform/core/logger.h"
#include "module/framework/errorstate.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/displayfixtures.h"
#include "tests/support/logrecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace
{
	void writeText(const std::string& path, const std::string& text)
	{
		// Truncating means each write replaces the whole table, as an unmount does.
		std::ofstream stream(path, std::ios::trunc);
		stream << text;
	}


	// A mount service on its own configuration, counting its change signals.
	struct Drives
	{
		// The slot is connected before init, so the zero checks after construction show that init
		// itself reports no change.
		explicit Drives(skev::MountServiceConfiguration& config) : service(&config)
		{
			service.drivesChanged.connect(changed);
			skev::utility::ErrorState error;
			EXPECT_TRUE(service.init(error));
		}

		skev::MountService service;
		int changes = 0;
		skev::Slot<> changed { [this]() { ++changes; } };
	};


	TEST(MountService, ConfiguredDirectoriesAreDrivesWhileTheyExist)
	{
		skev::test::ScratchDir scratch;
		fs::create_directories(scratch.file("b"));
		fs::create_directories(scratch.file("a"));
		skev::MountServiceConfiguration config;
		// With an empty table path the expected drives come from the directories alone.
		config.mMountTable = "";
		// Listed out of order to show sorting; "later" does not exist yet, so it is left out at
		// first.
		config.mDirectories = { scratch.file("b"), scratch.file("a"), scratch.file("later") };

		Drives drives(config);
		EXPECT_EQ(drives.service.getDrives(), (std::vector<std::string>{ scratch.file("a"), scratch.file("b") }));
		EXPECT_EQ(drives.changes, 0);

		// Plugged in: one change, reported once.
		fs::create_directories(scratch.file("later"));
		EXPECT_TRUE(drives.service.refresh());
		// Nothing changed since the last scan, so the second refresh returns false and emits no
		// signal.
		EXPECT_FALSE(drives.service.refresh());
		EXPECT_EQ(drives.changes, 1);
		EXPECT_EQ(drives.service.getDrives(),
			(std::vector<std::string>{ scratch.file("a"), scratch.file("b"), scratch.file("later") }));

		// Pulled out: seen by the frame update once the check interval has passed.
		fs::remove_all(scratch.file("a"));
		// 0.2 s is short of the check interval; 0.3 s more, 0.5 s in all, passes it and the
		// removal is found.
		drives.service.update(0.2);
		EXPECT_EQ(drives.changes, 1);
		drives.service.update(0.3);
		EXPECT_EQ(drives.changes, 2);
		EXPECT_EQ(drives.service.getDrives(), (std::vector<std::string>{ scratch.file("b"), scratch.file("later") }));
		drives.service.update(0.5);
		EXPECT_EQ(drives.changes, 2);
	}


	TEST(MountService, RelativeFoldersLieBesideTheProjectFile)
	{
		// Wherever the process runs from: the folder beside the project, not one in the working directory.
		skev::test::Project project(R"(["skevmount"])", R"({ "Type": "skev::MountServiceConfiguration", "mID": "Mount",
			"MountTable": "", "Directories": [ "demo-drive", "/absolute/nowhere" ] })");
		fs::create_directories(project.scratch().file("demo-drive"));
		skev::test::ScratchDir elsewhere;
		fs::create_directories(elsewhere.file("demo-drive"));
		const fs::path previous = fs::current_path();
		// The working directory also holds a "demo-drive", so a path resolved against it would
		// give the wrong drive.
		fs::current_path(elsewhere.path());
		skev::utility::ErrorState error;
		const bool started = project.start(error);
		// Restored before asserting, so a failed ASSERT_TRUE does not leave later tests in the
		// other directory.
		fs::current_path(previous);
		ASSERT_TRUE(started) << error.toString();
		EXPECT_EQ(project.core().getService<skev::MountService>()->getDrives(),
			std::vector<std::string> { project.scratch().file("demo-drive") });
	}


	TEST(MountService, ReadsTheDrivesBelowTheRootFromTheMountTable)
	{
		skev::test::ScratchDir scratch;
		const std::string table = scratch.file("mountinfo");
		// The line for "/" is the root itself and "/mediax" only shares the prefix, so neither
		// counts under "/media"; the escaped space is decoded.
		writeText(table,
			"22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
			"40 22 8:17 / /media/usb\\040stick rw shared:5 - vfat /dev/sdb1 rw\n"
			"41 22 8:33 / /media/card rw shared:6 - exfat /dev/sdc1 rw\n"
			"42 22 0:5 / /mediax rw - tmpfs tmpfs rw\n");
		fs::create_directories(scratch.file("demo"));

		skev::MountServiceConfiguration config;
		config.mRoot = "/media";
		config.mMountTable = table;
		config.mDirectories = { scratch.file("demo") };
		Drives drives(config);

		const std::vector<std::string> expected = { "/media/card", "/media/usb stick", scratch.file("demo") };
		// Mount points and configured directories come back merged into one sorted list.
		std::vector<std::string> sorted = expected;
		std::sort(sorted.begin(), sorted.end());
		EXPECT_EQ(drives.service.getDrives(), sorted);

		// The card is unmounted.
		writeText(table,
			"22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
			"40 22 8:17 / /media/usb\\040stick rw shared:5 - vfat /dev/sdb1 rw\n");
		EXPECT_TRUE(drives.service.refresh());
		EXPECT_EQ(drives.changes, 1);
		sorted = { "/media/usb stick", scratch.file("demo") };
		std::sort(sorted.begin(), sorted.end());
		EXPECT_EQ(drives.service.getDrives(), sorted);
	}


	TEST(MountService, AnUnreadableTableCountsAsNoMounts)
	{
		skev::test::ScratchDir scratch;
		fs::create_directories(scratch.file("demo"));
		skev::MountServiceConfiguration config;
		config.mMountTable = scratch.file("missing");
		config.mDirectories = { scratch.file("demo") };

		// Created before the service, so the message logged when the table cannot be read is
		// captured.
		skev::test::LogRecorder log;

		Drives drives(config);
		EXPECT_EQ(drives.service.getDrives(), (std::vector<std::string>{ scratch.file("demo") }));
		EXPECT_FALSE(drives.service.refresh());
		// The failure is reported once, not again on each refresh that still cannot read the
		// table.
		EXPECT_EQ(log.count("Unable to read mount table"), 1) << log.all();		// not once per check
	}


	TEST(MountService, ReadsTheKernelsTable)
	{
		// Every Linux system mounts /proc below "/".
		skev::MountServiceConfiguration config;
		config.mRoot = "/";
		Drives drives(config);
		const std::vector<std::string>& found = drives.service.getDrives();
		EXPECT_NE(std::find(found.begin(), found.end(), "/proc"), found.end());
		EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
	}
}
