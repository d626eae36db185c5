#include "module/audio/tempoestimator.h"
#include "tests/support/audiofixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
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

	// --- A plain analysis to compare with ---

	// The documented method written out with one scalar sum at a time: frames,
	// band magnitudes, onsets, energy, autocorrelation, comb, refinement. The
	// estimator computes the same sums in the same order, however its input
	// arrives.
	struct PlainSettings
	{
		float rate = 44100.0f;
		double minimum = 70.0;
		double maximum = 200.0;
		bool centre = true;
		int beatsPerBar = 4;
	};

	constexpr double kPi = 3.14159265358979323846;

	int plainFrameSize(float rate)
	{
		float size = rate * 6.0f;
		size = size / 550.0f;
		return std::isfinite(size) && size >= 2.0f && size <= 65536.0f ? static_cast<int>(size) : 0;
	}

	// Whole-array frames (offsets 0, H, 2H, … while the frame ends before the last
	// sample) or streamed ones (a window that starts as zeros and slides by H; the
	// pending samples end the stream as one more frame).
	std::vector<std::vector<double>> plainFrames(const std::vector<float>& samples, int frameSize, bool streamed)
	{
		const int hop = frameSize / 2;
		std::vector<std::vector<double>> frames;
		const int64_t count = static_cast<int64_t>(samples.size());
		if (!streamed)
		{
			for (int64_t offset = 0; offset + frameSize < count; offset += hop)
				frames.emplace_back(samples.begin() + offset, samples.begin() + offset + frameSize);
			return frames;
		}
		std::vector<double> window(frameSize, 0.0);
		int64_t used = 0;
		for (; used + hop <= count; used += hop)
		{
			std::copy(samples.begin() + used, samples.begin() + used + hop, window.begin() + (frameSize - hop));
			frames.push_back(window);
			std::copy(window.begin() + hop, window.end(), window.begin());
		}
		if (used < count)
		{
			std::vector<double> last(window.begin(), window.begin() + (frameSize - hop));
			last.insert(last.end(), samples.begin() + used, samples.end());
			last.resize(frameSize, 0.0);
			frames.push_back(last);
		}
		return frames;
	}

	struct PlainWindow
	{
		int64_t begin, end;
	};

	PlainWindow plainCombWindow(int64_t lag, int64_t multiplier)
	{
		if (multiplier == 1)
			return { lag, lag + 1 };
		return { std::max<int64_t>(0, multiplier * lag - multiplier / 2), multiplier * lag + multiplier / 2 };
	}

	std::vector<double> plainCandidates(const std::vector<float>& samples, const PlainSettings& s, bool streamed)
	{
		const int frameSize = plainFrameSize(s.rate);
		const int hop = frameSize / 2;
		if (hop <= 0)
			return {};

		// Features per frame.
		struct Band
		{
			int first, count;
			std::vector<double> previous;
			std::vector<std::vector<double>> cosine, sine;	// Hann-windowed, per bin
		};
		Band bands[2];
		const double edges[2][2] = { { 0.0, 550.0 }, { 9000.0, 9001.0 } };
		for (int b = 0; b < 2; ++b)
		{
			bands[b].first = static_cast<int>(edges[b][0] * frameSize / static_cast<double>(s.rate));
			const int last = static_cast<int>(edges[b][1] * frameSize / static_cast<double>(s.rate));
			bands[b].count = std::max(0, last - bands[b].first + 1);
			bands[b].previous.assign(bands[b].count, 0.0);
			for (int i = 0; i < bands[b].count; ++i)
			{
				std::vector<double> cosine(frameSize), sine(frameSize);
				for (int j = 0; j < frameSize; ++j)
				{
					const double window = 0.5 - 0.5 * std::cos(2.0 * kPi * j / frameSize);
					const double phase = j * 2.0 * kPi * (bands[b].first + i) / frameSize;
					cosine[j] = window * std::cos(phase);
					sine[j] = window * std::sin(phase);
				}
				bands[b].cosine.push_back(cosine);
				bands[b].sine.push_back(sine);
			}
		}
		std::vector<double> features[3];	// low onsets, high onsets, energy
		for (const std::vector<double>& frame : plainFrames(samples, frameSize, streamed))
		{
			double squares = 0.0;
			for (int j = 0; j < frameSize; ++j)
				squares += frame[j] * frame[j];
			features[2].push_back(std::sqrt(squares / frameSize));
			for (int b = 0; b < 2; ++b)
			{
				double onset = 0.0;
				for (int i = 0; i < bands[b].count; ++i)
				{
					double re = 0.0, im = 0.0;
					for (int j = 0; j < frameSize; ++j)
					{
						re += frame[j] * bands[b].cosine[i][j];
						im += frame[j] * bands[b].sine[i][j];
					}
					const double magnitude = std::sqrt(re * re + im * im);
					onset += std::sqrt(std::fabs(magnitude * magnitude - bands[b].previous[i] * bands[b].previous[i]));
					bands[b].previous[i] = magnitude;
				}
				features[b].push_back(onset);
			}
		}

		// Lags.
		if (!std::isfinite(s.minimum) || !std::isfinite(s.maximum) || s.minimum <= 0.0 || s.maximum <= 0.0 || s.minimum > s.maximum)
			return {};
		const double framesPerMinute = static_cast<double>(s.rate / static_cast<float>(hop)) * 60.0;
		const int64_t frames = static_cast<int64_t>(features[2].size());
		const double slowestExact = framesPerMinute / s.minimum + 0.5;
		if (!(slowestExact < static_cast<double>(frames) + 1.0))
			return {};
		const int64_t slowest = static_cast<int64_t>(slowestExact);
		const int64_t fastest = static_cast<int64_t>(framesPerMinute / s.maximum + 0.5);
		int64_t length = static_cast<int64_t>(framesPerMinute / (s.minimum / (4.0 * s.beatsPerBar)) + 0.5);
		while (frames < length)
			length /= 2;
		if (slowest > length || slowest - fastest + 1 < 3)
			return {};

		// Combined autocorrelation.
		std::vector<double> combined(length, 0.0);
		const double weights[3] = { 1.0, 0.5, 0.1 };
		for (int f = 0; f < 3; ++f)
		{
			std::vector<double> correlation(length, 0.0);
			double largest = 0.0;
			for (int64_t k = 0; k < length; ++k)
			{
				double sum = 0.0;
				for (int64_t i = k; i < frames; ++i)
					sum += features[f][i] * features[f][i - k];
				correlation[k] = sum / static_cast<double>(frames - k);
				largest = std::max(largest, correlation[k]);
			}
			for (int64_t k = 0; k < length; ++k)
				combined[k] += weights[f] * (largest > 0.0 ? correlation[k] / largest : correlation[k]);
		}

		// Comb scores, weighted towards the centre.
		const auto next = [&s](int64_t multiplier) { return multiplier == 1 ? static_cast<int64_t>(s.beatsPerBar) : multiplier * 2; };
		std::vector<double> scores;
		for (int64_t lag = fastest; lag <= slowest; ++lag)
		{
			double sum = 0.0;
			int windows = 0;
			for (int64_t multiplier = 1; ; multiplier = next(multiplier))
			{
				const PlainWindow window = plainCombWindow(lag, multiplier);
				if (window.end > length)
					break;
				sum += *std::max_element(combined.begin() + window.begin, combined.begin() + window.end);
				++windows;
			}
			scores.push_back(windows > 0 ? sum / windows : 0.0);
		}
		const double smallest = *std::min_element(scores.begin(), scores.end());
		const double highest = *std::max_element(scores.begin(), scores.end());
		const double centre = s.centre ? s.minimum + (s.maximum - s.minimum) * 0.5 : 130.0;
		for (size_t i = 0; i < scores.size(); ++i)
		{
			if (smallest < highest)
				scores[i] = (scores[i] - smallest) / (highest - smallest);
			const int64_t lag = fastest + static_cast<int64_t>(i);
			double factor = 0.0;
			if (lag > 0)
			{
				const double tempo = framesPerMinute / static_cast<double>(lag);
				factor = std::max(0.0, 1.0 - std::pow(std::fabs(centre - tempo) / (tempo < centre ? 100.0 : 80.0), 2.4));
			}
			scores[i] *= factor;
		}

		// Peaks, strongest first, each refined over longer multiples.
		std::vector<size_t> peaks;
		for (size_t i = 1; i + 1 < scores.size(); ++i)
			if (scores[i] > scores[i - 1] && scores[i] > scores[i + 1])
				peaks.push_back(i);
		std::sort(peaks.begin(), peaks.end(), [&scores](size_t a, size_t b) { return scores[a] != scores[b] ? scores[a] > scores[b] : a > b; });
		std::vector<double> candidates;
		std::vector<long long> keys;
		for (size_t peak : peaks)
		{
			const int64_t lag = fastest + static_cast<int64_t>(peak);
			double best = 0.0;
			double period = static_cast<double>(lag);
			for (int64_t multiplier = 1; multiplier <= 16; multiplier = next(multiplier))
			{
				const PlainWindow window = plainCombWindow(lag, multiplier);
				if (window.end > length)
					break;
				double top = 0.0;
				int64_t p = -1;
				for (int64_t j = window.begin; j < length; ++j)
				{
					if (combined[j] > top)
					{
						top = combined[j];
						p = j;
					}
					else if (j >= window.end)
						break;
				}
				if (top > 0.9 * best)
				{
					double position = static_cast<double>(p);
					if (p > 0 && p + 1 < length && combined[p - 1] < combined[p] && combined[p] > combined[p + 1])
					{
						const double curvature = combined[p - 1] - 2.0 * combined[p] + combined[p + 1];
						if (curvature != 0.0)
							position += 0.5 * (combined[p - 1] - combined[p + 1]) / curvature;
					}
					period = position / static_cast<double>(multiplier);
					best = std::max(best, top);
				}
			}
			const double tempo = framesPerMinute / period;
			const long long key = std::llround(2.0 * tempo);
			if (std::find(keys.begin(), keys.end(), key) == keys.end())
			{
				keys.push_back(key);
				candidates.push_back(tempo);
			}
		}
		return candidates;
	}

	// The sums are taken in the same order; the margin only allows a compiler's
	// fused multiply-adds.
	void expectSameCandidates(const std::vector<double>& actual, const std::vector<double>& expected)
	{
		ASSERT_EQ(actual.size(), expected.size());
		for (size_t i = 0; i < actual.size(); ++i)
			EXPECT_NEAR(actual[i], expected[i], 1e-9 * std::fabs(expected[i])) << "candidate " << i;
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

// --- The method ---

// Every sum of the method, whole-array and streamed, at several rates and
// settings: the estimator's candidates are those of the plain analysis.
TEST(TempoEstimator, MatchesAPlainAnalysisOfTheSameFrames)
{
	struct Case
	{
		const char* name;
		std::vector<float> samples;
		PlainSettings settings;
	};
	std::vector<float> broken = skev::test::makeClickTrack(97.0, 44100, 12.0);
	for (size_t i = 5000; i < broken.size(); i += 50021)
		broken[i] = std::numeric_limits<float>::quiet_NaN();
	// The last sample ends a frame: that frame is not analysed.
	std::vector<float> exact = skev::test::makeDrumPattern(118.0, 44100, 20.0);
	exact.resize(481 + 240 * 3600);
	const Case cases[] = {
		{ "drums", skev::test::makeDrumPattern(128.0, 44100, 30.0), {} },
		{ "clicks, 48 kHz", skev::test::makeClickTrack(112.0, 48000, 25.0), { 48000.0f, 70.0, 200.0, true, 4 } },
		{ "drums, 22.05 kHz, three beats", skev::test::makeDrumPattern(141.0, 22050, 25.0, 3), { 22050.0f, 60.0, 180.0, false, 3 } },
		{ "drums, a wide range", skev::test::makeDrumPattern(93.0, 44100, 40.0, 5), { 44100.0f, 20.0, 240.0, true, 4 } },
		{ "a rate with seven bins", skev::test::makeDrumPattern(120.0, 55000, 20.0), { 55000.0f, 70.0, 200.0, true, 4 } },
		{ "a correlation halved to fit", skev::test::makeClickTrack(150.0, 44100, 6.0), {} },
		{ "a length of whole frames", exact, {} },
		{ "sine", skev::test::makeSine(440.0, 44100, 10.0), {} },
		{ "silence", skev::test::makeSilence(44100, 10.0), {} },
		{ "not-a-number samples", broken, {} },
	};
	for (const Case& c : cases)
		for (bool streamed : { false, true })
		{
			SCOPED_TRACE(std::string(c.name) + (streamed ? ", streamed" : ""));
			TempoEstimator estimator(c.settings.rate);
			estimator.setBPMRange(c.settings.minimum, c.settings.maximum, c.settings.centre);
			estimator.setBeatsPerBar(c.settings.beatsPerBar);
			const int count = static_cast<int>(c.samples.size());
			double result = 0.0;
			if (streamed)
			{
				for (int offset = 0; offset < count; offset += 10000)
					estimator.process(c.samples.data() + offset, std::min(10000, count - offset));
				result = estimator.estimateTempo();
			}
			else
				result = estimator.estimateTempoOfSamples(c.samples.data(), count);
			const std::vector<double> expected = plainCandidates(c.samples, c.settings, streamed);
			expectSameCandidates(estimator.getTempoCandidates(), expected);
			if (!expected.empty() && std::isfinite(expected.front()))
			{
				EXPECT_NEAR(result, expected.front(), 1e-9 * std::fabs(expected.front()));
			}
		}
}

// An array analysed in parts while it grows (and moves) ends with the result of
// the whole array at once, whatever the parts, with settings changed between the
// parts and the end, and for a second array after the first.
TEST(TempoEstimator, AnArrayAnalysedInPartsGivesTheWholeArraysResult)
{
	const std::vector<float> drums = skev::test::makeDrumPattern(126.0, 44100, kSeconds);
	const int total = static_cast<int>(drums.size());
	// Two copies: every part names the array at the other one, as if it had moved.
	const std::vector<float> copies[2] = { drums, drums };
	const auto feed = [&](TempoEstimator& estimator, int part, int upTo) {
		int turn = 0;
		for (int count = std::min(part, upTo); ; count = std::min(count + part, upTo))
		{
			estimator.analysePrefix(copies[turn ^= 1].data(), count);
			if (count == upTo)
				break;
		}
	};
	const auto configured = [](double minimum) {
		auto estimator = std::make_unique<TempoEstimator>(44100.0f);
		estimator->setBPMRange(minimum, 200.0, true);
		return estimator;
	};

	auto whole = configured(70.0);
	const double reference = whole->estimateTempoOfSamples(drums.data(), total);
	EXPECT_NEAR(reference, 126.0, 0.5);
	for (int part : { 1, 239, 481, 4096, 131072 })
	{
		SCOPED_TRACE(part);
		auto parts = configured(70.0);
		if (part > 1000)
			parts->reserve(total);
		// One sample at a time only for the start: the frames across the first parts matter.
		feed(*parts, part, part == 1 ? 20000 : total - part / 2);
		EXPECT_EQ(parts->estimateTempoOfSamples(drums.data(), total), reference);
		EXPECT_EQ(parts->getTempoCandidates(), whole->getTempoCandidates());
	}

	// A slower minimum asks for longer correlations than those summed while the parts came.
	auto changed = configured(150.0);
	feed(*changed, 4096, total);
	changed->setBPMRange(70.0, 200.0, true);
	EXPECT_EQ(changed->estimateTempoOfSamples(drums.data(), total), reference);
	EXPECT_EQ(changed->getTempoCandidates(), whole->getTempoCandidates());

	// A second array appends its frames to those of the first, from its own start.
	auto twice = configured(70.0);
	twice->estimateTempoOfSamples(drums.data(), samplesForFrames(200));
	const double second = twice->estimateTempoOfSamples(drums.data(), total);
	auto inParts = configured(70.0);
	inParts->estimateTempoOfSamples(drums.data(), samplesForFrames(200));
	feed(*inParts, 4096, total);
	EXPECT_EQ(inParts->estimateTempoOfSamples(drums.data(), total), second);
	EXPECT_EQ(inParts->getTempoCandidates(), twice->getTempoCandidates());

	// A reset drops the parts taken so far.
	auto restarted = configured(70.0);
	feed(*restarted, 4096, total / 2);
	restarted->reset();
	EXPECT_EQ(restarted->estimateTempoOfSamples(drums.data(), total), reference);
	EXPECT_EQ(restarted->getTempoCandidates(), whole->getTempoCandidates());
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
