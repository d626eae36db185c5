// The program worker with real programs and small stand-ins: answers in the
// order queued, one program at a time; a program that hangs, with a helper
// holding its output, is stopped at its limit; the caller is never held, and
// a run waiting behind another is not queued twice; the destructor finishes
// or drops what waits within its bound and leaves no process behind; a
// program the system does not let die (a read of a stalled drive) holds
// neither the next run nor the stop; a thread that cannot be started
// refuses the run.

#include "platform/core/programworker.h"
#include "module/framework/fileutils.h"
#include "module/framework/stringutils.h"
#include "platform/core/leftthreads.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/hangingprograms.h"
#include "tests/support/logrecorder.h"
#include "tests/support/stalldrive.h"
#include "tests/support/waituntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using skev::utility::ProgramAnswer;
using skev::utility::ProgramWorker;
using skev::test::ScratchDir;
using skev::test::readText;
using skev::test::pidsIn;
using skev::test::allEnded;
using skev::test::waitUntil;

namespace
{
	// The answers a worker handed back, in arrival order.
	class Answers
	{
	public:
		ProgramWorker::Done collect(const std::string& tag)
		{
			return [this, tag](const ProgramAnswer& answer) {
				std::lock_guard<std::mutex> lock(mMutex);
				mTags.push_back(tag);
				mAnswers.push_back(answer);
			};
		}

		std::vector<std::string> tags() const
		{
			std::lock_guard<std::mutex> lock(mMutex);
			return mTags;
		}

		ProgramAnswer at(std::size_t index) const
		{
			std::lock_guard<std::mutex> lock(mMutex);
			return index < mAnswers.size() ? mAnswers[index] : ProgramAnswer();
		}

	private:
		mutable std::mutex mMutex;
		std::vector<std::string> mTags;
		std::vector<ProgramAnswer> mAnswers;
	};

	// A program that hangs: it notes its own pid and that of a helper that
	// holds its output open, then sleeps until killed.
	std::vector<std::string> hanging(const std::string& pidFile)
	{
		return { "sh", "-c", skev::test::hangingScript(pidFile) };
	}

	// A program that waits until the file `gate` exists, then prints its name.
	std::vector<std::string> gated(const std::string& gate, const std::string& name)
	{
		return { "sh", "-c", "while [ ! -e '" + gate + "' ]; do sleep 0.01; done; echo " + name };
	}

	void open(const std::string& gate) { std::ofstream(gate) << "open"; }
}


TEST(ProgramWorkerThreads, AnswersOneRunAtATimeInTheOrderQueued)
{
	ScratchDir scratch;
	const std::string log = scratch.file("log");
	Answers answers;
	ProgramWorker worker(ProgramWorker::EAtStop::Drop);
	EXPECT_TRUE(worker.waitIdle(0ms));		// never asked: idle

	// Each run notes its start and end around a pause: runs that overlapped would interleave.
	for (const char* name : { "a", "b", "c" })
		worker.run({ "sh", "-c", std::string("echo start ") + name + " >> '" + log + "'; sleep 0.05; echo end " + name + " >> '" + log + "'" },
			10s, answers.collect(name));
	worker.run({ "sh", "-c", "echo 'line one'; echo 'line two' >&2; exit 3" }, 10s, answers.collect("fails"));
	worker.run({ "no-such-program-here" }, 10s, answers.collect("missing"));
	worker.run({ "echo", "no callback" }, 10s, nullptr);
	ASSERT_TRUE(worker.waitIdle(60s));

	EXPECT_EQ(readText(log), "start a\nend a\nstart b\nend b\nstart c\nend c\n");
	EXPECT_EQ(answers.tags(), (std::vector<std::string> { "a", "b", "c", "fails", "missing" }));
	EXPECT_EQ(answers.at(0).mStatus, 0);
	EXPECT_FALSE(answers.at(0).mStopped);
	EXPECT_EQ(answers.at(0).mCommand.front(), "sh");
	EXPECT_EQ(answers.at(3).mStatus, 3 << 8);
	EXPECT_EQ(answers.at(3).mOutput, "line one\nline two");
	EXPECT_EQ(answers.at(4).mStatus, 127 << 8);
	EXPECT_NE(answers.at(4).mOutput.find("no-such-program-here"), std::string::npos) << answers.at(4).mOutput;
}


TEST(ProgramWorkerThreads, AHangingProgramIsStoppedAtItsLimitWithItsHelper)
{
	ScratchDir scratch;
	const std::string pids = scratch.file("pids");
	Answers answers;
	ProgramWorker worker(ProgramWorker::EAtStop::Drop);
	worker.run(hanging(pids), 500ms, answers.collect("hangs"));
	worker.run({ "echo", "after" }, 10s, answers.collect("after"));

	ASSERT_TRUE(worker.waitIdle(60s));
	EXPECT_EQ(answers.tags(), (std::vector<std::string> { "hangs", "after" }));
	const ProgramAnswer stopped = answers.at(0);
	EXPECT_TRUE(stopped.mStopped);
	ASSERT_TRUE(WIFSIGNALED(stopped.mStatus)) << stopped.mStatus;
	EXPECT_EQ(WTERMSIG(stopped.mStatus), SIGKILL);
	EXPECT_EQ(stopped.mOutput, "Stopped 'sh': no exit within 0.5 s");
	EXPECT_EQ(answers.at(1).mOutput, "after");
	// The program and its helper went with their process group.
	EXPECT_TRUE(allEnded(pidsIn(pids), 30s));
}


TEST(ProgramWorkerThreads, ARunWaitingBehindAnotherIsNotQueuedTwice)
{
	ScratchDir scratch;
	const std::string gate = scratch.file("gate");
	const std::string count = scratch.file("count");
	Answers answers;
	ProgramWorker worker(ProgramWorker::EAtStop::Drop);
	worker.run(gated(gate, "gate"), 60s, answers.collect("gate"));
	const std::vector<std::string> counted = { "sh", "-c", "echo x >> '" + count + "'" };
	worker.run(counted, 60s, answers.collect("first"));
	worker.run({ "echo", "other" }, 60s, answers.collect("other"));
	worker.run(counted, 60s, answers.collect("second"));
	// The caller was not held by the program that waits for the gate.
	EXPECT_FALSE(worker.waitIdle(50ms));
	EXPECT_TRUE(answers.tags().empty());

	open(gate);
	ASSERT_TRUE(worker.waitIdle(60s));
	// The repeated run kept the first one's place in the queue and brought its own callback.
	EXPECT_EQ(answers.tags(), (std::vector<std::string> { "gate", "second", "other" }));
	EXPECT_EQ(readText(count), "x\n");

	// Once it has run, the same command runs again.
	worker.run(counted, 60s, answers.collect("third"));
	ASSERT_TRUE(worker.waitIdle(60s));
	EXPECT_EQ(readText(count), "x\nx\n");
}


TEST(ProgramWorkerThreads, StoppingLeavesTheRunningProgramItsLimitThenFinishesOrDropsWhatWaits)
{
	for (ProgramWorker::EAtStop atStop : { ProgramWorker::EAtStop::Finish, ProgramWorker::EAtStop::Drop })
	{
		const bool finish = atStop == ProgramWorker::EAtStop::Finish;
		SCOPED_TRACE(finish ? "finish" : "drop");
		// The stop must come while the program runs with its helper, and the run
		// after it must fit in what is left of the stop's bound. A machine so busy
		// that the program met its limit of 500 ms before the stop came, or that
		// the stop's bound ran out before the waiting run could end, shows
		// nothing: that attempt is made again.
		bool shown = false;
		for (int attempt = 0; attempt < 10 && !shown; ++attempt)
		{
			ScratchDir scratch;
			const std::string pids = scratch.file("pids");
			const std::string marker = scratch.file("marker");
			Answers answers;
			bool running = false;
			{
				auto worker = std::make_unique<ProgramWorker>(atStop);
				worker->run(hanging(pids), 500ms, answers.collect("hangs"));
				worker->run({ "touch", marker }, 10s, answers.collect("touch"));
				waitUntil([&] { return pidsIn(pids).size() >= 2 || !answers.tags().empty(); }, 30s, 5ms);
				running = pidsIn(pids).size() == 2 && answers.tags().empty();
				worker.reset();
			}
			EXPECT_TRUE(allEnded(pidsIn(pids), 30s));
			if (!running || (finish && answers.tags().size() == 2 && answers.at(1).mStopped))
				continue;
			shown = true;
			// Joined: every callback that was to come has come.
			EXPECT_EQ(answers.tags(), finish ? (std::vector<std::string> { "hangs", "touch" }) : std::vector<std::string> { "hangs" });
			EXPECT_TRUE(answers.at(0).mStopped);
			EXPECT_EQ(skev::utility::fileExists(marker), finish);
		}
		EXPECT_TRUE(shown) << "the machine never let the program run until the stop";
	}
}


// Stopping takes at most the worker's bound, whatever the limits of its runs:
// a program still running then is killed with its helper, its answer says
// why, and a run still waiting is dropped.
TEST(ProgramWorkerThreads, StoppingIsBoundedWhateverTheLimits)
{
	ScratchDir scratch;
	const std::string pids = scratch.file("pids");
	const std::string marker = scratch.file("marker");
	Answers answers;
	auto worker = std::make_unique<ProgramWorker>(ProgramWorker::EAtStop::Finish);
	worker->run(hanging(pids), 60s, answers.collect("hangs"));
	worker->run({ "touch", marker }, 10s, answers.collect("touch"));
	ASSERT_TRUE(waitUntil([&pids] { return pidsIn(pids).size() >= 2; }, 30s, 5ms));

	// Against a stop that waits for the hanging program's limit of a minute.
	const auto start = std::chrono::steady_clock::now();
	worker.reset();
	EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
	EXPECT_EQ(answers.tags(), std::vector<std::string> { "hangs" });
	EXPECT_TRUE(answers.at(0).mStopped);
	EXPECT_EQ(answers.at(0).mOutput, "Stopped 'sh': asked to stop");
	EXPECT_FALSE(skev::utility::fileExists(marker));
	EXPECT_TRUE(allEnded(pidsIn(pids), 30s));
}


// A program the system holds in uninterruptible I/O (a sync of a stalled
// drive: here a read of one), killed at its limit, does not die. It holds
// neither the runs queued behind it, which answer once it is given up, nor
// the stop: the destructor leaves the thread waiting for such a program, and
// that thread ends on its own without calling back.
//
// The kill must come once the program is in its read: killed before, it
// dies. So the limit that stops the run is passed on that event, not after a
// time a loaded machine may not reach the read in: a helper beside the read
// writes past the worker's output limit once the drive has seen the read
// begin. Its time limit is there only should the helper never get there.
TEST(ProgramWorkerThreads, AProgramTheSystemHoldsHoldsNeitherTheNextRunNorTheStop)
{
	ScratchDir scratch;
	mkdir(scratch.file("usb").c_str(), 0755);
	std::ofstream(scratch.file("usb/held stall.bin")) << std::string(4096, 'x');
	std::ofstream(scratch.file("usb/stop stall.bin")) << std::string(4096, 'x');
	skev::test::StallDrive drive(scratch.file("usb"), scratch.file("drive"));
	if (!drive.available())
		GTEST_SKIP() << drive.reason();
	const std::vector<std::string> held = { "sh", "-c",
		"(until grep -qF 'read /held stall.bin ' \"$1\"; do sleep 0.01; done; yes | head -c 100000) & exec cat \"$2\"",
		"sh", drive.logFile(), drive.mountPoint() + "/held stall.bin" };
	const int leftBefore = skev::utility::leftThreads();
	Answers answers;
	auto worker = std::make_unique<ProgramWorker>(ProgramWorker::EAtStop::Finish);

	// Should the worker wait for the program, the drive goes after a while, so that the test ends.
	std::atomic<bool> done{ false };
	std::thread rescue([&] {
		if (!waitUntil([&] { return done.load(); }, 90s, 10ms))
			drive.unmount();
	});
	worker->run(held, 30s, answers.collect("held"));
	worker->run({ "echo", "after" }, 10s, answers.collect("after"));
	EXPECT_TRUE(waitUntil([&] { return answers.tags().size() == 2; }, 60s, 5ms)) << "the run behind a held program waited for it";
	EXPECT_EQ(answers.tags(), (std::vector<std::string> { "held", "after" }));
	const ProgramAnswer first = answers.at(0);
	const std::string reason = first.mOutput.substr(first.mOutput.rfind('\n') + 1);
	EXPECT_TRUE(first.mStopped) << reason;
	EXPECT_NE(reason.find("more than 65536 bytes of output; it has not ended"), std::string::npos) << reason;
	EXPECT_EQ(answers.at(1).mOutput, "after");

	// Held again as the worker goes: the stop comes once the read has begun.
	worker->run({ "cat", drive.mountPoint() + "/stop stall.bin" }, 60s, answers.collect("held at the stop"));
	EXPECT_TRUE(waitUntil([&] { return drive.reads("/stop stall.bin") > 0; }, 60s, 5ms));
	const auto start = std::chrono::steady_clock::now();
	worker.reset();
	const auto took = std::chrono::steady_clock::now() - start;
	done = true;
	rescue.join();
	EXPECT_LT(took, 30s) << "the stop waited for a program the system holds";
	EXPECT_EQ(skev::utility::leftThreads(), leftBefore + 1);
	// The thread gives the program up in its turn and ends, while the drive still stalls.
	EXPECT_TRUE(waitUntil([&] { return skev::utility::leftThreads() == leftBefore; }, 60s, 5ms));
	EXPECT_EQ(answers.tags(), (std::vector<std::string> { "held", "after" })) << "a callback came after the worker had gone";
}


// A worker whose thread cannot be started (the system is out of threads)
// refuses the run and says so, never throwing out of the caller (a settings
// save, the overlay's init); the next run tries again. In a child process
// whose user may start no more processes.
TEST(ProgramWorker, AThreadThatCannotStartRefusesTheRun)
{
	ScratchDir scratch;
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0)
	{
		// Exit codes: 0 as it should be; 2 the limit could not be set; 3 the run was taken;
		// 4 it threw; 5 nothing logged; 6 the callback was kept or called.
		const rlimit none { 0, 0 };
		if (setrlimit(RLIMIT_NPROC, &none) != 0 || (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)))
			_exit(2);
		int code = 0;
		{
			skev::test::LogRecorder log;
			auto token = std::make_shared<int>(0);
			ProgramWorker worker(ProgramWorker::EAtStop::Finish);
			try
			{
				if (worker.run({ "true" }, 1s, [token](const ProgramAnswer&) { *token = 1; }))
					code = 3;
				else if (!log.contains("Unable to run 'true'"))
					code = 5;
				else if (token.use_count() != 1 || *token != 0)
					code = 6;
			}
			catch (...)
			{
				code = 4;
			}
		}
		_exit(code);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status)) << status;
	if (WEXITSTATUS(status) == 2)
		GTEST_SKIP() << "the number of processes cannot be limited here";
	EXPECT_EQ(WEXITSTATUS(status), 0) << "3: taken, 4: threw, 5: not logged, 6: callback kept or called";
}
