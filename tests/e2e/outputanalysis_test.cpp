// The measures of the end-to-end run, on signals whose answers are known:
// a float WAV as the null backend writes it (also cut off mid-frame, as
// while it grows), the position tone and clicks played back at known
// positions and speeds, a step from one speed to another, quiet windows, a
// pause cut into the tone at every phase of its wave.

#include "tests/e2e/outputanalysis.h"
#include "tests/support/audiofixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace skev::test;

namespace
{
	constexpr int kRate = 44100;

	// Plays `signal` from `position` seconds at `speed` for `seconds`, as a varispeed player does (linear interpolation).
	std::vector<float> play(const std::vector<float>& signal, double position, double speed, double seconds)
	{
		std::vector<float> out(static_cast<std::size_t>(seconds * kRate));
		for (std::size_t i = 0; i < out.size(); ++i)
		{
			const double at = position * kRate + static_cast<double>(i) * speed;
			const std::size_t k = static_cast<std::size_t>(at);
			const double f = at - static_cast<double>(k);
			if (k + 1 < signal.size())
				out[i] = static_cast<float>((1.0 - f) * signal[k] + f * signal[k + 1]);
		}
		return out;
	}
}


TEST(OutputAnalysis, ReadsTheWholeFramesOfAGrowingFloatWav)
{
	ScratchDir scratch;
	const std::string path = scratch.file("out.wav");
	std::vector<float> frames;
	for (int i = 0; i < 1000; ++i)
		frames.insert(frames.end(), { static_cast<float>(i) / 1000.0f, -static_cast<float>(i) / 1000.0f });
	skev::utility::ErrorState error;
	ASSERT_TRUE(writeAudioFile(path, AudioFormat::WavFloat, frames, 2, kRate, error)) << error.toString();

	OutputAudio audio;
	std::string message;
	ASSERT_TRUE(readOutput(path, audio, message)) << message;
	EXPECT_EQ(audio.mRate, kRate);
	ASSERT_EQ(audio.mLeft.size(), 1000u);
	EXPECT_FLOAT_EQ(audio.mLeft[500], 0.5f);
	EXPECT_FLOAT_EQ(audio.mRight[500], -0.5f);
	EXPECT_NEAR(outputSeconds(path), 1000.0 / kRate, 1e-9);

	// Cut in the middle of a frame, as a file that is still being written can be.
	const auto size = std::filesystem::file_size(path);
	std::filesystem::resize_file(path, size - 8 * 100 - 4);
	ASSERT_TRUE(readOutput(path, audio, message)) << message;
	EXPECT_EQ(audio.mLeft.size(), 899u);
	EXPECT_NEAR(outputSeconds(path), 899.0 / kRate, 1e-9);
}


TEST(OutputAnalysis, RefusesWhatIsNotTheDeviceOutput)
{
	ScratchDir scratch;
	skev::utility::ErrorState error;
	const std::string pcm = scratch.file("pcm.wav");
	ASSERT_TRUE(writeAudioFile(pcm, AudioFormat::Wav, toChannels(makeSine(440.0, kRate, 0.1), 2), 2, kRate, error));
	const std::string mono = scratch.file("mono.wav");
	ASSERT_TRUE(writeAudioFile(mono, AudioFormat::WavFloat, makeSine(440.0, kRate, 0.1), 1, kRate, error));

	for (const std::string& path : { pcm, mono, scratch.file("missing.wav") })
	{
		OutputAudio audio;
		std::string message;
		EXPECT_FALSE(readOutput(path, audio, message)) << path;
		EXPECT_FALSE(message.empty());
		EXPECT_EQ(outputSeconds(path), 0.0) << path;
	}
}


TEST(OutputAnalysis, HearsPositionAndSpeedOfThePositionTone)
{
	const PositionTone tone;
	const std::vector<float> track = tone.make(kRate, 40.0);
	struct Case { double position; double speed; };
	for (const Case c : { Case{ 0.5, 1.0 }, Case{ 12.0, 1.0 }, Case{ 20.0, 2.0 / 3.0 }, Case{ 5.0, 0.5 }, Case{ 30.0, 2.0 } })
	{
		SCOPED_TRACE(testing::Message() << "from " << c.position << " s at speed " << c.speed);
		const std::vector<float> heard = play(track, c.position, c.speed, 2.0);
		const std::vector<ToneReading> readings = toneTrack(heard, kRate, 0.0, 2.0);
		ASSERT_GT(readings.size(), 70u);
		EXPECT_NEAR(std::sqrt(frequencySlope(readings) / tone.mSlope), c.speed, 0.005 * c.speed);
		for (const ToneReading& r : readings)
			EXPECT_NEAR(tone.position(r.mFrequency, c.speed), c.position + r.mTime * c.speed, 0.01) << "at " << r.mTime;
	}
}


TEST(OutputAnalysis, FindsWhereTheSpeedSteps)
{
	const PositionTone tone;
	const std::vector<float> track = tone.make(kRate, 40.0);
	// Two seconds at one speed, then on from the same place at another; a step
	// of 5 % is not one, nor are the steady stretches on either side.
	struct Case { double from; double to; bool step; };
	for (const Case c : { Case{ 1.0, 2.0 / 3.0, true }, Case{ 2.0 / 3.0, 0.5, true }, Case{ 0.5, 2.0, true }, Case{ 2.0, 1.0, true },
			 Case{ 1.0, 1.05, false }, Case{ 1.0, 1.0, false } })
		for (const double shift : { 0.0, 0.006, 0.013, 0.019 })
		{
			SCOPED_TRACE(testing::Message() << "from speed " << c.from << " to " << c.to << ", stepping " << shift << " s late");
			const double step = 2.0 + shift;
			std::vector<float> heard = play(track, 10.0, c.from, step);
			const std::vector<float> after = play(track, 10.0 + step * c.from, c.to, 2.0);
			heard.insert(heard.end(), after.begin(), after.end());
			const std::vector<ToneReading> readings = toneTrack(heard, kRate, 0.0, step + 2.0);

			double at = -1.0;
			ASSERT_EQ(findSpeedStep(readings, 0.5, at), c.step) << "found at " << at;
			if (c.step)
			{
				EXPECT_GT(step, at - 0.05 - 0.025);
				EXPECT_LT(step, at + 0.025);
			}
			// Searched from after the step on, the output plays steadily.
			EXPECT_FALSE(findSpeedStep(readings, step + 0.15, at)) << "found at " << at;
		}
}


TEST(OutputAnalysis, FindsClicksAndQuiet)
{
	for (double speed : { 0.5, 1.0, 2.0 })
	{
		SCOPED_TRACE(speed);
		const std::vector<float> heard = play(makeClickTrack(120.0, kRate, 10.0), 0.25, speed, 4.0);
		const std::vector<double> onsets = clickOnsets(heard, kRate, 0.0, 4.0);
		ASSERT_GE(onsets.size(), 3u);
		EXPECT_NEAR(medianInterval(onsets), 0.5 / speed, 0.002);
		// Played from a quarter beat in, the first click comes a quarter beat later.
		EXPECT_NEAR(onsets.front(), 0.25 / speed, 0.002);
	}

	const std::vector<float> silence = makeSilence(kRate, 1.0);
	EXPECT_EQ(toneFrequency(silence, 0, silence.size(), kRate), 0.0);
	EXPECT_TRUE(clickOnsets(silence, kRate, 0.0, 1.0).empty());
	EXPECT_EQ(rms(silence, 0, silence.size()), 0.0);
	const std::vector<float> sine = makeSine(1000.0, kRate, 0.1, 0.5f);
	EXPECT_NEAR(toneFrequency(sine, 0, sine.size(), kRate), 1000.0, 0.01);
	EXPECT_NEAR(rms(sine, 0, sine.size()), 0.5 / std::sqrt(2.0), 1e-3);
	EXPECT_EQ(medianInterval({ 1.0 }), 0.0);
}


TEST(OutputAnalysis, FindsAPauseAndThePlaceOnEitherSideOfIt)
{
	const PositionTone tone;
	const std::vector<float> track = tone.make(kRate, 20.0);
	const std::size_t before = 2 * kRate;
	const std::size_t pause = 3 * kRate / 2;
	const std::size_t after = kRate;
	// Pauses across a whole wave of the tone (about 110 frames at 3 s): the wave
	// stops rising, falling, below and above zero.
	for (const double seconds : { 3.0, 11.5 })
		for (std::size_t shift = 0; shift < 120; shift += 7)
		{
			const std::size_t cut = static_cast<std::size_t>(seconds * kRate) + shift;
			SCOPED_TRACE(testing::Message() << "paused at frame " << cut << ", last sample " << track[cut - 1]);
			OutputAudio audio;
			audio.mRate = kRate;
			audio.mRight.assign(track.begin() + static_cast<std::ptrdiff_t>(cut - before), track.begin() + static_cast<std::ptrdiff_t>(cut));
			audio.mRight.resize(before + pause, 0.0f);
			audio.mRight.insert(audio.mRight.end(), track.begin() + static_cast<std::ptrdiff_t>(cut),
				track.begin() + static_cast<std::ptrdiff_t>(cut + after));
			audio.mLeft.assign(audio.mRight.size(), 0.0f);
			audio.mLeft[before - 1] = 0.5f;		// a click that ends with the sound

			Silence silence;
			ASSERT_TRUE(findSilence(audio, 0.0, audio.seconds(), 1.0, silence));
			EXPECT_EQ(silence.mBegin, before);
			EXPECT_EQ(silence.mEnd, before + pause);

			const double truth = static_cast<double>(cut) / kRate;
			double stopped = 0.0;
			double cameBack = 0.0;
			ASSERT_TRUE(positionAtEdge(audio.mRight, kRate, tone, silence.mBegin, true, stopped));
			ASSERT_TRUE(positionAtEdge(audio.mRight, kRate, tone, silence.mEnd, false, cameBack));
			EXPECT_NEAR(stopped, truth, 0.005);
			EXPECT_NEAR(cameBack, truth, 0.005);
		}
}


TEST(OutputAnalysis, FindsNoPauseWhereThereIsNone)
{
	const PositionTone tone;
	OutputAudio audio;
	audio.mRate = kRate;
	audio.mRight = tone.make(kRate, 2.0);
	audio.mRight.resize(audio.mRight.size() + kRate / 2, 0.0f);
	audio.mLeft.assign(audio.mRight.size(), 0.0f);

	// Half a second of silence so far: not yet a pause of one second, but one of a
	// quarter second that still runs at the end of the output.
	Silence silence;
	EXPECT_FALSE(findSilence(audio, 0.0, audio.seconds(), 1.0, silence));
	ASSERT_TRUE(findSilence(audio, 0.0, audio.seconds(), 0.25, silence));
	EXPECT_EQ(silence.mBegin, 2u * kRate);
	EXPECT_EQ(silence.mEnd, audio.mRight.size());
	// Nor does a search that ends before it begins.
	EXPECT_FALSE(findSilence(audio, 0.0, 1.9, 0.25, silence));

	// Silence says no place; sound on a side says one.
	double position = -1.0;
	EXPECT_FALSE(positionAtEdge(audio.mRight, kRate, tone, silence.mBegin, false, position));
	EXPECT_TRUE(positionAtEdge(audio.mRight, kRate, tone, silence.mBegin, true, position));
	EXPECT_NEAR(position, 2.0, 0.005);
	// Nor from too little signal on the side asked.
	EXPECT_FALSE(positionAtEdge(audio.mRight, kRate, tone, 100, true, position));
}
