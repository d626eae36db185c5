/*
 * Builds scratch fixtures for the update tests: files, fake application builds whose executable is
 * a shell script echoing its version, and bzip2 tar archives made by the real tar. Commands go
 * through run, which turns a nonzero status into a test failure. snapshotTree records a folder
 * without following links so two states can be compared. WithoutFileOverride and
 * withoutFileOverride set aside root's capabilities that bypass permission bits, for this thread
 * or for a started program. StandIns prepends a script folder to PATH and puts back the value it
 * saw, so nested instances must end in reverse order.
 */
#include "tests/device/updaterfixtures.h"

#include "platform/core/syscall.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <sstream>
#include <sys/syscall.h>
#include <unistd.h>

namespace skev::test
{
	// --- Files and archives ---

	int run(const std::vector<std::string>& argv)
	{
		std::string output;
		int status = utility::syscall(argv, output);
		// ADD_FAILURE marks the test failed but lets it go on, so callers still see the status.
		if (status != 0)
			ADD_FAILURE() << utility::commandToString(argv) << " failed: " << output;
		return status;
	}


	void writeFile(const std::string& path, const std::string& text, bool executable)
	{
		std::filesystem::create_directories(std::filesystem::path(path).parent_path());
		// trunc replaces any earlier content, and binary writes the text byte for byte.
		std::ofstream stream(path, std::ios::binary | std::ios::trunc);
		stream << text;
		stream.close();
		// Owner read, write and execute are added to the bits already there; group and other bits
		// stay as created.
		if (executable)
			std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
	}


	std::string readFile(const std::string& path)
	{
		std::ifstream stream(path, std::ios::binary);
		std::ostringstream text;
		text << stream.rdbuf();
		return text.str();
	}


	std::string projectFileText(const std::string& title, const std::string& serviceConfig, const std::string& version)
	{
		// Values are spliced in without escaping, so they must hold no quote or backslash.
		std::string text = "{ \"Objects\": [ { \"Type\": \"skev::ProjectInfo\", \"mID\": \"ProjectInfo\", \"Title\": \"" +
			title + "\", \"Version\": \"" + version + "\"";
		if (!serviceConfig.empty())
			text += ", \"ServiceConfig\": \"" + serviceConfig + "\"";
		return text + " } ] }\n";
	}


	void makeBuild(const std::string& parent, const std::string& folder, const std::string& title,
		const std::string& version, const std::string& serviceConfig)
	{
		const std::string dir = parent + "/" + folder;
		// For version "2.0" the script prints 2.0, so a test can tell builds apart by running
		// them.
		writeFile(dir + "/" + title, "#!/bin/sh\necho " + version + "\n", true);
		writeFile(dir + "/app.json", projectFileText(title, serviceConfig, version));
		writeFile(dir + "/version.txt", version);
	}


	int packArchive(const std::string& archive, const std::string& dir, const std::vector<std::string>& members,
		const std::vector<std::string>& options)
	{
		// Member names are taken literally, backslashes included.
		std::vector<std::string> argv = { "tar", "--no-unquote", "-cjf", archive, "-C", dir };
		// Options land after -C dir and before the members.
		argv.insert(argv.end(), options.begin(), options.end());
		argv.insert(argv.end(), members.begin(), members.end());
		return run(argv);
	}


	// --- Folder snapshots ---

	TreeSnapshot snapshotTree(const std::string& dir)
	{
		namespace fs = std::filesystem;
		TreeSnapshot snapshot;
		std::error_code error;
		// A missing folder and an empty one both give an empty snapshot.
		if (!fs::exists(fs::symlink_status(dir, error)))
			return snapshot;
		// The error_code overloads stop the walk on failure instead of throwing; the failure is
		// reported below.
		for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
		{
			const fs::file_status status = it->symlink_status();
			// Permissions are printed in decimal, so 0644 appears as 420.
			std::string entry = std::to_string(static_cast<int>(status.type())) + " " +
				std::to_string(static_cast<unsigned>(status.permissions())) + " ";
			if (fs::is_symlink(status))
				entry += fs::read_symlink(it->path()).string();
			else if (fs::is_regular_file(status))
				entry += readFile(it->path().string());
			snapshot[it->path().lexically_relative(dir).string()] = entry;
		}
		EXPECT_FALSE(error) << dir << ": " << error.message();
		return snapshot;
	}


	// --- Permission bits for root too ---

	// The capabilities that let root pass over permission bits.
	static const int overrideCapabilities[] = { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER };

	WithoutFileOverride::WithoutFileOverride()
	{
		// Without root, mActive stays false and the destructor does nothing.
		if (geteuid() != 0)
			return;
		// Version 3 uses two data structs of 32 capabilities each; pid 0 is the calling thread.
		__user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
		__user_cap_data_struct data[2];
		if (::syscall(SYS_capget, &header, data) != 0)
		{
			ADD_FAILURE() << "capget: " << std::strerror(errno);
			return;
		}
		// The six words are the two structs' effective, permitted and inheritable masks.
		std::memcpy(mSaved, data, sizeof(mSaved));
		for (int capability : overrideCapabilities)
			data[capability / 32].effective &= ~(1u << (capability % 32));
		mActive = ::syscall(SYS_capset, &header, data) == 0;
		if (!mActive)
			ADD_FAILURE() << "capset: " << std::strerror(errno);
	}


	WithoutFileOverride::~WithoutFileOverride()
	{
		if (!mActive)
			return;
		__user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
		__user_cap_data_struct data[2];
		std::memcpy(data, mSaved, sizeof(mSaved));
		::syscall(SYS_capset, &header, data);
	}


	std::vector<std::string> withoutFileOverride(const std::vector<std::string>& argv)
	{
		if (geteuid() != 0)
			return argv;
		// With these dropped from the bounding set, the program that setpriv runs cannot regain
		// them.
		std::vector<std::string> wrapped = { "setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner" };
		wrapped.insert(wrapped.end(), argv.begin(), argv.end());
		return wrapped;
	}


	// --- Stand-in programs ---

	StandIns::StandIns(const std::string& dir) : mDir(dir)
	{
		std::filesystem::create_directories(mDir);
		const char* path = std::getenv("PATH");
		// Falls back when PATH is unset.
		mPath = path != nullptr ? path : "/usr/bin:/bin";
		setenv("PATH", (mDir + ":" + mPath).c_str(), 1);
	}


	StandIns::~StandIns()
	{
		setenv("PATH", mPath.c_str(), 1);
	}


	void StandIns::add(const std::string& program, const std::string& script)
	{
		writeFile(mDir + "/" + program, "#!/bin/sh\n" + script + "\n", true);
	}
}
