// The device as a person meets it: the built `moxelpreview`, unchanged, in a
// scratch installation on an X server of its own, with the null audio
// backend writing the device output to a WAV file and a scratch drive of
// generated tracks. It is driven only from outside (pointer and keys through
// xdotool) and read back only from outside (screenshots, the output WAV, the
// log file, the xset calls, the installation's files).
//
// The track the person picks says in its own audio where and how fast it
// plays (tests/e2e/outputanalysis.h): clicks on every beat at 120 BPM on the
// left, a tone rising with the position on the right. A touch takes effect
// whenever the application gets to it, so each check first waits for the
// effect (on the screen, in the output or in the log) and then measures it.
// Every wait polls with a generous limit; every check says what the person
// would have met instead.
//
// Pictures of the pages are left in <build>/e2e/ (the README's come from there).

#include "tests/e2e/devicesession.h"
#include "tests/e2e/outputanalysis.h"
#include "tests/support/appinstallation.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/displayfixtures.h"

#include "module/framework/fileutils.h"
#include "platform/core/syscall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace skev;
using namespace skev::test;

namespace fs = std::filesystem;

namespace
{
	constexpr int kRate = 44100;
	constexpr double kBPM = 120.0;
	constexpr double kTrackSeconds = 90.0;
	const PositionTone kTone;

	// --- Where things are on the 720 x 720 screen ---

	// Browser (the rest in devicesession.h)
	constexpr int kSearchX = 240, kSearchY = 142;
	// On-screen keyboard: four rows of ten 70-pixel keys from (10, 430).
	std::pair<int, int> keyCentre(char c)
	{
		static const char* rows[] = { "1234567890", "qwertyuiop", "asdfghjkl\b", "zxcvbnm- \r" };
		for (int r = 0; r < 4; ++r)
			for (int k = 0; k < 10; ++k)
				if (rows[r][k] == c)
					return { 45 + 70 * k, 465 + 70 * r };
		return { -1, -1 };
	}
	// Player
	constexpr int kCueX = 358, kCueY = 430;
	constexpr int kLoop4X = 61, kLoop4Y = 412;
	constexpr int kLockX = 655, kLockY = 658;
	constexpr int kScaleX = 655, kScaleY = 589;
	// Settings
	constexpr int kSleepX = 125, kSleepY = 669;

	// --- What the screen shows ---

	// The text typed into the browser's search field (its placeholder is grey).
	int searchText(const Pixels& p) { return lightIn(p, 85, 120, 460, 165); }

	// The player's waveform strip spans 665 pixels; the cue marker is a white line
	// across it (the waveform's bars are grey): the marker's centre column, or -1.
	constexpr double kStripWidth = 665.0;
	double cueMarkerX(const Pixels& p)
	{
		double sum = 0.0;
		int columns = 0;
		for (int x = 20; x < 700; ++x)
			if (countPixelsIn(p, 720, x, 86, x + 1, 140, 255, 255, 255, 15) >= 45)
			{
				sum += x;
				++columns;
			}
		return columns > 0 ? sum / columns : -1.0;
	}

	// The playhead's grey line, which reaches below the strip between the arcs of
	// its handle: its centre column, or -1.
	double playheadX(const Pixels& p)
	{
		double sum = 0.0;
		int columns = 0;
		for (int x = 20; x < 700; ++x)
			if (countPixelsIn(p, 720, x, 144, x + 1, 151, 104, 104, 104, 15) == 7)
			{
				sum += x;
				++columns;
			}
		return columns > 0 ? sum / columns : -1.0;
	}

	// The ring inside the cue button (radius 55 around its centre) while a touch
	// holds it, until the hold fires.
	bool showsCueRing(const Pixels& p)
	{
		int ring = 0;
		for (int y = 370; y < 490; ++y)
			for (int x = 298; x < 418; ++x)
			{
				const double d = std::hypot(x - 358.0, y - 430.0);
				if (d >= 52.0 && d <= 58.0)
					ring += lightIn(p, x, y, x + 1, y + 1);
			}
		return ring > 200;
	}

	// The row labels on the left and the sleep button's icon.
	bool showsSettings(const Pixels& p)
	{
		return !showsPlayer(p) && whiteIn(p, 20, 140, 260, 620, 300) && whiteIn(p, 110, 654, 140, 684, 20);
	}

	// Most of the screen in one colour: the update status.
	bool filledWith(const Pixels& p, int r, int g, int b) { return countPixels(p, 720, 0, 720, r, g, b, 8) > 720 * 720 * 9 / 10; }

	// The browser's rows that show a label (white text in the row's left part).
	int labelledRows(const Pixels& p)
	{
		int rows = 0;
		for (int row = 0; row < 5; ++row)
			if (whiteIn(p, 30, 196 + 70 * row, 400, 246 + 70 * row, 40))
				++rows;
		return rows;
	}

	// --- The drive ---

	std::vector<float> interleave(const std::vector<float>& left, const std::vector<float>& right)
	{
		std::vector<float> frames(left.size() * 2);
		for (std::size_t i = 0; i < left.size(); ++i)
		{
			frames[2 * i] = left[i];
			frames[2 * i + 1] = right[i];
		}
		return frames;
	}

	// Three tagged tracks; only "Charlie Swing" carries the position tone.
	void makeDrive(const std::string& drive)
	{
		fs::create_directories(drive);
		utility::ErrorState error;
		struct Track { const char* file; const char* title; int bpm; };
		for (const Track& t : { Track{ "Alpha Beat.wav", "Alpha Beat", 100 }, Track{ "Bravo Groove.wav", "Bravo Groove", 110 } })
		{
			const std::string path = drive + "/" + t.file;
			ASSERT_TRUE(writeAudioFile(path, makeClickTrack(t.bpm, kRate, 10.0), 1, kRate, error)) << error.toString();
			ASSERT_TRUE(writeTags(path, { { "TITLE", { t.title } }, { "ARTIST", { "Test Pressings" } },
				{ "BPM", { std::to_string(t.bpm) } } }, error)) << error.toString();
		}
		const std::string charlie = drive + "/Charlie Swing.wav";
		ASSERT_TRUE(writeAudioFile(charlie, interleave(makeClickTrack(kBPM, kRate, kTrackSeconds), kTone.make(kRate, kTrackSeconds)),
			2, kRate, error)) << error.toString();
		ASSERT_TRUE(writeTags(charlie, { { "TITLE", { "Charlie Swing" } }, { "ARTIST", { "Test Pressings" } },
			{ "BPM", { "120" } } }, error)) << error.toString();
	}

	// --- The run ---

	class EndToEnd : public DeviceSession
	{
	protected:
		void SetUp() override
		{
			DeviceSession::SetUp();
			if (HasFatalFailure())
				return;
			mDrive = mInstallation.mScratch.file("MOXEL");
			ASSERT_TRUE(mInstallation.useDrive(mDrive));
			ASSERT_TRUE(mInstallation.useUpdateStorage(mInstallation.mScratch.file("update")));
		}

		OutputAudio output()
		{
			OutputAudio audio;
			std::string error;
			EXPECT_TRUE(readOutput(mOutput, audio, error)) << error;
			return audio;
		}

		// Reads the output until `condition` holds for what has been written so far.
		template<typename CONDITION>
		bool waitForAudio(OutputAudio& audio, CONDITION condition, std::chrono::seconds limit = std::chrono::seconds(60))
		{
			const auto end = std::chrono::steady_clock::now() + limit;
			while (true)
			{
				std::string error;
				if (readOutput(mOutput, audio, error) && condition(audio))
					return true;
				if (std::chrono::steady_clock::now() > end || !mInstallation.running())
					return false;
				std::this_thread::sleep_for(std::chrono::milliseconds(100));
			}
		}

		// Waits until the recorded xset calls hold the text (the log line comes just before the call).
		bool waitForXset(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30))
		{
			const auto end = std::chrono::steady_clock::now() + limit;
			while (count(mInstallation.xsetCalls(), text) == 0 && std::chrono::steady_clock::now() < end)
				std::this_thread::sleep_for(std::chrono::milliseconds(50));
			return count(mInstallation.xsetCalls(), text) > 0;
		}

		// Stops the application as the system does and expects a clean exit.
		void stop()
		{
			mInstallation.signal(SIGTERM);
			EXPECT_EQ(mInstallation.wait(std::chrono::seconds(60)), 0)
				<< "SIGTERM did not end the application with exit code 0:\n" << mInstallation.output();
		}

		std::string mDrive;
	};


	// The track positions heard in [from, to): one per reading with a tone, at speed 1.
	struct Heard
	{
		double mTime;
		double mPosition;
	};

	std::vector<Heard> positions(const OutputAudio& audio, double from, double to)
	{
		std::vector<Heard> heard;
		for (const ToneReading& r : toneTrack(audio.mRight, audio.mRate, from, to))
			if (r.mFrequency > 0.0)
				heard.push_back({ r.mTime, kTone.position(r.mFrequency) });
		return heard;
	}

	// Where the position falls back by more than `drop` seconds of track, for
	// playing at normal speed: the reading before the fall, and where the jump
	// landed (at the end of the fall). Playing forward the position only rises,
	// so every fall belongs to a jump. Windows that hear the jump's crossfade
	// read anywhere between and around both sides, so the landing place is read
	// two windows later and carried back.
	std::vector<std::pair<Heard, Heard>> jumpsBack(const std::vector<Heard>& heard, double drop)
	{
		std::vector<std::pair<Heard, Heard>> jumps;
		for (std::size_t i = 1; i < heard.size(); ++i)
		{
			if (heard[i].mPosition >= heard[i - 1].mPosition)
				continue;
			std::size_t last = i;
			while (last + 1 < heard.size() && heard[last + 1].mPosition < heard[last].mPosition)
				++last;
			const Heard& after = heard[std::min(last + 2, heard.size() - 1)];
			const Heard landed { heard[last].mTime, after.mPosition - (after.mTime - heard[last].mTime) };
			if (landed.mPosition < heard[i - 1].mPosition - drop)
				jumps.emplace_back(heard[i - 1], landed);
			i = last;
		}
		return jumps;
	}

	// The playback speed that the tone's rise gives (a tape played faster rises faster and sounds higher).
	double speedOf(const OutputAudio& audio, double from, double to)
	{
		const double slope = frequencySlope(toneTrack(audio.mRight, audio.mRate, from, to));
		return slope > 0.0 ? std::sqrt(slope / kTone.mSlope) : 0.0;
	}

	std::string describe(const std::vector<Heard>& heard, double from, double to)
	{
		std::ostringstream text;
		text.setf(std::ios::fixed);
		text.precision(3);
		for (const Heard& h : heard)
			if (h.mTime >= from && h.mTime < to)
				text << "  at " << h.mTime << " s: position " << h.mPosition << " s\n";
		return text.str();
	}
}


// Browse the drive, search with the on-screen keyboard, pick a track and play
// it; pause, cue, loop and BPM scale change what the speaker gives; the
// statistics overlay; the settings page's sleep button and a touch to wake;
// SIGTERM.
TEST_F(EndToEnd, APersonBrowsesPicksPlaysAndStopsTheDevice)
{
	makeDrive(mDrive);
	mInstallation.start();

	// --- Browser: the drive, then its tracks ---
	Pixels shown;
	ASSERT_TRUE(waitForScreen("browser-root", [](const Pixels& p) { return showsBrowser(p) && labelledRows(p) == 1; }, &shown,
		std::chrono::seconds(90)))
		<< "the browser did not show the drive as its one row" << seen("browser-root") << "\n" << mInstallation.output();
	ASSERT_TRUE(touch(kRowX, rowY(0)));
	ASSERT_TRUE(waitForScreen("browser", [](const Pixels& p) { return showsBrowser(p) && labelledRows(p) == 3; }, &shown))
		<< "tapping the drive did not list its three tracks; rows shown: " << labelledRows(shown) << seen("browser");

	// --- Take the deck off the record ---
	ASSERT_TRUE(touch(kNowPlayingX, kNowPlayingY));
	ASSERT_TRUE(waitForScreen("player-default", [](const Pixels& p) { return showsPlayer(p) && showsTimecodeSymbol(p); }))
		<< "tapping the waveform did not open the player under timecode control" << seen("player-default");
	// Held past 0.6 s the play button switches timecode control off; the deck
	// stops, as no record turns. The next track picked plays directly. The hold
	// counts from when the application takes the press, so it lasts until the
	// timecode symbol has given way.
	ASSERT_TRUE(press(kPlayX, kPlayY));
	const bool direct = waitForScreen("player-direct", [](const Pixels& p) { return showsPlayer(p) && !showsTimecodeSymbol(p); });
	ASSERT_TRUE(letGo());
	ASSERT_TRUE(direct) << "holding play did not switch timecode control off" << seen("player-direct");
	ASSERT_TRUE(sync());
	ASSERT_TRUE(touch(kPlayerWaveX, kPlayerWaveY));
	ASSERT_TRUE(waitForScreen("browser-back", showsBrowser)) << "tapping the deck's waveform did not return to the browser"
															<< seen("browser-back");

	// --- Search: "ch" leaves Charlie Swing ---
	ASSERT_TRUE(touch(kSearchX, kSearchY));
	ASSERT_TRUE(waitForScreen("keyboard", [](const Pixels& p) { return !showsBrowser(p) && whiteIn(p, 10, 430, 710, 710, 500); }, &shown))
		<< "tapping the search field did not show the keyboard" << seen("keyboard");
	// Each key shows in the field before the next is touched.
	for (char c : std::string("ch"))
	{
		const int typed = searchText(shown);
		const auto [x, y] = keyCentre(c);
		ASSERT_TRUE(touch(x, y));
		ASSERT_TRUE(waitForScreen("typed", [typed](const Pixels& p) { return searchText(p) > typed; }, &shown))
			<< "the key '" << c << "' did not show in the search field" << seen("typed");
	}
	ASSERT_TRUE(waitForScreen("search", [](const Pixels& p) { return labelledRows(p) == 1; }, &shown))
		<< "typing \"ch\" did not narrow the list to one track; rows shown: " << labelledRows(shown) << seen("search");
	{
		const auto [x, y] = keyCentre('\r');
		ASSERT_TRUE(touch(x, y));
	}
	ASSERT_TRUE(waitForScreen("search-done", [](const Pixels& p) { return showsBrowser(p) && labelledRows(p) == 1; }, &shown))
		<< "the return key did not hide the keyboard and keep the found track" << seen("search-done");

	// --- Hold the row: load, then accept; the player opens with the track playing ---
	const double picked = now();
	ASSERT_TRUE(press(kRowX, rowY(0)));
	const bool accepted = waitForLog("User accepted track 'Charlie Swing");
	ASSERT_TRUE(letGo());
	ASSERT_TRUE(accepted) << "holding the row did not accept the track; the log:\n" << mInstallation.latestLog();
	EXPECT_EQ(count(mInstallation.latestLog(), "Loading tack 'Charlie Swing"), 1) << mInstallation.latestLog();
	ASSERT_TRUE(waitForScreen("player", showsPlayer)) << "accepting the track did not open the player" << seen("player");
	ASSERT_TRUE(sync());
	{
		// The deck stood silent until the track came: it plays from where its tone
		// is first heard. Two seconds from just after that.
		OutputAudio audio;
		double began = 0.0;
		const auto played = [&](const OutputAudio& a) {
			for (const ToneReading& r : toneTrack(a.mRight, a.mRate, picked, a.seconds()))
				if (r.mFrequency > 0.0)
				{
					began = r.mTime;
					return a.seconds() >= began + 2.2;
				}
			return false;
		};
		ASSERT_TRUE(waitForAudio(audio, played)) << "the speaker did not give the picked track's tone after the player opened";
		const double from = began + 0.1;
		const double to = from + 2.0;
		const std::vector<Heard> heard = positions(audio, from, to);
		ASSERT_GT(heard.size(), 60u) << "the picked track did not play on steadily:\n" << describe(heard, from, to);
		EXPECT_NEAR(speedOf(audio, from, to), 1.0, 0.02) << "the track did not play at normal speed";
		EXPECT_NEAR(medianInterval(clickOnsets(audio.mLeft, audio.mRate, from, to)), 60.0 / kBPM, 0.005)
			<< "the beat did not come every half second";
	}

	// --- Pause and play: silence, then the track again from where it stopped ---
	// Each touch takes effect whenever the application gets to it, so each wait
	// is for its effect in the output: 1.5 s of silence, then 0.5 s of sound.
	const double paused = now();
	ASSERT_TRUE(touch(kPlayX, kPlayY));
	OutputAudio audio;
	Silence pause;
	ASSERT_TRUE(waitForAudio(audio, [&](const OutputAudio& a) { return findSilence(a, paused - 0.1, a.seconds(), 1.5, pause); }))
		<< "pause did not silence the speaker:\n" << describe(positions(audio, paused - 0.5, audio.seconds()), paused - 0.5, audio.seconds());
	ASSERT_TRUE(touch(kPlayX, kPlayY));
	const auto soundAgain = [&](const OutputAudio& a) {
		return findSilence(a, paused - 0.1, a.seconds(), 1.5, pause) && pause.mEnd + static_cast<std::size_t>(a.mRate / 2) <= a.mRight.size();
	};
	ASSERT_TRUE(waitForAudio(audio, soundAgain)) << "play after pause gave no sound";
	{
		// The places where the sound stopped and came back, each read only from the
		// sound on its side of the silence. Each reading is good to a few
		// milliseconds, and the deck resumes at the very frame it stopped at; 0.02 s
		// is under four blocks.
		double stoppedAt = 0.0;
		double cameBackAt = 0.0;
		ASSERT_TRUE(positionAtEdge(audio.mRight, audio.mRate, kTone, pause.mBegin, true, stoppedAt))
			<< "the track's tone did not sound before the pause";
		ASSERT_TRUE(positionAtEdge(audio.mRight, audio.mRate, kTone, pause.mEnd, false, cameBackAt))
			<< "the track's tone did not sound after the pause";
		EXPECT_NEAR(cameBackAt, stoppedAt, 0.02) << "the track did not go on from where it was paused";
	}

	// --- Cue: hold sets the cue point where the touch began, a tap jumps back there ---
	// The new track's cue marker stands at the waveform's start.
	ASSERT_TRUE(waitForScreen("cue-before", [](const Pixels& p) { return showsPlayer(p) && cueMarkerX(p) >= 0.0; }, &shown))
		<< "the player showed no cue marker" << seen("cue-before");
	const double markerAtStart = cueMarkerX(shown);
	const double cueHeld = now();
	ASSERT_TRUE(press(kCueX, kCueY));
	// Held until the marker has moved to the new cue point: the hold counts from
	// when the application takes the press. The first screen that shows the touch
	// (the ring inside the button until the hold fires, or the moved marker) was
	// drawn after the touch began, so its playhead shows the latest place the
	// touch can have begun at.
	double touchShownAt = -1.0;
	const bool cueSet = waitForScreen("cue-held", [&](const Pixels& p) {
		if (!showsPlayer(p))
			return false;
		const bool moved = cueMarkerX(p) > markerAtStart + 3.0;
		if (touchShownAt < 0.0 && (moved || showsCueRing(p)) && playheadX(p) >= 0.0)
			touchShownAt = (playheadX(p) - markerAtStart) / kStripWidth * kTrackSeconds;
		return moved && touchShownAt >= 0.0;
	});
	ASSERT_TRUE(letGo());
	ASSERT_TRUE(cueSet) << "holding cue did not move the cue marker" << seen("cue-held");
	ASSERT_TRUE(sync());
	ASSERT_TRUE(waitForOutput(now() + 1.5));
	const double cueTapped = now();
	ASSERT_TRUE(touch(kCueX, kCueY));
	{
		// The tap jumps whenever the application takes it: read on until the jump
		// is heard and the track has played on half a second from where it landed.
		OutputAudio audio;
		std::vector<Heard> heard;
		std::vector<std::pair<Heard, Heard>> jumps;
		const auto jumped = [&](const OutputAudio& a) {
			heard = positions(a, cueHeld - 0.2, a.seconds());
			jumps = jumpsBack(heard, 0.5);
			return !jumps.empty() && jumps.back().first.mTime > cueTapped - 0.1 && jumps.back().second.mTime + 0.5 < a.seconds();
		};
		ASSERT_TRUE(waitForAudio(audio, jumped)) << "tapping cue did not jump back; heard:\n" << describe(heard, cueHeld - 0.2, audio.seconds());
		ASSERT_EQ(jumps.size(), 1u) << "holding and then tapping cue should jump back once; heard:\n"
									<< describe(heard, cueHeld - 0.2, audio.seconds());
		// Where the hold began: not before the press was sent, not after the screen showed it.
		// A playhead is read to a pixel, 0.14 s of the track.
		const std::vector<Heard> atHold = positions(audio, cueHeld - 0.1, cueHeld + 0.1);
		ASSERT_FALSE(atHold.empty());
		const double target = jumps[0].second.mPosition;
		EXPECT_TRUE(target > atHold.front().mPosition - 0.1 && target < touchShownAt + 0.2)
			<< "cue jumped to " << target << " s, not to where the hold began: between " << atHold.front().mPosition
			<< " s, where the press was sent, and " << touchShownAt << " s, where the screen showed it";
		EXPECT_GT(jumps[0].first.mTime, cueTapped - 0.1) << "the jump came before the tap";
	}

	// --- BPM scale under tempo lock: the tempo (and with it the pitch) follows the scale ---
	ASSERT_TRUE(touch(kLockX, kLockY));
	ASSERT_TRUE(waitForLog("Locked tempo to")) << "the padlock did not lock the tempo:\n" << mInstallation.latestLog();
	struct Scale { const char* name; double speed; };
	for (const Scale& scale : { Scale{ "x3/2", 2.0 / 3.0 }, Scale{ "x2/1", 0.5 }, Scale{ "x1/2", 2.0 }, Scale{ "x1/1", 1.0 } })
	{
		SCOPED_TRACE(scale.name);
		const double changed = now();
		ASSERT_TRUE(touch(kScaleX, kScaleY));
		// The speed steps when the application takes the touch: measured from a
		// quarter second after the step, for long enough to hear three beats at
		// the slowest scale.
		OutputAudio audio;
		double step = 0.0;
		const auto stepped = [&](const OutputAudio& a) {
			return findSpeedStep(toneTrack(a.mRight, a.mRate, changed - 0.2, a.seconds()), changed, step) && a.seconds() >= step + 3.75;
		};
		ASSERT_TRUE(waitForAudio(audio, stepped)) << "BPM scale " << scale.name << " did not change the speed; heard:\n"
												 << describe(positions(audio, changed, audio.seconds()), changed, audio.seconds());
		const double from = step + 0.25;
		const double to = from + 3.5;
		EXPECT_NEAR(speedOf(audio, from, to), scale.speed, 0.03 * scale.speed)
			<< "the locked tempo at BPM scale " << scale.name << " did not play at " << scale.speed << " times the speed";
		EXPECT_NEAR(medianInterval(clickOnsets(audio.mLeft, audio.mRate, from, to)), 60.0 / kBPM / scale.speed, 0.01)
			<< "the beat at BPM scale " << scale.name << " did not come every " << 60.0 / kBPM / scale.speed << " s";
	}
	ASSERT_TRUE(touch(kLockX, kLockY));
	ASSERT_TRUE(sync());

	// --- A four-beat loop: the audio repeats every 4 × 60 / 120 = 2 s ---
	const double loopSeconds = 4.0 * 60.0 / kBPM;
	const double looped = now();
	ASSERT_TRUE(touch(kLoop4X, kLoop4Y));
	{
		// The loop starts when the application takes the touch: read on until the
		// track has come back to the loop's start three times, two whole loops.
		OutputAudio audio;
		std::vector<Heard> heard;
		std::vector<std::pair<Heard, Heard>> jumps;
		const auto repeated = [&](const OutputAudio& a) {
			heard = positions(a, looped, a.seconds());
			jumps = jumpsBack(heard, 1.0);
			return jumps.size() >= 3 && jumps[2].second.mTime + 0.2 < a.seconds();
		};
		ASSERT_TRUE(waitForAudio(audio, repeated)) << "the loop did not repeat; heard:\n" << describe(heard, looped, audio.seconds());
		const double end = audio.seconds();
		for (std::size_t i = 1; i < jumps.size(); ++i)
			EXPECT_NEAR(jumps[i].second.mTime - jumps[i - 1].second.mTime, loopSeconds, 0.05)
				<< "the loop repeated after " << jumps[i].second.mTime - jumps[i - 1].second.mTime << " s";
		// Within the loop the track plays on as before, and one loop later the same place plays again.
		int again = 0;
		for (const Heard& h : heard)
		{
			if (h.mTime < jumps[0].second.mTime + 0.15 || h.mTime > jumps[0].second.mTime + loopSeconds - 0.15 ||
				h.mTime + loopSeconds > heard.back().mTime - 0.05)
				continue;
			const auto later = std::min_element(heard.begin(), heard.end(), [&](const Heard& a, const Heard& b) {
				return std::fabs(a.mTime - h.mTime - loopSeconds) < std::fabs(b.mTime - h.mTime - loopSeconds);
			});
			EXPECT_NEAR(later->mPosition, h.mPosition, 0.05)
				<< "one loop after " << h.mTime << " s the track was elsewhere:\n" << describe(heard, looped, end);
			++again;
		}
		EXPECT_GT(again, 40) << describe(heard, looped, end);

		// Touched again, the loop ends whenever the application takes the touch:
		// read on until the track plays past the loop's end, then 2.5 s more, in
		// which it must not jump back.
		const double loopEnd = jumps[0].second.mPosition + loopSeconds;
		ASSERT_TRUE(sync());
		const double unlooped = now();
		ASSERT_TRUE(touch(kLoop4X, kLoop4Y));
		double passed = -1.0;
		const auto ended = [&](const OutputAudio& a) {
			if (passed < 0.0)
				for (const Heard& h : positions(a, unlooped, a.seconds()))
					if (h.mPosition > loopEnd + 0.25)
					{
						passed = h.mTime;
						break;
					}
			return passed >= 0.0 && a.seconds() >= passed + 2.5;
		};
		ASSERT_TRUE(waitForAudio(audio, ended)) << "touching the loop length again did not end the loop at " << loopEnd << " s:\n"
												<< describe(positions(audio, unlooped, audio.seconds()), unlooped, audio.seconds());
		const std::vector<Heard> free = positions(audio, passed, passed + 2.5);
		EXPECT_TRUE(jumpsBack(free, 0.5).empty()) << "the loop went on after the track had played past its end:\n"
												<< describe(free, passed, passed + 2.5);
	}

	// --- The statistics overlay on key 63 (F6) ---
	ASSERT_TRUE(waitForScreen("player", showsPlayer));
	ASSERT_TRUE(key("F6"));
	EXPECT_TRUE(waitForScreen("overlay", showsOverlay)) << "F6 did not show the statistics overlay" << seen("overlay");
	ASSERT_TRUE(key("F6"));
	EXPECT_TRUE(waitForScreen("overlay-gone", [](const Pixels& p) { return !showsOverlay(p); }))
		<< "F6 again did not hide the overlay" << seen("overlay-gone");

	// --- Settings: the sleep button blanks the screen, a touch wakes it ---
	ASSERT_TRUE(touch(kPlayerWaveX, kPlayerWaveY));
	ASSERT_TRUE(waitForScreen("browser-playing", showsBrowser)) << seen("browser-playing");
	ASSERT_TRUE(touch(kSettingsX, kSettingsY));
	Pixels settings;
	ASSERT_TRUE(waitForScreen("settings", showsSettings, &settings)) << "the settings button did not open the settings page" << seen("settings");
	const std::string off = "-display :" + std::to_string(mServer.display()) + " dpms force off";
	const std::string on = "-display :" + std::to_string(mServer.display()) + " dpms force on";
	ASSERT_TRUE(touch(kSleepX, kSleepY));
	EXPECT_TRUE(waitForLog("Turning screen 'off'")) << "the sleep button did not turn the screen off:\n" << mInstallation.latestLog();
	EXPECT_TRUE(waitForLog("Limited framerate to '10.00' (fps)")) << "the screen went off without slowing the frames";
	EXPECT_TRUE(waitForXset(off)) << "xset calls:\n" << mInstallation.xsetCalls();
	EXPECT_EQ(count(mInstallation.xsetCalls(), off), 1) << "xset calls:\n" << mInstallation.xsetCalls();
	EXPECT_EQ(count(mInstallation.xsetCalls(), on), 0) << "xset calls:\n" << mInstallation.xsetCalls();
	ASSERT_TRUE(touch(360, 360));
	EXPECT_TRUE(waitForLog("Turning screen 'on'")) << "a touch did not wake the screen:\n" << mInstallation.latestLog();
	EXPECT_TRUE(waitForXset(on)) << "xset calls:\n" << mInstallation.xsetCalls();
	EXPECT_EQ(count(mInstallation.xsetCalls(), on), 1) << "xset calls:\n" << mInstallation.xsetCalls();
	// The waking touch (on the input gain's row) reached no control: the next
	// touch still finds the settings page, whose close button leads to the
	// browser, and back on the page every setting is as it was. The screen
	// wakes as the touch is handed to the scene, before the GUI sees it.
	ASSERT_TRUE(sync());
	ASSERT_TRUE(touch(kSettingsX, kSettingsY));
	EXPECT_TRUE(waitForScreen("settings-closed", showsBrowser)) << "the waking touch left the settings page" << seen("settings-closed");
	ASSERT_TRUE(touch(kSettingsX, kSettingsY));
	ASSERT_TRUE(waitForScreen("settings-awake", showsSettings, &shown)) << seen("settings-awake");
	EXPECT_EQ(countChanged(settings, shown, 280, 120, 700, 630), 0) << "the waking touch changed a setting" << seen("settings-awake");

	stop();
}


// An update archive on the drive: a hostile one is refused (red) and leaves
// the installation as it was; a good one is installed (blue) with a backup.
TEST_F(EndToEnd, AnUpdateOnTheDriveIsInstalledAndAHostileOneRefused)
{
	const std::string updates = mDrive + "/zumbrel-moxel";
	const std::string work = mInstallation.mScratch.file("work");
	fs::create_directories(updates);

	// A whole build of version 2.0 in one top folder, as a release is packed.
	// The running application may load its data after the new build took
	// its folder's place, so the build must be whole.
	const std::string top = work + "/moxelpreview-2.0";
	fs::create_directories(work);
	fs::copy(mInstallation.app(""), top, fs::copy_options::recursive);
	ASSERT_TRUE(patchFile(top + "/app.json", "\"Version\": \"0.1.0\"", "\"Version\": \"2.0.0\""));
	std::ofstream(top + "/version.txt") << "2.0";

	auto snapshot = [](const std::string& dir) {
		std::map<std::string, std::string> files;
		for (const auto& entry : fs::recursive_directory_iterator(dir))
			files[fs::relative(entry.path(), dir).string()] = entry.is_regular_file() ? readText(entry.path().string()) : "<dir>";
		return files;
	};
	const auto installed = snapshot(mInstallation.app(""));

	// --- Hostile: a member that climbs out of the work folder ---
	std::string output;
	const std::string archive = updates + "/moxelpreview-2.0.tar.bz2";
	ASSERT_EQ(utility::syscall({ "tar", "-cjf", archive, "-C", work, "-P",
		"--transform=s,moxelpreview-2.0/version.txt,../escaped,", "moxelpreview-2.0" }, output), 0) << output;
	mInstallation.start();
	Pixels shown;
	EXPECT_TRUE(waitForScreen("update-refused", [](const Pixels& p) { return filledWith(p, 255, 0, 0); }, &shown,
		std::chrono::seconds(90)))
		<< "a hostile update archive did not show the failure colour" << seen("update-refused") << "\n" << mInstallation.latestLog();
	EXPECT_TRUE(waitForLog("Incompatible archive, refused member '../escaped'")) << mInstallation.latestLog();
	stop();
	EXPECT_EQ(snapshot(mInstallation.app("")), installed) << "the hostile archive changed the installation";
	EXPECT_FALSE(fs::exists(mInstallation.mScratch.file("escaped")));
	EXPECT_FALSE(fs::exists(mInstallation.mScratch.file("moxelpreview_backup")));
	fs::remove(archive);

	// --- Good: installed in place of the running build, which becomes the backup ---
	ASSERT_EQ(utility::syscall({ "tar", "-cjf", archive, "-C", work, "moxelpreview-2.0" }, output), 0)
		<< output;
	mInstallation.start();
	EXPECT_TRUE(waitForScreen("update-installed", [](const Pixels& p) { return filledWith(p, 41, 88, 255); }, &shown,
		std::chrono::seconds(90)))
		<< "the update did not show the installed colour" << seen("update-installed") << "\n" << mInstallation.latestLog();
	EXPECT_TRUE(waitForLog("Application update complete!")) << mInstallation.latestLog();
	stop();
	EXPECT_EQ(readText(mInstallation.app("version.txt")), "2.0") << "the new build is not in the installation's place";
	EXPECT_NE(readText(mInstallation.app("app.json")).find("\"2.0.0\""), std::string::npos);
	const std::string backup = mInstallation.mScratch.file("moxelpreview_backup");
	EXPECT_EQ(snapshot(backup), installed) << "the backup is not the build that ran before";
}
