// The statistics overlay: the board tool's answers parsed through a stand-in
// `vcgencmd` first on PATH (this machine has none), the kernel release from
// the real `uname`, the refresh every 10 s while shown, and the seven lines
// with the timecode line red while the timecode is not valid and green while
// a generated timecode plays on the deck's input. The tools run off the
// frame: a stand-in that hangs (with a helper holding its output) costs no
// frame, reads "Not Supported" once it is stopped at its limit, is logged
// once, and holds up neither the answers after it nor the stop.

#include "tests/gui/browserfixtures.h"
#include "tests/support/deckfixtures.h"
#include "tests/support/hangingprograms.h"

#include "module/gui/moxeldvsguistatscomponent.h"
#include "module/gui/moxeldvswidgets.h"
#include "platform/core/syscall.h"
#include "platform/xwax/timecodegenerator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <thread>

using namespace skev;
using namespace skev::test;

namespace
{
	// A stand-in board tool in a folder put first on PATH while it lives: it
	// prints the file "<argument>.out" and exits with the number in
	// "<argument>.rc"; while "<argument>.hang" exists it notes its pid and a
	// helper's in "pids" and sleeps until killed, the helper holding its output.
	class BoardTool
	{
	public:
		BoardTool()
		{
			const std::string tool = mFolder.file("vcgencmd");
			std::ofstream(tool) << "#!/bin/sh\n"
								   "dir=$(dirname \"$0\")\n"
								   "if [ -f \"$dir/$1.hang\" ]; then\n"
								<< hangingScript(mFolder.file("pids")) <<
								   "fi\n"
								   "[ -f \"$dir/$1.out\" ] && cat \"$dir/$1.out\"\n"
								   "[ -f \"$dir/$1.rc\" ] && exit $(cat \"$dir/$1.rc\")\n"
								   "exit 0\n";
			chmod(tool.c_str(), 0755);
			const char* path = std::getenv("PATH");
			mPreviousPath = path != nullptr ? path : "";
			setenv("PATH", (mFolder.path() + ":" + mPreviousPath).c_str(), 1);
		}

		~BoardTool() { setenv("PATH", mPreviousPath.c_str(), 1); }

		// What the tool prints for `argument`, and its exit code.
		void answer(const std::string& argument, const std::string& output, int code = 0) const
		{
			std::remove(mFolder.file(argument + ".hang").c_str());
			std::ofstream(mFolder.file(argument + ".out"), std::ios::binary | std::ios::trunc) << output;
			std::ofstream(mFolder.file(argument + ".rc"), std::ios::trunc) << code;
		}

		// The tool never answers `argument`.
		void hang(const std::string& argument) const { std::ofstream(mFolder.file(argument + ".hang")) << "hang"; }

		// The pids of the hanging tools and their helpers so far.
		std::vector<pid_t> pids() const { return pidsIn(mFolder.file("pids")); }

		// Takes the tool away (PATH then holds only its empty folder).
		void remove() const
		{
			std::remove(mFolder.file("vcgencmd").c_str());
			setenv("PATH", mFolder.path().c_str(), 1);
		}

	private:
		ScratchDir mFolder;
		std::string mPreviousPath;
	};

	class StatsPage : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			mTool.answer("measure_temp", "temp=48.3'C\n");
			mTool.answer("get_throttled", "throttled=0x0\n");
			utility::ErrorState error;
			const std::string track = writeDeckTrack(mScratch, "click", 5.0, error);
			ASSERT_FALSE(error.hasErrors()) << error.toString();
			ASSERT_TRUE(mDeck.start(deckAudio(track, false) + ",\n" + deckIcons() + ",\n" + deckGui(R"([ "PlayPage" ])"), error))
				<< error.toString();
			mStats = mDeck.mProject.component<MoxelDVSGuiStatsComponentInstance>("GuiEntity");
			ASSERT_NE(mStats, nullptr);
			settle();
		}

		// Once the tools asked for so far have answered, a frame takes their answers.
		void settle()
		{
			ASSERT_TRUE(mStats->getBoardTools().waitIdle(std::chrono::seconds(60)));
			mDeck.frame();
		}

		// The overlay's text in a colour, once the overlay is shown (ImGui sizes
		// a new window in a hidden first frame).
		std::string shown(ImU32 colour)
		{
			mDeck.mPages->mShowStats = true;
			mDeck.frames(2);
			return mDeck.text("MoxelDVSStats", colour);
		}

		BoardTool mTool;
		ScratchDir mScratch;
		Deck mDeck;
		MoxelDVSGuiStatsComponentInstance* mStats = nullptr;
	};

	// ImGui's text colour (white) and the two timecode colours, packed.
	const ImU32 textColour = IM_COL32(255, 255, 255, 255);
	const ImU32 validColour = IM_COL32(0, 255, 0, 255);
}


TEST_F(StatsPage, ReadsTheBoardToolsAnswers)
{
	// Taken at init.
	EXPECT_EQ(mStats->getTemperature(), "48.3'C");
	EXPECT_EQ(mStats->getThrottled(), "Never");
	std::string release;
	ASSERT_EQ(utility::syscall({ "uname", "-r" }, release), 0);
	EXPECT_EQ(mStats->getKernel(), release);

	struct Case { const char* mName; std::string mOutput; int mCode; std::string mTemperature; std::string mThrottled; };
	const Case cases[] = {
		{ "name=value", "x=51.0'C", 0, "51.0'C", "51.0'C" },
		{ "0x0 without a line break", "throttled=0x0", 0, "0x0", "Never" },
		{ "0x0 with a line break", "throttled=0x0\n", 0, "0x0", "Never" },
		{ "throttled", "throttled=0x50005\n", 0, "0x50005", "0x50005" },
		{ "only the first '=' splits", "a=b=c\n", 0, "b=c", "b=c" },
		{ "nothing after '='", "temp=\n", 0, "Not Supported", "Not Supported" },
		{ "no '='", "error: unknown command\n", 0, "Not Supported", "Not Supported" },
		{ "the tool fails", "temp=48.3'C\n", 1, "Not Supported", "Not Supported" },
	};
	for (const Case& c : cases)
	{
		mTool.answer("measure_temp", c.mOutput, c.mCode);
		mTool.answer("get_throttled", c.mOutput, c.mCode);
		mStats->measureTemp();
		mStats->measureThrottled();
		settle();
		EXPECT_EQ(mStats->getTemperature(), c.mTemperature) << c.mName;
		EXPECT_EQ(mStats->getThrottled(), c.mThrottled) << c.mName;
	}

	mTool.remove();
	mStats->measureTemp();
	mStats->measureThrottled();
	settle();
	EXPECT_EQ(mStats->getTemperature(), "Not Supported");
	EXPECT_EQ(mStats->getThrottled(), "Not Supported");
}


TEST_F(StatsPage, RefreshesTheBoardReadingsEveryTenSecondsWhileShown)
{
	mTool.answer("measure_temp", "temp=60.1'C\n");
	mTool.answer("get_throttled", "throttled=0x4\n");
	shown(textColour);
	EXPECT_EQ(mStats->getTemperature(), "48.3'C");

	mStats->getRefreshTimer().setStartTime(std::chrono::steady_clock::now() - std::chrono::seconds(11));
	mDeck.frame();
	settle();
	const std::string text = shown(textColour);
	EXPECT_EQ(mStats->getTemperature(), "60.1'C");
	EXPECT_EQ(mStats->getThrottled(), "0x4");
	EXPECT_NE(text.find("Temperature:60.1'C"), std::string::npos) << text;

	// Hidden, the overlay reads nothing however long it waits.
	mTool.answer("measure_temp", "temp=70.0'C\n");
	mDeck.mPages->mShowStats = false;
	mStats->getRefreshTimer().setStartTime(std::chrono::steady_clock::now() - std::chrono::seconds(11));
	mDeck.frames(2);
	settle();
	EXPECT_EQ(mStats->getTemperature(), "60.1'C");
}


TEST_F(StatsPage, ShowsSevenLinesWithTheTimecodeInItsColour)
{
	const std::string text = shown(textColour);
	const std::vector<std::string> lines = { "Zumbrel-Moxelv1.0", "Kernel:" + mStats->getKernel(), "Temperature:48.3'C",
		"Throttled:Never", "Framerate:", "DVSPitch:0.00" };
	for (const std::string& line : lines)
		EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
	EXPECT_EQ(mDeck.text("MoxelDVSStats", dvs::clr::ucritic), "DVSTimecode:0.00");
	EXPECT_EQ(mDeck.text("MoxelDVSStats", validColour), "");

	// A timecode on the input: the line turns green.
	audio::TimecodeGenerator generator(static_cast<float>(Deck::rate));
	generator.setPosition(12.0);
	mDeck.mSignal = [&](float* left, float* right, int frames) { generator.generate(left, right, frames); };
	for (int i = 0; i < 200 && !mDeck.mControl->isTimecodeValid(); ++i)
		mDeck.frame();
	ASSERT_TRUE(mDeck.mControl->isTimecodeValid());
	shown(textColour);
	EXPECT_EQ(mDeck.text("MoxelDVSStats", validColour).find("DVSTimecode:1"), 0u) << mDeck.text("MoxelDVSStats", validColour);
	EXPECT_EQ(mDeck.text("MoxelDVSStats", dvs::clr::ucritic), "");
	EXPECT_NE(mDeck.text("MoxelDVSStats", textColour).find("DVSPitch:1.00"), std::string::npos);
}


// --- A tool that hangs ---

namespace
{
	using StatsPageThreads = StatsPage;
}


TEST_F(StatsPageThreads, AHangingToolCostsNoFrameAndReadsNotSupportedOnceStopped)
{
	LogRecorder log;
	const std::string warning = "Statistics: no answer from 'vcgencmd measure_temp': Stopped 'vcgencmd': no exit within 2.0 s";
	mTool.hang("measure_temp");
	mTool.answer("get_throttled", "throttled=0x5\n");

	for (const char* previous : { "48.3'C", "Not Supported" })
	{
		SCOPED_TRACE(previous);
		// Frames go on while the tool hangs (a frame that waited for it would
		// see it only once it had been stopped), and meanwhile the overlay
		// shows the last answer.
		mStats->getRefreshTimer().setStartTime(std::chrono::steady_clock::now() - std::chrono::seconds(11));
		const std::size_t before = mTool.pids().size();
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		mDeck.mPages->mShowStats = true;
		while (mTool.pids().size() < before + 2 && std::chrono::steady_clock::now() < end)
			mDeck.frame();
		ASSERT_EQ(mTool.pids().size(), before + 2);
		const pid_t hanging = mTool.pids()[before];
		int frames = 0;
		while (!processEnded(hanging) && std::chrono::steady_clock::now() < end)
		{
			EXPECT_EQ(mStats->getTemperature(), previous);
			mDeck.frame();
			++frames;
		}
		EXPECT_GE(frames, 3);

		// Stopped at the limit with its helper; the answer queued behind it came.
		settle();
		EXPECT_EQ(mStats->getTemperature(), "Not Supported");
		EXPECT_EQ(mStats->getThrottled(), "0x5");
		EXPECT_NE(mDeck.text("MoxelDVSStats", textColour).find("Temperature:NotSupported"), std::string::npos)
			<< mDeck.text("MoxelDVSStats", textColour);
		EXPECT_TRUE(allEnded(mTool.pids(), std::chrono::seconds(30)));
		// Logged once while it keeps hanging.
		EXPECT_EQ(log.count(Logger::warnLevel(), warning), 1);
	}

	// Answering again, it reads its value; the next hang is logged again.
	mTool.answer("measure_temp", "temp=50.5'C\n");
	mStats->measureTemp();
	settle();
	EXPECT_EQ(mStats->getTemperature(), "50.5'C");
	mTool.hang("measure_temp");
	mStats->measureTemp();
	settle();
	EXPECT_EQ(mStats->getTemperature(), "Not Supported");
	EXPECT_EQ(log.count(Logger::warnLevel(), warning), 2);
	EXPECT_TRUE(allEnded(mTool.pids(), std::chrono::seconds(30)));
}


TEST(StatsPageStopThreads, ReadsNotSupportedUntilTheFirstAnswerAndStopsWhileAToolHangs)
{
	BoardTool tool;
	tool.hang("measure_temp");
	tool.hang("get_throttled");
	ScratchDir scratch;
	std::optional<Deck> deck(std::in_place);
	utility::ErrorState error;
	const std::string track = writeDeckTrack(scratch, "click", 5.0, error);
	ASSERT_FALSE(error.hasErrors()) << error.toString();
	ASSERT_TRUE(deck->start(deckAudio(track, false) + ",\n" + deckIcons() + ",\n" + deckGui(R"([ "PlayPage" ])"), error))
		<< error.toString();
	MoxelDVSGuiStatsComponentInstance* stats = deck->mProject.component<MoxelDVSGuiStatsComponentInstance>("GuiEntity");
	ASSERT_NE(stats, nullptr);

	// The first tool hangs; nothing has answered yet.
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (tool.pids().size() < 2 && std::chrono::steady_clock::now() < end)
		deck->frame();
	ASSERT_EQ(tool.pids().size(), 2u);
	deck->mPages->mShowStats = true;
	deck->frames(2);
	EXPECT_EQ(stats->getTemperature(), "Not Supported");
	EXPECT_EQ(stats->getThrottled(), "Not Supported");
	const std::string text = deck->text("MoxelDVSStats", IM_COL32(255, 255, 255, 255));
	EXPECT_NE(text.find("Temperature:NotSupported"), std::string::npos) << text;
	EXPECT_NE(text.find("Throttled:NotSupported"), std::string::npos) << text;

	// The stop leaves the hanging tool its limit, and no tool is left running.
	deck.reset();
	EXPECT_TRUE(allEnded(tool.pids(), std::chrono::seconds(30)));
}
