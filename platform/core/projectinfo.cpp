/*
 * Turns the paths named in the project file into absolute paths. The project directory comes from
 * the project file's own path, made absolute against the working directory. Every other relative
 * path is resolved against that directory.
 */
#include "platform/core/projectinfo.h"

#include "module/framework/errorstate.h"

#include <climits>
#include <unistd.h>

SKEV_MODULE_DESCRIPTION(&skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::ProjectInfo, "skev::ProjectInfo")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Title", &skev::ProjectInfo::mTitle)(flags(EPropertyMetaData::Required))
		.property("Version", &skev::ProjectInfo::mVersion)(flags(EPropertyMetaData::Default))
		.property("Data", &skev::ProjectInfo::mDefaultData)(flags(EPropertyMetaData::FileLink))
		.property("ServiceConfig", &skev::ProjectInfo::mServiceConfigFilename)(flags(EPropertyMetaData::FileLink))
		.property("Modules", &skev::ProjectInfo::mModules)(flags(EPropertyMetaData::Default));
}

namespace skev
{
	namespace
	{
		// Examples: "app.json" gives ".", "/app.json" gives "/", and "/opt/x/app.json" gives
		// "/opt/x".
		std::string directoryOf(const std::string& path)
		{
			std::size_t slash = path.find_last_of('/');
			if (slash == std::string::npos)
				return ".";
			if (slash == 0)
				return "/";
			return path.substr(0, slash);
		}

		std::string absolute(const std::string& path)
		{
			if (!path.empty() && path[0] == '/')
				return path;
			char buffer[PATH_MAX];
			// When the working directory cannot be read, the path comes back still relative.
			if (getcwd(buffer, sizeof(buffer)) == nullptr)
				return path;
			return path.empty() ? std::string(buffer) : std::string(buffer) + "/" + path;
		}
	}

	std::string ProjectInfo::resolvePath(const std::string& path) const
	{
		// An empty path stays empty, which is how an unset Data or ServiceConfig reads as none.
		if (path.empty() || path[0] == '/')
			return path;
		return getProjectDir() + "/" + path;
	}

	std::string ProjectInfo::getProjectDir() const
	{
		return directoryOf(absolute(mFilename));
	}

	std::string ProjectInfo::getDataFile() const
	{
		return resolvePath(mDefaultData);
	}

	std::string ProjectInfo::getDataDirectory() const
	{
		// Without this check, the empty data file would reach directoryOf("") and give ".".
		if (mDefaultData.empty())
			return getProjectDir();
		return directoryOf(getDataFile());
	}

	std::string ProjectInfo::getServiceConfigFile() const
	{
		return resolvePath(mServiceConfigFilename);
	}

	std::string ProjectInfo::getSKEVRootDir() const
	{
		char buffer[PATH_MAX];
		// /proc/self/exe links to the running executable. readlink writes no terminator, so the
		// length it returns builds the string. On failure the project directory is returned.
		ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
		if (length <= 0)
			return getProjectDir();
		return directoryOf(std::string(buffer, static_cast<std::size_t>(length)));
	}
}
