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
// The preset directory is chosen once, at init, from "PresetDirectories":
// the first candidate that is a writable directory, or whose parent is a
// writable directory it can be made in (the first save makes it), wins. A leading "$HOME" stands for the
// user's home directory (a candidate is skipped without one). When no
// candidate qualifies, or none is listed, "PresetDirectory" is used. So the
// device keeps its presets on its data partition when that is mounted and
// never writes them into a folder that a missing mount would leave behind.
//
// What it guarantees:
// - Saving writes a temporary file in the preset's directory, flushes it to
//   the medium and renames it over the preset: the preset is complete or
//   absent, never half written. A failed save leaves the previous preset as
//   it was and no temporary file behind.
// - Loading reads only a regular file of at most maxPresetSize bytes (a pipe
//   or device never blocks it), checks the whole preset first (format, types,
//   enum values, finite numbers) and changes nothing when any of it fails;
//   the error names the parameter. A parameter the group does not hold is
//   skipped with a warning; one the preset lacks keeps its value.
// Main thread only.

#include "platform/core/service.h"
#include "platform/parameter/parametergroup.h"

#include <cstddef>
#include <string>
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

		explicit ParameterService(ServiceConfiguration* configuration);

		// Chooses the preset directory; always succeeds.
		bool init(utility::ErrorState& errorState) override;

		// The directory presets are kept in: "PresetDirectory" until init has
		// chosen among the candidates.
		const std::string& getPresetDirectory() const;

		// The candidate's path with a leading "$HOME" replaced; false when it
		// names the home directory and there is none.
		static bool expandCandidate(const std::string& candidate, std::string& path);

		// The full path of a group's preset.
		std::string getPresetPath(const std::string& groupId, const std::string& presetName) const;

		// Writes the group's parameters to the preset, replacing it whole; false
		// with a message when it cannot, the previous preset untouched.
		bool savePreset(ParameterGroup& group, const std::string& presetName, utility::ErrorState& errorState);

		// Restores the group's parameters from the preset; false with a message,
		// every parameter unchanged, when the preset is missing, unreadable or
		// holds anything the group cannot take.
		bool loadPreset(ParameterGroup& group, const std::string& presetName, utility::ErrorState& errorState);

	private:
		std::string mPresetDirectory;	// the candidate init chose; empty: "PresetDirectory"
	};
}
