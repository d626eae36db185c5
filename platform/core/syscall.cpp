#include "platform/core/syscall.h"

#include "module/framework/stringutils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Sections: Spawning (the child's settings, its output, the run's limits),
// Programs given up, One run, Entry points.

extern char** environ;

namespace skev::utility
{
	static constexpr int notStartedStatus = 127 << 8;

	// --- Spawning ---

	// Closes a descriptor once, on every way out.
	struct Descriptor
	{
		int fd = -1;
		~Descriptor() { reset(); }
		void reset() { if (fd >= 0) close(fd); fd = -1; }
	};

	// Spawn settings released on every way out.
	struct SpawnSetup
	{
		posix_spawn_file_actions_t actions;
		posix_spawnattr_t attributes;
		SpawnSetup() { posix_spawn_file_actions_init(&actions); posix_spawnattr_init(&attributes); }
		~SpawnSetup() { posix_spawn_file_actions_destroy(&actions); posix_spawnattr_destroy(&attributes); }
		SpawnSetup(const SpawnSetup&) = delete;
		SpawnSetup& operator=(const SpawnSetup&) = delete;
	};


	static void stripTrailingLineBreaks(std::string& text)
	{
		const size_t end = text.find_last_not_of("\r\n");
		text.erase(end == std::string::npos ? 0 : end + 1);
	}


	// Where a run stands against its limits.
	class RunClock
	{
	public:
		explicit RunClock(const RunLimits& limits) :
			mLimits(limits), mDeadline(std::chrono::steady_clock::now() + limits.mTimeout) {}

		bool limited() const { return mLimits.mTimeout.count() > 0 || mLimits.mMaxOutput > 0 || mLimits.mStop != nullptr; }

		// Milliseconds for one poll(): -1 without a time limit or stop flag, 0 once the
		// time limit has passed; a stop flag is looked at every 50 ms.
		int pollWait() const
		{
			long long wait = mLimits.mStop != nullptr ? 50 : -1;
			if (mLimits.mTimeout.count() > 0)
			{
				const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(mDeadline - std::chrono::steady_clock::now());
				const long long capped = std::clamp<long long>(left.count(), 0, 60 * 1000);
				wait = wait < 0 ? capped : std::min(wait, capped);
			}
			return static_cast<int>(wait);
		}

		bool expired() const { return mLimits.mTimeout.count() > 0 && std::chrono::steady_clock::now() >= mDeadline; }

		bool stopAsked() const { return mLimits.mStop != nullptr && mLimits.mStop->load(std::memory_order_relaxed); }

		// Why the run must end now; empty while it may go on.
		const char* passed() const
		{
			if (expired())
				return "time limit";
			if (stopAsked())
				return "stop";
			return "";
		}

		bool overflowed(size_t outputSize) const { return mLimits.mMaxOutput > 0 && outputSize > mLimits.mMaxOutput; }

		const RunLimits& limits() const { return mLimits; }

	private:
		RunLimits mLimits;
		std::chrono::steady_clock::time_point mDeadline;
	};


	// Output to the pipe's write end (or /dev/null when there is none), input
	// from /dev/null, no other descriptor of ours, default signal handling,
	// and a process group of its own when asked.
	static int prepareSpawn(SpawnSetup& setup, int writeFd, bool ownGroup)
	{
		// Output first, then input: should the pipe have landed on descriptor 0
		// (our input closed), it is copied before /dev/null takes its place.
		int rc = 0;
		if (writeFd >= 0)
		{
			// dup2 clears close-on-exec on the copies only: the pipe's own ends close at exec.
			rc = posix_spawn_file_actions_adddup2(&setup.actions, writeFd, STDOUT_FILENO);
			if (rc == 0)
				rc = posix_spawn_file_actions_adddup2(&setup.actions, writeFd, STDERR_FILENO);
		}
		else
		{
			rc = posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
			if (rc == 0)
				rc = posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
		}
		if (rc == 0)
			rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
		// Descriptors that someone opened without close-on-exec stay ours.
		if (rc == 0)
			rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

		// The child starts with no blocked signal and default handlers, whatever
		// the calling thread has set (an ignored SIGPIPE would otherwise carry over).
		sigset_t noSignals, allSignals;
		sigemptyset(&noSignals);
		sigfillset(&allSignals);
		short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
		if (rc == 0)
			rc = posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
		if (rc == 0)
			rc = posix_spawnattr_setsigdefault(&setup.attributes, &allSignals);
		if (rc == 0 && ownGroup)
		{
			rc = posix_spawnattr_setpgroup(&setup.attributes, 0);
			flags |= POSIX_SPAWN_SETPGROUP;
		}
		if (rc == 0)
			rc = posix_spawnattr_setflags(&setup.attributes, flags);
		return rc;
	}


	// Reads the pipe to its end, or until a limit is passed; then the reason is set.
	static void readOutput(int fd, std::string& capture, const RunClock& clock, std::string& stopReason)
	{
		char buffer[16 * 1024];
		for (;;)
		{
			if (clock.limited())
			{
				stopReason = clock.passed();
				if (!stopReason.empty())
					return;
				pollfd entry { fd, POLLIN, 0 };
				const int ready = poll(&entry, 1, clock.pollWait());
				if (ready < 0)
				{
					if (errno == EINTR)
						continue;
					return;
				}
				if (ready == 0)
					continue;
			}
			const ssize_t n = read(fd, buffer, sizeof(buffer));
			if (n > 0)
			{
				capture.append(buffer, static_cast<size_t>(n));
				if (clock.overflowed(capture.size()))
				{
					capture.resize(clock.limits().mMaxOutput);
					stopReason = "output limit";
					return;
				}
			}
			else if (n == 0 || errno != EINTR)
				return;
		}
	}


	// --- Programs given up ---

	// Killed programs that had not ended when their run gave them up: reaped by a
	// later run once they have. A fixed table of atomics, so that it needs no lock
	// and nothing to destroy; when it is full, a program given up stays a zombie.
	static std::atomic<pid_t> givenUp[16];

	static void rememberGivenUp(pid_t pid)
	{
		for (std::atomic<pid_t>& slot : givenUp)
		{
			pid_t empty = 0;
			if (slot.compare_exchange_strong(empty, pid))
				return;
		}
	}

	static void reapGivenUp()
	{
		for (std::atomic<pid_t>& slot : givenUp)
		{
			// Taken out of its slot first, so that two runs never wait for the same one.
			const pid_t pid = slot.exchange(0);
			if (pid <= 0)
				continue;
			int status = 0;
			if (waitpid(pid, &status, WNOHANG) == 0)
				rememberGivenUp(pid);
		}
	}


	enum class Reaped { Yes, GivenUp, Failed };

	// Waits for the child. With limits it is polled, and killed with its group
	// once a limit has passed or a stop is asked (then the reason is set, if it
	// was not already: a limit passed while reading kills it at once). A killed
	// child that has not ended after killGrace is given up.
	static Reaped reap(pid_t pid, const RunClock& clock, int& status, std::string& stopReason)
	{
		if (!clock.limited())
		{
			for (;;)
			{
				const pid_t done = waitpid(pid, &status, 0);
				if (done == pid)
					return Reaped::Yes;
				if (done < 0 && errno != EINTR)
					return Reaped::Failed;
			}
		}

		bool killed = false;
		std::chrono::steady_clock::time_point killedAt;
		for (;;)
		{
			const pid_t done = waitpid(pid, &status, WNOHANG);
			if (done == pid)
				return Reaped::Yes;
			if (done < 0 && errno != EINTR)
				return Reaped::Failed;
			if (done != 0)
				continue;
			if (stopReason.empty())
				stopReason = clock.passed();
			if (!stopReason.empty() && !killed)
			{
				kill(-pid, SIGKILL);
				killed = true;
				killedAt = std::chrono::steady_clock::now();
			}
			if (killed && std::chrono::steady_clock::now() - killedAt >= killGrace)
			{
				rememberGivenUp(pid);
				status = SIGKILL;
				return Reaped::GivenUp;
			}
			usleep(2000);
		}
	}


	// --- One run ---

	// The pipe that takes the program's output; false with the reason.
	static bool openPipe(Descriptor& readEnd, Descriptor& writeEnd, std::string& reason)
	{
		int fds[2];
		if (pipe2(fds, O_CLOEXEC) != 0)
		{
			reason = stringFormat("Unable to create pipe: %s", errorText(errno).c_str());
			return false;
		}
		readEnd.fd = fds[0];
		writeEnd.fd = fds[1];
		return true;
	}


	// Starts the program (see prepareSpawn) and closes our copy of the pipe's write
	// end. Returns 0 with the child in `pid`, or the run's status (-1, or
	// notStartedStatus when the program could not be executed) with the reason.
	static int spawn(const std::vector<std::string>& argv, Descriptor& writeEnd, bool ownGroup, pid_t& pid, std::string& reason)
	{
		SpawnSetup setup;
		int rc = prepareSpawn(setup, writeEnd.fd, ownGroup);
		if (rc != 0)
		{
			reason = stringFormat("Unable to prepare '%s': %s", argv[0].c_str(), errorText(rc).c_str());
			return -1;
		}

		std::vector<char*> args;
		args.reserve(argv.size() + 1);
		for (const std::string& arg : argv)
			args.push_back(const_cast<char*>(arg.c_str()));
		args.push_back(nullptr);

		rc = posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
		writeEnd.reset();
		if (rc != 0)
		{
			// glibc reports a failed exec (missing program, no permission) here.
			reason = stringFormat("Unable to execute '%s': %s", argv[0].c_str(), errorText(rc).c_str());
			return notStartedStatus;
		}
		return 0;
	}


	// Why a run was stopped, as its caller reads it: the limit passed (or the stop
	// asked) and, for a program given up, that it is left behind.
	static std::string stopMessage(const std::string& program, const std::string& stopReason, const RunLimits& limits, Reaped reaped)
	{
		std::string message;
		if (stopReason == "time limit")
			message = stringFormat("Stopped '%s': no exit within %.1f s", program.c_str(), std::chrono::duration<double>(limits.mTimeout).count());
		else if (stopReason == "stop")
			message = stringFormat("Stopped '%s': asked to stop", program.c_str());
		else
			message = stringFormat("Stopped '%s': more than %zu bytes of output", program.c_str(), limits.mMaxOutput);
		if (reaped == Reaped::GivenUp)
			message += stringFormat("; it has not ended %.1f s after its kill (the system holds it) and is left behind",
				std::chrono::duration<double>(killGrace).count());
		return message;
	}


	// Starts the program with its output on a pipe (or /dev/null when capture
	// is null), reads the pipe to the end and reaps the child. A run with
	// limits that passes one is killed with its process group.
	static int run(const std::vector<std::string>& argv, std::string* capture, const RunLimits& limits, std::string& reason, bool& stopped)
	{
		stopped = false;
		if (argv.empty() || argv[0].empty())
		{
			reason = "No program given";
			return -1;
		}

		Descriptor readEnd, writeEnd;
		if (capture != nullptr && !openPipe(readEnd, writeEnd, reason))
			return -1;

		const RunClock clock(limits);
		if (clock.limited())
			reapGivenUp();
		pid_t pid = -1;
		const int spawned = spawn(argv, writeEnd, clock.limited(), pid, reason);
		if (spawned != 0)
			return spawned;

		std::string stopReason;
		if (capture != nullptr)
			readOutput(readEnd.fd, *capture, clock, stopReason);
		// Helpers that survive the kill (a new session of their own) may still
		// hold the pipe: it is never read again. A program stopped while it
		// writes is killed before the pipe closes, so that it dies of the kill
		// and not of a write to a closed pipe.
		if (stopReason.empty())
			readEnd.reset();

		int status = 0;
		const Reaped reaped = reap(pid, clock, status, stopReason);
		readEnd.reset();
		if (reaped == Reaped::Failed)
		{
			// ECHILD: someone set SIGCHLD to SIG_IGN and the child was reaped for us.
			reason = stringFormat("Unable to wait for '%s': %s", argv[0].c_str(), errorText(errno).c_str());
			return -1;
		}
		if (!stopReason.empty())
		{
			stopped = true;
			reason = stopMessage(argv[0], stopReason, limits, reaped);
		}
		return status;
	}


	// --- Entry points ---

	int syscall(const std::vector<std::string>& argv, std::string& output)
	{
		return syscall(argv, output, RunLimits());
	}


	int syscall(const std::vector<std::string>& argv, std::string& output, const RunLimits& limits, bool* stopped)
	{
		output.clear();
		std::string reason;
		bool limitPassed = false;
		const int status = run(argv, &output, limits, reason, limitPassed);
		if (stopped != nullptr)
			*stopped = limitPassed;
		if (!reason.empty())
		{
			if (!output.empty() && output.back() != '\n')
				output += '\n';
			output += reason;
		}
		stripTrailingLineBreaks(output);
		return status;
	}


	bool syscall(const std::vector<std::string>& argv, std::string& output, ErrorState& errorState)
	{
		const int status = syscall(argv, output);
		if (status == 0)
			return true;
		const std::string command = commandToString(argv);
		if (output.empty())
			errorState.addError("Command '%s' failed (%s)", command.c_str(), describeStatus(status).c_str());
		else
			errorState.addError("Command '%s' failed (%s):\n%s", command.c_str(), describeStatus(status).c_str(), output.c_str());
		return false;
	}


	int runCommand(const std::vector<std::string>& argv)
	{
		return runCommand(argv, RunLimits());
	}


	int runCommand(const std::vector<std::string>& argv, const RunLimits& limits, bool* stopped)
	{
		std::string reason;
		bool limitPassed = false;
		const int status = run(argv, nullptr, limits, reason, limitPassed);
		if (stopped != nullptr)
			*stopped = limitPassed;
		return status;
	}


	std::string commandToString(const std::vector<std::string>& argv)
	{
		static const char* special = " \t\n'\"\\$`;&|<>()*?[]{}~#!";
		std::string line;
		for (size_t i = 0; i < argv.size(); ++i)
		{
			if (i > 0)
				line += ' ';
			const std::string& arg = argv[i];
			if (!arg.empty() && arg.find_first_of(special) == std::string::npos)
			{
				line += arg;
				continue;
			}
			line += '\'';
			for (char c : arg)
			{
				if (c == '\'')
					line += "'\\''";
				else
					line += c;
			}
			line += '\'';
		}
		return line;
	}


	std::string describeStatus(int status)
	{
		if (status == -1)
			return "status -1";
		if (WIFEXITED(status))
			return stringFormat("exit code %d", WEXITSTATUS(status));
		if (WIFSIGNALED(status))
			return stringFormat("signal %d", WTERMSIG(status));
		return stringFormat("status %d", status);
	}
}
