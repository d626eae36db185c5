#pragma once
// What the end-to-end runs share: the built application in a scratch
// installation on an X server of its own, its device output written by the
// null backend to a WAV file; the screen read from screenshots of the whole
// 720 x 720 display, touched through the pointer and keys.
//
// A run derives its fixture from DeviceSession, calls its SetUp first and
// points the installation at its drives. The last screenshot of each wait is
// kept as <build>/e2e/<prefix><name>.png.

#include "tests/support/appinstallation.h"
#include "tests/support/displayfixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace skev::test
{
	using Pixels = std::vector<uint8_t>;

	// --- Where things are on the 720 x 720 screen ---

	// Browser
	constexpr int kRowX = 200;
	inline int rowY(int row) { return 221 + 70 * row; }
	constexpr int kSettingsX = 664, kSettingsY = 55;
	constexpr int kNowPlayingX = 400, kNowPlayingY = 655;
	// Player
	constexpr int kPlayX = 66, kPlayY = 51;
	constexpr int kPlayerWaveX = 650, kPlayerWaveY = 113;		// right of the playhead for most of a track

	// --- What the screen shows ---

	// At least `atLeast` white pixels in the columns [left, right) of the rows [top, bottom).
	bool whiteIn(const Pixels& p, int left, int top, int right, int bottom, int atLeast);
	// Light pixels (every channel 200 or more: text, highlighted outlines, icons) in a rectangle.
	int lightIn(const Pixels& p, int left, int top, int right, int bottom);
	// Pixels that differ between two screens in a rectangle.
	int countChanged(const Pixels& a, const Pixels& b, int left, int top, int right, int bottom);

	// The now-playing line above the browser's waveform strip (hidden with the keyboard).
	bool showsBrowser(const Pixels& p);
	// The jog ring around the cue button: outer circle at its top, bottom, left and right.
	bool showsPlayer(const Pixels& p);
	// The play button's timecode symbol: its outer ring reaches above and below
	// where the play and pause symbols end.
	bool showsTimecodeSymbol(const Pixels& p);
	// The overlay's timecode line: red while no record plays.
	bool showsOverlay(const Pixels& p);

	// --- The session ---

	class DeviceSession : public ::testing::Test
	{
	protected:
		// `picturePrefix` goes before the name of each screenshot kept.
		explicit DeviceSession(std::string picturePrefix = "") : mPicturePrefix(std::move(picturePrefix)) {}

		// The display, the output file and the folder of kept screenshots.
		void SetUp() override;

		static std::string pictures();

		// Waits for the screen to show what `condition` looks for; keeps the
		// last screenshot either way.
		template<typename CONDITION>
		bool waitForScreen(const std::string& name, CONDITION condition, Pixels* shown = nullptr,
			std::chrono::seconds limit = std::chrono::seconds(30))
		{
			const Pixels pixels = screenshotUntil(mInstallation, name, limit, condition);
			keep(name);
			if (shown != nullptr)
				*shown = pixels;
			return pixels.size() == 720u * 720u * 4u && condition(pixels);
		}

		// Keeps the last screenshot taken under `name`.
		void keep(const std::string& name) const;
		// A failure message's pointer to the kept screenshot.
		std::string seen(const std::string& name) const;

		// Seconds of device output so far.
		double now() const;
		// Waits until the device has played `seconds` of output in all.
		bool waitForOutput(double seconds, std::chrono::seconds limit = std::chrono::seconds(60));
		// Waits until the running application's log holds the text `times` times.
		bool waitForLog(const std::string& text, int times = 1, std::chrono::seconds limit = std::chrono::seconds(30));
		// How often `part` occurs in `text`.
		static int count(const std::string& text, const std::string& part);

		// A tap or the end of a hold, then a few frames' time before the next
		// touch: the GUI takes one press per frame, and xdotool can send the next
		// before the application has drawn a frame.
		bool touch(int x, int y);
		bool letGo();
		bool settle();

		// Waits until the GUI has seen everything sent so far. It sees the pointer
		// one frame after the application takes it (a tap taken whole in one
		// frame as a press, then a release in the next), so a release and the
		// next press taken in one frame make one long touch. An effect that the
		// GUI shows on a tap's release is proof enough; a hold acts while held,
		// and its release has no effect to wait for. The overlay key acts in the
		// frame that takes it: the overlay shown, and then hidden, means two
		// frames have begun since anything sent before.
		bool sync();

		XServer mServer { "720x720x24" };
		AppInstallation mInstallation;
		std::string mOutput;

	private:
		std::string mPicturePrefix;
	};
}
