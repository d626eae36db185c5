#pragma once
// Installs a new build of the application from a USB drive.
//
// The search for an update archive runs on the main thread; extraction,
// checks and installation run on one worker thread, and the outcome travels
// only through the returned future. Aims:
// - names found on a drive never reach a shell: every program runs from an
//   argument vector;
// - an archive is extracted only when every member stays inside its own top
//   folder (no absolute paths, no "..", no links out of it, no members behind
//   a link, no device nodes), and owners are never restored;
// - the running installation stays as it was when any step fails; a failure
//   after the backup puts the backup back;
// - an exception on the worker becomes a logged Failed, never a crash.

#include <cstdint>
#include <future>
#include <string>

namespace skev
{
	class MountService;
	class ProjectInfo;

	class AppUpdater
	{
	public:
		// Extension of an update archive.
		static const char* appExtension;

		enum class EResult : uint8_t
		{
			NotFound	= 0,		// no update archive on any mounted drive
			Installed	= 1,		// the new build was moved into place
			Failed		= 2			// an archive was found, setup or installation failed
		};

		// applicationName: the folder looked for on every drive.
		// storagePath: the work directory into which archives are extracted.
		AppUpdater(const std::string& applicationName, const std::string& storagePath);

		// Searches the drives of the mount service for an archive; main thread.
		// Returns a ready future holding NotFound, or the future of the worker
		// that installs the archive found. The updater and the core's project
		// information must outlive that worker.
		std::future<EResult> update(const MountService& mountService);

		// Extracts, checks and prepares the new build; worker thread.
		// Returns the new build's directory, or "" on failure.
		std::string setup(const std::string& archivePath, const std::string& configPath, const ProjectInfo& projectInfo) const;

		// Backs up the running application and moves the new build into its
		// place; worker thread. True when the new build is in place.
		bool move(const std::string& buildDir, const ProjectInfo& projectInfo) const;

		const std::string& getApplicationName() const { return mApplicationName; }
		const std::string& getStoragePath() const { return mStoragePath; }

	private:
		std::string mApplicationName;
		std::string mStoragePath;
	};
}
