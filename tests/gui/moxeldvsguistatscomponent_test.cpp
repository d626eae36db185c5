// The statistics overlay: the board tool's answers parsed through a stand-in
// `vcgencmd` first on PATH (this machine has none), the kernel release from
// the real `uname`, the refresh every 10 s while shown, and the seven lines
// with the timecode line red while the timecode is not valid and green while
// a generated timecode plays on the deck's input.

#include "tests/support/deckfixtures.h"

#include "module/gui/moxeldvsguistatscomponent.h"
#include "module/gui/moxeldvswidgets.h"
#include "platform/core/syscall.h"
#include "platform/xwax/timecodegenerator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

using namespace skev;
using namespace skev::test;

namespace
{
	// A stand-in board tool in a folder put first on PATH while it lives: it
	// prints the file "<argument>.out" and exits with the number in "<argument>.rc".
	class BoardTool
	{
	public:
		BoardTool()
		{
			const std::string tool = mFolder.file("vcgencmd");
			std::ofstream(tool) << "#!/bin/sh\n"
								   "dir=$(dirname \"$0\")\n"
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
			std::ofstream(mFolder.file(argument + ".out"), std::ios::binary | std::ios::trunc) << output;
			std::ofstream(mFolder.file(argument + ".rc"), std::ios::trunc) << code;
		}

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
		EXPECT_EQ(mStats->getTemperature(), c.mTemperature) << c.mName;
		EXPECT_EQ(mStats->getThrottled(), c.mThrottled) << c.mName;
	}

	mTool.remove();
	mStats->measureTemp();
	mStats->measureThrottled();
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
	const std::string text = shown(textColour);
	EXPECT_EQ(mStats->getTemperature(), "60.1'C");
	EXPECT_EQ(mStats->getThrottled(), "0x4");
	EXPECT_NE(text.find("Temperature:60.1'C"), std::string::npos) << text;

	// Hidden, the overlay reads nothing however long it waits.
	mTool.answer("measure_temp", "temp=70.0'C\n");
	mDeck.mPages->mShowStats = false;
	mStats->getRefreshTimer().setStartTime(std::chrono::steady_clock::now() - std::chrono::seconds(11));
	mDeck.frames(2);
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
