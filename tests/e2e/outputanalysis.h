#pragma once
// Reading what the device played: the null backend's output WAV (32-bit
// float, written while the application runs) and the measures the
// end-to-end run takes of it.
//
// The run's tracks are made so that their audio says where and how fast
// they play: the left channel clicks on every beat, the right channel is a
// tone whose frequency rises steadily with the track position (the
// position tone). Played at speed s from position p, the right channel
// sounds at s × (base + slope × p) and its frequency rises by s² × slope
// per second; the clicks come every 60 / (bpm × s) seconds.

#include <cstdint>
#include <string>
#include <vector>

namespace skev::test
{
	// --- The output file ---

	// The output so far, one vector per channel.
	struct OutputAudio
	{
		int mRate = 0;
		std::vector<float> mLeft;
		std::vector<float> mRight;

		double seconds() const { return mRate > 0 ? static_cast<double>(mLeft.size()) / mRate : 0.0; }
	};

	// Reads every whole stereo frame written so far (the header's sizes are
	// not final while the file grows). False with the reason when the file is
	// missing or not a stereo float WAV.
	bool readOutput(const std::string& path, OutputAudio& audio, std::string& error);

	// Seconds of output written so far; 0 while there is no readable header.
	double outputSeconds(const std::string& path);

	// --- The position tone ---

	struct PositionTone
	{
		double mBase = 300.0;		// Hz at position 0
		double mSlope = 15.0;		// Hz per second of track

		// The tone for a track of the given length.
		std::vector<float> make(int rate, double seconds, float amplitude = 0.5f) const;
		// The track position that sounds at `frequency` when played at `speed`.
		double position(double frequency, double speed = 1.0) const;
	};

	// --- Measures ---

	// Root mean square of [begin, begin + count) (clipped to the signal).
	double rms(const std::vector<float>& signal, std::size_t begin, std::size_t count);

	// The frequency of a steady tone in [begin, begin + count), from the
	// interpolated times of its rising zero crossings; 0 when the window is
	// quiet (RMS below 0.01) or holds fewer than four crossings.
	double toneFrequency(const std::vector<float>& signal, std::size_t begin, std::size_t count, int rate);

	// The tone's frequency every `hop` seconds from `from` to `to` (seconds of
	// output), each over a window of `window` seconds.
	struct ToneReading
	{
		double mTime = 0.0;			// seconds of output at the window's centre
		double mFrequency = 0.0;	// 0 when quiet
	};
	std::vector<ToneReading> toneTrack(const std::vector<float>& signal, int rate, double from, double to,
		double window = 0.05, double hop = 0.025);

	// Least-squares slope of frequency over time of the readings with a tone (Hz per second).
	double frequencySlope(const std::vector<ToneReading>& readings);

	// Where the playback speed steps: the first reading from `from` on whose
	// frequency differs by more than `ratio` (a fraction) from that of the
	// reading `lag` seconds before it, both with a tone. Playing steadily the
	// tone changes by well under a percent in a tenth of a second. The step
	// lies less than half a window after the time given, or less than a window
	// and a hop before it. False when there is none (yet).
	bool findSpeedStep(const std::vector<ToneReading>& readings, double from, double& at, double lag = 0.1, double ratio = 0.1);

	// A stretch where both channels hold exact zeros, which is what a stopped
	// deck gives (sound, however quiet, is not zero): from its first silent
	// frame to the first frame that sounds again.
	struct Silence
	{
		std::size_t mBegin = 0;
		std::size_t mEnd = 0;		// the end of the output while it is still silent
	};

	// The first silence at least `hold` seconds long that begins in [from, to)
	// (seconds of output; one already running at `from` is taken from there);
	// false when there is none (yet).
	bool findSilence(const OutputAudio& audio, double from, double to, double hold, Silence& silence);

	// The track position that the position tone gives at frame `edge`, read from
	// the sound on one side of it only (before it, or from it on): the median of
	// the readings over `window` seconds that lie wholly within `span` seconds of
	// the edge, each carried to the edge at speed 1. A window that took in the
	// edge would read part silence and count the step into it as a zero crossing.
	// False when fewer than half the readings hear the tone.
	bool positionAtEdge(const std::vector<float>& signal, int rate, const PositionTone& tone, std::size_t edge, bool soundBefore,
		double& position, double span = 0.3, double window = 0.05, double hop = 0.025);

	// Seconds of output at which clicks begin in [from, to): the first sample
	// above `threshold` after at least `gap` seconds below it.
	std::vector<double> clickOnsets(const std::vector<float>& signal, int rate, double from, double to, float threshold = 0.1f,
		double gap = 0.1);

	// The median of the differences between consecutive values; 0 for fewer than two.
	double medianInterval(const std::vector<double>& times);
}
