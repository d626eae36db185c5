#include "platform/parameter/parameterservice.h"

#include "platform/core/logger.h"
#include "platform/rtti/jsonreader.h"
#include "platform/rtti/jsonwriter.h"
#include "module/framework/errorstate.h"
#include "module/framework/fileutils.h"
#include "module/framework/stringutils.h"

#include <rapidjson/document.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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

		// A directory presets can be written to: one that exists, or one that
		// can be made in a directory that exists (savePreset makes it). Only
		// the last level may be missing, so a candidate on a drive that is not
		// mounted never lands on the root file system below the mount point.
		// Nothing is made here: choosing a directory leaves no trace.
		bool usableDirectory(const std::string& path)
		{
			if (path.empty())
				return false;
			if (utility::dirExists(path))
				return access(path.c_str(), W_OK | X_OK) == 0;
			if (utility::fileExists(path))
				return false;
			std::string parent = path.find('/') == std::string::npos ? std::string(".") : utility::getFileDir(path);
			if (parent.empty())
				parent = "/";
			return utility::dirExists(parent) && access(parent.c_str(), W_OK | X_OK) == 0;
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

		// Writes the text to a temporary file beside the path, flushes it to the
		// medium and renames it over the path. Nothing is left behind on failure.
		bool replaceFile(const std::string& path, const std::string& text, utility::ErrorState& errorState)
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
			bool ok = fchmod(descriptor, 0644) == 0 && writeAll(descriptor, text) && fsync(descriptor) == 0;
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
			}
			return ok;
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
	}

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
		for (const std::string& candidate : config->mPresetDirectories)
		{
			std::string path;
			if (!expandCandidate(candidate, path))
			{
				Logger::debug("Preset directory '%s' skipped: no home directory", candidate.c_str());
				continue;
			}
			while (path.size() > 1 && path.back() == '/')
				path.pop_back();
			if (usableDirectory(path))
			{
				mPresetDirectory = path;
				Logger::info("Presets are kept in '%s'", path.c_str());
				return true;
			}
			Logger::debug("Preset directory '%s' is not usable", path.c_str());
		}
		Logger::warn("None of the preset directories is usable: presets are kept in '%s'", config->mPresetDirectory.c_str());
		return true;
	}


	bool ParameterService::expandCandidate(const std::string& candidate, std::string& path)
	{
		static const std::string home = "$HOME";
		if (candidate.compare(0, home.size(), home) != 0 || (candidate.size() > home.size() && candidate[home.size()] != '/'))
		{
			path = candidate;
			return true;
		}
		const char* directory = std::getenv("HOME");
		if (directory == nullptr || directory[0] == '\0')
			return false;
		path = std::string(directory) + candidate.substr(home.size());
		return true;
	}


	const std::string& ParameterService::getPresetDirectory() const
	{
		return mPresetDirectory.empty() ? getConfiguration<ParameterServiceConfiguration>()->mPresetDirectory : mPresetDirectory;
	}


	std::string ParameterService::getPresetPath(const std::string& groupId, const std::string& presetName) const
	{
		return utility::stringFormat("%s/%s/%s.json", getPresetDirectory().c_str(), groupId.c_str(), presetName.c_str());
	}


	bool ParameterService::savePreset(ParameterGroup& group, const std::string& presetName, utility::ErrorState& errorState)
	{
		const std::string path = getPresetPath(group.mID, presetName);
		std::vector<rtti::Object*> objects;
		for (Parameter* parameter : collectParameters(group))
			objects.push_back(parameter);

		rtti::JSONWriter writer;
		bool ok = rtti::serializeObjects(objects, writer, errorState);
		if (ok)
		{
			const std::string directory = utility::getFileDir(path);
			ok = errorState.check(utility::ensureDirExists(directory), "unable to create directory '%s'", directory.c_str()) &&
				replaceFile(path, writer.GetJSON(), errorState);
		}
		if (!ok)
			errorState.addError("Unable to save preset '%s' of group '%s'", presetName.c_str(), group.mID.c_str());
		return ok;
	}


	bool ParameterService::loadPreset(ParameterGroup& group, const std::string& presetName, utility::ErrorState& errorState)
	{
		const std::string path = getPresetPath(group.mID, presetName);

		// Every check first; only a preset that passes them all changes anything.
		std::vector<std::pair<Parameter*, const Parameter*>> changes;
		rtti::DeserializeResult read;
		bool ok = false;
		std::string text;
		if (readPresetFile(path, maxPresetSize, text, errorState) && checkFiniteNumbers(text, path, errorState))
		{
			rtti::Factory factory;
			ok = rtti::deserializeJSON(text, path, rtti::EPropertyValidationMode::DisallowMissingProperties, factory, read, errorState);
		}

		if (ok)
		{
			std::unordered_map<std::string, Parameter*> parameters;
			for (Parameter* parameter : collectParameters(group))
				parameters.emplace(parameter->mID, parameter);

			for (const std::unique_ptr<rtti::Object>& object : read.mReadObjects)
			{
				const rttr::type type = object->get_type();
				ok = errorState.check(type.is_derived_from<Parameter>(), "%s: '%s' is a %s, not a parameter", path.c_str(),
					object->mID.c_str(), type.get_name().to_string().c_str());
				if (!ok)
					break;

				auto target = parameters.find(object->mID);
				if (target == parameters.end())
				{
					Logger::warn("Preset '%s' holds parameter '%s', which group '%s' lacks: skipped", path.c_str(),
						object->mID.c_str(), group.mID.c_str());
					continue;
				}
				const auto* loaded = static_cast<const Parameter*>(object.get());
				ok = errorState.check(target->second->get_type() == type, "%s: parameter '%s' is a %s, the preset holds a %s", path.c_str(),
						object->mID.c_str(), target->second->get_type().get_name().to_string().c_str(), type.get_name().to_string().c_str()) &&
					loaded->checkValue(errorState);
				if (!ok)
					break;
				changes.emplace_back(target->second, loaded);
			}
		}

		if (!ok)
		{
			errorState.addError("Unable to load preset '%s' of group '%s'", presetName.c_str(), group.mID.c_str());
			return false;
		}
		for (const auto& change : changes)
			change.first->setValue(*change.second);
		return true;
	}
}
