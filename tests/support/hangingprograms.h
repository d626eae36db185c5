#pragma once
// Stand-in programs that hang on purpose, and the processes they leave: a
// stand-in notes its own pid and that of a helper holding its output open,
// then sleeps until killed; the tests then check that both are gone.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace skev::test
{
	// A shell script body that appends its pid and its helper's to `pidFile`,
	// then sleeps until killed, the helper holding its output open.
	std::string hangingScript(const std::string& pidFile);

	// The pids in the file, one a line.
	std::vector<pid_t> pidsIn(const std::string& pidFile);

	// Whether the process has ended (a zombie counts as ended).
	bool processEnded(pid_t pid);

	// Whether every process has ended within the time.
	bool allEnded(const std::vector<pid_t>& pids, std::chrono::seconds limit);

	// Kills, when it goes, what the stand-ins writing to the file left running
	// (a test that failed half way), so that nothing outlives the test.
	class HangingLeftovers
	{
	public:
		explicit HangingLeftovers(std::string pidFile) : mPidFile(std::move(pidFile)) {}
		~HangingLeftovers();
		HangingLeftovers(const HangingLeftovers&) = delete;
		HangingLeftovers& operator=(const HangingLeftovers&) = delete;

	private:
		std::string mPidFile;
	};
}
