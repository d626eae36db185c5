#include "platform/parameter/parameterservice.h"
#include "platform/parameter/parametervec.h"

#include "platform/core/logger.h"
#include "platform/rtti/jsonreader.h"
#include "platform/rtti/jsonwriter.h"
#include "module/framework/errorstate.h"
#include "module/framework/fileutils.h"
#include "module/framework/stringutils.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::ParameterServiceConfiguration, "skev::ParameterServiceConfiguration")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("PresetDirectory", &skev::ParameterServiceConfiguration::mPresetDirectory)(flags(EPropertyMetaData::Default))
		.property("PresetDirectories", &skev::ParameterServiceConfiguration::mPresetDirectories)(flags(EPropertyMetaData::Default));

	SKEV_CLASS(skev::ParameterService, "skev::ParameterService")
		.constructor<skev::ServiceConfiguration*>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	namespace
	{
		// The group's parameters and those of its child groups, depth first; a
		// group reached twice is visited once.
		void collectParameters(const ParameterGroup& group, std::vector<Parameter*>& parameters,
			std::unordered_set<const ParameterGroup*>& visited)
		{
			if (!visited.insert(&group).second)
				return;
			for (const rtti::ObjectPtr<Parameter>& member : group.mMembers)
				if (member != nullptr)
					parameters.push_back(member.get());
			for (const rtti::ObjectPtr<ParameterGroup>& child : group.mChildren)
				if (child != nullptr)
					collectParameters(*child, parameters, visited);
		}

		std::vector<Parameter*> collectParameters(const ParameterGroup& group)
		{
			std::vector<Parameter*> parameters;
			std::unordered_set<const ParameterGroup*> visited;
			collectParameters(group, parameters, visited);
			return parameters;
		}

		// What a candidate starts with to stand for the home directory.
		constexpr std::string_view homeVariable = "$HOME";

		// "$HOME" or a path below it.
		bool isHomeCandidate(const std::string& candidate)
		{
			return candidate.compare(0, homeVariable.size(), homeVariable) == 0 &&
				(candidate.size() == homeVariable.size() || candidate[homeVariable.size()] == '/');
		}

		// The path without trailing separators ("/" stays).
		std::string trimSeparators(std::string path)
		{
			while (path.size() > 1 && path.back() == '/')
				path.pop_back();
			return path;
		}

		// The folder a path lies in: "." for a bare name, "/" for the root's entries.
		std::string parentOf(const std::string& path)
		{
			if (path.find('/') == std::string::npos)
				return ".";
			const std::string parent = utility::getFileDir(path);
			return parent.empty() ? std::string("/") : parent;
		}

		// Where a group's preset lies in a preset folder.
		std::string presetFile(const std::string& directory, const std::string& groupId, const std::string& presetName)
		{
			return utility::stringFormat("%s/%s/%s.json", directory.c_str(), groupId.c_str(), presetName.c_str());
		}

		bool isWritableDirectory(const std::string& path)
		{
			return utility::dirExists(path) && access(path.c_str(), W_OK | X_OK) == 0;
		}

		// Flushes a folder's entries (a rename in it) to the medium. A file
		// system that cannot flush folders has nothing to flush.
		void syncDirectory(const std::string& directory)
		{
			const int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
			int error = descriptor < 0 ? errno : 0;
			if (descriptor >= 0)
			{
				if (fsync(descriptor) != 0)
					error = errno;
				close(descriptor);
			}
			if (error != 0 && error != EINVAL && error != ENOTSUP)
				Logger::warn("Unable to flush folder '%s': %s", directory.c_str(), utility::errorText(error).c_str());
		}

		// Writes the whole text; false with errno set when the descriptor takes less.
		bool writeAll(int descriptor, const std::string& text)
		{
			size_t written = 0;
			while (written < text.size())
			{
				const ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
				if (count < 0 && errno == EINTR)
					continue;
				if (count <= 0)
				{
					if (count == 0)
						errno = EIO;
					return false;
				}
				written += static_cast<size_t>(count);
			}
			return true;
		}

		bool isLater(const struct timespec& time, const struct timespec& than)
		{
			return time.tv_sec > than.tv_sec || (time.tv_sec == than.tv_sec && time.tv_nsec > than.tv_nsec);
		}

		// Makes the open file's modification time later than `than` when it is
		// not already: the copy saved last must be the newest, whatever the
		// clock did since the other copies were saved, and however coarse the
		// file systems' times are (a tick of milliseconds, two seconds on FAT).
		// A file system that keeps no later time leaves the file as it is.
		void stampLaterThan(int descriptor, const struct timespec& than)
		{
			struct stat info;
			if (fstat(descriptor, &info) != 0 || isLater(info.st_mtim, than))
				return;
			for (const struct timespec step : { timespec { 0, 1 }, timespec { 1, 0 }, timespec { 2, 0 } })
			{
				struct timespec times[2] = { { 0, UTIME_OMIT }, { than.tv_sec + step.tv_sec, than.tv_nsec + step.tv_nsec } };
				if (times[1].tv_nsec >= 1000000000)
				{
					times[1].tv_nsec -= 1000000000;
					++times[1].tv_sec;
				}
				if (futimens(descriptor, times) != 0 || fstat(descriptor, &info) != 0)
					return;
				if (isLater(info.st_mtim, than))
					return;
			}
		}

		// Writes the text to a temporary file beside the path, stamps it later
		// than `newerThan`, flushes it to the medium, renames it over the path and
		// flushes the folder. Nothing is left behind on failure.
		bool replaceFile(const std::string& path, const std::string& text, const struct timespec& newerThan, utility::ErrorState& errorState)
		{
			const std::string directory = utility::getFileDir(path);
			std::string temporary = utility::stringFormat("%s/.%s.XXXXXX", directory.c_str(), utility::getFileName(path).c_str());
			const int descriptor = mkostemp(temporary.data(), O_CLOEXEC);
			if (descriptor < 0)
			{
				errorState.addError("unable to create a file in '%s': %s", directory.c_str(), utility::errorText(errno).c_str());
				return false;
			}

			// Presets are not private: readable like any file the device writes.
			bool ok = fchmod(descriptor, 0644) == 0 && writeAll(descriptor, text);
			if (ok)
				stampLaterThan(descriptor, newerThan);
			ok = ok && fsync(descriptor) == 0;
			int error = ok ? 0 : errno;
			if (close(descriptor) != 0 && ok)
			{
				ok = false;
				error = errno;
			}
			if (ok && std::rename(temporary.c_str(), path.c_str()) != 0)
			{
				ok = false;
				error = errno;
			}
			if (!ok)
			{
				unlink(temporary.c_str());
				errorState.addError("unable to write '%s': %s", path.c_str(), utility::errorText(error).c_str());
				return false;
			}
			// The preset is in place; flushing the rename keeps it there through a power cut.
			syncDirectory(directory);
			return true;
		}

		// Reads a regular file of at most maxSize bytes; a pipe or device is refused unopened for reading.
		bool readPresetFile(const std::string& path, size_t maxSize, std::string& text, utility::ErrorState& errorState)
		{
			// Non-blocking: opening a pipe must not wait for a writer.
			const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
			if (descriptor < 0)
			{
				errorState.addError("unable to open '%s': %s", path.c_str(), utility::errorText(errno).c_str());
				return false;
			}
			struct stat info;
			const bool stated = fstat(descriptor, &info) == 0;
			const int statError = errno;
			bool ok = errorState.check(stated, "unable to read '%s': %s", path.c_str(), utility::errorText(statError).c_str()) &&
				errorState.check(S_ISREG(info.st_mode), "'%s' is not a regular file", path.c_str()) &&
				errorState.check(static_cast<uint64_t>(info.st_size) <= maxSize, "'%s' is larger than %zu bytes", path.c_str(), maxSize);

			// The size is read again while reading: a file that grows meanwhile is still bounded.
			std::string read;
			char buffer[16384];
			while (ok)
			{
				const ssize_t count = ::read(descriptor, buffer, sizeof(buffer));
				if (count < 0 && errno == EINTR)
					continue;
				if (count < 0)
				{
					ok = errorState.check(false, "unable to read '%s': %s", path.c_str(), utility::errorText(errno).c_str());
					break;
				}
				if (count == 0)
					break;
				read.append(buffer, static_cast<size_t>(count));
				ok = errorState.check(read.size() <= maxSize, "'%s' is larger than %zu bytes", path.c_str(), maxSize);
			}
			close(descriptor);
			if (ok)
				text = std::move(read);
			return ok;
		}

		// The reader refuses "NaN" and "Infinity" as malformed text at some offset.
		// Look for them first so that the message names the parameter holding one.
		bool checkFiniteNumbers(const std::string& text, const std::string& source, utility::ErrorState& errorState)
		{
			rapidjson::Document document;
			document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNanAndInfFlag>(text.c_str(), text.size());
			if (document.HasParseError() || !document.IsObject())
				return true;	// the reader reports what is wrong with it
			auto objects = document.FindMember("Objects");
			if (objects == document.MemberEnd() || !objects->value.IsArray())
				return true;

			for (const rapidjson::Value& object : objects->value.GetArray())
			{
				if (!object.IsObject())
					continue;
				auto id = object.FindMember("mID");
				const std::string name = (id != object.MemberEnd() && id->value.IsString()) ? id->value.GetString() : "?";
				for (const auto& property : object.GetObject())
				{
					bool finite = true;
					if (property.value.IsNumber())
						finite = std::isfinite(property.value.GetDouble());
					else if (property.value.IsArray())
						for (const rapidjson::Value& element : property.value.GetArray())
							if (element.IsNumber() && !std::isfinite(element.GetDouble()))
								finite = false;
					if (!errorState.check(finite, "%s: parameter '%s': property '%s' is not a finite number", source.c_str(),
							name.c_str(), property.name.GetString()))
						return false;
				}
			}
			return true;
		}

		// Reads one copy of a preset whole, as a preset: the file, its JSON and
		// every object in it. On success `read` holds its objects less the save
		// count, and `saveCount` the count, -1 when the copy has none.
		bool readPreset(const std::string& path, rtti::DeserializeResult& read, std::int64_t& saveCount, utility::ErrorState& errorState)
		{
			std::string text;
			rtti::Factory factory;
			if (!readPresetFile(path, ParameterService::maxPresetSize, text, errorState) || !checkFiniteNumbers(text, path, errorState) ||
				!rtti::deserializeJSON(text, path, rtti::EPropertyValidationMode::DisallowMissingProperties, factory, read, errorState))
				return false;

			std::int64_t count = -1;
			for (auto object = read.mReadObjects.begin(); object != read.mReadObjects.end(); ++object)
			{
				if ((*object)->mID != ParameterService::saveCountID)
					continue;
				const bool isCount = (*object)->get_type() == rttr::type::get<ParameterIVec2>();
				if (!errorState.check(isCount && static_cast<const ParameterIVec2&>(**object).mValue.x >= 0,
						"%s: '%s' is not a save count", path.c_str(), ParameterService::saveCountID))
					return false;
				count = static_cast<const ParameterIVec2&>(**object).mValue.x;
				read.mRootObjects.erase(std::remove(read.mRootObjects.begin(), read.mRootObjects.end(), object->get()),
					read.mRootObjects.end());
				read.mReadObjects.erase(object);
				break;
			}
			saveCount = count;
			return true;
		}

		using ParameterChanges = std::vector<std::pair<Parameter*, const Parameter*>>;

		// Whether the group can take every value of a preset read whole: each
		// object a parameter of the type the group's parameter of its
		// identifier has, holding a value it may take. `changes` pairs each of
		// the group's parameters with its value; `lacking` lists the
		// parameters the group does not hold.
		bool takeValues(const ParameterGroup& group, const std::string& path, const rtti::DeserializeResult& read,
			ParameterChanges& changes, std::vector<std::string>& lacking, utility::ErrorState& errorState)
		{
			changes.clear();
			lacking.clear();
			std::unordered_map<std::string, Parameter*> parameters;
			for (Parameter* parameter : collectParameters(group))
				parameters.emplace(parameter->mID, parameter);

			for (const std::unique_ptr<rtti::Object>& object : read.mReadObjects)
			{
				const rttr::type type = object->get_type();
				if (!errorState.check(type.is_derived_from<Parameter>(), "%s: '%s' is a %s, not a parameter", path.c_str(),
						object->mID.c_str(), type.get_name().to_string().c_str()))
					return false;

				auto target = parameters.find(object->mID);
				if (target == parameters.end())
				{
					lacking.push_back(object->mID);
					continue;
				}
				const auto* loaded = static_cast<const Parameter*>(object.get());
				if (!errorState.check(target->second->get_type() == type, "%s: parameter '%s' is a %s, the preset holds a %s", path.c_str(),
						object->mID.c_str(), target->second->get_type().get_name().to_string().c_str(), type.get_name().to_string().c_str()) ||
					!loaded->checkValue(errorState))
					return false;
				changes.emplace_back(target->second, loaded);
			}
			return true;
		}
	}

	// One copy of a preset, as read from one folder.
	struct ParameterService::PresetCopy
	{
		std::string mPath;
		struct timespec mTime = {};				// modification time
		bool mRead = false;						// it reads whole as a preset
		std::int64_t mSaveCount = -1;			// -1: written before presets had one
		rtti::DeserializeResult mObjects;		// its parameters, the save count's object removed
		utility::ErrorState mError;				// why it cannot be read or taken
	};

	// --- Configuration ---

	rttr::type ParameterServiceConfiguration::getServiceType() const
	{
		return rttr::type::get<ParameterService>();
	}

	// --- Service ---

	ParameterService::ParameterService(ServiceConfiguration* configuration) :
		Service(configuration)
	{
	}


	bool ParameterService::init(utility::ErrorState&)
	{
		const auto* config = getConfiguration<ParameterServiceConfiguration>();
		if (config == nullptr || config->mPresetDirectories.empty())
			return true;
		mPresetDirectory.clear();
		mFolders.clear();
		mSavedIn.clear();
		for (const std::string& candidate : config->mPresetDirectories)
		{
			std::string path;
			if (!expandCandidate(candidate, path))
			{
				Logger::debug("Preset directory '%s' skipped: no home directory", candidate.c_str());
				continue;
			}
			path = trimSeparators(path);
			if (path.empty())
				continue;
			const bool onDataPartition = !isHomeCandidate(candidate);
			addFolder({ path, true, onDataPartition });
			if (!mPresetDirectory.empty())
				continue;
			if (isUsable(path, onDataPartition))
			{
				mPresetDirectory = path;
				mOnDataPartition = onDataPartition;
				Logger::info("Presets are kept in '%s'", path.c_str());
			}
			else
				Logger::debug("Preset directory '%s' is not usable", path.c_str());
		}
		if (mPresetDirectory.empty())
			Logger::warn("None of the preset directories is usable: presets are kept in '%s'", config->mPresetDirectory.c_str());
		addFolder({ config->mPresetDirectory, false, false });
		return true;
	}


	void ParameterService::addFolder(PresetFolder folder)
	{
		for (const PresetFolder& listed : mFolders)
			if (listed.mPath == folder.mPath)
				return;
		mFolders.push_back(std::move(folder));
	}


	bool ParameterService::isUsable(const std::string& path, bool onDataPartition) const
	{
		if (utility::dirExists(path))
			return access(path.c_str(), W_OK | X_OK) == 0;
		if (utility::fileExists(path))
			return false;
		// Only the last level may be missing, and on a data partition only below its mount point.
		const std::string parent = parentOf(path);
		return isWritableDirectory(parent) && (!onDataPartition || (mMountCheck && mMountCheck(parent)));
	}


	bool ParameterService::isMountPoint(const std::string& directory)
	{
		struct stat self;
		struct stat parent;
		if (stat(directory.c_str(), &self) != 0 || !S_ISDIR(self.st_mode) || stat((directory + "/..").c_str(), &parent) != 0)
			return false;
		return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
	}


	bool ParameterService::expandCandidate(const std::string& candidate, std::string& path)
	{
		if (!isHomeCandidate(candidate))
		{
			path = candidate;
			return true;
		}
		const char* directory = std::getenv("HOME");
		if (directory == nullptr || directory[0] == '\0')
			return false;
		path = std::string(directory) + candidate.substr(homeVariable.size());
		return true;
	}


	const std::string& ParameterService::getPresetDirectory() const
	{
		return mPresetDirectory.empty() ? getConfiguration<ParameterServiceConfiguration>()->mPresetDirectory : mPresetDirectory;
	}


	std::string ParameterService::getPresetPath(const std::string& groupId, const std::string& presetName) const
	{
		return presetFile(getPresetDirectory(), groupId, presetName);
	}


	std::vector<ParameterService::PresetCopy> ParameterService::readCopies(const std::string& groupId, const std::string& presetName) const
	{
		const std::vector<PresetFolder> own = { { getPresetDirectory(), false, false } };
		std::vector<PresetCopy> copies;
		for (const PresetFolder& folder : mFolders.empty() ? own : mFolders)
		{
			PresetCopy copy;
			copy.mPath = presetFile(folder.mPath, groupId, presetName);
			struct stat info;
			if (stat(copy.mPath.c_str(), &info) != 0)
				continue;
			copy.mTime = info.st_mtim;
			copy.mRead = readPreset(copy.mPath, copy.mObjects, copy.mSaveCount, copy.mError);
			copies.push_back(std::move(copy));
		}
		// Stable: the earlier folder first where nothing else tells.
		std::stable_sort(copies.begin(), copies.end(), [](const PresetCopy& first, const PresetCopy& second) {
			if (first.mRead != second.mRead)
				return first.mRead;
			if (first.mSaveCount != second.mSaveCount)
				return first.mSaveCount > second.mSaveCount;
			// One count: one save. Without a count (or unreadable), only the file times tell.
			return first.mSaveCount < 0 && isLater(first.mTime, second.mTime);
		});
		return copies;
	}


	std::string ParameterService::findPreset(const std::string& groupId, const std::string& presetName) const
	{
		const std::vector<PresetCopy> copies = readCopies(groupId, presetName);
		return copies.empty() ? std::string() : copies.front().mPath;
	}


	bool ParameterService::savePreset(ParameterGroup& group, const std::string& presetName, utility::ErrorState& errorState)
	{
		std::string savedPath;
		return savePreset(group, presetName, savedPath, errorState);
	}


	bool ParameterService::savePreset(ParameterGroup& group, const std::string& presetName, std::string& savedPath,
		utility::ErrorState& errorState)
	{
		std::vector<rtti::Object*> objects;
		for (Parameter* parameter : collectParameters(group))
		{
			if (!errorState.check(parameter->mID != saveCountID, "parameter '%s' has the identifier of the preset's save count",
					parameter->mID.c_str()))
			{
				errorState.addError("Unable to save preset '%s' of group '%s'", presetName.c_str(), group.mID.c_str());
				return false;
			}
			objects.push_back(parameter);
		}

		// One more than every count read at start and every count there is now.
		const std::string key = group.mID + "/" + presetName;
		auto known = mSaveCounts.find(key);
		std::int64_t highest = known != mSaveCounts.end() ? known->second : 0;
		for (const PresetCopy& copy : readCopies(group.mID, presetName))
			highest = std::max(highest, copy.mSaveCount);
		const int count = static_cast<int>(std::min<std::int64_t>(highest + 1, std::numeric_limits<int>::max()));
		ParameterIVec2 saveCount;
		saveCount.mID = saveCountID;
		saveCount.mValue = glm::ivec2(count, 0);
		objects.push_back(&saveCount);

		rtti::JSONWriter writer;
		if (!rtti::serializeObjects(objects, writer, errorState))
		{
			errorState.addError("Unable to save preset '%s' of group '%s'", presetName.c_str(), group.mID.c_str());
			return false;
		}
		const std::string text = writer.GetJSON();

		// The preset directory first at every save, so that presets go back to
		// it as soon as it takes them again; then every other candidate, so
		// that a later session without the first folder still counts on from
		// this save; the last resort only when no candidate took it.
		const PresetFolder preferred { getPresetDirectory(), !mPresetDirectory.empty(), mOnDataPartition };
		utility::ErrorState failures;
		std::string written;
		std::string refusal;
		if (writePreset(preferred, group.mID, presetName, text, failures))
			written = preferred.mPath;
		else
			refusal = failures.getErrors().empty() ? std::string("unknown failure") : failures.getErrors().back();
		for (const PresetFolder& other : mFolders)
		{
			if (other.mPath == preferred.mPath || (!other.mCandidate && !written.empty()))
				continue;
			utility::ErrorState failure;
			if (writePreset(other, group.mID, presetName, text, failure))
			{
				if (written.empty())
					written = other.mPath;
				continue;
			}
			for (const std::string& message : failure.getErrors())
				failures.addError("%s", message.c_str());
			if (!written.empty())
				Logger::debug("Preset '%s' of group '%s' not copied to '%s': %s", presetName.c_str(), group.mID.c_str(),
					other.mPath.c_str(), failure.toString().c_str());
		}

		if (written.empty())
		{
			for (const std::string& failure : failures.getErrors())
				errorState.addError("%s", failure.c_str());
			errorState.addError("Unable to save preset '%s' of group '%s'", presetName.c_str(), group.mID.c_str());
			return false;
		}
		mSaveCounts[key] = std::max<std::int64_t>(highest, count);

		savedPath = presetFile(written, group.mID, presetName);
		std::string& previous = mSavedIn[key];
		if (written != preferred.mPath && previous != written)
			Logger::warn("Preset '%s' of group '%s' cannot be saved in '%s' (%s): it is saved in '%s' until that folder takes it again",
				presetName.c_str(), group.mID.c_str(), preferred.mPath.c_str(), refusal.c_str(), written.c_str());
		else if (written != preferred.mPath)
			Logger::debug("Preset '%s' of group '%s' saved in '%s': '%s' still refuses it", presetName.c_str(), group.mID.c_str(),
				written.c_str(), preferred.mPath.c_str());
		else if (!previous.empty() && previous != written)
			Logger::info("Preset '%s' of group '%s' is saved in '%s' again", presetName.c_str(), group.mID.c_str(), written.c_str());
		previous = written;
		return true;
	}


	bool ParameterService::writePreset(const PresetFolder& directory, const std::string& groupId, const std::string& presetName,
		const std::string& text, utility::ErrorState& errorState) const
	{
		// A candidate is made only where it would be chosen: a partition gone since leaves no folder behind.
		if (directory.mCandidate && !utility::dirExists(directory.mPath) &&
			!errorState.check(isUsable(directory.mPath, directory.mOnDataPartition),
				"the preset directory '%s' cannot be made: its parent is missing, read-only or not mounted", directory.mPath.c_str()))
			return false;
		// The newest copy is the one read at the next start: this one must be it.
		struct timespec newest = {};
		for (const PresetFolder& other : mFolders)
		{
			struct stat info;
			if (other.mPath != directory.mPath && stat(presetFile(other.mPath, groupId, presetName).c_str(), &info) == 0 &&
				isLater(info.st_mtim, newest))
				newest = info.st_mtim;
		}
		const std::string path = presetFile(directory.mPath, groupId, presetName);
		const std::string folder = utility::getFileDir(path);
		return errorState.check(utility::ensureDirExists(folder), "unable to create directory '%s'", folder.c_str()) &&
			replaceFile(path, text, newest, errorState);
	}


	bool ParameterService::loadPreset(ParameterGroup& group, const std::string& presetName, utility::ErrorState& errorState)
	{
		const std::string savedTo = getPresetPath(group.mID, presetName);
		std::vector<PresetCopy> copies = readCopies(group.mID, presetName);
		if (copies.empty())
		{
			errorState.addError("unable to open '%s': %s", savedTo.c_str(), utility::errorText(ENOENT).c_str());
			errorState.addError("Unable to load preset '%s' of group '%s'", presetName.c_str(), group.mID.c_str());
			return false;
		}
		// Every count there is, whichever copy is taken: the next save counts on from the highest.
		std::int64_t& highest = mSaveCounts[group.mID + "/" + presetName];
		for (const PresetCopy& copy : copies)
			highest = std::max(highest, copy.mSaveCount);

		// Every check first; only a copy that passes them all changes anything.
		ParameterChanges changes;
		std::vector<std::string> lacking;
		const PresetCopy* taken = nullptr;
		for (PresetCopy& copy : copies)
		{
			if (copy.mRead && takeValues(group, copy.mPath, copy.mObjects, changes, lacking, copy.mError))
			{
				taken = &copy;
				break;
			}
		}
		if (taken == nullptr)
		{
			for (const PresetCopy& copy : copies)
				for (const std::string& message : copy.mError.getErrors())
					errorState.addError("%s", message.c_str());
			errorState.addError("Unable to load preset '%s' of group '%s'", presetName.c_str(), group.mID.c_str());
			return false;
		}

		for (const PresetCopy& copy : copies)
			if (copy.mError.hasErrors())
				Logger::warn("Preset '%s' of group '%s': the copy '%s' cannot be read, '%s' is read instead: %s", presetName.c_str(),
					group.mID.c_str(), copy.mPath.c_str(), taken->mPath.c_str(), copy.mError.toString().c_str());
		if (taken->mPath != savedTo)
			Logger::info("Preset '%s' of group '%s' is read from '%s'; it is saved to '%s'", presetName.c_str(), group.mID.c_str(),
				taken->mPath.c_str(), savedTo.c_str());
		for (const std::string& parameter : lacking)
			Logger::warn("Preset '%s' holds parameter '%s', which group '%s' lacks: skipped", taken->mPath.c_str(),
				parameter.c_str(), group.mID.c_str());

		for (const auto& change : changes)
			change.first->setValue(*change.second);
		return true;
	}
}
