// Sections: commands and small helpers; search (main thread); setup stages
// and setup (worker thread); installation (worker thread). The archive's
// checks live in updatearchive.

#include "module/device/appupdater.h"
#include "module/device/updatearchive.h"

#include "platform/core/boundedfile.h"
#include "platform/core/core.h"
#include "platform/core/logger.h"
#include "platform/core/syscall.h"
#include "module/framework/errorstate.h"
#include "module/framework/fileutils.h"
#include "module/framework/stringutils.h"
#include "platform/mount/mountservice.h"
#include "platform/rtti/factory.h"
#include "platform/rtti/jsonreader.h"
#include "platform/rtti/jsonwriter.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace skev
{
	const char* AppUpdater::appExtension = "tar.bz2";

	// --- Commands and small helpers ---

	// Captured output of one program beyond which it is stopped: a listing
	// of the largest archive allowed stays far below.
	static constexpr size_t maxProgramOutput = 64u << 20;

	// The private copies of what the drive holds, in the work directory. An
	// archive's members all live in its top folder, which is named after the
	// application, so they never meet these names.
	static const char* archiveCopyName = ".incoming-archive.tar.bz2";
	static const char* configCopyName = ".incoming-config.json";


	static utility::RunLimits toRunLimits(const AppUpdater::Limits& limits)
	{
		// A time limit that is no positive number of seconds falls back to the default one.
		double seconds = static_cast<double>(limits.mProgramTimeout);
		if (!std::isfinite(seconds) || seconds <= 0.0)
			seconds = static_cast<double>(AppUpdater::Limits().mProgramTimeout);
		utility::RunLimits run;
		run.mTimeout = std::chrono::milliseconds(static_cast<long long>(std::min(seconds, 1.0e9) * 1000.0));
		run.mMaxOutput = maxProgramOutput;
		return run;
	}


	// Runs a program from its argument vector, never through a shell, within
	// the limits. The command line is logged for reading only; it is never
	// executed. A program stopped at a limit is logged with the reason.
	static int runProgram(const std::vector<std::string>& arguments, const std::string& display, const AppUpdater::Limits& limits,
		std::string& output)
	{
		Logger::debug("Executing: %s", display.c_str());
		bool stopped = false;
		const int rc = utility::syscall(arguments, output, toRunLimits(limits), &stopped);
		if (stopped)
		{
			const size_t lastLine = output.find_last_of('\n');
			Logger::error("%s", lastLine == std::string::npos ? output.c_str() : output.c_str() + lastLine + 1);
		}
		return rc;
	}


	// The first path, in list order, that ends with a dot and the extension
	// (letter case counts); null when there is none.
	static const std::string* findFile(const std::string& extension, const std::vector<std::string>& paths)
	{
		const std::string suffix = "." + extension;
		for (const std::string& path : paths)
			if (utility::endsWith(path, suffix, true))
				return &path;
		return nullptr;
	}


	// Moves source to target with "mv -f"; logs and returns false on a non-zero status.
	static bool mv(const std::string& source, const std::string& target, const AppUpdater::Limits& limits)
	{
		std::string output;
		int rc = runProgram({ "mv", "-f", source, target },
			utility::stringFormat("mv -f \"%s\" \"%s\"", source.c_str(), target.c_str()), limits, output);
		if (rc != 0)
		{
			Logger::error("Unable to move '%s' -> '%s', rc = '%d'", source.c_str(), target.c_str(), rc);
			return false;
		}
		return true;
	}


	// Anything at the path itself, a link included (not what it points to).
	static bool entryExists(const std::string& path)
	{
		struct stat info;
		return lstat(path.c_str(), &info) == 0;
	}


	// A regular file at the path itself; a link is none.
	static bool isRegularEntry(const std::string& path)
	{
		struct stat info;
		return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
	}


	// Removes the private copies of the drive's files however setup ends.
	struct PrivateCopies
	{
		std::string mArchive;
		std::string mConfig;
		~PrivateCopies()
		{
			unlink(mArchive.c_str());
			if (!mConfig.empty())
				unlink(mConfig.c_str());
		}
	};


	// --- Search (main thread) ---

	AppUpdater::AppUpdater(const std::string& applicationName, const std::string& storagePath, const Limits& limits,
		StopGate& stopGate) :
		mApplicationName(applicationName), mStoragePath(storagePath), mLimits(limits), mStopGate(&stopGate)
	{
	}


	std::future<AppUpdater::EResult> AppUpdater::update(const MountService& mountService, std::shared_future<void> mayInstall)
	{
		const std::vector<std::string>& drives = mountService.getDrives();
		Logger::info("Found %d drive(s) to look for application update", static_cast<int>(drives.size()));

		std::string archivePath;
		std::string configPath;
		for (const std::string& drive : drives)
		{
			const std::string path = utility::stringFormat("%s/%s", drive.c_str(), mApplicationName.c_str());
			Logger::info("Looking for application in '%s'", path.c_str());
			if (!utility::dirExists(path))
				continue;

			// A fresh list for every drive: entries of an earlier drive must not match here.
			std::vector<std::string> entries;
			if (!utility::listDir(path.c_str(), entries, true))
			{
				Logger::error("Unable to list content of '%s'", path.c_str());
				continue;
			}

			const std::string* archive = findFile(appExtension, entries);
			if (archive == nullptr)
			{
				Logger::warn("Unable to find '.%s' file in '%s'", appExtension, path.c_str());
				continue;
			}
			archivePath = *archive;
			const std::string* config = findFile("json", entries);
			if (config != nullptr)
				configPath = *config;
			break;
		}

		if (archivePath.empty())
		{
			std::promise<EResult> none;
			none.set_value(EResult::NotFound);
			return none.get_future();
		}

		Logger::info("Found application archive '%s'", archivePath.c_str());
		Logger::info("Installing '%s' a-sync", utility::getFileName(archivePath).c_str());

		const ProjectInfo* projectInfo = mountService.getCore().getProjectInfo();
		if (projectInfo == nullptr)
		{
			Logger::error("Unable to install '%s', no project information", archivePath.c_str());
			std::promise<EResult> failed;
			failed.set_value(EResult::Failed);
			return failed.get_future();
		}
		const AppUpdater* updater = this;
		return std::async(std::launch::async, [updater, projectInfo, archivePath, configPath, mayInstall]() -> EResult
		{
			// Nothing thrown here may leave the worker: the caller polls a plain result.
			try
			{
				const std::string dir = updater->setup(archivePath, configPath, *projectInfo);
				if (dir.empty())
					return EResult::Failed;
				// Setup wrote only below the work directory; from here on the installation changes.
				if (mayInstall.valid())
					mayInstall.wait();
				return updater->move(dir, *projectInfo) ? EResult::Installed : EResult::Failed;
			}
			catch (const std::exception& exception)
			{
				Logger::error("Application update failed, error: %s", exception.what());
			}
			catch (...)
			{
				Logger::error("Application update failed, unknown error");
			}
			return EResult::Failed;
		});
	}


	// --- Setup stages (worker thread) ---

	namespace
	{
		// One setup run; each stage logs its own failure and returns false.
		class BuildSetup
		{
		public:
			BuildSetup(const std::string& archivePath, const std::string& configPath, const ProjectInfo& projectInfo,
				const std::string& storagePath, const AppUpdater::Limits& limits) :
				mArchivePath(archivePath), mConfigPath(configPath), mProjectInfo(projectInfo), mStoragePath(storagePath),
				mLimits(limits), mTitle(projectInfo.mTitle)
			{
			}

			const std::string& target() const { return mTarget; }

			// The archive must be named after the application. The folder it
			// unpacks into is named after the archive; an empty title or stem
			// would make that folder the work directory itself.
			bool checkName()
			{
				const std::string name = utility::getFileName(mArchivePath);
				const size_t extensionLength = 1 + std::strlen(AppUpdater::appExtension);		// the dot and the extension
				mStem = name.size() < extensionLength ? name : name.substr(0, name.size() - extensionLength);
				if (mTitle.empty() || !utility::startsWith(name, mTitle, true) || mStem.empty() || mStem == "." || mStem == "..")
				{
					Logger::warn("Incompatible archive, application name mismatch");
					return false;
				}
				mTarget = utility::stringFormat("%s/%s", mStoragePath.c_str(), mStem.c_str());
				return true;
			}

			// The work directory exists and holds no earlier extraction of this name.
			bool prepareWorkDirectory()
			{
				if (!utility::ensureDirExists(mStoragePath))
				{
					Logger::error("Can't create '%s' for archive extraction", mStoragePath.c_str());
					return false;
				}
				// Whatever stands there goes, a link too: extraction never enters it.
				if (!entryExists(mTarget))
					return true;
				std::string output;
				int rc = runProgram({ "rm", "-r", "-f", mTarget }, utility::stringFormat("rm -r -f %s", mTarget.c_str()), mLimits, output);
				if (rc != 0)
				{
					Logger::error("Unable to remove '%s', error:\n%s", mTarget.c_str(), output.c_str());
					return false;
				}
				return true;
			}

			// Reads the archive and the configuration from the drive, once each,
			// into private copies that every later step works on.
			bool takeFromDrive()
			{
				mCopies.mArchive = utility::stringFormat("%s/%s", mStoragePath.c_str(), archiveCopyName);
				utility::ErrorState error;
				if (!utility::copyBoundedFile(mArchivePath, mCopies.mArchive, mLimits.mMaxArchiveSize, utility::ELinks::Refuse, error))
				{
					Logger::error("Unable to extract '%s', error:\n%s", mArchivePath.c_str(), error.toString().c_str());
					return false;
				}
				if (mConfigPath.empty())
					return true;
				mCopies.mConfig = utility::stringFormat("%s/%s", mStoragePath.c_str(), configCopyName);
				if (!utility::copyBoundedFile(mConfigPath, mCopies.mConfig, mLimits.mMaxConfigSize, utility::ELinks::Refuse, error))
				{
					Logger::error("Unable to copy '%s', error:\n%s", mConfigPath.c_str(), error.toString().c_str());
					return false;
				}
				return true;
			}

			// Lists the archive and checks every member before anything is written.
			bool checkArchive()
			{
				std::string names;
				std::string verbose;
				const std::string& copy = mCopies.mArchive;
				int rc = runProgram({ "tar", "--quoting-style=escape", "--absolute-names", "-tf", copy },
					utility::stringFormat("tar --quoting-style=escape --absolute-names -tf \"%s\"", copy.c_str()), mLimits, names);
				if (rc == 0)
					rc = runProgram({ "tar", "--quoting-style=escape", "--absolute-names", "--numeric-owner", "-tvf", copy },
						utility::stringFormat("tar --quoting-style=escape --absolute-names --numeric-owner -tvf \"%s\"", copy.c_str()),
						mLimits, verbose);
				if (rc != 0)
				{
					Logger::error("Unable to extract '%s', error:\n%s", mArchivePath.c_str(), (names + verbose).c_str());
					return false;
				}
				std::vector<updatearchive::Member> members;
				updatearchive::Refusal refusal;
				if (!updatearchive::readListing(names, verbose, mLimits.mMaxMembers, members, refusal) ||
					!updatearchive::checkMembers(members, mStem, mLimits.mMaxUnpackedSize, refusal))
				{
					Logger::error("Incompatible archive, refused member '%s': %s", refusal.mMember.c_str(), refusal.mReason.c_str());
					return false;
				}
				return true;
			}

			// Extracts the checked copy, then checks the tree on disk again.
			bool extract()
			{
				std::string output;
				const std::string& copy = mCopies.mArchive;
				int rc = runProgram({ "tar", "-xf", copy, "--overwrite", "--no-same-owner", "--no-same-permissions", "--directory", mStoragePath },
					utility::stringFormat("tar -xf \"%s\" --overwrite --no-same-owner --no-same-permissions --directory \"%s\"",
						copy.c_str(), mStoragePath.c_str()), mLimits, output);
				if (rc != 0)
				{
					Logger::error("Unable to extract '%s', error:\n%s", mArchivePath.c_str(), output.c_str());
					return false;
				}
				updatearchive::Refusal refusal;
				if (!updatearchive::checkExtractedTree(mStoragePath, mStem, refusal))
				{
					Logger::error("Incompatible archive, refused member '%s': %s", refusal.mMember.c_str(), refusal.mReason.c_str());
					return false;
				}

				const std::string executable = utility::stringFormat("%s/%s", mTarget.c_str(), mTitle.c_str());
				if (!utility::fileExists(executable))
				{
					Logger::error("Unable to locate required executable at '%s'", executable.c_str());
					return false;
				}
				Logger::info("Successfully extracted application archive to '%s'", mTarget.c_str());
				return true;
			}

			// The service configuration of the new build: the one from the drive,
			// else the running one, else the build's own (configName stays empty).
			bool installConfiguration(std::string& configName)
			{
				configName.clear();
				if (!mConfigPath.empty())
				{
					Logger::info("Installing user provided '%s' -> '%s'", mConfigPath.c_str(), mTarget.c_str());
					const std::string name = utility::getFileName(mConfigPath);
					if (!copyIntoBuild(mCopies.mConfig, name, mConfigPath, { "-v", "-f" }))
						return false;
					configName = name;
					Logger::info("Successfully installed new config '%s' -> '%s'", configName.c_str(), mTarget.c_str());
					return true;
				}

				const std::string existing = utility::stringFormat("%s/%s",
					mProjectInfo.getProjectDir().c_str(), mProjectInfo.mServiceConfigFilename.c_str());
				if (mProjectInfo.mServiceConfigFilename.empty() || !utility::fileExists(existing))
					return true;
				Logger::info("Copying existing service config from '%s to %s'", existing.c_str(), mTarget.c_str());
				const std::string name = utility::getFileName(existing);
				if (!copyIntoBuild(existing, name, existing, { "-v" }))
					return false;
				configName = name;
				Logger::info("Successfully installed existing config '%s' -> '%s'", configName.c_str(), mTarget.c_str());
				return true;
			}

			// Points the new build's project file at the configuration it now holds.
			bool pointProjectAt(const std::string& configName)
			{
				const std::string projectFile = utility::stringFormat("%s/%s", mTarget.c_str(), PROJECT_INFO_FILENAME);
				if (!entryExists(projectFile))
				{
					Logger::error("Unable to find '%s'", projectFile.c_str());
					return false;
				}

				utility::ErrorState error;
				const std::string configFile = utility::stringFormat("%s/%s", utility::getFileDir(projectFile).c_str(), configName.c_str());
				if (utility::fileExists(configFile) && rewriteProjectFile(projectFile, configName, error))
					return true;
				Logger::error("Service configuration failed, error:\n%s", error.toString().c_str());
				return false;
			}

		private:
			// Copies a file to <build>/<name> with cp; the name in the build is
			// written only when it is a regular file or nothing (never through a link).
			bool copyIntoBuild(const std::string& source, const std::string& name, const std::string& shownSource,
				const std::vector<std::string>& options)
			{
				const std::string destination = utility::stringFormat("%s/%s", mTarget.c_str(), name.c_str());
				if (entryExists(destination) && !isRegularEntry(destination))
				{
					Logger::error("Unable to copy '%s', error:\n'%s' in the new build is not a regular file", shownSource.c_str(),
						destination.c_str());
					return false;
				}
				std::vector<std::string> arguments = { "cp" };
				arguments.insert(arguments.end(), options.begin(), options.end());
				arguments.insert(arguments.end(), { source, destination });
				std::string output;
				const int rc = runProgram(arguments, utility::stringFormat("cp %s \"%s\" \"%s\"", utility::joinString(options, " ").c_str(),
					source.c_str(), destination.c_str()), mLimits, output);
				if (rc != 0)
				{
					Logger::error("Unable to copy '%s', error:\n%s", shownSource.c_str(), output.c_str());
					return false;
				}
				return true;
			}

			// Loads the project file, names the configuration in it and writes it
			// back in place. Only a regular file is read or written, never a link.
			static bool rewriteProjectFile(const std::string& projectFile, const std::string& configName, utility::ErrorState& error)
			{
				if (!error.check(isRegularEntry(projectFile), "%s is not a regular file", projectFile.c_str()))
					return false;
				rtti::Factory factory;
				std::unique_ptr<ProjectInfo> info = rtti::getObjectFromJSONFile<ProjectInfo>(projectFile,
					rtti::EPropertyValidationMode::DisallowMissingProperties, factory, error);
				if (info == nullptr)
					return false;
				info->mServiceConfigFilename = configName;

				rtti::JSONWriter writer;
				if (!rtti::serializeObject(*info, writer, error))
					return false;

				const int fd = open(projectFile.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
				if (!error.check(fd >= 0, "Failed to open %s for writing", projectFile.c_str()))
					return false;
				const std::string json = writer.GetJSON();
				size_t written = 0;
				while (written < json.size())
				{
					const ssize_t n = write(fd, json.data() + written, json.size() - written);
					if (n < 0 && errno == EINTR)
						continue;
					if (n <= 0)
						break;
					written += static_cast<size_t>(n);
				}
				const bool closed = close(fd) == 0;
				if (!error.check(written == json.size() && closed, "Failed to write %s", projectFile.c_str()))
					return false;
				Logger::info("Successfully updated project configuration: %s", projectFile.c_str());
				return true;
			}

			const std::string& mArchivePath;
			const std::string& mConfigPath;
			const ProjectInfo& mProjectInfo;
			const std::string& mStoragePath;
			const AppUpdater::Limits& mLimits;
			const std::string& mTitle;
			std::string mStem;
			std::string mTarget;
			PrivateCopies mCopies;
		};
	}


	// --- Setup (worker thread) ---

	std::string AppUpdater::setup(const std::string& archivePath, const std::string& configPath, const ProjectInfo& projectInfo) const
	{
		BuildSetup build(archivePath, configPath, projectInfo, mStoragePath, mLimits);
		if (!build.checkName() || !build.prepareWorkDirectory())
			return "";
		Logger::info("Extracting archive '%s' to '%s'", archivePath.c_str(), mStoragePath.c_str());
		if (!build.takeFromDrive() || !build.checkArchive() || !build.extract())
			return "";

		std::string configName;
		if (!build.installConfiguration(configName))
			return "";
		if (configName.empty() || build.pointProjectAt(configName))
			return build.target();
		return "";
	}

	// --- Installation (worker thread) ---

	bool AppUpdater::move(const std::string& buildDir, const ProjectInfo& projectInfo) const
	{
		const std::string projectDir = projectInfo.getProjectDir();
		const std::string& title = projectInfo.mTitle;
		const std::string executable = utility::stringFormat("%s/%s", projectDir.c_str(), title.c_str());
		if (projectInfo.getSKEVRootDir() != projectDir || title.empty() || !utility::fileExists(executable))
		{
			Logger::warn("Can't move application into place, invalid context (not release)");
			return false;
		}

		// Cut between its moves, the sequence would leave the device nothing to
		// start: the stop waits for it from here to the sync, or it does not begin.
		StopGate::Hold installing = mStopGate->enterBeforeStop("installing the application update");
		if (!installing)
		{
			Logger::warn("The device is stopping: the update is not installed, the installed application stays as it is");
			return false;
		}

		const std::string parent = utility::getAbsolutePath(utility::stringFormat("%s/..", projectDir.c_str()));
		const std::string backup = utility::stringFormat("%s/%s%s", parent.c_str(), title.c_str(), "_backup");

		std::string output;
		if (utility::dirExists(backup))
		{
			Logger::info("Deleting existing backup directory: '%s'", backup.c_str());
			int rc = runProgram({ "rm", "-r", "-f", backup },
				utility::stringFormat("rm -r -f \"%s\"", backup.c_str()), mLimits, output);
			if (rc != 0)
			{
				Logger::error("Unable to delete current backup directory, error:\n%s", output.c_str());
				return false;
			}
		}

		Logger::info("Backing-up app '%s' -> '%s'", projectDir.c_str(), backup.c_str());
		if (!mv(projectDir, backup, mLimits))
		{
			Logger::error("Unable to backup application -> '%s'", backup.c_str());
			return false;
		}

		Logger::info("Installing app from '%s' -> '%s'", buildDir.c_str(), projectDir.c_str());
		const bool installed = mv(buildDir, projectDir, mLimits);
		if (installed)
		{
			Logger::info("Application update complete!");
		}
		else
		{
			Logger::error("Unable to install application, restoring backup...");

			// A move across file systems that failed half-way leaves a partial
			// copy; "mv" would put the backup inside it instead of in its place.
			bool cleared = true;
			if (utility::fileExists(projectDir))
			{
				int rc = runProgram({ "rm", "-r", "-f", projectDir },
					utility::stringFormat("rm -r -f \"%s\"", projectDir.c_str()), mLimits, output);
				cleared = rc == 0 && !utility::fileExists(projectDir);
				if (!cleared)
					Logger::error("Unable to remove partial installation '%s', error:\n%s", projectDir.c_str(), output.c_str());
			}
			if (!cleared || !mv(backup, projectDir, mLimits))
				Logger::fatal("CRITICAL! UNABLE TO RESTORE BACKUP!");
		}

		int rc = runProgram({ "sync" }, "sync", mLimits, output);
		if (rc != 0)
			Logger::warn("Unable to synchronize file system(s), error:\n%s", output.c_str());
		return installed;
	}
}
