#include "tests/support/hangingprograms.h"

#include "tests/support/audiofixtures.h"
#include "tests/support/waituntil.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>

namespace skev::test
{
	std::string hangingScript(const std::string& pidFile)
	{
		return "echo $$ >> '" + pidFile + "'\nsleep 100000 &\necho $! >> '" + pidFile + "'\nexec sleep 100000\n";
	}


	std::vector<pid_t> pidsIn(const std::string& pidFile)
	{
		std::vector<pid_t> pids;
		std::ifstream stream(pidFile);
		for (long pid = 0; stream >> pid;)
			pids.push_back(static_cast<pid_t>(pid));
		return pids;
	}


	bool processEnded(pid_t pid)
	{
		if (kill(pid, 0) != 0)
			return true;
		// Killed helpers go to a reaper of their own, which may take its time.
		const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
		const std::size_t close = stat.rfind(')');
		return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
	}


	bool allEnded(const std::vector<pid_t>& pids, std::chrono::seconds limit)
	{
		return waitUntil([&pids] { return std::all_of(pids.begin(), pids.end(), processEnded); }, limit,
			std::chrono::milliseconds(10));
	}


	HangingLeftovers::~HangingLeftovers()
	{
		for (pid_t pid : pidsIn(mPidFile))
		{
			// Only a stand-in's sleep: the pid of one that ended may be another process's by now.
			std::string command = readText("/proc/" + std::to_string(pid) + "/cmdline");
			std::replace(command.begin(), command.end(), '\0', ' ');
			if (!processEnded(pid) && command == "sleep 100000 ")
				kill(pid, SIGKILL);
		}
	}
}
