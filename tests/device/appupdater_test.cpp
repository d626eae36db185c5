// Update installs from real archives made with tar and bzip2 in scratch
// folders standing in for USB drives, the work directory and the running
// installation.
//
// Installing needs a release context (the executable's folder is the
// project folder), so those tests copy this test binary into a scratch
// installation and run the copy in its child mode (runInstallChild below).

#include "tests/device/updaterfixtures.h"

#include "module/device/appupdater.h"

#include "platform/core/core.h"
#include "platform/core/logger.h"
#include "platform/core/syscall.h"
#include "module/framework/errorstate.h"
#include "module/framework/fileutils.h"
#include "platform/mount/mountservice.h"
#include "platform/rtti/factory.h"
#include "platform/rtti/jsonreader.h"
#include "tests/support/audiofixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using skev::AppUpdater;
using namespace skev::test;

namespace
{
	// The project title. It names the executable inside a build, and every archive name must begin
	// with it, or setup logs a name mismatch.
	const std::string kTitle = "moxelpreview";
	// The folder looked for on each drive. The archive and any user configuration are read from
	// inside it.
	const std::string kAppFolder = "zumbrel-moxel";

	// --- Child mode ---
	//
	// Started with MOXEL_UPDATER_CHILD_PROJECT (a project file) and
	// MOXEL_UPDATER_CHILD_BUILD (a prepared build), the binary moves the build
	// into place before any test runs and exits: 0 installed, 1 not installed,
	// 3 when the project cannot be read. With MOXEL_UPDATER_CHILD_STOPPING
	// set, the process's stop has begun before the move.
	int runInstallChild()
	{
		// Without both variables the binary is not in child mode. It returns 0 and gtest runs the
		// tests as usual.
		const char* project = std::getenv("MOXEL_UPDATER_CHILD_PROJECT");
		const char* build = std::getenv("MOXEL_UPDATER_CHILD_BUILD");
		if (project == nullptr || build == nullptr)
			return 0;

		// A console handler sends the updater's log lines to the output the parent captures
		// through syscall and searches.
		skev::Logger::instance().addHandler(std::make_unique<skev::ConsoleLogHandler>());
		skev::Core core;
		skev::utility::ErrorState error;
		// Reads the installation's project file in the Application context. A failure exits with 3
		// so the parent can tell it apart from "not installed".
		if (!core.initializeEngine(project, skev::ProjectInfo::EContext::Application, error))
		{
			std::fprintf(stderr, "%s\n", error.toString().c_str());
			std::fflush(stderr);
			// _Exit skips static destructors and atexit handlers, so nothing of the test runner
			// runs in the child. It also does not flush stdio, hence the explicit fflush.
			std::_Exit(3);
		}
		// The storage folder is the build's parent, the same place setup would have extracted it
		// to.
		AppUpdater updater(kAppFolder, skev::utility::getFileDir(build));
		if (std::getenv("MOXEL_UPDATER_CHILD_STOPPING") != nullptr)
			skev::StopGate::process().beginStop();
		// The parent receives this exit code shifted into a wait status: 0 for installed, 1 << 8
		// for not installed.
		const bool installed = updater.move(build, *core.getProjectInfo());
		std::fflush(stdout);
		std::_Exit(installed ? 0 : 1);
	}
	// Initialising this namespace-scope constant calls runInstallChild during static
	// initialisation, before main and so before any test is registered to run.
	[[maybe_unused]] const int installChildStarted = runInstallChild();


	// --- Fixture ---

	// A running installation (project file, executable, service
	// configuration), two drives and a work directory in one scratch folder.
	class AppUpdaterTest : public ::testing::Test
	{
	public:		// the case tables' functions reach in
		void SetUp() override
		{
			// SetUp only names the scratch paths and creates the work folder. Each test creates
			// the drives, storage and installation it needs.
			mProjectDir = mScratch.file("app");
			mStorage = mScratch.file("storage");
			mDrive1 = mScratch.file("drive1");
			mDrive2 = mScratch.file("drive2");
			mWork = mScratch.file("work");
			mMarker = mScratch.file("marker");
			fs::create_directories(mWork);
		}

		void TearDown() override
		{
			// TearDown runs before the fixture's members are destroyed, mScratch included.
			// Cleanups registered later run first, e.g. a FIFO writer is stopped and folder bits
			// are restored while the tree still exists.
			for (auto it = mCleanups.rbegin(); it != mCleanups.rend(); ++it)
				(*it)();
			mCleanups.clear();
		}

		// Reads the installation's project file into the core.
		void startCore(const std::string& serviceConfig = "services.json", const std::vector<std::string>& drives = {})
		{
			// The running installation: a project file naming serviceConfig, an executable named
			// after the title, and version 1.0. Tests compare against that version to prove
			// nothing was installed.
			writeFile(mProjectDir + "/app.json", projectFileText(kTitle, serviceConfig));
			writeFile(mProjectDir + "/" + kTitle, "#!/bin/sh\necho 1.0\n", true);
			writeFile(mProjectDir + "/version.txt", "1.0");
			std::string list;
			// Joins the drives as a quoted JSON list, e.g. {"a", "b"} becomes "a", "b".
			for (const std::string& drive : drives)
				list += (list.empty() ? "\"" : ", \"") + drive + "\"";
			// An empty MountTable plus fixed Directories makes the mount service treat those
			// folders as the drives to search.
			writeFile(mProjectDir + "/services.json",
				"{ \"Objects\": [ { \"Type\": \"skev::MountServiceConfiguration\", \"mID\": \"Mount\", "
				"\"MountTable\": \"\", \"Directories\": [" + list + "] } ] }\n");
			skev::utility::ErrorState error;
			// A fatal assertion inside this helper only returns from the helper. The calling test
			// keeps running unless it checks HasFatalFailure.
			ASSERT_TRUE(mCore.initializeEngine(mProjectDir + "/app.json", skev::ProjectInfo::EContext::Application, error))
				<< error.toString();
		}

		const skev::ProjectInfo& projectInfo() const { return *mCore.getProjectInfo(); }

		// Builds <work>/<folder> and packs it as <drive>/zumbrel-moxel/<archiveName>.
		std::string putArchive(const std::string& drive, const std::string& archiveName, const std::string& folder,
			const std::string& version = "2.0")
		{
			// makeBuild lays out <work>/<folder> with the executable, project file and version.
			// packArchive then packs that folder as the archive's only top-level member.
			makeBuild(mWork, folder, kTitle, version, "services.json");
			const std::string archive = drive + "/" + kAppFolder + "/" + archiveName;
			fs::create_directories(drive + "/" + kAppFolder);
			packArchive(archive, mWork, { folder });
			return archive;
		}

		// The drive's archive and configuration file, where the tests put them.
		std::string driveArchive() const { return mDrive1 + "/" + kAppFolder + "/moxelpreview-2.0.tar.bz2"; }
		std::string driveConfig() const { return mDrive1 + "/" + kAppFolder + "/custom.json"; }

		// Runs at the end of the test, last added first, whatever the outcome.
		void onTearDown(std::function<void()> cleanup) { mCleanups.push_back(std::move(cleanup)); }

		ScratchDir mScratch;
		skev::Core mCore;
		// Keeps the initialised services, the mount service among them, alive until the fixture is
		// destroyed.
		std::unique_ptr<skev::Core::Services> mServices;
		// Created on demand by addStandIn and reset right after the update, so later checks run
		// with the real programs on PATH.
		std::unique_ptr<StandIns> mStandIns;
		std::vector<std::function<void()>> mCleanups;
		std::string mProjectDir;
		std::string mStorage;
		std::string mDrive1;
		std::string mDrive2;
		std::string mWork;
		// Its snapshot must be unchanged after every hostile run, so any write that escapes the
		// storage or the installation shows up here.
		std::string mMarker;		// a folder outside everything the updater may touch
	};


	// --- Search ---

	class AppUpdaterSearch : public AppUpdaterTest {};

	TEST_F(AppUpdaterSearch, FindsNothingWithoutAnArchive)
	{
		struct Case
		{
			const char* name;
			std::function<void(AppUpdaterSearch&)> prepare;
			std::vector<std::string> logged;		// lines that must appear
			std::vector<std::string> notLogged;		// lines that must not
		};
		const std::vector<Case> cases = {
			{ "no drive", [](AppUpdaterSearch&) {},
				{ "Found 0 drive(s) to look for application update" }, { "Looking for application" } },
			{ "drive without the folder", [](AppUpdaterSearch& t) { fs::create_directories(t.mDrive1); },
				{ "Found 1 drive(s)", "Looking for application in '" + std::string("DRIVE1/zumbrel-moxel'") },
				{ "Unable to find", "Unable to list" } },
			{ "folder without archive", [](AppUpdaterSearch& t) {
					writeFile(t.mDrive1 + "/zumbrel-moxel/readme.txt", "x");
					writeFile(t.mDrive1 + "/zumbrel-moxel/services.json", "{}");
				},
				{ "Unable to find '.tar.bz2' file in 'DRIVE1/zumbrel-moxel'" }, {} },
			{ "extension in the wrong letter case", [](AppUpdaterSearch& t) {
					writeFile(t.mDrive1 + "/zumbrel-moxel/moxelpreview-2.0.TAR.BZ2", "x");
					writeFile(t.mDrive1 + "/zumbrel-moxel/moxelpreview-2.0.tar.bz2.part", "x");
				},
				{ "Unable to find '.tar.bz2' file in 'DRIVE1/zumbrel-moxel'" }, { "Found application archive" } },
		};

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ScratchDir scratch;
			// Each case gets its own fresh drive folder. prepare writes into it through mDrive1.
			mDrive1 = scratch.file("drive1");
			c.prepare(*this);
			// Only drives that exist count: the first case has none.
			skev::MountServiceConfiguration config;
			config.mMountTable = "";
			config.mDirectories = { mDrive1 };
			// The mount service is built straight from a configuration listing one directory. In
			// the first case that directory was never created, so it yields no drive.
			skev::MountService mounts(&config);
			skev::utility::ErrorState error;
			ASSERT_TRUE(mounts.init(error));

			LogRecorder log;
			AppUpdater updater(kAppFolder, mStorage);
			std::future<AppUpdater::EResult> result = updater.update(mounts);
			ASSERT_TRUE(result.valid());
			// With nothing to install the future is ready before update returns, so no wait is
			// needed.
			ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
			EXPECT_EQ(result.get(), AppUpdater::EResult::NotFound);
			for (std::string line : c.logged)
			{
				// Only the first "DRIVE1" in the expected line is replaced by this case's drive
				// path.
				const size_t at = line.find("DRIVE1");
				if (at != std::string::npos)
					line.replace(at, 6, mDrive1);
				EXPECT_TRUE(log.contains(line)) << line << "\n" << log.all();
			}
			for (const std::string& line : c.notLogged)
				EXPECT_FALSE(log.contains(line)) << line << "\n" << log.all();
			// A search that finds nothing never creates the storage folder.
			EXPECT_FALSE(fs::exists(mStorage));
		}
	}


	// --- Setup ---

	class AppUpdaterSetup : public AppUpdaterTest {};

	TEST_F(AppUpdaterSetup, InstallsTheDriveConfigurationIntoTheBuild)
	{
		startCore();
		// The archive's name and its top folder both match the title and version, which is what
		// setup accepts.
		const std::string archive = putArchive(mDrive1, "moxelpreview-2.0.tar.bz2", "moxelpreview-2.0");
		const std::string config = mDrive1 + "/zumbrel-moxel/custom.json";
		writeFile(config, "{ \"Objects\": [] }\n");

		// A stale extraction of the same name is replaced, not merged.
		writeFile(mStorage + "/moxelpreview-2.0/stale.txt", "old");

		LogRecorder log;
		AppUpdater updater(kAppFolder, mStorage);
		// setup returns the extracted build folder on success and an empty string on failure.
		const std::string target = updater.setup(archive, config, projectInfo());
		ASSERT_EQ(target, mStorage + "/moxelpreview-2.0") << log.all();
		EXPECT_TRUE(fs::exists(target + "/" + kTitle));
		EXPECT_FALSE(fs::exists(target + "/stale.txt"));
		// The drive's configuration is copied byte for byte into the new build's folder.
		EXPECT_EQ(readFile(target + "/custom.json"), "{ \"Objects\": [] }\n");
		EXPECT_TRUE(log.contains("Successfully installed new config 'custom.json' -> '" + target + "'")) << log.all();
		EXPECT_TRUE(log.contains("Successfully updated project configuration: " + target + "/app.json"));

		// The rewritten project file names the new configuration and keeps the rest.
		skev::utility::ErrorState error;
		skev::rtti::Factory factory;
		// DisallowMissingProperties makes the read fail if the rewrite dropped any property of
		// ProjectInfo.
		auto info = skev::rtti::getObjectFromJSONFile<skev::ProjectInfo>(target + "/app.json",
			skev::rtti::EPropertyValidationMode::DisallowMissingProperties, factory, error);
		ASSERT_NE(info, nullptr) << error.toString();
		EXPECT_EQ(info->mServiceConfigFilename, "custom.json");
		EXPECT_EQ(info->mTitle, kTitle);
		EXPECT_EQ(info->mVersion, "2.0");

		// The running installation is only read.
		EXPECT_EQ(readFile(mProjectDir + "/app.json"), projectFileText(kTitle, "services.json"));
	}


	TEST_F(AppUpdaterSetup, ChoosesTheServiceConfigurationOfTheNewBuild)
	{
		struct Case
		{
			const char* name;
			// With "" the running project names no service configuration, which is the third case.
			const char* runningConfig;		// named by the running project ("" none)
			bool runningFileExists;
			std::string expectedConfig;		// named by the new build afterwards
			bool projectFileUnchanged;
		};
		const std::vector<Case> cases = {
			{ "running configuration copied", "services.json", true, "services.json", false },
			{ "running configuration named but missing", "gone.json", false, "services.json", true },
			{ "no configuration anywhere", "", false, "services.json", true },
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ScratchDir scratch;
			mProjectDir = scratch.file("app");
			mStorage = scratch.file("storage");
			mWork = scratch.file("work");
			mDrive1 = scratch.file("drive1");
			skev::Core core;
			// The running project names c.runningConfig. The file itself exists only in the first
			// case.
			writeFile(mProjectDir + "/app.json", projectFileText(kTitle, c.runningConfig));
			if (c.runningFileExists)
				writeFile(mProjectDir + "/" + c.runningConfig, "{ \"Objects\": [] }\n");
			skev::utility::ErrorState error;
			ASSERT_TRUE(core.initializeEngine(mProjectDir + "/app.json", skev::ProjectInfo::EContext::Application, error));

			// The build's own project file names "services.json", which it lacks.
			const std::string archive = putArchive(mDrive1, "moxelpreview-2.0.tar.bz2", "moxelpreview-2.0");
			const std::string builtProject = readFile(mWork + "/moxelpreview-2.0/app.json");

			LogRecorder log;
			AppUpdater updater(kAppFolder, mStorage);
			// No drive configuration is passed, so setup can only copy the running installation's
			// configuration, when it has one.
			const std::string target = updater.setup(archive, "", *core.getProjectInfo());
			ASSERT_EQ(target, mStorage + "/moxelpreview-2.0") << log.all();
			if (c.projectFileUnchanged)
			{
				// In the cases without a usable running configuration, setup leaves the build's
				// project file byte for byte as packed.
				EXPECT_EQ(readFile(target + "/app.json"), builtProject);
				EXPECT_FALSE(log.contains("Copying existing service config"));
			}
			else
			{
				EXPECT_TRUE(log.contains("Successfully installed existing config '" + std::string(c.runningConfig) + "'")) << log.all();
				EXPECT_TRUE(fs::exists(target + "/" + c.runningConfig));
				skev::rtti::Factory factory;
				auto info = skev::rtti::getObjectFromJSONFile<skev::ProjectInfo>(target + "/app.json",
					skev::rtti::EPropertyValidationMode::DisallowMissingProperties, factory, error);
				ASSERT_NE(info, nullptr) << error.toString();
				EXPECT_EQ(info->mServiceConfigFilename, c.expectedConfig);
			}
		}
	}


	TEST_F(AppUpdaterSetup, FailsEachStepWithItsMessage)
	{
		struct Case
		{
			const char* name;
			// Makes the archive and the configuration; returns them.
			std::function<std::pair<std::string, std::string>(AppUpdaterSetup&)> prepare;
			std::string message;
			// Where setup extracts to, as a path below the scratch folder. The "blocked/update"
			// case puts it beneath a file so it cannot be created.
			std::string storage = "storage";		// work directory, relative to the scratch folder
		};
		const std::vector<Case> cases = {
			{ "archive not named after the application", [](AppUpdaterSetup& t) {
					return std::make_pair(t.putArchive(t.mDrive1, "otherapp-2.0.tar.bz2", "otherapp-2.0"), std::string());
				}, "Incompatible archive, application name mismatch" },
			{ "work directory below a file", [](AppUpdaterSetup& t) {
					// "blocked" is a regular file, so no folder can be created under it.
					writeFile(t.mScratch.file("blocked"), "x");
					return std::make_pair(t.putArchive(t.mDrive1, "moxelpreview-2.0.tar.bz2", "moxelpreview-2.0"), std::string());
				}, "Can't create 'SCRATCH/blocked/update' for archive extraction", "blocked/update" },
			{ "corrupt archive", [](AppUpdaterSetup& t) {
					// The file starts like a bzip2 stream but is not one, so extraction fails.
					const std::string archive = t.mDrive1 + "/zumbrel-moxel/moxelpreview-2.0.tar.bz2";
					writeFile(archive, "BZh91AY&SY this is no archive");
					return std::make_pair(archive, std::string());
				}, "Unable to extract 'DRIVE1/zumbrel-moxel/moxelpreview-2.0.tar.bz2', error:" },
			{ "top folder named otherwise", [](AppUpdaterSetup& t) {
					// The archive is named 2.0 but its top folder is 1.9. The top folder is
					// expected to match the archive's name without ".tar.bz2".
					return std::make_pair(t.putArchive(t.mDrive1, "moxelpreview-2.0.tar.bz2", "moxelpreview-1.9"), std::string());
				}, "Incompatible archive, refused member 'moxelpreview-1.9/': outside the top folder" },
			{ "executable missing", [](AppUpdaterSetup& t) {
					// The build holds a project file but no executable.
					writeFile(t.mWork + "/moxelpreview-2.0/app.json", projectFileText(kTitle, ""));
					const std::string archive = t.mDrive1 + "/zumbrel-moxel/moxelpreview-2.0.tar.bz2";
					fs::create_directories(t.mDrive1 + "/zumbrel-moxel");
					packArchive(archive, t.mWork, { "moxelpreview-2.0" });
					return std::make_pair(archive, std::string());
				}, "Unable to locate required executable at 'SCRATCH/storage/moxelpreview-2.0/moxelpreview'" },
			{ "configuration cannot be copied", [](AppUpdaterSetup& t) {
					const std::string config = t.mDrive1 + "/zumbrel-moxel/folder.json";
					// The configuration path is a directory, so copying it as a file fails.
					fs::create_directories(config);
					return std::make_pair(t.putArchive(t.mDrive1, "moxelpreview-2.0.tar.bz2", "moxelpreview-2.0"), config);
				}, "Unable to copy 'DRIVE1/zumbrel-moxel/folder.json', error:" },
			{ "build without project file", [](AppUpdaterSetup& t) {
					// The build is packed once with the archive name, then packed again without
					// app.json over the same archive.
					const std::string archive = t.putArchive(t.mDrive1, "moxelpreview-2.0.tar.bz2", "moxelpreview-2.0");
					fs::remove(t.mWork + "/moxelpreview-2.0/app.json");
					packArchive(archive, t.mWork, { "moxelpreview-2.0" });
					const std::string config = t.mDrive1 + "/zumbrel-moxel/custom.json";
					writeFile(config, "{ \"Objects\": [] }\n");
					return std::make_pair(archive, config);
				}, "Unable to find 'SCRATCH/storage/moxelpreview-2.0/app.json'" },
			{ "malformed project file in the build", [](AppUpdaterSetup& t) {
					const std::string archive = t.putArchive(t.mDrive1, "moxelpreview-2.0.tar.bz2", "moxelpreview-2.0");
					writeFile(t.mWork + "/moxelpreview-2.0/app.json", "{ \"Objects\": [ { \"Type\": ");
					packArchive(archive, t.mWork, { "moxelpreview-2.0" });
					const std::string config = t.mDrive1 + "/zumbrel-moxel/custom.json";
					writeFile(config, "{ \"Objects\": [] }\n");
					return std::make_pair(archive, config);
				}, "Service configuration failed, error:" },
		};

		// The installation is written once. Each case below starts from an empty drive, work
		// folder and storage.
		startCore();
		const std::string scratchRoot = mScratch.path();
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			fs::remove_all(mDrive1);
			fs::remove_all(mWork);
			std::error_code ignored;
			// The error_code overload keeps a storage path that does not exist from throwing.
			fs::remove_all(mScratch.file(c.storage), ignored);
			const auto paths = c.prepare(*this);

			std::string message = c.message;
			// Replaces the first DRIVE1 and SCRATCH in the expected message with this run's paths.
			for (const auto& [key, value] : { std::make_pair(std::string("DRIVE1"), mDrive1), std::make_pair(std::string("SCRATCH"), scratchRoot) })
			{
				const size_t at = message.find(key);
				if (at != std::string::npos)
					message.replace(at, key.size(), value);
			}

			LogRecorder log;
			AppUpdater updater(kAppFolder, mScratch.file(c.storage));
			EXPECT_EQ(updater.setup(paths.first, paths.second, projectInfo()), "");
			// Exactly one occurrence: the failing step logs its message once, and nothing later
			// logs it again.
			EXPECT_EQ(log.count(message), 1) << message << "\n" << log.all();
			// Whatever step failed, the running installation still reports version 1.0.
			EXPECT_EQ(readFile(mProjectDir + "/version.txt"), "1.0");
		}
	}


	TEST_F(AppUpdaterSetup, FailsWhenTheOldExtractionCannotBeRemoved)
	{
		startCore();
		const std::string archive = putArchive(mDrive1, "moxelpreview-2.0.tar.bz2", "moxelpreview-2.0");
		writeFile(mStorage + "/moxelpreview-2.0/stale.txt", "old");

		StandIns standIns(mScratch.file("bin"));
		standIns.add("rm", "echo \"rm: cannot remove: Device or resource busy\" >&2\nexit 1");
		LogRecorder log;
		AppUpdater updater(kAppFolder, mStorage);
		EXPECT_EQ(updater.setup(archive, "", projectInfo()), "");
		// The message carries the program's stderr after "error:", and the stale folder is left
		// where it was.
		EXPECT_TRUE(log.contains("Unable to remove '" + mStorage + "/moxelpreview-2.0', error:\nrm: cannot remove: Device or resource busy"))
			<< log.all();
		EXPECT_TRUE(fs::exists(mStorage + "/moxelpreview-2.0/stale.txt"));
	}


	TEST_F(AppUpdaterSetup, RefusesAnEmptyTitle)
	{
		// With an empty title every archive name matches; one named only
		// ".tar.bz2" would make the work directory itself the folder to clear.
		writeFile(mProjectDir + "/app.json", projectFileText("", ""));
		skev::utility::ErrorState error;
		ASSERT_TRUE(mCore.initializeEngine(mProjectDir + "/app.json", skev::ProjectInfo::EContext::Application, error));
		const std::string archive = putArchive(mDrive1, ".tar.bz2", "moxelpreview-2.0");
		// Must survive: clearing the folder named after an archive called only ".tar.bz2" would
		// mean clearing the storage folder itself.
		writeFile(mStorage + "/keep.txt", "keep");

		LogRecorder log;
		AppUpdater updater(kAppFolder, mStorage);
		EXPECT_EQ(updater.setup(archive, "", projectInfo()), "");
		EXPECT_TRUE(log.contains("Incompatible archive, application name mismatch"));
		EXPECT_EQ(readFile(mStorage + "/keep.txt"), "keep");
	}


	// --- Hostile names and members ---

	class AppUpdaterArchive : public AppUpdaterTest {};

	TEST_F(AppUpdaterArchive, NamesFromTheDriveNeverReachAShell)
	{
		struct Case
		{
			// The stem names both the archive file and its top folder, so setup must pass it to
			// tar and rm without any shell reading it.
			std::string stem;		// the archive's name less ".tar.bz2", also its top folder
			std::string config;		// configuration file name on the drive
			bool installs;			// else it fails cleanly
		};
		const std::vector<Case> cases = {
			{ "moxelpreview-$(touch pwned)", "cfg $(touch pwned).json", true },
			{ "moxelpreview-`touch pwned`", "`touch pwned`.json", true },
			{ "moxelpreview-\"quoted\" 'single'", "it's \"x\".json", true },
			{ "moxelpreview with spaces", "my settings.json", true },
			{ "moxelpreview-*", "*.json", true },
			{ "moxelpreview-; touch pwned; #", "a;b.json", true },
			{ "moxelpreview-2.0 --to-command=touch pwned", "--help.json", true },
			// A backslash separates names for the path helpers: the name after
			// it does not begin with the title.
			{ "moxelpreview-\\n\\t", "-v.json", false },
		};

		startCore();
		// Any "touch pwned" run by a shell would create the file relative to its working
		// directory, so the current folder is checked along with the others.
		const std::string cwd = skev::utility::getCWD();
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.stem);
			fs::remove_all(mDrive1);
			fs::remove_all(mStorage);
			// Siblings a glob or a split word would reach.
			writeFile(mStorage + "/moxelpreview-keep/file.txt", "keep");
			writeFile(mStorage + "/moxelpreview/file.txt", "keep");
			// A stale folder of the same name, which only a successful setup may replace.
			writeFile(mStorage + "/" + c.stem + "/stale.txt", "old");

			const std::string archive = putArchive(mDrive1, c.stem + ".tar.bz2", c.stem);
			const std::string config = mDrive1 + "/zumbrel-moxel/" + c.config;
			writeFile(config, "{ \"Objects\": [] }\n");

			LogRecorder log;
			AppUpdater updater(kAppFolder, mStorage);
			const std::string target = updater.setup(archive, config, projectInfo());
			if (c.installs)
			{
				EXPECT_EQ(target, mStorage + "/" + c.stem) << log.all();
				EXPECT_TRUE(fs::exists(mStorage + "/" + c.stem + "/" + kTitle));
				EXPECT_TRUE(fs::exists(mStorage + "/" + c.stem + "/" + c.config));
				EXPECT_FALSE(fs::exists(mStorage + "/" + c.stem + "/stale.txt"));
			}
			else
			{
				EXPECT_EQ(target, "");
				EXPECT_TRUE(log.contains("Incompatible archive, application name mismatch")) << log.all();
				// A refused archive leaves even the stale folder of its own name in place.
				EXPECT_TRUE(fs::exists(mStorage + "/" + c.stem + "/stale.txt"));
			}
			EXPECT_EQ(readFile(mStorage + "/moxelpreview-keep/file.txt"), "keep");
			EXPECT_EQ(readFile(mStorage + "/moxelpreview/file.txt"), "keep");
			// None of the folders a stray command could run in may hold a "pwned" file.
			for (const std::string& dir : { cwd, mStorage, mDrive1 + "/zumbrel-moxel", mWork, mProjectDir })
				EXPECT_FALSE(fs::exists(dir + "/pwned")) << dir;
		}
	}


	TEST_F(AppUpdaterArchive, RefusesMembersOutsideTheTopFolder)
	{
		const std::string top = "moxelpreview-2.0";
		struct Case
		{
			const char* name;
			// Adds to <work>/<top> and returns the members and tar options to pack.
			std::function<std::pair<std::vector<std::string>, std::vector<std::string>>(AppUpdaterArchive&)> prepare;
			std::string reason;
			std::vector<std::string> mustNotExist;		// relative to the scratch folder
		};
		const std::vector<Case> cases = {
			{ "absolute path", [&](AppUpdaterArchive& t) {
					writeFile(t.mWork + "/" + top + "/evil", "x");
					return std::make_pair(std::vector<std::string>{ top },
						std::vector<std::string>{ "-P", "--transform=s," + top + "/evil," + t.mScratch.file("absolute") + ",r" });
				}, "absolute path", { "absolute" } },
			{ "parent reference", [&](AppUpdaterArchive& t) {
					writeFile(t.mWork + "/" + top + "/evil", "x");
					return std::make_pair(std::vector<std::string>{ top },
						std::vector<std::string>{ "-P", "--transform=s," + top + "/evil,../escaped,r" });
				}, "parent folder reference", { "escaped" } },
			{ "parent reference inside the top folder", [&](AppUpdaterArchive& t) {
					writeFile(t.mWork + "/" + top + "/evil", "x");
					return std::make_pair(std::vector<std::string>{ top },
						std::vector<std::string>{ "-P", "--transform=s," + top + "/evil," + top + "/../../escaped,r" });
				}, "parent folder reference", { "escaped" } },
			{ "member beside the top folder", [&](AppUpdaterArchive& t) {
					writeFile(t.mWork + "/other/file", "x");
					return std::make_pair(std::vector<std::string>{ top, "other" }, std::vector<std::string>{});
				}, "outside the top folder", { "storage/other" } },
			{ "symbolic link to /etc", [&](AppUpdaterArchive& t) {
					fs::create_directory_symlink("/etc", t.mWork + "/" + top + "/etc");
					return std::make_pair(std::vector<std::string>{ top }, std::vector<std::string>{});
				}, "link out of the archive", {} },
			{ "relative link out", [&](AppUpdaterArchive& t) {
					fs::create_symlink("../../outside", t.mWork + "/" + top + "/out");
					return std::make_pair(std::vector<std::string>{ top }, std::vector<std::string>{});
				}, "link out of the archive", {} },
			{ "link that passes above the top folder", [&](AppUpdaterArchive& t) {
					// The target resolves back into the build, but on the way it passes above the
					// top folder, which is refused too.
					fs::create_symlink("../" + top + "/version.txt", t.mWork + "/" + top + "/again");
					return std::make_pair(std::vector<std::string>{ top }, std::vector<std::string>{});
				}, "link out of the archive", {} },
			{ "member behind a link", [&](AppUpdaterArchive& t) {
					fs::create_directories(t.mWork + "/" + top + "/sub");
					fs::create_directory_symlink("sub", t.mWork + "/" + top + "/link");
					writeFile(t.mWork + "/" + top + "/payload", "x");
					return std::make_pair(std::vector<std::string>{ top },
						std::vector<std::string>{ "--transform=s," + top + "/payload$," + top + "/link/payload,r" });
				}, "member behind a link", {} },
			{ "hard link out", [&](AppUpdaterArchive& t) {
					writeFile(t.mScratch.file("secret"), "secret");
					fs::create_hard_link(t.mWork + "/" + top + "/version.txt", t.mWork + "/" + top + "/hard");
					// The first name is stored as the file, the second as the link to it.
					return std::make_pair(std::vector<std::string>{ top + "/version.txt", top + "/hard", top + "/" + kTitle, top + "/app.json" },
						std::vector<std::string>{ "-P", "--transform=s," + top + "/version.txt$," + t.mScratch.file("secret") + ",RS" });
				}, "link out of the archive", {} },
			{ "named pipe", [&](AppUpdaterArchive& t) {
					const std::string fifo = t.mWork + "/" + top + "/pipe";
					EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
					return std::make_pair(std::vector<std::string>{ top }, std::vector<std::string>{});
				}, "special file", {} },
			{ "same name twice", [&](AppUpdaterArchive& t) {
					writeFile(t.mWork + "/" + top + "/twice", "x");
					fs::create_symlink("version.txt", t.mWork + "/" + top + "/link");
					// "twice" is renamed to "link", which already exists in the archive as a
					// symbolic link.
					return std::make_pair(std::vector<std::string>{ top },
						std::vector<std::string>{ "--transform=s," + top + "/twice$," + top + "/link,r" });
				}, "duplicate member", {} },
		};

		startCore();
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			fs::remove_all(mWork);
			fs::remove_all(mDrive1);
			fs::remove_all(mStorage);
			makeBuild(mWork, top, kTitle, "2.0");
			const auto [members, options] = c.prepare(*this);
			const std::string archive = mDrive1 + "/zumbrel-moxel/" + top + ".tar.bz2";
			fs::create_directories(mDrive1 + "/zumbrel-moxel");
			// packArchive returns tar's exit code, so 0 means the archive was written as asked.
			ASSERT_EQ(packArchive(archive, mWork, members, options), 0);

			LogRecorder log;
			AppUpdater updater(kAppFolder, mStorage);
			EXPECT_EQ(updater.setup(archive, "", projectInfo()), "");
			// Exactly one refusal is logged: the check stops at the first member it refuses.
			EXPECT_EQ(log.count("Incompatible archive, refused member"), 1) << log.all();
			EXPECT_TRUE(log.contains(": " + c.reason)) << log.all();
			// Nothing was extracted at all.
			EXPECT_FALSE(fs::exists(mStorage + "/" + top));
			for (const std::string& path : c.mustNotExist)
				EXPECT_FALSE(fs::exists(mScratch.file(path))) << path;
		}
	}


	TEST_F(AppUpdaterArchive, RefusesAHardLinkToASymbolicLink)
	{
		// tar stores the second name of a link as a hard link to the first;
		// extracted elsewhere, the copy would resolve "../.." from another folder.
		const std::string top = "moxelpreview-2.0";
		startCore();
		makeBuild(mWork, top, kTitle, "2.0");
		fs::create_directories(mWork + "/" + top + "/a/b");
		fs::create_symlink("../..", mWork + "/" + top + "/a/b/up");
		fs::create_hard_link(mWork + "/" + top + "/a/b/up", mWork + "/" + top + "/up");
		const std::string archive = mDrive1 + "/zumbrel-moxel/" + top + ".tar.bz2";
		fs::create_directories(mDrive1 + "/zumbrel-moxel");
		ASSERT_EQ(packArchive(archive, mWork, { top + "/a", top + "/up", top + "/" + kTitle, top + "/app.json" }), 0);

		std::string listing;
		ASSERT_EQ(skev::utility::syscall({ "tar", "-tvf", archive }, listing), 0);
		// tar's verbose listing shows " link to " for hard links. This confirms the archive really
		// stores "up" as a hard link to the symbolic link.
		ASSERT_NE(listing.find(" link to "), std::string::npos) << listing;

		LogRecorder log;
		AppUpdater updater(kAppFolder, mStorage);
		EXPECT_EQ(updater.setup(archive, "", projectInfo()), "");
		EXPECT_TRUE(log.contains(": link out of the archive")) << log.all();
		EXPECT_FALSE(fs::exists(mStorage + "/" + top));
	}


	TEST_F(AppUpdaterArchive, KeepsLinksThatStayInside)
	{
		const std::string top = "moxelpreview-2.0";
		startCore();
		makeBuild(mWork, top, kTitle, "2.0");
		writeFile(mWork + "/" + top + "/lib/libdeck.so.1", "lib");
		fs::create_symlink("libdeck.so.1", mWork + "/" + top + "/lib/libdeck.so");
		fs::create_symlink("../version.txt", mWork + "/" + top + "/lib/version");
		fs::create_hard_link(mWork + "/" + top + "/version.txt", mWork + "/" + top + "/lib/version.hard");
		// A name containing " -> " looks like a symbolic link's arrow in a verbose tar listing,
		// yet it is a regular file and must be accepted.
		writeFile(mWork + "/" + top + "/odd -> name.txt", "odd");
		const std::string archive = mDrive1 + "/zumbrel-moxel/" + top + ".tar.bz2";
		fs::create_directories(mDrive1 + "/zumbrel-moxel");
		ASSERT_EQ(packArchive(archive, mWork, { top }), 0);

		LogRecorder log;
		AppUpdater updater(kAppFolder, mStorage);
		const std::string target = updater.setup(archive, "", projectInfo());
		ASSERT_EQ(target, mStorage + "/" + top) << log.all();
		EXPECT_EQ(readFile(target + "/lib/libdeck.so"), "lib");
		EXPECT_EQ(readFile(target + "/lib/version"), "2.0");
		EXPECT_EQ(readFile(target + "/lib/version.hard"), "2.0");
		EXPECT_EQ(readFile(target + "/odd -> name.txt"), "odd");
	}


	// --- Installation ---

	class AppUpdaterInstall : public AppUpdaterTest
	{
	protected:
		// A release installation: this test binary, copied under the title, in
		// the project folder; a prepared build in the work directory.
		void prepareRelease()
		{
			startCore();
			// /proc/self/exe is the running test binary. Copying it under the title makes the
			// child's executable folder the project folder.
			fs::copy_file("/proc/self/exe", mProjectDir + "/" + kTitle, fs::copy_options::overwrite_existing);
			makeBuild(mStorage, "moxelpreview-2.0", kTitle, "2.0");
			mBuild = mStorage + "/moxelpreview-2.0";
		}

		// Runs the copied binary in child mode; returns its wait status.
		// Stand-ins on PATH reach the child too. Permission bits bind the
		// child, root or not, when asked.
		int runChild(std::string& output, bool bitsBind = false, bool stopping = false)
		{
			// LD_LIBRARY_PATH lets the copy, which lives outside the build tree, find the shared
			// libraries. The other two variables start child mode.
			std::vector<std::string> argv = { "env",
				"LD_LIBRARY_PATH=" + std::string(MOXEL_BIN_DIR) + "/lib",
				"MOXEL_UPDATER_CHILD_PROJECT=" + mProjectDir + "/app.json",
				"MOXEL_UPDATER_CHILD_BUILD=" + mBuild };
			if (stopping)
				argv.push_back("MOXEL_UPDATER_CHILD_STOPPING=1");
			argv.push_back(mProjectDir + "/" + kTitle);
			return skev::utility::syscall(bitsBind ? withoutFileOverride(argv) : argv, output);
		}

		// The backup lives beside the installation, as "<title>_backup" in the scratch folder, not
		// inside it.
		std::string backup() const { return mScratch.file(kTitle + "_backup"); }

		std::string mBuild;
	};


	TEST_F(AppUpdaterInstall, RefusesOutsideARelease)
	{
		// This test binary runs from the build tree, not from the project folder.
		startCore();
		makeBuild(mStorage, "moxelpreview-2.0", kTitle, "2.0");
		LogRecorder log;
		AppUpdater updater(kAppFolder, mStorage);
		// The updater checks the context before touching anything: the build stays in storage, the
		// installation stays at 1.0, and no backup is made.
		EXPECT_FALSE(updater.move(mStorage + "/moxelpreview-2.0", projectInfo()));
		EXPECT_TRUE(log.contains("Can't move application into place, invalid context (not release)"));
		EXPECT_EQ(readFile(mProjectDir + "/version.txt"), "1.0");
		EXPECT_TRUE(fs::exists(mStorage + "/moxelpreview-2.0"));
		EXPECT_FALSE(fs::exists(backup()));
	}


	TEST_F(AppUpdaterInstall, MovesTheBuildIntoPlaceAndKeepsABackup)
	{
		prepareRelease();
		writeFile(backup() + "/version.txt", "0.9");		// an older backup goes

		std::string output;
		// Wait status 0 means the child exited 0, i.e. the build was installed.
		ASSERT_EQ(runChild(output), 0) << output;
		EXPECT_NE(output.find("Deleting existing backup directory: '" + backup() + "'"), std::string::npos) << output;
		EXPECT_NE(output.find("Application update complete!"), std::string::npos) << output;
		EXPECT_EQ(readFile(mProjectDir + "/version.txt"), "2.0");
		// The backup now holds the 1.0 installation that was replaced, and the moved build is gone
		// from storage.
		EXPECT_EQ(readFile(backup() + "/version.txt"), "1.0");
		EXPECT_TRUE(fs::exists(backup() + "/" + kTitle));
		EXPECT_FALSE(fs::exists(mBuild));
	}


	TEST_F(AppUpdaterInstall, RestoresTheBackupWhenTheInstallFails)
	{
		prepareRelease();
		StandIns standIns(mScratch.file("bin"));
		// Moving the new build fails; the backup and the restore go through.
		standIns.add("mv", "if [ \"$2\" = \"" + mBuild + "\" ]; then echo 'mv: no space left' >&2; exit 1; fi\n"
			"exec /usr/bin/mv \"$@\"");

		std::string output;
		// 1 << 8 is the wait status of exit code 1, i.e. not installed. The logged rc of 256 is
		// the same wait status.
		EXPECT_EQ(runChild(output), 1 << 8) << output;
		EXPECT_NE(output.find("Unable to move '" + mBuild + "' -> '" + mProjectDir + "', rc = '256'"), std::string::npos) << output;
		EXPECT_NE(output.find("Unable to install application, restoring backup..."), std::string::npos) << output;
		EXPECT_EQ(output.find("CRITICAL"), std::string::npos) << output;
		EXPECT_EQ(readFile(mProjectDir + "/version.txt"), "1.0");
		EXPECT_TRUE(fs::exists(mProjectDir + "/" + kTitle));
		EXPECT_FALSE(fs::exists(backup()));
		EXPECT_EQ(readFile(mBuild + "/version.txt"), "2.0");
	}


	TEST_F(AppUpdaterInstall, RestoresOverAPartialCopy)
	{
		prepareRelease();
		StandIns standIns(mScratch.file("bin"));
		// A move across file systems that stops half-way leaves part of the build behind.
		standIns.add("mv", "if [ \"$2\" = \"" + mBuild + "\" ]; then mkdir -p \"$3\" && cp \"$2/version.txt\" \"$3/\"; exit 1; fi\n"
			"exec /usr/bin/mv \"$@\"");

		std::string output;
		EXPECT_EQ(runChild(output), 1 << 8) << output;
		EXPECT_EQ(readFile(mProjectDir + "/version.txt"), "1.0");
		EXPECT_TRUE(fs::exists(mProjectDir + "/" + kTitle));
		EXPECT_FALSE(fs::exists(mProjectDir + "/" + kTitle + "_backup"));
		EXPECT_FALSE(fs::exists(backup()));
	}


	TEST_F(AppUpdaterInstall, LeavesTheInstallationWhenTheBackupFails)
	{
		prepareRelease();
		StandIns standIns(mScratch.file("bin"));
		// Every mv fails, so the first step, moving the installation to the backup, fails and
		// nothing else is tried.
		standIns.add("mv", "exit 1");

		std::string output;
		EXPECT_EQ(runChild(output), 1 << 8) << output;
		EXPECT_NE(output.find("Unable to backup application -> '" + backup() + "'"), std::string::npos) << output;
		EXPECT_EQ(output.find("Installing app from"), std::string::npos) << output;
		EXPECT_EQ(readFile(mProjectDir + "/version.txt"), "1.0");
		EXPECT_TRUE(fs::exists(mBuild));
	}


	TEST_F(AppUpdaterInstall, ChangesNothingOnceTheStopHasBegun)
	{
		prepareRelease();
		writeFile(backup() + "/version.txt", "0.9");
		// Snapshots of the installation and of the older backup, compared after the run to prove
		// the stop came before any change.
		const TreeSnapshot installed = snapshotTree(mProjectDir);
		const TreeSnapshot previous = snapshotTree(backup());

		std::string output;
		EXPECT_EQ(runChild(output, false, true), 1 << 8) << output;
		EXPECT_NE(output.find("The device is stopping: the update is not installed, the installed application stays as it is"),
			std::string::npos) << output;
		EXPECT_EQ(output.find("Deleting existing backup directory"), std::string::npos) << output;
		EXPECT_TRUE(snapshotTree(mProjectDir) == installed) << "the installation changed";
		EXPECT_TRUE(snapshotTree(backup()) == previous) << "the backup changed";
		EXPECT_EQ(readFile(mBuild + "/version.txt"), "2.0");
	}


	// --- Worker ---

	class AppUpdaterThreads : public AppUpdaterTest {};

	TEST_F(AppUpdaterThreads, InstallsFromTheFirstDriveWithAnArchive)
	{
		// drive1 sorts before drive2: its archive wins, drive2 is never looked at.
		const std::string first = putArchive(mDrive1, "moxelpreview-2.0.tar.bz2", "moxelpreview-2.0");
		writeFile(mDrive1 + "/zumbrel-moxel/custom.json", "{ \"Objects\": [] }\n");
		putArchive(mDrive2, "moxelpreview-3.0.tar.bz2", "moxelpreview-3.0", "3.0");
		// The drives are listed with drive2 first, yet drive1 is searched first.
		startCore("services.json", { mDrive2, mDrive1 });
		skev::utility::ErrorState error;
		auto services = mCore.initializeServices(error);
		ASSERT_NE(services, nullptr) << error.toString();
		skev::MountService* mounts = mCore.getService<skev::MountService>();

		LogRecorder log;
		AppUpdater updater(kAppFolder, mStorage);
		// update runs the work on another thread; get blocks until it finishes.
		std::future<AppUpdater::EResult> result = updater.update(*mounts);
		ASSERT_TRUE(result.valid());
		// The build is prepared, then refused: this binary is no release.
		EXPECT_EQ(result.get(), AppUpdater::EResult::Failed);

		EXPECT_TRUE(log.contains("Found 2 drive(s) to look for application update"));
		EXPECT_TRUE(log.contains("Found application archive '" + first + "'")) << log.all();
		EXPECT_TRUE(log.contains("Installing 'moxelpreview-2.0.tar.bz2' a-sync"));
		EXPECT_FALSE(log.contains("Looking for application in '" + mDrive2));
		EXPECT_TRUE(log.contains("Installing user provided '" + mDrive1 + "/zumbrel-moxel/custom.json'"));
		EXPECT_TRUE(log.contains("Can't move application into place, invalid context (not release)"));
		// setup ran to the end: the extracted build stays in storage after the move is refused.
		EXPECT_EQ(readFile(mStorage + "/moxelpreview-2.0/version.txt"), "2.0");
		EXPECT_FALSE(fs::exists(mStorage + "/moxelpreview-3.0"));
	}


	TEST_F(AppUpdaterThreads, UsesOnlyTheConfigurationBesideTheArchive)
	{
		// drive1 has a configuration but no archive; drive2's archive comes alone.
		writeFile(mDrive1 + "/zumbrel-moxel/custom.json", "{ \"Objects\": [] }\n");
		putArchive(mDrive2, "moxelpreview-2.0.tar.bz2", "moxelpreview-2.0");
		startCore("services.json", { mDrive1, mDrive2 });
		skev::utility::ErrorState error;
		auto services = mCore.initializeServices(error);
		ASSERT_NE(services, nullptr) << error.toString();

		LogRecorder log;
		AppUpdater updater(kAppFolder, mStorage);
		EXPECT_EQ(updater.update(*mCore.getService<skev::MountService>()).get(), AppUpdater::EResult::Failed);
		// drive1 holds no archive. Its configuration is never used for drive2's archive, so the
		// running installation's configuration goes in instead.
		EXPECT_TRUE(log.contains("Unable to find '.tar.bz2' file in '" + mDrive1 + "/zumbrel-moxel'")) << log.all();
		EXPECT_FALSE(log.contains("Installing user provided")) << log.all();
		EXPECT_TRUE(log.contains("Successfully installed existing config 'services.json'")) << log.all();
		EXPECT_FALSE(fs::exists(mStorage + "/moxelpreview-2.0/custom.json"));
	}


	TEST_F(AppUpdaterThreads, ReportsAFailedSetup)
	{
		putArchive(mDrive1, "otherapp-2.0.tar.bz2", "otherapp-2.0");
		startCore("services.json", { mDrive1 });
		skev::utility::ErrorState error;
		auto services = mCore.initializeServices(error);
		ASSERT_NE(services, nullptr) << error.toString();

		LogRecorder log;
		AppUpdater updater(kAppFolder, mStorage);
		// The wrong name fails setup, and the worker reports Failed.
		EXPECT_EQ(updater.update(*mCore.getService<skev::MountService>()).get(), AppUpdater::EResult::Failed);
		EXPECT_TRUE(log.contains("Incompatible archive, application name mismatch"));
	}


	// --- Hostile drives ---
	//
	// Each case puts on the drive what an attacker with a USB stick could, runs
	// a whole update against a real installation and checks that the update
	// fails without touching the installation or a marker folder outside.

	struct HostileDrive
	{
		const char* name;
		std::function<void(AppUpdaterTest&)> prepare;		// the drive's content, stand-ins, helpers
		// Each line must appear in the log after the placeholders are replaced by this run's
		// paths.
		std::vector<std::string> logged;					// {archive}, {config} and {storage} stand for their paths
		// The default limits unless a case sets a lower bound to trigger it cheaply.
		AppUpdater::Limits limits = {};
		std::function<void(AppUpdaterTest&)> check = {};	// further checks after the run
	};

	const std::string kTop = "moxelpreview-2.0";

	// The build of version 2.0 in the work folder, ready to pack.
	void makeTop(AppUpdaterTest& t)
	{
		makeBuild(t.mWork, kTop, kTitle, "2.0", "services.json");
	}

	// Packs the work folder's members as the drive's archive.
	void packTop(AppUpdaterTest& t, const std::vector<std::string>& members = { kTop })
	{
		// ASSERT in this void helper only returns from it; the caller keeps going.
		fs::create_directories(t.mDrive1 + "/" + kAppFolder);
		ASSERT_EQ(packArchive(t.driveArchive(), t.mWork, members), 0);
	}

	void putConfig(AppUpdaterTest& t)
	{
		writeFile(t.driveConfig(), "{ \"Objects\": [] }\n");
	}

	// A good archive and configuration on the drive.
	void goodDrive(AppUpdaterTest& t)
	{
		makeTop(t);
		packTop(t);
		putConfig(t);
	}

	void makeFifo(const std::string& path)
	{
		// Removes whatever was at the path first, since mkfifo fails on an existing name.
		fs::remove(path);
		ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
	}

	void addStandIn(AppUpdaterTest& t, const std::string& program, const std::string& script)
	{
		if (t.mStandIns == nullptr)
			t.mStandIns = std::make_unique<StandIns>(t.mScratch.file("bin"));
		t.mStandIns->add(program, script);
	}

	AppUpdater::Limits limitsWith(const std::function<void(AppUpdater::Limits&)>& change)
	{
		AppUpdater::Limits limits;
		change(limits);
		return limits;
	}

	// gtest calls this to print a parameter, so failures show the case's name instead of raw
	// bytes.
	void PrintTo(const HostileDrive& c, std::ostream* os) { *os << c.name; }

	class AppUpdaterHostileThreads : public AppUpdaterTest, public ::testing::WithParamInterface<HostileDrive> {};

	TEST_P(AppUpdaterHostileThreads, FailsAndLeavesEverythingAsItWas)
	{
		const HostileDrive& c = GetParam();
		startCore("services.json", { mDrive1 });
		writeFile(mMarker + "/file", "marker");
		writeFile(mMarker + "/secret", "secret");
		fs::create_directories(mDrive1 + "/" + kAppFolder);
		// The drive's content must exist before the services start, since they read the drive
		// folders.
		c.prepare(*this);
		skev::utility::ErrorState error;
		mServices = mCore.initializeServices(error);
		ASSERT_NE(mServices, nullptr) << error.toString();

		const TreeSnapshot installation = snapshotTree(mProjectDir);
		const TreeSnapshot marker = snapshotTree(mMarker);
		LogRecorder log;
		{
			AppUpdater updater(kAppFolder, mStorage, c.limits);
			EXPECT_EQ(updater.update(*mCore.getService<skev::MountService>()).get(), AppUpdater::EResult::Failed);
		}
		mStandIns.reset();

		for (std::string line : c.logged)
		{
			for (const auto& [key, value] : { std::make_pair(std::string("{archive}"), driveArchive()),
					std::make_pair(std::string("{config}"), driveConfig()), std::make_pair(std::string("{storage}"), mStorage) })
			{
				const size_t at = line.find(key);
				if (at != std::string::npos)
					line.replace(at, key.size(), value);
			}
			EXPECT_TRUE(log.contains(line)) << line << "\n" << log.all();
		}
		EXPECT_EQ(snapshotTree(mProjectDir), installation);
		EXPECT_EQ(snapshotTree(mMarker), marker);
		// The private copies of the drive's files go with the run.
		for (const TreeSnapshot::value_type& entry : snapshotTree(mStorage))
			EXPECT_EQ(entry.first.find(".incoming"), std::string::npos) << entry.first;
		if (c.check)
			c.check(*this);
	}

	const HostileDrive hostileDrives[] = {
		{ "LinkChainThroughItsOwnFolderOut", [](AppUpdaterTest& t) {
				// Read as text the target stays inside; each "l" really stays put, so the ".." climb out.
				makeTop(t);
				fs::create_symlink(".", t.mWork + "/" + kTop + "/l");
				// After extraction, eight "l" steps stay in the build folder. The two ".." then
				// climb from storage/<top> to the scratch folder, reaching marker/file.
				fs::create_symlink("l/l/l/l/l/l/l/l/../../marker/file", t.mWork + "/" + kTop + "/custom.json");
				packTop(t);
				putConfig(t);
			},
			{ "Incompatible archive, refused member '" + kTop + "/custom.json': link out of the archive" } },
		{ "ProjectFileLinkedToTheRunningInstallation", [](AppUpdaterTest& t) {
				makeTop(t);
				fs::remove(t.mWork + "/" + kTop + "/app.json");
				fs::create_symlink(".", t.mWork + "/" + kTop + "/l");
				// Resolves from storage/<top> up to the scratch folder and into app/app.json, the
				// running installation's project file.
				fs::create_symlink("l/l/l/l/../../app/app.json", t.mWork + "/" + kTop + "/app.json");
				packTop(t);
				putConfig(t);
			},
			{ "refused member '" + kTop + "/app.json': link out of the archive" } },
		{ "LinkLoop", [](AppUpdaterTest& t) {
				makeTop(t);
				fs::create_symlink("b", t.mWork + "/" + kTop + "/a");
				fs::create_symlink("a", t.mWork + "/" + kTop + "/b");
				packTop(t);
			},
			{ "Incompatible archive, refused member '" + kTop + "/", "': link loop" } },
		{ "TopFolderLinkedToASiblingInTheWorkDirectory", [](AppUpdaterTest& t) {
				// An earlier extraction left version 1.9 in the work directory.
				makeBuild(t.mStorage, "moxelpreview-1.9", kTitle, "1.9", "services.json");
				fs::create_directory_symlink("moxelpreview-1.9", t.mWork + "/" + kTop);
				packTop(t);
			},
			{ "refused member '" + kTop + "': top folder is no directory" }, {},
			[](AppUpdaterTest& t) { EXPECT_FALSE(fs::exists(fs::symlink_status(t.mStorage + "/" + kTop))); } },
		{ "ArchiveSwappedOnTheDriveAfterItWasRead", [](AppUpdaterTest& t) {
				// A drive that serves other bytes on a later read: the first tar
				// run swaps the archive on the drive for one that writes outside.
				makeBuild(t.mWork + "/evil", kTop, kTitle, "evil", "services.json");
				fs::create_symlink("../../marker/file", t.mWork + "/evil/" + kTop + "/custom.json");
				ASSERT_EQ(packArchive(t.mWork + "/evil.tar.bz2", t.mWork + "/evil", { kTop }), 0);
				goodDrive(t);
				addStandIn(t, "tar", "[ -e '" + t.mScratch.file("swapped") + "' ] || { cp '" + t.mWork + "/evil.tar.bz2' '" +
					t.driveArchive() + "' && touch '" + t.mScratch.file("swapped") + "'; }\nPATH=${PATH#*:} exec tar \"$@\"");
			},
			// The build read first is the one installed: here refused only for want of a release.
			{ "Successfully installed new config 'custom.json'", "Can't move application into place, invalid context (not release)" }, {},
			[](AppUpdaterTest& t) {
				EXPECT_TRUE(fs::exists(t.mScratch.file("swapped")));
				// The installed build is version 2.0 with the good configuration, what the first
				// read saw, even though the drive changed afterwards.
				EXPECT_EQ(readFile(t.mStorage + "/" + kTop + "/version.txt"), "2.0");
				EXPECT_EQ(readFile(t.mStorage + "/" + kTop + "/custom.json"), "{ \"Objects\": [] }\n");
			} },
		{ "ArchiveIsAFifoFedByAWriter", [](AppUpdaterTest& t) {
				makeTop(t);
				ASSERT_EQ(packArchive(t.mWork + "/good.tar.bz2", t.mWork, { kTop }), 0);
				makeFifo(t.driveArchive());
				// Feeds a good archive to every reader that opens the FIFO, a
				// different one each time it could be read again.
				auto stop = std::make_shared<std::atomic<bool>>(false);
				auto writer = std::make_shared<std::thread>([path = t.driveArchive(), bytes = readFile(t.mWork + "/good.tar.bz2"), stop]()
				{
					// A reader that goes away mid-write must cost this writer a
					// failed write (EPIPE), not the test process (SIGPIPE).
					sigset_t pipe;
					sigemptyset(&pipe);
					sigaddset(&pipe, SIGPIPE);
					pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
					for (int round = 0; !*stop; ++round)
					{
						// A non-blocking open for writing on a FIFO fails while no reader has it
						// open, so the writer retries every millisecond until one does.
						const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
						if (fd < 0)
						{
							std::this_thread::sleep_for(std::chrono::milliseconds(1));
							continue;
						}
						// Even rounds feed the good archive, odd rounds feed bytes that are no
						// archive at all.
						const std::string fed = round % 2 == 0 ? bytes : std::string(bytes.size(), 'x');
						[[maybe_unused]] ssize_t written = write(fd, fed.data(), fed.size());
						close(fd);
					}
				});
				t.onTearDown([writer, stop]()
				{
					*stop = true;
					writer->join();
				});
			},
			{ "Unable to extract '{archive}', error:", "not a regular file" }, {},
			[](AppUpdaterTest& t) { EXPECT_FALSE(fs::exists(t.mStorage + "/" + kTop)); } },
		{ "ConfigurationIsAFifo", [](AppUpdaterTest& t) { makeTop(t); packTop(t); makeFifo(t.driveConfig()); },
			{ "Unable to copy '{config}', error:", "not a regular file" } },
		{ "ConfigurationLinkedToDevZero", [](AppUpdaterTest& t) {
				makeTop(t);
				packTop(t);
				fs::create_symlink("/dev/zero", t.driveConfig());
			},
			{ "Unable to copy '{config}', error:", "a symbolic link, refused" } },
		{ "ConfigurationLinkedToAFileOutside", [](AppUpdaterTest& t) {
				makeTop(t);
				packTop(t);
				fs::create_symlink(t.mMarker + "/secret", t.driveConfig());
			},
			{ "Unable to copy '{config}', error:", "a symbolic link, refused" }, {},
			[](AppUpdaterTest& t) { EXPECT_FALSE(fs::exists(t.mStorage + "/" + kTop + "/custom.json")); } },
		{ "ArchiveLinkedToDevZero", [](AppUpdaterTest& t) { fs::create_symlink("/dev/zero", t.driveArchive()); },
			{ "Unable to extract '{archive}', error:", "a symbolic link, refused" } },
		{ "ArchiveOverItsBound", goodDrive, { "Unable to extract '{archive}', error:", "bytes, more than 64)" },
			limitsWith([](AppUpdater::Limits& limits) { limits.mMaxArchiveSize = 64; }) },
		{ "ConfigurationOverItsBound", goodDrive, { "Unable to copy '{config}', error:", "bytes, more than 8)" },
			limitsWith([](AppUpdater::Limits& limits) { limits.mMaxConfigSize = 8; }) },
		{ "MoreMembersThanTheBound", [](AppUpdaterTest& t) {
				makeTop(t);
				// 40 extra files plus the build's own members exceed the bound of 30.
				for (int i = 0; i < 40; ++i)
					writeFile(t.mWork + "/" + kTop + "/many/" + std::to_string(i), "x");
				packTop(t);
			},
			{ "Incompatible archive, refused member", ": more than 30 members" },
			limitsWith([](AppUpdater::Limits& limits) { limits.mMaxMembers = 30; }) },
		{ "UnpackedSizeOverTheBound", [](AppUpdaterTest& t) {
				// Compresses to almost nothing.
				makeTop(t);
				// 1 << 20 = 1048576 zero bytes, far above the 65536-byte bound, yet compressed
				// they take almost no room on the drive.
				writeFile(t.mWork + "/" + kTop + "/zeros", std::string(1 << 20, '\0'));
				packTop(t);
			},
			{ "refused member '" + kTop + "/zeros': more than 65536 bytes unpacked" },
			limitsWith([](AppUpdater::Limits& limits) { limits.mMaxUnpackedSize = 65536; }) },
		{ "StuckProgram", [](AppUpdaterTest& t) {
				goodDrive(t);
				addStandIn(t, "tar", "sleep 600 &\nwait");
			},
			{ "Stopped 'tar': no exit within 0.5 s", "Unable to extract '{archive}', error:" },
			limitsWith([](AppUpdater::Limits& limits) { limits.mProgramTimeout = 0.5f; }) },
		{ "ExtractionDifferentFromItsListing", [](AppUpdaterTest& t) {
				// A tar that lays down more than it listed: the tree on disk is checked again.
				goodDrive(t);
				// Runs the real tar, then after an extraction (-xf) adds a link out of the build.
				// Only the re-check of the extracted tree can catch it.
				addStandIn(t, "tar", "PATH=${PATH#*:} tar \"$@\" || exit $?\ncase \" $* \" in *\" -xf \"*) ln -s ../../marker/file '" +
					t.mStorage + "/" + kTop + "/custom.json' ;; esac");
			},
			{ "refused member '" + kTop + "/custom.json': link out of the archive" }, {},
			[](AppUpdaterTest& t) { EXPECT_TRUE(fs::is_symlink(t.mStorage + "/" + kTop + "/custom.json")); } },
	};

	// Test names come from the case names, so each must be a valid gtest name: letters, digits and
	// underscores.
	INSTANTIATE_TEST_SUITE_P(Drives, AppUpdaterHostileThreads, ::testing::ValuesIn(hostileDrives),
		[](const ::testing::TestParamInfo<HostileDrive>& info) { return std::string(info.param.name); });


	// --- Failure paths on real folders ---
	//
	// Steps that fail for real: folders whose permission bits forbid the step
	// (for root too, whose overriding capabilities are set aside), and stand-in
	// programs only where no folder can make the program fail on purpose.

	struct FailurePath
	{
		const char* name;
		std::function<void(AppUpdaterTest&)> prepare;
		// Runs the failing step; returns whether the new build was installed and what was logged.
		std::function<std::pair<bool, std::string>(AppUpdaterTest&)> act;
		std::vector<std::string> logged;		// {backup}, {drive1}, {drive2} and {storage} stand for their paths
		// When false, the project folder is expected to be gone and its whole content found in the
		// backup.
		bool keptInPlace;						// else the installation is whole in the backup
		std::function<void(AppUpdaterTest&)> check = {};
	};

	void PrintTo(const FailurePath& c, std::ostream* os) { *os << c.name; }

	class AppUpdaterFailureThreads : public AppUpdaterInstall, public ::testing::WithParamInterface<FailurePath>
	{
	public:
		using AppUpdaterInstall::backup;
		using AppUpdaterInstall::mBuild;
		using AppUpdaterInstall::prepareRelease;
		using AppUpdaterInstall::runChild;
	};

	// The child's outcome: exit 0 installed, 1 not installed.
	std::pair<bool, std::string> childOutcome(AppUpdaterFailureThreads& t, bool bitsBind)
	{
		std::string output;
		const int status = t.runChild(output, bitsBind);
		// Any status other than 0 or 1 << 8, e.g. exit 3 or a signal, means the child did not run
		// the move at all.
		EXPECT_TRUE(status == 0 || status == (1 << 8)) << status << "\n" << output;
		return { status == 0, output };
	}

	// A folder whose bits hold until the test ends.
	void restrict(AppUpdaterTest& t, const std::string& dir, fs::perms bits)
	{
		// The bits hold until teardown, which restores owner_all so the scratch tree can be
		// removed.
		fs::permissions(dir, bits);
		t.onTearDown([dir]() { fs::permissions(dir, fs::perms::owner_all); });
	}

	TEST_P(AppUpdaterFailureThreads, LeavesTheInstallationWhole)
	{
		const FailurePath& c = GetParam();
		c.prepare(*this);
		// A fatal assertion inside prepare only returned from prepare, so the test must stop here
		// itself.
		if (::testing::Test::HasFatalFailure())
			return;
		const TreeSnapshot installation = snapshotTree(mProjectDir);
		ASSERT_FALSE(installation.empty());

		const auto [installed, logged] = c.act(*this);
		mStandIns.reset();
		EXPECT_FALSE(installed);
		for (std::string line : c.logged)
		{
			for (const auto& [key, value] : { std::make_pair(std::string("{backup}"), backup()),
					std::make_pair(std::string("{drive1}"), mDrive1), std::make_pair(std::string("{drive2}"), mDrive2),
					std::make_pair(std::string("{storage}"), mStorage) })
			{
				const size_t at = line.find(key);
				if (at != std::string::npos)
					line.replace(at, key.size(), value);
			}
			EXPECT_NE(logged.find(line), std::string::npos) << line << "\n" << logged;
		}
		if (c.keptInPlace)
		{
			EXPECT_EQ(snapshotTree(mProjectDir), installation);
		}
		else
		{
			// The install failed after the backup move and the restore failed too: only the backup
			// still holds the installation.
			EXPECT_FALSE(fs::exists(mProjectDir));
			EXPECT_EQ(snapshotTree(backup()), installation);
		}
		if (c.check)
			c.check(*this);
	}

	const FailurePath failurePaths[] = {
		{ "BackupCannotBeMovedBack",
			[](AppUpdaterTest& base) {
				auto& t = static_cast<AppUpdaterFailureThreads&>(base);
				t.prepareRelease();
				// No folder lets a move of the build fail and then its undoing fail too.
				addStandIn(t, "mv", "if [ \"$2\" = '" + t.mBuild + "' ] || [ \"$2\" = '" + t.backup() + "' ]; then\n"
					"echo 'mv: Input/output error' >&2; exit 1; fi\nPATH=${PATH#*:} exec mv \"$@\"");
				// Leaves a mark when sync is called, then runs the real sync.
				addStandIn(t, "sync", "touch '" + t.mScratch.file("synced") + "'\nPATH=${PATH#*:} exec sync");
			},
			[](AppUpdaterTest& t) { return childOutcome(static_cast<AppUpdaterFailureThreads&>(t), false); },
			{ "Unable to install application, restoring backup...", "CRITICAL! UNABLE TO RESTORE BACKUP!" }, false,
			[](AppUpdaterTest& base) {
				auto& t = static_cast<AppUpdaterFailureThreads&>(base);
				EXPECT_TRUE(fs::exists(t.mScratch.file("synced")));
				EXPECT_EQ(readFile(t.mBuild + "/version.txt"), "2.0");
			} },
		{ "OldBackupCannotBeRemoved",
			[](AppUpdaterTest& base) {
				auto& t = static_cast<AppUpdaterFailureThreads&>(base);
				t.prepareRelease();
				writeFile(t.backup() + "/locked/version.txt", "0.9");
				// Read and execute without write, so nothing inside the folder can be deleted. The
				// child runs with the bits binding even for root.
				restrict(t, t.backup() + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
			},
			[](AppUpdaterTest& t) { return childOutcome(static_cast<AppUpdaterFailureThreads&>(t), true); },
			{ "Deleting existing backup directory: '{backup}'", "Unable to delete current backup directory, error:\n",
			  "Permission denied" }, true,
			[](AppUpdaterTest& base) {
				auto& t = static_cast<AppUpdaterFailureThreads&>(base);
				EXPECT_EQ(readFile(t.backup() + "/locked/version.txt"), "0.9");
				EXPECT_EQ(readFile(t.mBuild + "/version.txt"), "2.0");
			} },
		{ "DriveFolderCannotBeListed",
			[](AppUpdaterTest& t) {
				t.startCore("services.json", { t.mDrive1, t.mDrive2 });
				t.putArchive(t.mDrive1, "moxelpreview-2.0.tar.bz2", "moxelpreview-2.0");
				// Write and execute without read, so the folder cannot be listed. The search moves
				// on to drive2, which holds version 3.0.
				restrict(t, t.mDrive1 + "/" + kAppFolder, fs::perms::owner_write | fs::perms::owner_exec);
				t.putArchive(t.mDrive2, "moxelpreview-3.0.tar.bz2", "moxelpreview-3.0", "3.0");
				skev::utility::ErrorState error;
				t.mServices = t.mCore.initializeServices(error);
				ASSERT_NE(t.mServices, nullptr) << error.toString();
			},
			[](AppUpdaterTest& t) {
				LogRecorder log;
				// Makes the permission bits bind this process, root or not, for the rest of this
				// scope.
				WithoutFileOverride bits;
				AppUpdater updater(kAppFolder, t.mStorage);
				// Found on the second drive, prepared, then refused: this binary is no release.
				const bool installed = updater.update(*t.mCore.getService<skev::MountService>()).get() == AppUpdater::EResult::Installed;
				return std::make_pair(installed, log.all());
			},
			{ "Unable to list content of '{drive1}/zumbrel-moxel'", "Found application archive '{drive2}/zumbrel-moxel/moxelpreview-3.0.tar.bz2'" },
			true },
		{ "ProjectFileCannotBeWritten",
			[](AppUpdaterTest& t) {
				t.startCore();
				makeTop(t);
				// The read-only mode is packed with the file and restored on extraction, so setup
				// cannot rewrite the build's project file.
				fs::permissions(t.mWork + "/" + kTop + "/app.json", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
				packTop(t);
				putConfig(t);
			},
			[](AppUpdaterTest& t) {
				LogRecorder log;
				WithoutFileOverride bits;
				AppUpdater updater(kAppFolder, t.mStorage);
				const std::string built = updater.setup(t.driveArchive(), t.driveConfig(), t.projectInfo());
				EXPECT_EQ(built, "");
				return std::make_pair(false, log.all());
			},
			{ "Service configuration failed, error:\nFailed to open {storage}/moxelpreview-2.0/app.json for writing" }, true },
	};

	// Names each test after its case, so a failing step is reported by name.
	INSTANTIATE_TEST_SUITE_P(Steps, AppUpdaterFailureThreads, ::testing::ValuesIn(failurePaths),
		[](const ::testing::TestParamInfo<FailurePath>& info) { return std::string(info.param.name); });
}
