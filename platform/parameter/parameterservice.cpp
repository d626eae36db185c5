#include "platform/parameter/parameterservice.h"
#include "platform/parameter/parametervec.h"

#include "platform/core/logger.h"
#include "platform/rtti/jsonreader.h"
#include "platform/rtti/jsonwriter.h"
#include "module/framework/errorstate.h"
#include "module/framework/fileutils.h"
#include "module/framework/stringutils.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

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

		// Whether the value nests no deeper than `levels` objects and arrays.
		// Bounded: it never recurses deeper than that.
		bool nestedWithin(const rapidjson::Value& value, int levels)
		{
			if (!value.IsObject() && !value.IsArray())
				return true;
			if (levels <= 0)
				return false;
			if (value.IsObject())
			{
				for (const auto& member : value.GetObject())
					if (!nestedWithin(member.value, levels - 1))
						return false;
				return true;
			}
			for (const rapidjson::Value& element : value.GetArray())
				if (!nestedWithin(element, levels - 1))
					return false;
			return true;
		}

		// The value as JSON text; "NaN" and "Infinity" are written as read, for
		// checkFiniteNumbers to name.
		std::string toText(const rapidjson::Value& value)
		{
			rapidjson::StringBuffer buffer;
			rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
				rapidjson::kWriteNanAndInfFlag> writer(buffer);
			value.Accept(writer);
			return std::string(buffer.GetString(), buffer.GetSize());
		}

		bool isSaveCountObject(const rapidjson::Value& object)
		{
			if (!object.IsObject())
				return false;
			auto id = object.FindMember("mID");
			return id != object.MemberEnd() && id->value.IsString() &&
				std::string_view(id->value.GetString(), id->value.GetStringLength()) == ParameterService::saveCountID;
		}

		// The save count its objects hold, read as the save writes it: one
		// vector parameter, its first component zero or more. -1 with the
		// reason in `problem` when they hold none that reads.
		std::int64_t readSaveCount(const rapidjson::Value& objects, const std::string& path, std::string& problem)
		{
			if (objects.Size() != 1)
			{
				problem = utility::stringFormat("'%s' is given %u times", ParameterService::saveCountID, objects.Size());
				return -1;
			}
			rtti::Factory factory;
			rtti::DeserializeResult read;
			utility::ErrorState error;
			if (!rtti::deserializeJSON("{ \"Objects\": " + toText(objects) + " }", path, rtti::EPropertyValidationMode::DisallowMissingProperties,
					factory, read, error))
			{
				problem = error.toString();
				return -1;
			}
			const rtti::Object& object = *read.mReadObjects.front();
			if (object.get_type() != rttr::type::get<ParameterIVec2>())
			{
				problem = utility::stringFormat("'%s' is a %s", ParameterService::saveCountID, object.get_type().get_name().to_string().c_str());
				return -1;
			}
			const int count = static_cast<const ParameterIVec2&>(object).mValue.x;
			if (count < 0)
				problem = utility::stringFormat("'%s' is %d, below zero", ParameterService::saveCountID, count);
			return count < 0 ? -1 : count;
		}

		// Takes the save count out of a preset's text, so that a count that
		// cannot be read costs the count and never the values: `rest` is the
		// text without the count's objects, the result the count (-1: none, or
		// one that cannot be read, `problem` saying why). Text that is not
		// shaped as a preset stays whole, for the reader to name its fault.
		std::int64_t takeSaveCount(const std::string& text, const std::string& path, std::string& rest, std::string& problem)
		{
			rest = text;
			problem.clear();
			rapidjson::Document document;
			document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNanAndInfFlag>(text.c_str(), text.size());
			if (document.HasParseError() || !document.IsObject() || document.MemberCount() != 1 ||
				!nestedWithin(document, rtti::maxJSONDepth))
				return -1;
			auto objects = document.FindMember("Objects");
			if (objects == document.MemberEnd() || !objects->value.IsArray())
				return -1;

			rapidjson::Value counts(rapidjson::kArrayType);
			rapidjson::Value& list = objects->value;
			for (auto object = list.Begin(); object != list.End();)
			{
				if (!isSaveCountObject(*object))
				{
					++object;
					continue;
				}
				counts.PushBack(*object, document.GetAllocator());	// moved: leaves null behind
				object = list.Erase(object);
			}
			if (counts.Empty())
				return -1;
			rest = toText(document);
			return readSaveCount(counts, path, problem);
		}

		// Reads one copy of a preset whole, as a preset: the file, its JSON and
		// every object in it. On success `read` holds its objects less the save
		// count, and `saveCount` the count: -1 when the copy has none, or one
		// that cannot be read (`countProblem` says why).
		bool readPreset(const std::string& path, rtti::DeserializeResult& read, std::int64_t& saveCount, std::string& countProblem,
			utility::ErrorState& errorState)
		{
			std::string text;
			if (!readPresetFile(path, ParameterService::maxPresetSize, text, errorState))
				return false;
			std::string rest;
			std::string problem;
			const std::int64_t count = takeSaveCount(text, path, rest, problem);
			rtti::Factory factory;
			if (!checkFiniteNumbers(rest, path, errorState) ||
				!rtti::deserializeJSON(rest, path, rtti::EPropertyValidationMode::DisallowMissingProperties, factory, read, errorState))
				return false;
			saveCount = count;
			countProblem = std::move(problem);
			return true;
		}

		// The preset's text: the group's parameters, then the save count; false
		// with a message when a parameter holds the count's identifier or a
		// value that cannot be written.
		bool presetText(const ParameterGroup& group, int saveCount, std::string& text, utility::ErrorState& errorState)
		{
			std::vector<rtti::Object*> objects;
			for (Parameter* parameter : collectParameters(group))
			{
				if (!errorState.check(parameter->mID != ParameterService::saveCountID,
						"parameter '%s' has the identifier of the preset's save count", parameter->mID.c_str()))
					return false;
				objects.push_back(parameter);
			}
			ParameterIVec2 count;
			count.mID = ParameterService::saveCountID;
			count.mValue = glm::ivec2(saveCount, 0);
			objects.push_back(&count);

			rtti::JSONWriter writer;
			if (!rtti::serializeObjects(objects, writer, errorState))
				return false;
			text = writer.GetJSON();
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
		std::int64_t mSaveCount = -1;			// -1: none (written by a build that predates it), or one that cannot be read
		std::string mCountProblem;				// why the count it holds cannot be read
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
			copy.mRead = readPreset(copy.mPath, copy.mObjects, copy.mSaveCount, copy.mCountProblem, copy.mError);
			copies.push_back(std::move(copy));
		}

		// A copy without a count whose file is newer than every counted copy's
		// was saved after them all (every save stamps its copy later than the
		// others), by a build that predates the count: it comes first.
		struct timespec latestCounted = {};
		for (const PresetCopy& copy : copies)
			if (copy.mRead && copy.mSaveCount >= 0 && isLater(copy.mTime, latestCounted))
				latestCounted = copy.mTime;
		auto rank = [&latestCounted](const PresetCopy& copy) {
			if (!copy.mRead)
				return 3;
			if (copy.mSaveCount >= 0)
				return 1;
			return isLater(copy.mTime, latestCounted) ? 0 : 2;
		};
		// Stable: the earlier folder first where nothing else tells.
		std::stable_sort(copies.begin(), copies.end(), [&rank](const PresetCopy& first, const PresetCopy& second) {
			const int firstRank = rank(first);
			const int secondRank = rank(second);
			if (firstRank != secondRank)
				return firstRank < secondRank;
			// One count: one save. Without a count (or unreadable), only the file times tell.
			return firstRank == 1 ? first.mSaveCount > second.mSaveCount : isLater(first.mTime, second.mTime);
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
		const int count = nextSaveCount(group.mID, presetName);
		std::string text;
		if (!presetText(group, count, text, errorState))
		{
			errorState.addError("Unable to save preset '%s' of group '%s'", presetName.c_str(), group.mID.c_str());
			return false;
		}

		utility::ErrorState failures;
		std::string refusal;
		const std::string written = writeFolders(group.mID, presetName, text, refusal, failures);
		if (written.empty())
		{
			for (const std::string& failure : failures.getErrors())
				errorState.addError("%s", failure.c_str());
			errorState.addError("Unable to save preset '%s' of group '%s'", presetName.c_str(), group.mID.c_str());
			return false;
		}
		std::int64_t& highest = mSaveCounts[group.mID + "/" + presetName];
		highest = std::max<std::int64_t>(highest, count);
		savedPath = presetFile(written, group.mID, presetName);
		logSaveFolder(group.mID, presetName, written, refusal);
		return true;
	}


	int ParameterService::nextSaveCount(const std::string& groupId, const std::string& presetName) const
	{
		auto known = mSaveCounts.find(groupId + "/" + presetName);
		std::int64_t highest = known != mSaveCounts.end() ? known->second : 0;
		for (const PresetCopy& copy : readCopies(groupId, presetName))
			highest = std::max(highest, copy.mSaveCount);
		return static_cast<int>(std::min<std::int64_t>(highest + 1, std::numeric_limits<int>::max()));
	}


	std::string ParameterService::writeFolders(const std::string& groupId, const std::string& presetName, const std::string& text,
		std::string& refusal, utility::ErrorState& failures) const
	{
		// The preset directory first at every save, so that presets go back to
		// it as soon as it takes them again; then every other candidate, so
		// that a later session without the first folder still counts on from
		// this save; the last resort only when no candidate took it.
		const PresetFolder preferred { getPresetDirectory(), !mPresetDirectory.empty(), mOnDataPartition };
		std::string written;
		if (writePreset(preferred, groupId, presetName, text, failures))
			written = preferred.mPath;
		else
			refusal = failures.getErrors().empty() ? std::string("unknown failure") : failures.getErrors().back();
		for (const PresetFolder& other : mFolders)
		{
			if (other.mPath == preferred.mPath || (!other.mCandidate && !written.empty()))
				continue;
			utility::ErrorState failure;
			if (writePreset(other, groupId, presetName, text, failure))
			{
				if (written.empty())
					written = other.mPath;
				continue;
			}
			for (const std::string& message : failure.getErrors())
				failures.addError("%s", message.c_str());
			if (!written.empty())
				Logger::debug("Preset '%s' of group '%s' not copied to '%s': %s", presetName.c_str(), groupId.c_str(),
					other.mPath.c_str(), failure.toString().c_str());
		}
		return written;
	}


	void ParameterService::logSaveFolder(const std::string& groupId, const std::string& presetName, const std::string& written,
		const std::string& refusal)
	{
		const std::string& preferred = getPresetDirectory();
		std::string& previous = mSavedIn[groupId + "/" + presetName];
		if (written != preferred && previous != written)
			Logger::warn("Preset '%s' of group '%s' cannot be saved in '%s' (%s): it is saved in '%s' until that folder takes it again",
				presetName.c_str(), groupId.c_str(), preferred.c_str(), refusal.c_str(), written.c_str());
		else if (written != preferred)
			Logger::debug("Preset '%s' of group '%s' saved in '%s': '%s' still refuses it", presetName.c_str(), groupId.c_str(),
				written.c_str(), preferred.c_str());
		else if (!previous.empty() && previous != written)
			Logger::info("Preset '%s' of group '%s' is saved in '%s' again", presetName.c_str(), groupId.c_str(), written.c_str());
		previous = written;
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

		logSkippedCopies(group.mID, presetName, copies, *taken);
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


	void ParameterService::logSkippedCopies(const std::string& groupId, const std::string& presetName, const std::vector<PresetCopy>& copies,
		const PresetCopy& taken)
	{
		for (const PresetCopy& copy : copies)
		{
			if (copy.mError.hasErrors())
				Logger::warn("Preset '%s' of group '%s': the copy '%s' cannot be read, '%s' is read instead: %s", presetName.c_str(),
					groupId.c_str(), copy.mPath.c_str(), taken.mPath.c_str(), copy.mError.toString().c_str());
			else if (copy.mRead && !copy.mCountProblem.empty())
				Logger::warn("Preset '%s' of group '%s': the save count in '%s' cannot be read and is ignored: %s", presetName.c_str(),
					groupId.c_str(), copy.mPath.c_str(), copy.mCountProblem.c_str());
		}
		// A newer file that reads and was skipped is one of a lower count: a
		// copy without a count newer than every counted one comes first. The
		// copies of the save read are not skipped, whichever was written last.
		for (const PresetCopy& copy : copies)
			if (&copy != &taken && !copy.mError.hasErrors() && isLater(copy.mTime, taken.mTime) && copy.mSaveCount >= 0 &&
				copy.mSaveCount < taken.mSaveCount)
				Logger::info("Preset '%s' of group '%s': reading '%s' (save count %lld), not the newer '%s' (save count %lld): "
					"the higher count is the later save, whatever the file times", presetName.c_str(), groupId.c_str(),
					taken.mPath.c_str(), static_cast<long long>(taken.mSaveCount), copy.mPath.c_str(),
					static_cast<long long>(copy.mSaveCount));
	}
}
