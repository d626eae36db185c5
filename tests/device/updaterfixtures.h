#pragma once
// Fixtures of the update tests: installations, application builds and
// update archives made with the real tar and bzip2 in scratch folders, and
// stand-in programs put first on PATH where a step must fail or wait on
// purpose. Log lines are recorded with tests/support/logrecorder.h.

#include "tests/support/logrecorder.h"

#include <map>
#include <string>
#include <vector>

namespace skev::test
{
	// Runs a program from its argument vector; returns the wait status.
	int run(const std::vector<std::string>& argv);

	// Writes a text file, making its folder first; an executable one when asked.
	void writeFile(const std::string& path, const std::string& text, bool executable = false);

	std::string readFile(const std::string& path);

	// A project file naming the title and, when not empty, the service configuration.
	std::string projectFileText(const std::string& title, const std::string& serviceConfig, const std::string& version = "1.0");

	// A build of the application in <parent>/<folder>: the executable named
	// after the title, a project file and a marker file holding the version.
	void makeBuild(const std::string& parent, const std::string& folder, const std::string& title,
		const std::string& version, const std::string& serviceConfig = "");

	// Packs the members (paths relative to dir) into a bzip2 tar archive.
	// Extra options come before the members (e.g. "--transform=...", "-P").
	int packArchive(const std::string& archive, const std::string& dir, const std::vector<std::string>& members,
		const std::vector<std::string>& options = {});

	// Everything below a folder, without following links: each entry's
	// relative path to its type, permission bits and content (a link's target).
	// Two snapshots are equal when the folder is byte for byte the same.
	using TreeSnapshot = std::map<std::string, std::string>;
	TreeSnapshot snapshotTree(const std::string& dir);

	// Permission bits hold for this thread while it lives, even when the tests
	// run as root: the thread's capabilities to override them are set aside
	// (nothing changes for other users, whom the bits bind anyway). Threads
	// started meanwhile inherit that.
	class WithoutFileOverride
	{
	public:
		WithoutFileOverride();
		~WithoutFileOverride();
		WithoutFileOverride(const WithoutFileOverride&) = delete;
		WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

	private:
		bool mActive = false;
		unsigned int mSaved[6] = {};
	};

	// The same for a program to start: the argument vector, run through
	// setpriv without those capabilities when the tests run as root.
	std::vector<std::string> withoutFileOverride(const std::vector<std::string>& argv);

	// Puts a folder of stand-in programs first on PATH while it lives.
	class StandIns
	{
	public:
		explicit StandIns(const std::string& dir);
		~StandIns();
		StandIns(const StandIns&) = delete;
		StandIns& operator=(const StandIns&) = delete;

		// Adds a shell script named after the program it stands in for. The
		// real program is reached with `PATH=${PATH#*:} exec <program>`.
		void add(const std::string& program, const std::string& script);
		const std::string& dir() const { return mDir; }

	private:
		std::string mDir;
		std::string mPath;
	};
}
