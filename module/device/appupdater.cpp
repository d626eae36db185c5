// Sections: commands and small helpers; archive member check; search (main
// thread); setup and installation (worker thread).

#include "module/device/appupdater.h"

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

#include <cstring>
#include <exception>
#include <fstream>
#include <set>
#include <utility>
#include <vector>

namespace skev
{
	const char* AppUpdater::appExtension = "tar.bz2";

	// --- Commands and small helpers ---

	// Runs a program from its argument vector, never through a shell. The
	// command line is logged for reading only; it is never executed.
	static int runProgram(const std::vector<std::string>& arguments, const std::string& display, std::string& output)
	{
		Logger::debug("Executing: %s", display.c_str());
		output.clear();
		return utility::syscall(arguments, output);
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
	static bool mv(const std::string& source, const std::string& target)
	{
		std::string output;
		int rc = runProgram({ "mv", "-f", source, target },
			utility::stringFormat("mv -f \"%s\" \"%s\"", source.c_str(), target.c_str()), output);
		if (rc != 0)
		{
			Logger::error("Unable to move '%s' -> '%s', rc = '%d'", source.c_str(), target.c_str(), rc);
			return false;
		}
		return true;
	}


	// --- Archive member check ---
	//
	// The member list comes from two listings of the same archive: "tar -t"
	// gives one (escaped) name per line, "tar -tv" the same members with their
	// type and link target. The name from the first listing tells exactly where
	// the name ends in the second, so names holding " -> " or spaces cannot
	// confuse the parse. Anything that does not parse is refused.

	static std::vector<std::string> splitLines(const std::string& text)
	{
		std::vector<std::string> lines;
		size_t start = 0;
		while (start < text.size())
		{
			size_t end = text.find('\n', start);
			if (end == std::string::npos)
				end = text.size();
			if (end > start)
				lines.emplace_back(text.substr(start, end - start));
			start = end + 1;
		}
		return lines;
	}


	// Undoes tar's "escape" quoting style (\\, \n, \t ... and \ooo).
	static bool unescapeTarName(const std::string& text, std::string& name)
	{
		name.clear();
		for (size_t i = 0; i < text.size(); ++i)
		{
			if (text[i] != '\\')
			{
				name.push_back(text[i]);
				continue;
			}
			if (++i >= text.size())
				return false;
			switch (text[i])
			{
			case '\\': name.push_back('\\'); break;
			case 'a': name.push_back('\a'); break;
			case 'b': name.push_back('\b'); break;
			case 'f': name.push_back('\f'); break;
			case 'n': name.push_back('\n'); break;
			case 'r': name.push_back('\r'); break;
			case 't': name.push_back('\t'); break;
			case 'v': name.push_back('\v'); break;
			case '?': name.push_back('?'); break;
			default:
			{
				if (i + 2 >= text.size())
					return false;
				int value = 0;
				for (size_t k = i; k < i + 3; ++k)
				{
					if (text[k] < '0' || text[k] > '7')
						return false;
					value = value * 8 + (text[k] - '0');
				}
				if (value > 0xff)
					return false;
				name.push_back(static_cast<char>(value));
				i += 2;
				break;
			}
			}
		}
		return true;
	}


	// The components of a relative member path without empty and "." parts.
	// False when a ".." component is found.
	static bool splitMemberPath(const std::string& path, std::vector<std::string>& parts)
	{
		parts.clear();
		size_t start = 0;
		while (start <= path.size())
		{
			size_t end = path.find('/', start);
			if (end == std::string::npos)
				end = path.size();
			std::string part = path.substr(start, end - start);
			if (part == "..")
				return false;
			if (!part.empty() && part != ".")
				parts.emplace_back(std::move(part));
			start = end + 1;
		}
		return true;
	}


	// Where the name starts in a verbose listing line: after the mode, owner,
	// size, date and time fields and one space. npos when the line has fewer fields.
	static size_t findNameStart(const std::string& line)
	{
		size_t pos = 0;
		for (int field = 0; field < 5; ++field)
		{
			while (pos < line.size() && line[pos] == ' ')
				++pos;
			if (pos >= line.size())
				return std::string::npos;
			while (pos < line.size() && line[pos] != ' ')
				++pos;
		}
		if (pos >= line.size() || line[pos] != ' ')
			return std::string::npos;
		return pos + 1;
	}


	// Checks every member of the listings against the expected top folder.
	// On refusal, member holds the member's name as listed and reason why.
	static bool checkArchiveMembers(const std::string& names, const std::string& verbose, const std::string& topFolder,
		std::string& member, std::string& reason)
	{
		const std::vector<std::string> nameLines = splitLines(names);
		const std::vector<std::string> verboseLines = splitLines(verbose);
		if (nameLines.empty() || nameLines.size() != verboseLines.size())
		{
			reason = "unreadable member list";
			return false;
		}

		std::set<std::string> links;			// symbolic links, by normalised path
		std::set<std::string> files;			// regular files, by normalised path
		std::set<std::string> seen;				// every member that is no directory
		std::set<std::string> directories;
		std::vector<std::vector<std::string>> memberParts;

		for (size_t i = 0; i < nameLines.size(); ++i)
		{
			const std::string& listedName = nameLines[i];
			const std::string& line = verboseLines[i];
			member = listedName;

			size_t nameStart = findNameStart(line);
			if (nameStart == std::string::npos || line.compare(nameStart, listedName.size(), listedName) != 0)
			{
				reason = "unreadable member list";
				return false;
			}
			const std::string rest = line.substr(nameStart + listedName.size());
			const char type = line[0];

			std::string listedTarget;
			switch (type)
			{
			case '-':
			case 'd':
				if (!rest.empty())
				{
					reason = "unreadable member list";
					return false;
				}
				break;
			case 'l':
			case 'h':
			{
				const std::string marker = type == 'l' ? " -> " : " link to ";
				if (rest.compare(0, marker.size(), marker) != 0)
				{
					reason = "unreadable member list";
					return false;
				}
				listedTarget = rest.substr(marker.size());
				break;
			}
			default:
				reason = "special file";
				return false;
			}

			std::string name;
			std::vector<std::string> parts;
			if (!unescapeTarName(listedName, name))
			{
				reason = "unreadable member list";
				return false;
			}
			if (name.empty() || name[0] == '/')
			{
				reason = "absolute path";
				return false;
			}
			if (!splitMemberPath(name, parts))
			{
				reason = "parent folder reference";
				return false;
			}
			if (parts.empty() && type == 'd')
				continue;		// "./": the extraction folder itself
			if (parts.empty() || parts[0] != topFolder)
			{
				reason = "outside the top folder";
				return false;
			}

			const std::string path = utility::joinPath(parts);
			if (type == 'd')
			{
				directories.insert(path);
			}
			else if (!seen.insert(path).second)
			{
				// A second member of the same name would be written through the first.
				reason = "duplicate member";
				return false;
			}

			std::string target;
			if ((type == 'l' || type == 'h') && !unescapeTarName(listedTarget, target))
			{
				reason = "unreadable member list";
				return false;
			}

			if (type == 'l')
			{
				// Resolved from the link's own folder, the target must never
				// leave the top folder, not even on the way.
				if (target.empty() || target[0] == '/')
				{
					reason = "link out of the archive";
					return false;
				}
				std::vector<std::string> resolved(parts.begin(), parts.end() - 1);
				size_t start = 0;
				while (start <= target.size())
				{
					size_t end = target.find('/', start);
					if (end == std::string::npos)
						end = target.size();
					const std::string part = target.substr(start, end - start);
					start = end + 1;
					if (part.empty() || part == ".")
						continue;
					if (part == "..")
					{
						if (resolved.size() <= 1)
						{
							reason = "link out of the archive";
							return false;
						}
						resolved.pop_back();
						continue;
					}
					resolved.push_back(part);
				}
				links.insert(path);
			}
			else if (type == 'h')
			{
				// A hard link may only name a regular file extracted before it;
				// a hard link to a symbolic link would move that link's target.
				std::vector<std::string> targetParts;
				if (target.empty() || target[0] == '/' || !splitMemberPath(target, targetParts) ||
					targetParts.empty() || targetParts[0] != topFolder ||
					files.count(utility::joinPath(targetParts)) == 0)
				{
					reason = "link out of the archive";
					return false;
				}
			}
			else if (type == '-')
			{
				files.insert(path);
			}

			if (type != 'd' && directories.count(path) != 0)
			{
				reason = "duplicate member";
				return false;
			}
			memberParts.emplace_back(std::move(parts));
		}

		// Nothing may be written through a link, whatever the member order.
		for (const std::vector<std::string>& parts : memberParts)
		{
			std::string prefix;
			for (size_t k = 0; k + 1 < parts.size(); ++k)
			{
				prefix += (k == 0 ? "" : "/") + parts[k];
				if (links.count(prefix) != 0)
				{
					member = utility::joinPath(parts);
					reason = "member behind a link";
					return false;
				}
			}
		}
		for (const std::string& link : links)
		{
			if (directories.count(link) != 0)
			{
				member = link;
				reason = "duplicate member";
				return false;
			}
		}
		member.clear();
		reason.clear();
		return true;
	}


	// --- Search (main thread) ---

	AppUpdater::AppUpdater(const std::string& applicationName, const std::string& storagePath) :
		mApplicationName(applicationName), mStoragePath(storagePath)
	{
	}


	std::future<AppUpdater::EResult> AppUpdater::update(const MountService& mountService)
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
		return std::async(std::launch::async, [updater, projectInfo, archivePath, configPath]() -> EResult
		{
			// Nothing thrown here may leave the worker: the caller polls a plain result.
			try
			{
				const std::string dir = updater->setup(archivePath, configPath, *projectInfo);
				if (dir.empty())
					return EResult::Failed;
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


	// --- Setup (worker thread) ---

	std::string AppUpdater::setup(const std::string& archivePath, const std::string& configPath, const ProjectInfo& projectInfo) const
	{
		const std::string& title = projectInfo.mTitle;
		const std::string name = utility::getFileName(archivePath);

		// The folder the archive unpacks into is named after the archive. An
		// empty title or stem would make that folder the work directory itself.
		const size_t extensionLength = 1 + std::strlen(appExtension);		// the dot and the extension
		const std::string stem = name.size() < extensionLength ? name : name.substr(0, name.size() - extensionLength);
		if (title.empty() || !utility::startsWith(name, title, true) || stem.empty() || stem == "." || stem == "..")
		{
			Logger::warn("Incompatible archive, application name mismatch");
			return "";
		}

		if (!utility::ensureDirExists(mStoragePath))
		{
			Logger::error("Can't create '%s' for archive extraction", mStoragePath.c_str());
			return "";
		}

		const std::string target = utility::stringFormat("%s/%s", mStoragePath.c_str(), stem.c_str());
		std::string output;
		if (utility::dirExists(target))
		{
			int rc = runProgram({ "rm", "-r", "-f", target },
				utility::stringFormat("rm -r -f %s", target.c_str()), output);
			if (rc != 0)
			{
				Logger::error("Unable to remove '%s', error:\n%s", target.c_str(), output.c_str());
				return "";
			}
		}

		Logger::info("Extracting archive '%s' to '%s'", archivePath.c_str(), mStoragePath.c_str());

		// Read the member list before anything is written.
		std::string names;
		std::string verbose;
		int rc = runProgram({ "tar", "--quoting-style=escape", "--absolute-names", "-tf", archivePath },
			utility::stringFormat("tar --quoting-style=escape --absolute-names -tf \"%s\"", archivePath.c_str()), names);
		if (rc == 0)
			rc = runProgram({ "tar", "--quoting-style=escape", "--absolute-names", "--numeric-owner", "-tvf", archivePath },
				utility::stringFormat("tar --quoting-style=escape --absolute-names --numeric-owner -tvf \"%s\"", archivePath.c_str()), verbose);
		if (rc != 0)
		{
			Logger::error("Unable to extract '%s', error:\n%s", archivePath.c_str(), (names + verbose).c_str());
			return "";
		}
		std::string member;
		std::string reason;
		if (!checkArchiveMembers(names, verbose, stem, member, reason))
		{
			Logger::error("Incompatible archive, refused member '%s': %s", member.c_str(), reason.c_str());
			return "";
		}

		rc = runProgram({ "tar", "-xf", archivePath, "--overwrite", "--no-same-owner", "--no-same-permissions", "--directory", mStoragePath },
			utility::stringFormat("tar -xf \"%s\" --overwrite --no-same-owner --no-same-permissions --directory \"%s\"",
				archivePath.c_str(), mStoragePath.c_str()), output);
		if (rc != 0)
		{
			Logger::error("Unable to extract '%s', error:\n%s", archivePath.c_str(), output.c_str());
			return "";
		}

		const std::string executable = utility::stringFormat("%s/%s", target.c_str(), title.c_str());
		if (!utility::fileExists(executable))
		{
			Logger::error("Unable to locate required executable at '%s'", executable.c_str());
			return "";
		}
		Logger::info("Successfully extracted application archive to '%s'", target.c_str());

		// The service configuration of the new build: the one on the drive,
		// else the running one, else the build's own.
		std::string configName;
		if (!configPath.empty())
		{
			Logger::info("Installing user provided '%s' -> '%s'", configPath.c_str(), target.c_str());
			rc = runProgram({ "cp", "-v", "-f", configPath, target },
				utility::stringFormat("cp -v -f \"%s\" \"%s\"", configPath.c_str(), target.c_str()), output);
			if (rc != 0)
			{
				Logger::error("Unable to copy '%s', error:\n%s", configPath.c_str(), output.c_str());
				return "";
			}
			configName = utility::getFileName(configPath);
			Logger::info("Successfully installed new config '%s' -> '%s'", configName.c_str(), target.c_str());
		}
		else
		{
			const std::string existing = utility::stringFormat("%s/%s",
				projectInfo.getProjectDir().c_str(), projectInfo.mServiceConfigFilename.c_str());
			if (!projectInfo.mServiceConfigFilename.empty() && utility::fileExists(existing))
			{
				Logger::info("Copying existing service config from '%s to %s'", existing.c_str(), target.c_str());
				rc = runProgram({ "cp", "-v", existing, target },
					utility::stringFormat("cp -v \"%s\" \"%s\"", existing.c_str(), target.c_str()), output);
				if (rc != 0)
				{
					Logger::error("Unable to copy '%s', error:\n%s", existing.c_str(), output.c_str());
					return "";
				}
				configName = utility::getFileName(existing);
				Logger::info("Successfully installed existing config '%s' -> '%s'", configName.c_str(), target.c_str());
			}
			else
			{
				return target;
			}
		}

		// Point the new build's project file at the configuration it now holds.
		const std::string projectFile = utility::stringFormat("%s/%s", target.c_str(), PROJECT_INFO_FILENAME);
		if (!utility::fileExists(projectFile))
		{
			Logger::error("Unable to find '%s'", projectFile.c_str());
			return "";
		}

		utility::ErrorState error;
		bool done = false;
		do
		{
			const std::string configFile = utility::stringFormat("%s/%s",
				utility::getFileDir(projectFile).c_str(), configName.c_str());
			if (!utility::fileExists(configFile))
				break;

			rtti::Factory factory;
			std::unique_ptr<ProjectInfo> info = rtti::getObjectFromJSONFile<ProjectInfo>(projectFile,
				rtti::EPropertyValidationMode::DisallowMissingProperties, factory, error);
			if (info == nullptr)
				break;
			info->mServiceConfigFilename = configName;

			rtti::JSONWriter writer;
			if (!rtti::serializeObject(*info, writer, error))
				break;

			std::ofstream stream(projectFile, std::ios::out | std::ios::binary | std::ios::trunc);
			if (!error.check(stream.is_open() && !stream.fail(), "Failed to open %s for writing", projectFile.c_str()))
				break;
			const std::string json = writer.GetJSON();
			stream.write(json.data(), static_cast<std::streamsize>(json.size()));
			stream.flush();
			if (!error.check(!stream.fail(), "Failed to write %s", projectFile.c_str()))
				break;
			Logger::info("Successfully updated project configuration: %s", projectFile.c_str());
			done = true;
		} while (false);

		if (!done)
		{
			Logger::error("Service configuration failed, error:\n%s", error.toString().c_str());
			return "";
		}
		return target;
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

		const std::string parent = utility::getAbsolutePath(utility::stringFormat("%s/..", projectDir.c_str()));
		const std::string backup = utility::stringFormat("%s/%s%s", parent.c_str(), title.c_str(), "_backup");

		std::string output;
		if (utility::dirExists(backup))
		{
			Logger::info("Deleting existing backup directory: '%s'", backup.c_str());
			int rc = runProgram({ "rm", "-r", "-f", backup },
				utility::stringFormat("rm -r -f \"%s\"", backup.c_str()), output);
			if (rc != 0)
			{
				Logger::error("Unable to delete current backup directory, error:\n%s", output.c_str());
				return false;
			}
		}

		Logger::info("Backing-up app '%s' -> '%s'", projectDir.c_str(), backup.c_str());
		if (!mv(projectDir, backup))
		{
			Logger::error("Unable to backup application -> '%s'", backup.c_str());
			return false;
		}

		Logger::info("Installing app from '%s' -> '%s'", buildDir.c_str(), projectDir.c_str());
		const bool installed = mv(buildDir, projectDir);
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
					utility::stringFormat("rm -r -f \"%s\"", projectDir.c_str()), output);
				cleared = rc == 0 && !utility::fileExists(projectDir);
				if (!cleared)
					Logger::error("Unable to remove partial installation '%s', error:\n%s", projectDir.c_str(), output.c_str());
			}
			if (!cleared || !mv(backup, projectDir))
				Logger::fatal("CRITICAL! UNABLE TO RESTORE BACKUP!");
		}

		int rc = runProgram({ "sync" }, "sync", output);
		if (rc != 0)
			Logger::warn("Unable to synchronize file system(s), error:\n%s", output.c_str());
		return installed;
	}
}
