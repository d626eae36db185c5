// The program worker with real programs and small stand-ins: answers in the
// order queued, one program at a time; a program that hangs, with a helper
// holding its output, is stopped at its limit; the caller is never held, and
// a run waiting behind another is not queued twice; the destructor finishes
// or drops what waits and leaves no process behind.

#include "platform/core/programworker.h"
#include "module/framework/fileutils.h"
#include "module/framework/stringutils.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/hangingprograms.h"
#include "tests/support/waituntil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sys/wait.h>
#include <thread>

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
		ScratchDir scratch;
		const std::string pids = scratch.file("pids");
		const std::string marker = scratch.file("marker");
		Answers answers;
		{
			auto worker = std::make_unique<ProgramWorker>(atStop);
			worker->run(hanging(pids), 500ms, answers.collect("hangs"));
			worker->run({ "touch", marker }, 10s, answers.collect("touch"));
			ASSERT_TRUE(waitUntil([&pids] { return pidsIn(pids).size() >= 2; }, 30s, 5ms));
			ASSERT_EQ(pidsIn(pids).size(), 2u);
			worker.reset();
		}
		// Joined: every callback that was to come has come.
		EXPECT_EQ(answers.tags(), finish ? (std::vector<std::string> { "hangs", "touch" }) : std::vector<std::string> { "hangs" });
		EXPECT_TRUE(answers.at(0).mStopped);
		EXPECT_EQ(skev::utility::fileExists(marker), finish);
		EXPECT_TRUE(allEnded(pidsIn(pids), 30s));
	}
}
