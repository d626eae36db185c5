/*
 * Tests running external programs through su::syscall and runCommand. Argument vectors are passed
 * to the program directly, and stdout and stderr are merged into one output with trailing line
 * breaks removed. The result is a wait status, so exit code n reads as n << 8; a start failure
 * gives 127 << 8 and an empty command gives -1. RunLimits caps time and output size; on breach the
 * whole process group is killed and a reason line is appended. StandIns puts small shell scripts
 * first on PATH for the tests that need controlled programs.
 */
#include "platform/core/syscall.h"
#include "module/framework/fileutils.h"
#include "module/framework/stringutils.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/hangingprograms.h"
#include "tests/support/stalldrive.h"
#include "tests/support/waituntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

using skev::utility::commandToString;
using skev::utility::describeStatus;
using skev::utility::ErrorState;
using skev::utility::runCommand;
using skev::test::allEnded;
// Qualified calls throughout: the C library has a syscall() of its own.
namespace su = skev::utility;

namespace
{
	// A temporary folder with small stand-in programs, put first on PATH for one test.
	class StandIns
	{
	public:
		StandIns()
		{
			// mkdtemp replaces the trailing X's in place with a unique name and creates that
			// folder.
			char pattern[] = "/tmp/syscall_test_XXXXXX";
			mDir = mkdtemp(pattern);
			const char* path = std::getenv("PATH");
			mOldPath = path != nullptr ? path : "";
			// The folder is prepended, so its scripts win over system programs of the same name,
			// and the old value is kept for the destructor.
			setenv("PATH", (mDir + ":" + mOldPath).c_str(), 1);
		}

		~StandIns()
		{
			// PATH is restored before the folder is removed.
			setenv("PATH", mOldPath.c_str(), 1);
			runCommand({ "rm", "-rf", mDir });
		}

		// Writes a /bin/sh script and sets its mode; the default 0755 makes it runnable, and 0644
		// yields a file that cannot be executed.
		std::string add(const std::string& name, const std::string& script, mode_t mode = 0755) const
		{
			const std::string path = mDir + "/" + name;
			skev::utility::writeStringToFile(path, "#!/bin/sh\n" + script + "\n");
			chmod(path.c_str(), mode);
			return path;
		}

		const std::string& dir() const { return mDir; }

	private:
		std::string mDir;
		std::string mOldPath;
	};
}


TEST(Syscall, CapturesOutputAndStatus)
{
	// Statuses are wait statuses: "false" exits 1 and is expected as 1 << 8 = 256.
	struct Case { std::vector<std::string> argv; int status; std::string output; };
	const Case cases[] = {
		{ { "echo", "hello" }, 0, "hello" },
		{ { "printf", "a\\n\\n\\r\\n" }, 0, "a" },				// trailing line breaks stripped
		{ { "printf", "a\\nb\\n" }, 0, "a\nb" },				// inner ones kept
		{ { "printf", "\\n\\n" }, 0, "" },
		{ { "true" }, 0, "" },
		{ { "false" }, 1 << 8, "" },
		{ { "sh", "-c", "echo out; echo err >&2; exit 3" }, 3 << 8, "out\nerr" },	// both streams, in order
		{ { "cat" }, 0, "" },									// input is empty, never the terminal
		{ { "/bin/echo", "absolute" }, 0, "absolute" },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(commandToString(c.argv));
		// The output is preset so that a case expecting "" proves it was overwritten and not left
		// alone.
		std::string output = "stale";
		EXPECT_EQ(su::syscall(c.argv, output), c.status);
		EXPECT_EQ(output, c.output);
	}
}


TEST(Syscall, ReportsSignalsAndStartFailures)
{
	std::string output;
	// The shell kills itself with signal 9, so the status reports a signal and not an exit code.
	const int killed = su::syscall({ "sh", "-c", "kill -9 $$" }, output);
	ASSERT_TRUE(WIFSIGNALED(killed));
	EXPECT_EQ(WTERMSIG(killed), 9);
	EXPECT_EQ(describeStatus(killed), "signal 9");

	// A program that cannot be started gives 127 << 8 and a message naming it and the system
	// error.
	EXPECT_EQ(su::syscall({ "no-such-program-here" }, output), 127 << 8);
	EXPECT_EQ(output, skev::utility::stringFormat("Unable to execute 'no-such-program-here': %s", std::strerror(ENOENT)));

	StandIns standIns;
	const std::string notExecutable = standIns.add("plain", "echo never", 0644);
	EXPECT_EQ(su::syscall({ notExecutable }, output), 127 << 8);
	EXPECT_NE(output.find(std::strerror(EACCES)), std::string::npos) << output;

	// An empty argument vector or an empty program name returns -1 with a message.
	EXPECT_EQ(su::syscall({}, output), -1);
	EXPECT_FALSE(output.empty());
	EXPECT_EQ(su::syscall({ "" }, output), -1);
	EXPECT_EQ(describeStatus(-1), "status -1");
	EXPECT_EQ(describeStatus(2 << 8), "exit code 2");
}


TEST(Syscall, ArgumentsAreLiteral)
{
	StandIns standIns;
	const std::string marker = standIns.dir() + "/marker";
	const std::vector<std::string> tricky = {
		"a b",
		"$(touch " + marker + ")",
		"`touch " + marker + "`",
		"'single'",
		"\"double\"",
		"; touch " + marker,
		"*",
		"",
		"back\\slash",
		"line\nbreak",
	};
	// printf repeats its "[%s]" format for each extra argument, so each tricky value comes back
	// bracketed, unchanged. Had a shell read them, the touch commands would have made the marker.
	std::vector<std::string> argv = { "printf", "[%s]" };
	argv.insert(argv.end(), tricky.begin(), tricky.end());
	std::string output;
	ASSERT_EQ(su::syscall(argv, output), 0) << output;
	std::string expected;
	for (const std::string& arg : tricky)
		expected += "[" + arg + "]";
	EXPECT_EQ(output, expected);
	EXPECT_FALSE(skev::utility::fileExists(marker));
}


TEST(Syscall, LargeOutputDoesNotDeadlock)
{
	// Far beyond a pipe's buffer, on both streams.
	std::string output;
	ASSERT_EQ(su::syscall({ "seq", "1", "300000" }, output), 0);
	EXPECT_EQ(output.size(), 1988894u);	// the digits of 1..300000 plus 299999 line feeds
	EXPECT_TRUE(skev::utility::startsWith(output, "1\n2\n3\n"));
	EXPECT_TRUE(skev::utility::endsWith(output, "\n299999\n300000"));

	// Stderr is drained as well: 100000 lines go there before "done" goes to stdout, and "done"
	// must arrive last.
	ASSERT_EQ(su::syscall({ "sh", "-c", "seq 1 100000 >&2; echo done" }, output), 0);
	EXPECT_TRUE(skev::utility::endsWith(output, "100000\ndone"));
}


// Each case sets one of the two limits and leaves the other at zero.
TEST(Syscall, LimitsStopTheProgramWithItsHelpers)
{
	using namespace std::chrono_literals;
	StandIns standIns;
	const std::string pidFile = standIns.dir() + "/helper.pid";
	struct Case
	{
		const char* name;
		std::vector<std::string> argv;
		su::RunLimits limits;
		bool stopped;
		std::string reason;			// last line of the output when stopped
	};
	const std::vector<Case> cases = {
		// A helper that inherited the output keeps the pipe open after its parent is gone.
		{ "helper holding the output", { "sh", "-c", "sleep 30 & echo $! > " + pidFile + "; wait" }, { 2000ms, 0 }, true,
		  "Stopped 'sh': no exit within 2.0 s" },
		// Output closed at once, the program runs on.
		{ "silent program", { "sh", "-c", "sleep 30 & echo $! > " + pidFile + "; exec >&- 2>&-; wait" }, { 2000ms, 0 }, true,
		  "Stopped 'sh': no exit within 2.0 s" },
		{ "endless output", { "yes" }, { 0ms, 4096 }, true, "Stopped 'yes': more than 4096 bytes of output" },
		{ "within its limits", { "sh", "-c", "echo done" }, { 10000ms, 4096 }, false, "" },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The pid file is removed so that one written in an earlier case is not read again.
		std::remove(pidFile.c_str());
		std::string output;
		bool stopped = false;
		const int status = su::syscall(c.argv, output, c.limits, &stopped);
		EXPECT_EQ(stopped, c.stopped);
		if (!c.stopped)
		{
			EXPECT_EQ(status, 0);
			EXPECT_EQ(output, "done");
			continue;
		}
		ASSERT_TRUE(WIFSIGNALED(status)) << status;
		EXPECT_EQ(WTERMSIG(status), SIGKILL);
		// The reason is the output's last line, or the whole output when the program printed
		// nothing.
		EXPECT_TRUE(skev::utility::endsWith(output, "\n" + c.reason) || output == c.reason) << output;
		if (c.limits.mMaxOutput > 0)
		{
			// Output is cut at the cap: at most 4096 bytes, plus one line feed, plus the reason.
			EXPECT_LE(output.size(), c.limits.mMaxOutput + 1 + c.reason.size());
		}

		// The helper went with the program's process group.
		std::string pid;
		ErrorState ignored;
		// Only the sh cases write a pid file, so the helper check is skipped for "yes".
		if (skev::utility::readFileToString(pidFile, pid, ignored))
		{
			const pid_t helper = static_cast<pid_t>(std::stoi(pid));
			EXPECT_TRUE(allEnded({ helper }, 30s)) << "helper " << helper << " still runs";
		}
	}
}


TEST(Syscall, ChildGetsCleanStart)
{
	// A descriptor opened without close-on-exec is not handed to the child.
	const int leaky = open("/dev/null", O_RDONLY);
	// Descriptors 0 to 2 are the standard streams, so the opened one must be 3 or higher to be a
	// real test.
	ASSERT_GE(leaky, 3);
	std::string output;
	// The probe runs inside the child, so /proc/self/fd there lists the child's own descriptors.
	const std::string probe = skev::utility::stringFormat("test -e /proc/self/fd/%d && echo leaked || echo clean", leaky);
	EXPECT_EQ(su::syscall({ "sh", "-c", probe }, output), 0);
	EXPECT_EQ(output, "clean");
	close(leaky);

	// Signals the caller ignores act normally in the child.
	struct sigaction ignore{}, previous{};
	ignore.sa_handler = SIG_IGN;
	// SIGTERM is ignored only in the test process. The child is still expected to die from the
	// TERM it sends itself, not to print "survived".
	sigaction(SIGTERM, &ignore, &previous);
	const int status = su::syscall({ "sh", "-c", "kill -TERM $$; echo survived" }, output);
	// The previous handler is restored before any assertion can return early.
	sigaction(SIGTERM, &previous, nullptr);
	ASSERT_TRUE(WIFSIGNALED(status)) << output;
	EXPECT_EQ(WTERMSIG(status), SIGTERM);

	// No zombie is left behind.
	errno = 0;
	// waitpid on any child failing with ECHILD means no child of this process remains, not even an
	// unreaped one.
	EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
	EXPECT_EQ(errno, ECHILD);
}


TEST(Syscall, FindsProgramsOnPath)
{
	StandIns standIns;
	standIns.add("vcgencmd", "echo \"temp=$1\"");
	std::string output;
	EXPECT_EQ(su::syscall({ "vcgencmd", "measure_temp" }, output), 0);
	EXPECT_EQ(output, "temp=measure_temp");
}


TEST(Syscall, ErrorStateForm)
{
	std::string output;
	ErrorState error;
	EXPECT_TRUE(su::syscall({ "echo", "fine" }, output, error));
	EXPECT_EQ(output, "fine");
	EXPECT_FALSE(error.hasErrors());

	// The message quotes the command as commandToString prints it, names the status, and appends
	// the output after a line break.
	EXPECT_FALSE(su::syscall({ "sh", "-c", "echo boom; exit 2" }, output, error));
	ASSERT_EQ(error.getErrors().size(), 1u);
	EXPECT_EQ(error.getErrors()[0], "Command 'sh -c 'echo boom; exit 2'' failed (exit code 2):\nboom");

	// With no output, the message ends after the status, with no trailing line break.
	ErrorState silent;
	EXPECT_FALSE(su::syscall({ "false" }, output, silent));
	EXPECT_EQ(silent.toString(), "Command 'false' failed (exit code 1)");
}


TEST(Syscall, RunCommandGivesStatusOnly)
{
	StandIns standIns;
	const std::string marker = standIns.dir() + "/made";
	struct Case { std::vector<std::string> argv; int status; };
	const Case cases[] = {
		{ { "true" }, 0 },
		{ { "false" }, 1 << 8 },
		{ { "touch", marker }, 0 },
		{ { "sh", "-c", "echo noise; echo more >&2; exit 4" }, 4 << 8 },
		{ { "no-such-program-here" }, 127 << 8 },
		{ {}, -1 },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(commandToString(c.argv));
		EXPECT_EQ(runCommand(c.argv), c.status);
	}
	EXPECT_TRUE(skev::utility::fileExists(marker));

	// Within a time limit: a program that keeps running is stopped with its helper.
	using namespace std::chrono_literals;
	const std::string pidFile = standIns.dir() + "/helper.pid";
	bool stopped = false;
	// exec replaces the shell with sleep, while the background sleep is the helper. Killing the
	// group at 2 s must end both.
	const int status = runCommand({ "sh", "-c", "sleep 30 & echo $! > " + pidFile + "; exec sleep 30" }, { 2000ms, 0 }, &stopped);
	EXPECT_TRUE(stopped);
	ASSERT_TRUE(WIFSIGNALED(status)) << status;
	EXPECT_EQ(WTERMSIG(status), SIGKILL);
	std::string pid;
	ErrorState error;
	ASSERT_TRUE(skev::utility::readFileToString(pidFile, pid, error)) << error.toString();
	const pid_t helper = static_cast<pid_t>(std::stoi(pid));
	EXPECT_TRUE(allEnded({ helper }, 30s)) << "helper " << helper << " still runs";
	// stopped was true from the last run and is written false here, so the flag reflects each run.
	EXPECT_EQ(runCommand({ "sh", "-c", "exit 4" }, { 10000ms, 0 }, &stopped), 4 << 8);
	EXPECT_FALSE(stopped);
}


TEST(Syscall, CommandToString)
{
	struct Case { std::vector<std::string> argv; std::string text; };
	// Plain words stay bare. A word with spaces, shell characters or nothing in it is wrapped in
	// single quotes, and an embedded quote becomes '\''.
	const Case cases[] = {
		{ { "tar", "-xf", "/media/usb/app.tar.bz2" }, "tar -xf /media/usb/app.tar.bz2" },
		{ { "cp", "a b", "c" }, "cp 'a b' c" },
		{ { "echo", "it's" }, "echo 'it'\\''s'" },
		{ { "echo", "" }, "echo ''" },
		{ { "echo", "$(x)" }, "echo '$(x)'" },
		{ {}, "" },
	};
	for (const Case& c : cases)
		EXPECT_EQ(commandToString(c.argv), c.text);
}


TEST(SyscallThreads, ConcurrentCommandsKeepTheirOwnOutput)
{
	// Four threads each run 25 commands whose output and exit code depend on the thread and run,
	// so crossed results would show.
	constexpr int threads = 4;
	constexpr int runs = 25;
	std::vector<std::thread> workers;
	std::vector<int> failures(threads, 0);
	for (int t = 0; t < threads; ++t)
	{
		workers.emplace_back([t, &failures] {
			for (int i = 0; i < runs; ++i)
			{
				const std::string expected = skev::utility::stringFormat("thread %d run %d", t, i);
				std::string output;
				// After sh -c the first extra argument becomes $0 and the next $1, so the script
				// prints the expected text and exits with i % 3.
				const int status = su::syscall({ "sh", "-c", "echo \"$0\"; exit $1", expected, std::to_string(i % 3) }, output);
				if (output != expected || status != (i % 3) << 8)
					++failures[t];
			}
		});
	}
	for (std::thread& w : workers)
		w.join();
	// Each thread counts into its own slot, so the counts need no locking.
	EXPECT_EQ(failures, std::vector<int>(threads, 0));
}


// A program the system holds in uninterruptible I/O (here a read of a drive
// that stalls) does not die when it is killed at its limit: the run gives it
// up a grace after the kill and says so, and a later run with limits reaps it
// once it has ended, so that it leaves no zombie.
TEST(Syscall, AKilledProgramTheSystemHoldsIsGivenUpAndReapedLater)
{
	skev::test::ScratchDir dir;
	mkdir(dir.file("usb").c_str(), 0755);
	// The file name holds a space, which the shell command below quotes.
	std::ofstream(dir.file("usb/held stall.bin")) << std::string(4096, 'x');
	skev::test::StallDrive drive(dir.file("usb"), dir.file("drive"));
	// A stalling drive cannot be set up everywhere, and the test is skipped with the reason when
	// it is not available.
	if (!drive.available())
		GTEST_SKIP() << drive.reason();
	const std::string pidFile = dir.file("pid");
	// The shell writes its own pid and then execs cat, so the recorded pid is the process that
	// blocks on the read.
	const std::vector<std::string> held = { "sh", "-c", "echo $$ > '" + pidFile + "'; exec cat '" + drive.mountPoint() + "/held stall.bin'" };

	// Should the run wait for the program, the drive goes after a while, so that the test ends.
	std::atomic<bool> returned{ false };
	// If the run has not returned within 30 s, unmounting the drive ends the blocked read so the
	// test can finish.
	std::thread rescue([&] {
		if (!skev::test::waitUntil([&] { return returned.load(); }, std::chrono::seconds(30), std::chrono::milliseconds(10)))
			drive.unmount();
	});
	std::string output;
	bool stopped = false;
	const auto start = std::chrono::steady_clock::now();
	const int status = su::syscall(held, output, su::RunLimits { std::chrono::milliseconds(2000), 0 }, &stopped);
	const auto took = std::chrono::steady_clock::now() - start;
	returned = true;
	rescue.join();

	// With a 2 s limit and a 1 s grace after the kill, the run should return well under 10 s.
	EXPECT_LT(took, std::chrono::seconds(10));
	EXPECT_TRUE(stopped);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
	EXPECT_EQ(output, "Stopped 'sh': no exit within 2.0 s; it has not ended 1.0 s after its kill (the system holds it) and is left behind");
	const std::vector<pid_t> pids = skev::test::pidsIn(pidFile);
	ASSERT_EQ(pids.size(), 1u);
	const std::string proc = "/proc/" + std::to_string(pids[0]);
	// The process still exists after the run returned, since the system holds it in the read.
	EXPECT_FALSE(skev::test::processEnded(pids[0]));

	// The drive goes, the read fails, the program ends: the next run with limits reaps it.
	drive.unmount();
	// A zombie keeps its /proc entry until reaped. The loop keeps making limited runs until one of
	// them has reaped the ended program and the entry is gone.
	EXPECT_TRUE(skev::test::waitUntil([&] {
		std::string ignored;
		su::syscall({ "true" }, ignored, su::RunLimits { std::chrono::seconds(10), 0 });
		return access(proc.c_str(), F_OK) != 0;
	}, std::chrono::seconds(30), std::chrono::milliseconds(20))) << "a zombie is left";
}
