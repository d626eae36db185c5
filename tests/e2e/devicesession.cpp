/*
 * Reads 720-pixel-wide RGBA screenshots by counting pixels of a colour in rectangles, and drives
 * the application through the DeviceSession fixture. Waits poll the output WAV's length or the
 * latest log until a target is reached or the application stops. Each touch is followed by a short
 * wait on output, so a frame can be drawn before the next touch. SetUp must run first: it checks
 * the X server and points the installation at its display and output file.
 */
#include "tests/e2e/devicesession.h"

#include "tests/e2e/outputanalysis.h"
#include "tests/support/waituntil.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace skev::test
{
	bool whiteIn(const Pixels& p, int left, int top, int right, int bottom, int atLeast)
	{
		return countPixelsIn(p, 720, left, top, right, bottom, 255, 255, 255, 10) >= atLeast;
	}


	int lightIn(const Pixels& p, int left, int top, int right, int bottom)
	{
		return countPixelsIn(p, 720, left, top, right, bottom, 235, 235, 235, 35);
	}


	int countChanged(const Pixels& a, const Pixels& b, int left, int top, int right, int bottom)
	{
		int changed = 0;
		for (int y = top; y < bottom; ++y)
			for (int x = left; x < right; ++x)
			{
				// Row y times 720 pixels plus x, times 4 bytes per pixel: (10, 2) gives (2 * 720 +
				// 10) * 4 = 5800.
				const std::size_t at = (static_cast<std::size_t>(y) * 720 + static_cast<std::size_t>(x)) * 4;
				// Pixels past the end of either buffer are skipped, not counted; only the three
				// colour bytes are compared, and any one differing by more than 8 counts.
				if (at + 3 < a.size() && at + 3 < b.size() &&
					(std::abs(a[at] - b[at]) > 8 || std::abs(a[at + 1] - b[at + 1]) > 8 || std::abs(a[at + 2] - b[at + 2]) > 8))
					++changed;
			}
		return changed;
	}


	bool showsBrowser(const Pixels& p) { return whiteIn(p, 20, 567, 700, 576, 1000); }


	bool showsPlayer(const Pixels& p)
	{
		return whiteIn(p, 350, 195, 366, 205, 10) && whiteIn(p, 350, 655, 366, 665, 10) && whiteIn(p, 123, 422, 133, 438, 10) &&
			whiteIn(p, 583, 422, 593, 438, 10);
	}


	bool showsTimecodeSymbol(const Pixels& p) { return lightIn(p, 56, 37, 74, 42) >= 8 && lightIn(p, 56, 58, 74, 63) >= 8; }


	bool showsOverlay(const Pixels& p) { return countPixels(p, 720, 0, 260, 255, 0, 0, 40) > 100; }


	// --- DeviceSession ---

	void DeviceSession::SetUp()
	{
		ASSERT_TRUE(mServer.isRunning()) << mServer.error();
		fs::create_directories(pictures());
		mOutput = mInstallation.mScratch.file("output.wav");
		ASSERT_TRUE(mInstallation.useDisplay(mServer.display()));
		ASSERT_TRUE(mInstallation.writeOutputTo(mOutput));
	}


	std::string DeviceSession::pictures() { return std::string(MOXEL_BIN_DIR) + "/../e2e"; }


	void DeviceSession::keep(const std::string& name) const
	{
		std::error_code ignored;
		// Copy errors are ignored, so a missing screenshot keeps nothing and does not fail the
		// run.
		fs::copy_file(mInstallation.mScratch.file(name + ".png"), pictures() + "/" + mPicturePrefix + name + ".png",
			fs::copy_options::overwrite_existing, ignored);
	}


	std::string DeviceSession::seen(const std::string& name) const
	{
		return " (the screen: " + pictures() + "/" + mPicturePrefix + name + ".png)";
	}


	double DeviceSession::now() const { return outputSeconds(mOutput); }


	bool DeviceSession::waitForOutput(double seconds, std::chrono::seconds limit)
	{
		// A stopped application ends the wait early, so the result is checked again rather than
		// taken from waitUntil.
		waitUntil([&] { return now() >= seconds || !mInstallation.running(); }, limit, std::chrono::milliseconds(20));
		return now() >= seconds;
	}


	bool DeviceSession::waitForLog(const std::string& text, int times, std::chrono::seconds limit)
	{
		const auto logged = [&] { return count(mInstallation.latestLog(), text) >= times; };
		waitUntil([&] { return logged() || !mInstallation.running(); }, limit, std::chrono::milliseconds(50));
		return logged();
	}


	int DeviceSession::count(const std::string& text, const std::string& part)
	{
		int n = 0;
		// Searching resumes after each match, so overlapping matches count once: "aa" in "aaa"
		// gives 1.
		for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
			++n;
		return n;
	}


	bool DeviceSession::touch(int x, int y) { return tap(x, y) && settle(); }
	bool DeviceSession::letGo() { return release() && settle(); }
	// Waits for 0.15 s more device output than has been written now.
	bool DeviceSession::settle() { return waitForOutput(now() + 0.15); }


	bool DeviceSession::sync()
	{
		// Both waits use the name "sync", so the kept picture is the one showing the overlay
		// hidden.
		return key("F6") && waitForScreen("sync", showsOverlay) && key("F6") &&
			waitForScreen("sync", [](const Pixels& p) { return !showsOverlay(p); });
	}
}
