#pragma once
// Runs external programs (tar, cp, rm, sync, mv, uname, vcgencmd, xset,
// amixer) synchronously on the calling thread; programworker.h runs them
// off the main thread's frame.
//
// Aims:
// - Never a shell: the program and its arguments travel as an argument
//   vector, so a path holding spaces, quotes, "$(...)" or ";" reaches the
//   program as one literal argument. The program is looked up on PATH.
// - The result is the raw wait status, as system() returns it: 0 means the
//   program exited with 0; print it with "%d" like system()'s result, or
//   take it apart with WIFEXITED/WEXITSTATUS.
// - A program that cannot be started yields 127 << 8 (the shell's "command
//   not found") and a message naming the program and the reason.
// - The child gets /dev/null as input, no descriptor of ours but its output
//   (the rest are closed), and default signal handling. Output is read
//   until the end before the child is reaped: no deadlock on large output,
//   no zombie left behind.
// - Safe from any thread at once: no shared state, descriptors are
//   close-on-exec so that a program started by another thread cannot hold
//   our pipe open.
// The call returns when the program has exited and closed its output; a
// program that leaves a background child holding its output open keeps
// the caller waiting until that child ends too. Runs with limits end in
// bounded time whatever the program does: the program gets a process group
// of its own, and when it passes a limit (or the caller asks it to stop)
// the whole group (helpers it started, such as tar's bzip2, included) is
// killed. A program that does not end even then (the kernel holds it in
// uninterruptible I/O, a sync on a stalled drive) is given up after
// killGrace: the call returns, and the program is reaped by a later run
// once it has ended, so it leaves no zombie behind.

#include "module/framework/errorstate.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace skev::utility
{
	// Bounds on one program run; zero (or null) means no bound.
	struct RunLimits
	{
		std::chrono::milliseconds mTimeout { 0 };		// from start to exit
		size_t mMaxOutput = 0;							// bytes of captured output
		// When set (any thread) while the program runs, it is stopped as at a limit,
		// within about 50 ms.
		const std::atomic<bool>* mStop = nullptr;
	};

	// How long a killed program is waited for before the run gives it up.
	constexpr std::chrono::milliseconds killGrace { 1000 };

	// Runs argv[0] with the arguments argv[1...]. Output is cleared, then
	// receives what the program wrote to its standard output and standard
	// error (merged, in the order written) without trailing line breaks.
	// Returns the wait status (0 = success), 127 << 8 when the program
	// cannot be started, -1 when no process could be made (no arguments,
	// no pipe); output then holds the reason.
	int syscall(const std::vector<std::string>& argv, std::string& output);

	// As above, within the limits. A program that passes one (or is asked to
	// stop) is killed with its process group; its status is then that of the
	// kill (signal 9), output ends with a line giving the reason, and
	// `stopped` (when given) is set. The same when the killed program has not
	// ended within killGrace; the reason then says so.
	int syscall(const std::vector<std::string>& argv, std::string& output, const RunLimits& limits, bool* stopped = nullptr);

	// As above; a non-zero status appends "Command '<command>' failed
	// (<reason>)" and, when the program printed anything, its output on the
	// following lines, and returns false.
	bool syscall(const std::vector<std::string>& argv, std::string& output, ErrorState& errorState);

	// Runs the program for its exit status only; its output is discarded.
	// Returns the wait status as syscall does (0 = success).
	int runCommand(const std::vector<std::string>& argv);

	// As above, within the limits: a program that passes its time limit is
	// killed with its process group (status: signal 9) and `stopped` (when
	// given) is set.
	int runCommand(const std::vector<std::string>& argv, const RunLimits& limits, bool* stopped = nullptr);

	// The command as one line for messages: arguments separated by spaces,
	// quoted in single quotes where they hold spaces or shell-special
	// characters. For display only: never run it through a shell.
	std::string commandToString(const std::vector<std::string>& argv);

	// Describes a wait status: "exit code 2", "signal 9", "status -1".
	std::string describeStatus(int status);
}
