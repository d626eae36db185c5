#pragma once
// The project file ("app.json"): one reflected skev::ProjectInfo object that
// names the application, its data file, its service configuration file and
// the modules to load. Relative paths are relative to the project file.

#include "platform/rtti/object.h"

#include <string>
#include <vector>

namespace skev
{
	// Name of the project file beside the executable.
	constexpr const char* PROJECT_INFO_FILENAME = "app.json";

	class ProjectInfo : public rtti::Object
	{
		RTTR_ENABLE(rtti::Object)
	public:
		// Where the project runs: an installed application (beside the
		// executable) or an editor-style run of a project elsewhere.
		enum class EContext : int { Application = 0, Editor = 1 };

		std::string mTitle;							///< Property: "Title", the executable's name
		std::string mVersion;						///< Property: "Version"
		std::string mDefaultData;					///< Property: "Data", the data file
		std::string mServiceConfigFilename;			///< Property: "ServiceConfig", may be empty
		std::vector<std::string> mModules;			///< Property: "Modules", module names to load

		// Directory of the project file (absolute).
		std::string getProjectDir() const;

		// The data file (absolute), or empty when "Data" is empty.
		std::string getDataFile() const;

		// Directory of the data file (absolute).
		std::string getDataDirectory() const;

		// The service configuration file (absolute), or empty when none is named.
		std::string getServiceConfigFile() const;

		// Root directory of the running framework: the executable's directory.
		std::string getSKEVRootDir() const;

		EContext getContext() const { return mContext; }

		// Resolves `path` against the project directory unless it is absolute.
		std::string resolvePath(const std::string& path) const;

	private:
		friend class Core;
		std::string mFilename;
		EContext mContext = EContext::Application;
	};
}
