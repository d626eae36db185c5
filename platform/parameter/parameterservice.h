#pragma once
// Presets of parameter groups: the values of a group's parameters saved to a
// file and restored by the parameters' identifiers.
//
// A preset lives at "<preset directory>/<group identifier>/<preset name>.json"
// and holds the group's parameters (its members and those of its child
// groups) in the data-file format. Loading restores values only: ranges and
// clamping stay as the data file gives them, and values pass through the
// parameters' own setters (clamped, signalled on change).
//
// Where presets are written: the preset directory, chosen once at init from
// "PresetDirectories", a list of candidates in order of preference (a
// leading "$HOME" stands for the user's home directory; a candidate is
// skipped without one). The first candidate that can be written wins:
// - a writable folder that exists; or
// - a missing folder whose parent is a writable folder that is really
//   there. For the home directory's candidates any existing parent will do;
//   every other candidate is taken to lie on a data partition, and its
//   parent must be a mount point (on another device than its own parent),
//   so that presets never go to the root file system under the mount point
//   of a partition that is not mounted, where they would be hidden once it
//   mounts. The mount check can be replaced (setMountCheck) before init.
// When no candidate qualifies, or none is listed, "PresetDirectory" is
// used. Choosing makes nothing: the first save makes the folder, and only
// when its parent still passes the same check.
//
// Every save writes the preset to the preset directory first, then to every
// other candidate that takes it (each under the same check), and to
// "PresetDirectory" last when it is the preset directory or no candidate
// took it. The save went to the first folder that took it. So a folder that
// fails during a session (full, read-only, its partition gone) does not lose
// the save, and presets go back to the preset directory as soon as it takes
// them again. The first save that goes elsewhere is logged as a warning
// naming the folder, the first that goes to the preset directory again as
// info; another candidate that refuses its copy is logged at debug level.
//
// Where presets are read from: every candidate, writable or not, and
// "PresetDirectory", so a preset in a folder that came up read-only is still
// found.
//
// Which copy is read: the clock alone cannot tell. The device has no
// real-time clock, so after a power cut its clock can stand behind the file
// times of copies saved before. Every save writes a save count into the
// preset, one more than the highest count among the copies read at start and
// those it finds when it saves; among the copies that hold one, the highest
// count is read. Writing every candidate is what carries the count to a
// later session that lacks the folder the save went to (a data partition not
// mounted): that session's saves count on from it, and win once the
// partition is back. Copies of one count come from one save (or from two
// sessions that each lacked the other's folder, which nothing orders): the
// earlier folder's is read.
//
// A copy without a count comes from a build that predates it (older builds
// can be installed again), which writes only its own folders. A copy
// without one whose file is newer than every counted copy's was saved after
// them all, since every save stamps its copy later than every other (below):
// it is read first, and the next save counts on above every count and is
// read after it. Otherwise the counted copies come first, then those
// without, the newest file (modification time) first, the earlier folder on
// a tie. A count that cannot be read (below zero, text, another type, given
// twice) is ignored with a warning: the copy ranks as one without a count,
// and its values load. Only a clock set back misleads this: a save of an
// older build then ranks below the counted copies, and an old copy in a
// folder no save has reached since may rank above them.
//
// A copy that cannot be read (empty or cut short by a power cut, malformed,
// holding anything the group cannot take) is skipped with a warning, and the
// next copy in that order is read; a newer file of a lower count that is
// skipped is logged as info.
//
// The count is kept as one more object of the preset: a vector parameter
// with the identifier saveCountID, its first component the count. A build
// that predates the count reads it as a parameter its group lacks and skips
// it, so going back to such a build keeps the settings; a group may not
// hold a parameter of that identifier.
//
// Every save also makes its copy later than every other copy, stamping it
// just past the latest when the clock was set back since, or when the file
// systems' times are too coarse to tell two saves apart (two seconds on
// FAT): what tells a copy without a count saved after the counted ones, and
// the order a build that predates the count reads.
//
// What it guarantees:
// - Saving writes a temporary file in the preset's directory, flushes it to
//   the medium, renames it over the preset and flushes the directory: the
//   preset is complete or absent, never half written, and a power cut after
//   a save cannot bring the previous one back. A failed save leaves the
//   previous preset as it was and no temporary file behind.
// - Loading reads only a regular file of at most maxPresetSize bytes (a pipe
//   or device never blocks it), checks the whole preset first (format, types,
//   enum values, finite numbers) and changes nothing when any of it fails;
//   the error names the parameter. A parameter the group does not hold is
//   skipped with a warning; one the preset lacks keeps its value.
// Main thread only.

#include "platform/core/service.h"
#include "platform/parameter/parametergroup.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace skev
{
	class ParameterService;

	class ParameterServiceConfiguration : public ServiceConfiguration
	{
		RTTR_ENABLE(ServiceConfiguration)
	public:
		rttr::type getServiceType() const override;

		std::string mPresetDirectory = "presets";		///< Property: "PresetDirectory", where presets are kept (relative: to the working directory) when no candidate qualifies
		std::vector<std::string> mPresetDirectories;	///< Property: "PresetDirectories", candidate preset directories, in order of preference
	};


	class ParameterService : public Service
	{
		RTTR_ENABLE(Service)
	public:
		// The largest preset file that is read.
		static constexpr std::size_t maxPresetSize = 1024 * 1024;

		// The identifier of the preset's save count.
		static constexpr const char* saveCountID = "PresetSaveCount";

		explicit ParameterService(ServiceConfiguration* configuration);

		// Whether a folder is a mount point.
		using MountCheck = std::function<bool(const std::string& directory)>;

		// Chooses the preset directory; always succeeds.
		bool init(utility::ErrorState& errorState) override;

		// Replaces the mount check (the default: isMountPoint); before init.
		void setMountCheck(MountCheck check) { mMountCheck = std::move(check); }

		// True when the folder lies on another device than its parent, or is
		// the root; false when it cannot be read.
		static bool isMountPoint(const std::string& directory);

		// The directory presets are kept in: "PresetDirectory" until init has
		// chosen among the candidates.
		const std::string& getPresetDirectory() const;

		// The candidate's path with a leading "$HOME" replaced; false when it
		// names the home directory and there is none.
		static bool expandCandidate(const std::string& candidate, std::string& path);

		// The full path of a group's preset in the preset directory: where it
		// is written while that folder takes it.
		std::string getPresetPath(const std::string& groupId, const std::string& presetName) const;

		// The path of the copy of the group's preset that is read first, among
		// those that read as presets, in the order above: one without a save
		// count newer than every counted copy, else the highest count, else the
		// newest file; empty when no folder holds one. loadPreset reads the
		// next copy when the group cannot take this one.
		std::string findPreset(const std::string& groupId, const std::string& presetName) const;

		// Writes the group's parameters and the next save count to the
		// preset, replacing it whole, in every folder that takes it (the
		// preset directory first); false with a message naming every folder's
		// failure when none does, the previous presets untouched.
		bool savePreset(ParameterGroup& group, const std::string& presetName, utility::ErrorState& errorState);

		// The same; on success `savedPath` is the path the preset was written to.
		bool savePreset(ParameterGroup& group, const std::string& presetName, std::string& savedPath, utility::ErrorState& errorState);

		// Restores the group's parameters from the first copy of the preset,
		// in the order above, that reads whole and that the group can take,
		// logging every copy skipped; false with a message naming each copy's
		// failure, every parameter unchanged, when the preset is missing or no
		// copy can be taken.
		bool loadPreset(ParameterGroup& group, const std::string& presetName, utility::ErrorState& errorState);

	private:
		struct PresetCopy;

		// A folder presets are read from and may be written to.
		struct PresetFolder
		{
			std::string mPath;
			bool mCandidate = false;			// one of "PresetDirectories": made only where isUsable allows
			bool mOnDataPartition = false;		// a candidate that is not in the home directory
		};

		// Lists a folder presets are read from and saves may go to, once.
		void addFolder(PresetFolder folder);

		// Whether presets can be written to the folder, now or once made.
		bool isUsable(const std::string& path, bool onDataPartition) const;

		// Every copy of the preset, each read and checked as a preset (not
		// against a group), in the order they are read: those that read whole
		// first, ranked as above; then those that do not, the newest first.
		std::vector<PresetCopy> readCopies(const std::string& groupId, const std::string& presetName) const;

		// The count the next save of the preset writes: one more than every
		// count read at start and every count its copies hold now.
		int nextSaveCount(const std::string& groupId, const std::string& presetName) const;

		// Writes the preset's text to the preset directory, then to every other
		// candidate, and to "PresetDirectory" when it is the preset directory
		// or no candidate took it. Returns the folder the save went to, the
		// first that took it; empty when none did. `refusal` is the preset
		// directory's failure, `failures` holds every folder's.
		std::string writeFolders(const std::string& groupId, const std::string& presetName, const std::string& text,
			std::string& refusal, utility::ErrorState& failures) const;

		// Logs where a save went when that is not the preset directory, or is
		// again; remembers it.
		void logSaveFolder(const std::string& groupId, const std::string& presetName, const std::string& written,
			const std::string& refusal);

		// Logs why a load read `taken` and not another copy: one that cannot be
		// read, one with a count that cannot be read (ignored), or a newer
		// file of a lower count.
		static void logSkippedCopies(const std::string& groupId, const std::string& presetName, const std::vector<PresetCopy>& copies,
			const PresetCopy& taken);

		// Writes the preset's text into the folder; false with a message when it cannot.
		bool writePreset(const PresetFolder& directory, const std::string& groupId, const std::string& presetName,
			const std::string& text, utility::ErrorState& errorState) const;

		std::string mPresetDirectory;			// the candidate init chose; empty: "PresetDirectory"
		bool mOnDataPartition = false;			// the chosen candidate is not in the home directory
		std::vector<PresetFolder> mFolders;		// where presets are read from and saves may go, in order; empty without candidates
		std::unordered_map<std::string, std::string> mSavedIn;	// "<group>/<preset>": the folder its last save went to
		std::unordered_map<std::string, std::int64_t> mSaveCounts;	// "<group>/<preset>": the highest save count read or written
		MountCheck mMountCheck = &ParameterService::isMountPoint;
	};
}
