#include "module/audio/tempoestimator.h"
#include "tests/support/audiofixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using tempo::TempoEstimator;

namespace
{
	constexpr double kSeconds = 20.0;

	// Samples in which a rate of 44.1 kHz (frame 481, hop 240) yields exactly `frames` frames.
	int samplesForFrames(int frames) { return (frames - 1) * 240 + 481 + 1; }

	double estimate(const std::vector<float>& samples, float rate, double minimum = 70.0, double maximum = 200.0, bool centre = true)
	{
		TempoEstimator estimator(rate);
		estimator.setBPMRange(minimum, maximum, centre);
		estimator.setBeatsPerBar(4);
		return estimator.estimateTempoOfSamples(samples.data(), static_cast<int>(samples.size()));
	}

	// Every estimate ends with a result equal to the first candidate and no two
	// candidates on the same half-BPM.
	void expectCandidatesConsistent(const TempoEstimator& estimator, double result)
	{
		const std::vector<double> candidates = estimator.getTempoCandidates();
		if (result == 0.0)
		{
			EXPECT_TRUE(candidates.empty());
			return;
		}
		ASSERT_FALSE(candidates.empty());
		EXPECT_EQ(candidates.front(), result);
		for (size_t i = 0; i < candidates.size(); ++i)
			for (size_t j = i + 1; j < candidates.size(); ++j)
				EXPECT_NE(std::llround(2.0 * candidates[i]), std::llround(2.0 * candidates[j]))
					<< candidates[i] << " and " << candidates[j];
	}

	std::vector<float> makeSignal(bool drums, double bpm, int rate, double seconds = kSeconds)
	{
		return drums ? skev::test::makeDrumPattern(bpm, rate, seconds) : skev::test::makeClickTrack(bpm, rate, seconds);
	}
}

// --- Derived sizes ---

TEST(TempoEstimator, DerivedSizesFollowTheSampleRate)
{
	struct Case
	{
		float rate;
		int frame;
		int hop;
		double fps;
		int lowFirst, lowLast, highFirst, highLast;
	};
	const Case cases[] = {
		{ 44100.0f, 481, 240, 183.75, 0, 5, 98, 98 },
		{ 48000.0f, 523, 261, static_cast<double>(48000.0f / 261.0f), 0, 5, 98, 98 },
		{ 22050.0f, 240, 120, 183.75, 0, 5, 97, 97 },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.rate);
		TempoEstimator estimator(c.rate);
		EXPECT_EQ(estimator.getFrameSize(), c.frame);
		EXPECT_EQ(estimator.getHopSize(), c.hop);
		EXPECT_DOUBLE_EQ(estimator.getFramesPerSecond(), c.fps);
		int first = -1, last = -1;
		estimator.getBandBins(0, first, last);
		EXPECT_EQ(first, c.lowFirst);
		EXPECT_EQ(last, c.lowLast);
		estimator.getBandBins(1, first, last);
		EXPECT_EQ(first, c.highFirst);
		EXPECT_EQ(last, c.highLast);
	}
}

TEST(TempoEstimator, DefaultsAndSettings)
{
	TempoEstimator estimator(44100.0f);
	double minimum = 0.0, maximum = 0.0;
	estimator.getBPMRange(minimum, maximum);
	EXPECT_EQ(minimum, 55.0);
	EXPECT_EQ(maximum, 190.0);
	EXPECT_EQ(estimator.getBeatsPerBar(), 4);

	estimator.setBPMRange(70.0, 200.0, true);
	estimator.getBPMRange(minimum, maximum);
	EXPECT_EQ(minimum, 70.0);
	EXPECT_EQ(maximum, 200.0);

	// A bar needs a multiple above one beat: smaller values leave the setting alone.
	for (int ignored : { 1, 0, -3 })
	{
		estimator.setBeatsPerBar(ignored);
		EXPECT_EQ(estimator.getBeatsPerBar(), 4) << ignored;
	}
	estimator.setBeatsPerBar(3);
	EXPECT_EQ(estimator.getBeatsPerBar(), 3);
}

// --- Accuracy ---

// Inside 90 to 160 BPM (range 70 to 200, centred) the true tempo comes out.
// 90, 98 and 142 BPM have beat periods whose fraction of a frame once fell
// between the comb windows of neighbouring lags.
TEST(TempoEstimator, FindsTheTempoOfClicksAndDrums)
{
	const double tempi[] = { 90.0, 98.0, 105.0, 112.0, 120.0, 128.0, 135.0, 142.0, 150.0, 160.0 };
	for (int rate : { 44100, 48000 })
		for (bool drums : { false, true })
			for (double bpm : tempi)
			{
				SCOPED_TRACE(std::string(drums ? "drums " : "clicks ") + std::to_string(rate) + " Hz " + std::to_string(bpm) + " BPM");
				const std::vector<float> samples = makeSignal(drums, bpm, rate);
				TempoEstimator estimator(static_cast<float>(rate));
				estimator.setBPMRange(70.0, 200.0, true);
				const double result = estimator.estimateTempoOfSamples(samples.data(), static_cast<int>(samples.size()));
				EXPECT_NEAR(result, bpm, 0.5);
				expectCandidatesConsistent(estimator, result);
			}
}

// Outside that band the answer may be the double or the half.
TEST(TempoEstimator, OutsideTheBandAcceptsDoubleOrHalf)
{
	for (int rate : { 44100, 48000 })
		for (bool drums : { false, true })
			for (double bpm : { 70.0, 80.0, 170.0, 185.0, 200.0 })
			{
				SCOPED_TRACE(std::string(drums ? "drums " : "clicks ") + std::to_string(rate) + " Hz " + std::to_string(bpm) + " BPM");
				const double result = estimate(makeSignal(drums, bpm, rate), static_cast<float>(rate));
				const bool related = std::fabs(result - bpm) <= 0.5 || std::fabs(result - 2.0 * bpm) <= 1.0 ||
					std::fabs(result - 0.5 * bpm) <= 0.25;
				EXPECT_TRUE(related) << result;
			}
}

// The weighting decides between a tempo and its double (centred on the middle
// of the range or on 130 BPM); tempi 80 BPM above or 100 BPM below the centre
// score nothing, so a range holding only those gives no tempo.
TEST(TempoEstimator, WeightingLeansTowardsTheCentre)
{
	struct Case
	{
		double bpm;
		double minimum, maximum;
		bool centre;
		double expected;
	};
	const Case cases[] = {
		{ 100.0, 90.0, 250.0, true, 200.0 },	// centre 170: 200 is closer
		{ 100.0, 90.0, 250.0, false, 100.0 },	// centre 130: 100 is closer
		{ 105.0, 50.0, 250.0, false, 105.0 },	// 210 is 80 above 130: no weight
		{ 220.0, 210.0, 250.0, false, 0.0 },	// all 80 or more above 130
		{ 28.0, 25.0, 30.0, false, 0.0 },		// all 100 or more below 130
		{ 28.0, 25.0, 30.0, true, 28.0 },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.bpm << " BPM in " << c.minimum << " to " << c.maximum << (c.centre ? " centred" : ""));
		// Four bars at the slowest tempo must fit in the audio.
		const double seconds = std::max(kSeconds, 16.0 * 60.0 / c.minimum + 2.0);
		EXPECT_NEAR(estimate(skev::test::makeClickTrack(c.bpm, 44100, seconds), 44100.0f, c.minimum, c.maximum, c.centre), c.expected, 0.5);
	}
}

TEST(TempoEstimator, OtherBeatsPerBar)
{
	const std::vector<float> samples = skev::test::makeClickTrack(128.0, 44100, kSeconds);
	for (int beatsPerBar : { 2, 3, 6, 32 })
	{
		SCOPED_TRACE(beatsPerBar);
		TempoEstimator estimator(44100.0f);
		estimator.setBPMRange(70.0, 200.0, true);
		estimator.setBeatsPerBar(beatsPerBar);
		const double result = estimator.estimateTempoOfSamples(samples.data(), static_cast<int>(samples.size()));
		EXPECT_NEAR(result, 128.0, 0.5);
		expectCandidatesConsistent(estimator, result);
	}
}

// --- Input without an answer ---

TEST(TempoEstimator, InvalidRangesGiveNothing)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	struct Case
	{
		double minimum, maximum;
	};
	const Case cases[] = { { 0.0, 200.0 }, { -70.0, 200.0 }, { 70.0, 0.0 }, { 70.0, -1.0 }, { 150.0, 100.0 },
		{ nan, 200.0 }, { 70.0, nan }, { inf, inf }, { 70.0, inf }, { -inf, 200.0 }, { 1e-300, 200.0 }, { 1e300, 1e300 } };
	const std::vector<float> samples = skev::test::makeClickTrack(120.0, 44100, kSeconds);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.minimum << " to " << c.maximum);
		TempoEstimator estimator(44100.0f);
		estimator.setBPMRange(c.minimum, c.maximum, true);
		EXPECT_EQ(estimator.estimateTempoOfSamples(samples.data(), static_cast<int>(samples.size())), 0.0);
		EXPECT_TRUE(estimator.getTempoCandidates().empty());
	}
}

TEST(TempoEstimator, SampleRatesWithoutAHopGiveNothing)
{
	const std::vector<float> samples = skev::test::makeClickTrack(120.0, 8000, 10.0);
	for (float rate : { 0.0f, 100.0f, 183.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN(),
		std::numeric_limits<float>::infinity(), 1e30f })
	{
		SCOPED_TRACE(rate);
		TempoEstimator estimator(rate);
		estimator.setBPMRange(70.0, 200.0, true);
		EXPECT_EQ(estimator.getHopSize(), 0);
		EXPECT_EQ(estimator.estimateTempoOfSamples(samples.data(), static_cast<int>(samples.size())), 0.0);
		estimator.process(samples.data(), static_cast<int>(samples.size()));
		EXPECT_EQ(estimator.estimateTempo(), 0.0);
		EXPECT_TRUE(estimator.getTempoCandidates().empty());
	}

	// The smallest rate with a hop of one sample analyses without trouble.
	TempoEstimator smallest(184.0f);
	EXPECT_EQ(smallest.getFrameSize(), 2);
	EXPECT_EQ(smallest.getHopSize(), 1);
	const std::vector<float> tiny = skev::test::makeClickTrack(120.0, 184, 30.0);
	smallest.setBPMRange(70.0, 200.0, true);
	const double result = smallest.estimateTempoOfSamples(tiny.data(), static_cast<int>(tiny.size()));
	expectCandidatesConsistent(smallest, result);
}

// With a 70 BPM minimum at 44.1 kHz the slowest lag is 158 frames: 315 frames
// keep a correlation length of 315, 314 halve it to 157 and give nothing.
TEST(TempoEstimator, TooLittleAudioGivesNothing)
{
	const std::vector<float> clicks = skev::test::makeClickTrack(120.0, 44100, 2.0);
	struct Case
	{
		int count;
		bool answer;
	};
	const Case cases[] = { { 0, false }, { 481, false }, { 482, false }, { samplesForFrames(314), false },
		{ samplesForFrames(315), true } };
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.count);
		TempoEstimator estimator(44100.0f);
		estimator.setBPMRange(70.0, 200.0, true);
		const double result = estimator.estimateTempoOfSamples(clicks.data(), c.count);
		EXPECT_EQ(result != 0.0, c.answer) << result;
		expectCandidatesConsistent(estimator, result);
	}

	TempoEstimator estimator(44100.0f);
	EXPECT_EQ(estimator.estimateTempoOfSamples(nullptr, 100000), 0.0);
	EXPECT_EQ(estimator.estimateTempoOfSamples(clicks.data(), -5), 0.0);
}

TEST(TempoEstimator, SilenceAndBadSamplesGiveNoTempo)
{
	TempoEstimator silent(44100.0f);
	silent.setBPMRange(70.0, 200.0, true);
	const std::vector<float> silence = skev::test::makeSilence(44100, kSeconds);
	EXPECT_EQ(silent.estimateTempoOfSamples(silence.data(), static_cast<int>(silence.size())), 0.0);
	EXPECT_TRUE(silent.getTempoCandidates().empty());

	// Non-finite samples must not crash or leave a non-finite candidate behind.
	std::vector<float> broken = skev::test::makeClickTrack(120.0, 44100, kSeconds);
	for (size_t i = 1000; i < broken.size(); i += 30011)
		broken[i] = (i % 2) ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
	TempoEstimator estimator(44100.0f);
	estimator.setBPMRange(70.0, 200.0, true);
	estimator.estimateTempoOfSamples(broken.data(), static_cast<int>(broken.size()));
	for (double candidate : estimator.getTempoCandidates())
		EXPECT_TRUE(std::isfinite(candidate)) << candidate;
}

// --- Feature lists across calls ---

// A second call appends its frames to those of the first; reset starts over.
TEST(TempoEstimator, EstimatesAccumulateUntilReset)
{
	const std::vector<float> clicks = skev::test::makeClickTrack(120.0, 44100, 2.0);
	const int half = samplesForFrames(200);

	TempoEstimator estimator(44100.0f);
	estimator.setBPMRange(70.0, 200.0, true);
	EXPECT_EQ(estimator.estimateTempoOfSamples(clicks.data(), half), 0.0);
	const double both = estimator.estimateTempoOfSamples(clicks.data(), half);
	EXPECT_NE(both, 0.0);
	expectCandidatesConsistent(estimator, both);

	estimator.reset();
	EXPECT_TRUE(estimator.getTempoCandidates().empty());
	EXPECT_EQ(estimator.estimateTempoOfSamples(clicks.data(), half), 0.0);

	// After a reset the lists hold only the new audio.
	estimator.reset();
	const std::vector<float> slower = skev::test::makeClickTrack(98.0, 44100, kSeconds);
	EXPECT_NEAR(estimator.estimateTempoOfSamples(slower.data(), static_cast<int>(slower.size())), 98.0, 0.5);
}

// --- Streaming ---

TEST(TempoEstimator, StreamingDoesNotDependOnChunkSize)
{
	const std::vector<float> drums = skev::test::makeDrumPattern(128.0, 44100, kSeconds);
	const int total = static_cast<int>(drums.size());

	TempoEstimator whole(44100.0f);
	whole.setBPMRange(70.0, 200.0, true);
	whole.process(drums.data(), total);
	const double reference = whole.estimateTempo();
	EXPECT_NEAR(reference, 128.0, 0.5);
	expectCandidatesConsistent(whole, reference);

	for (int chunk : { 1, 7, 239, 240, 241, 4096 })
	{
		SCOPED_TRACE(chunk);
		TempoEstimator streamed(44100.0f);
		streamed.setBPMRange(70.0, 200.0, true);
		streamed.process(drums.data(), 0);
		streamed.process(drums.data(), -1);
		for (int offset = 0; offset < total; offset += chunk)
			streamed.process(drums.data() + offset, std::min(chunk, total - offset));
		EXPECT_EQ(streamed.estimateTempo(), reference);
		EXPECT_EQ(streamed.getTempoCandidates(), whole.getTempoCandidates());
	}
}

// The end of a stream analyses the samples that do not fill a hop as one more
// frame: 314 hops alone give too little audio, one pending sample more is enough.
TEST(TempoEstimator, EndOfStreamAnalysesPendingSamples)
{
	const std::vector<float> clicks = skev::test::makeClickTrack(120.0, 44100, 2.0);
	struct Case
	{
		int count;
		bool answer;
	};
	for (const Case& c : { Case{ 314 * 240, false }, Case{ 314 * 240 + 1, true }, Case{ 315 * 240, true } })
	{
		SCOPED_TRACE(c.count);
		TempoEstimator estimator(44100.0f);
		estimator.setBPMRange(70.0, 200.0, true);
		estimator.process(clicks.data(), c.count);
		const double result = estimator.estimateTempo();
		EXPECT_EQ(result != 0.0, c.answer) << result;
		expectCandidatesConsistent(estimator, result);
	}
}
