#include "platform/core/syscall.h"

#include "module/framework/stringutils.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace skev::utility
{
	static constexpr int notStartedStatus = 127 << 8;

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


	// Starts the program with its output on the write end of a pipe (or
	// /dev/null when capture is null), reads the pipe to the end and reaps
	// the child.
	static int run(const std::vector<std::string>& argv, std::string* capture, std::string& reason)
	{
		if (argv.empty() || argv[0].empty())
		{
			reason = "No program given";
			return -1;
		}

		Descriptor readEnd, writeEnd;
		if (capture != nullptr)
		{
			int fds[2];
			if (pipe2(fds, O_CLOEXEC) != 0)
			{
				reason = stringFormat("Unable to create pipe: %s", errorText(errno).c_str());
				return -1;
			}
			readEnd.fd = fds[0];
			writeEnd.fd = fds[1];
		}

		// Output first, then input: should the pipe have landed on descriptor 0
		// (our input closed), it is copied before /dev/null takes its place.
		SpawnSetup setup;
		int rc = 0;
		if (capture != nullptr)
		{
			// dup2 clears close-on-exec on the copies only: the pipe's own ends close at exec.
			rc = posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.fd, STDOUT_FILENO);
			if (rc == 0)
				rc = posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.fd, STDERR_FILENO);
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
		if (rc == 0)
			rc = posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
		if (rc == 0)
			rc = posix_spawnattr_setsigdefault(&setup.attributes, &allSignals);
		if (rc == 0)
			rc = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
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

		pid_t pid = -1;
		rc = posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
		writeEnd.reset();
		if (rc != 0)
		{
			// glibc reports a failed exec (missing program, no permission) here.
			reason = stringFormat("Unable to execute '%s': %s", argv[0].c_str(), errorText(rc).c_str());
			return notStartedStatus;
		}

		if (capture != nullptr)
		{
			char buffer[16 * 1024];
			for (;;)
			{
				const ssize_t n = read(readEnd.fd, buffer, sizeof(buffer));
				if (n > 0)
					capture->append(buffer, static_cast<size_t>(n));
				else if (n == 0 || errno != EINTR)
					break;
			}
			readEnd.reset();
		}

		int status = 0;
		while (waitpid(pid, &status, 0) < 0)
		{
			if (errno == EINTR)
				continue;
			// ECHILD: someone set SIGCHLD to SIG_IGN and the child was reaped for us.
			reason = stringFormat("Unable to wait for '%s': %s", argv[0].c_str(), errorText(errno).c_str());
			return -1;
		}
		return status;
	}


	int syscall(const std::vector<std::string>& argv, std::string& output)
	{
		output.clear();
		std::string reason;
		const int status = run(argv, &output, reason);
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
		std::string reason;
		return run(argv, nullptr, reason);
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
