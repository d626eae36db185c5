#pragma once
// Presets of parameter groups: the values of a group's parameters saved to a
// file and restored by the parameters' identifiers.
//
// A preset lives at "<PresetDirectory>/<group identifier>/<preset name>.json"
// and holds the group's parameters (its members and those of its child
// groups) in the data-file format. Loading restores values only: ranges and
// clamping stay as the data file gives them, and values pass through the
// parameters' own setters (clamped, signalled on change).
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

namespace skev
{
	class ParameterService;

	class ParameterServiceConfiguration : public ServiceConfiguration
	{
		RTTR_ENABLE(ServiceConfiguration)
	public:
		rttr::type getServiceType() const override;

		std::string mPresetDirectory = "presets";	///< Property: "PresetDirectory", where presets are kept (relative: to the working directory)
	};


	class ParameterService : public Service
	{
		RTTR_ENABLE(Service)
	public:
		// The largest preset file that is read.
		static constexpr std::size_t maxPresetSize = 1024 * 1024;

		explicit ParameterService(ServiceConfiguration* configuration);

		// The directory presets are kept in ("PresetDirectory").
		const std::string& getPresetDirectory() const;

		// The full path of a group's preset.
		std::string getPresetPath(const std::string& groupId, const std::string& presetName) const;

		// Writes the group's parameters to the preset, replacing it whole; false
		// with a message when it cannot, the previous preset untouched.
		bool savePreset(ParameterGroup& group, const std::string& presetName, utility::ErrorState& errorState);

		// Restores the group's parameters from the preset; false with a message,
		// every parameter unchanged, when the preset is missing, unreadable or
		// holds anything the group cannot take.
		bool loadPreset(ParameterGroup& group, const std::string& presetName, utility::ErrorState& errorState);
	};
}
