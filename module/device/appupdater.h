#pragma once
// Installs a new build of the application from a USB drive.
//
// The search for an update archive runs on the main thread; extraction,
// checks and installation run on one worker thread, and the outcome travels
// only through the returned future. Everything on a drive is outside input.
// The worker may be told to wait before it installs: it prepares the new
// build at once, but touches the installation only once it is let through
// (the running build reads its own data first).
// Aims:
// - names found on a drive never reach a shell: every program runs from an
//   argument vector;
// - the archive and the configuration file are read from the drive once:
//   each must be a regular file (no link, FIFO or device) within its size
//   limit and is copied into the work directory; listing, checks and
//   extraction all work on that private copy;
// - an archive is extracted only when every member stays inside its own top
//   folder, which must be a real directory: no absolute paths, no "..", no
//   device nodes or pipes, no members behind a link, and every link resolved
//   the way the file system will (through the archive's own links) must stay
//   inside; member count and unpacked size are bounded; owners are never
//   restored;
// - after extraction the tree is checked again on disk before anything is
//   copied, written or moved; files the updater writes in the new build are
//   regular files, never written through a link;
// - every external program runs within a time limit, so no run can hold the
//   device (or its shutdown) for ever;
// - the running installation stays as it was when any step fails; a failure
//   after the backup puts the backup back;
// - the stop of the process never cuts the installation: from the removal
//   of the old backup to the sync after the new build is in place, the
//   sequence holds the stop gate (platform/core/stopgate.h), so the stop
//   waits for it, each step within its own time limit; a sequence that has
//   not begun when the stop begins is not begun, and the installed
//   application stays as it is;
// - an exception on the worker becomes a logged Failed, never a crash.

#include "platform/core/stopgate.h"

#include <cstdint>
#include <future>
#include <string>

namespace skev
{
	class MountService;
	class ProjectInfo;

	// Bounds on what a drive may hand the updater. The defaults hold any real
	// update with room to spare.
	struct AppUpdateLimits
	{
		uint64_t mMaxArchiveSize = 256ull << 20;		// bytes of the archive on the drive
		uint64_t mMaxConfigSize = 1ull << 20;			// bytes of the configuration file on the drive
		uint64_t mMaxUnpackedSize = 1ull << 30;			// bytes of all the archive's files together
		uint32_t mMaxMembers = 50000;					// entries in the archive
		float mProgramTimeout = 600.0f;					// seconds each external program may run
	};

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

		using Limits = AppUpdateLimits;

		// applicationName: the folder looked for on every drive.
		// storagePath: the work directory into which archives are extracted.
		// stopGate: the gate the installation holds (the process's own but in tests).
		AppUpdater(const std::string& applicationName, const std::string& storagePath, const Limits& limits = Limits(),
			StopGate& stopGate = StopGate::process());

		// Searches the drives of the mount service for an archive; main thread.
		// Returns a ready future holding NotFound, or the future of the worker
		// that installs the archive found. The worker prepares the new build,
		// then waits for `mayInstall` (when it is valid) before anything of
		// the installation changes. The updater and the core's project
		// information must outlive that worker.
		std::future<EResult> update(const MountService& mountService, std::shared_future<void> mayInstall = {});

		// Extracts, checks and prepares the new build; worker thread.
		// Returns the new build's directory, or "" on failure.
		std::string setup(const std::string& archivePath, const std::string& configPath, const ProjectInfo& projectInfo) const;

		// Backs up the running application and moves the new build into its
		// place; worker thread. True when the new build is in place. Once the
		// stop gate's stop has begun it changes nothing and returns false.
		bool move(const std::string& buildDir, const ProjectInfo& projectInfo) const;

	private:
		std::string mApplicationName;
		std::string mStoragePath;
		Limits mLimits;
		StopGate* mStopGate;
	};
}
