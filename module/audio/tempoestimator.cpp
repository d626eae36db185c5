#include "module/audio/tempoestimator.h"

// Sections: sizes and band analysers · frame analysis · input · the estimate · accessors

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace tempo
{
	namespace
	{
		constexpr double kPi = 3.14159265358979323846;

		// Feature weights in the combined autocorrelation.
		constexpr double kLowBandWeight = 1.0;
		constexpr double kHighBandWeight = 0.5;
		constexpr double kEnergyWeight = 0.1;

		// Largest frame we build tables for (a rate of about 6 MHz); beyond it
		// the tables would run to gigabytes for no musical gain.
		constexpr float kMaxFrameSize = 65536.0f;

		// Frame length for a sample rate: rate × 6 / 550, in single precision as
		// the rest of the audio engine computes it. 0 when the rate gives no hop.
		int frameSizeFor(float rate)
		{
			float size = rate * 6.0f;
			size = size / 550.0f;
			if (!std::isfinite(size) || size < 2.0f || size > kMaxFrameSize)
				return 0;
			return static_cast<int>(size);
		}

		// Window maxima over the combined autocorrelation. A window that ends past
		// the correlation length ends the sequence. Windows of neighbouring lags
		// touch without gap or overlap, so every beat period falls into one lag's window.
		struct Window
		{
			int64_t begin;
			int64_t end;
		};

		Window combWindow(int64_t lag, int64_t multiplier)
		{
			if (multiplier == 1)
				return { lag, lag + 1 };
			int64_t centre = multiplier * lag;
			return { std::max<int64_t>(0, centre - multiplier / 2), centre + multiplier / 2 };
		}
	}

	// --- Sizes and band analysers ---

	// Magnitudes of the DFT bins of one frequency band, computed as direct sums
	// over Hann-windowed sine and cosine tables. The bands are a handful of bins
	// wide, so this costs far less than a full transform.
	class BandAnalyser
	{
	public:
		BandAnalyser(int frameSize, double rate, double lower, double upper) :
			mFrameSize(frameSize), mRate(rate), mLower(lower), mUpper(upper)
		{
			if (frameSize <= 0)
				return;
			mFirstBin = static_cast<int>(mLower * frameSize / mRate);
			mLastBin = static_cast<int>(mUpper * frameSize / mRate);
			mBinCount = std::max(0, mLastBin - mFirstBin + 1);
			mSine.assign(static_cast<size_t>(mBinCount) * frameSize, 0.0);
			mCosine.assign(static_cast<size_t>(mBinCount) * frameSize, 0.0);
			for (int i = 0; i < mBinCount; ++i)
			{
				const int bin = mFirstBin + i;
				double* sine = &mSine[static_cast<size_t>(i) * frameSize];
				double* cosine = &mCosine[static_cast<size_t>(i) * frameSize];
				for (int j = 0; j < frameSize; ++j)
				{
					const double window = mWindowed ? 0.5 - 0.5 * std::cos(2.0 * kPi * j / frameSize) : 1.0;
					const double phase = j * 2.0 * kPi * bin / frameSize;
					sine[j] = window * std::sin(phase);
					cosine[j] = window * std::cos(phase);
				}
			}
		}

		int getBinCount() const { return mBinCount; }
		int getFirstBin() const { return mFirstBin; }
		int getLastBin() const { return mLastBin; }

		// Writes the magnitude of each bin of the frame (mFrameSize values) to out.
		void magnitudes(const double* frame, double* out) const
		{
			for (int i = 0; i < mBinCount; ++i)
			{
				const double* sine = &mSine[static_cast<size_t>(i) * mFrameSize];
				const double* cosine = &mCosine[static_cast<size_t>(i) * mFrameSize];
				double re = 0.0;
				double im = 0.0;
				for (int j = 0; j < mFrameSize; ++j)
				{
					re += frame[j] * cosine[j];
					im += frame[j] * sine[j];
				}
				out[i] = std::sqrt(re * re + im * im);
			}
		}

	private:
		int mFrameSize;
		double mRate;
		double mLower;
		double mUpper;
		bool mWindowed = true;
		int mFirstBin = 0;
		int mLastBin = -1;
		int mBinCount = 0;
		std::vector<double> mSine;
		std::vector<double> mCosine;
	};

	class TempoEstimator::D
	{
	public:
		explicit D(float rate) :
			mSampleRate(rate),
			mFrameSize(frameSizeFor(rate)),
			mHop(mFrameSize / 2),
			mLowAnalyser(mFrameSize, rate, mLowBand[0], mLowBand[1]),
			mHighAnalyser(mFrameSize, rate, mHighBand[0], mHighBand[1])
		{
			mWindow.assign(mFrameSize, 0.0);
			mFrame.assign(mFrameSize, 0.0);
			mPending.assign(mHop, 0.0);
			mScratch.assign(std::max(mLowAnalyser.getBinCount(), mHighAnalyser.getBinCount()), 0.0);
			mPreviousLow.assign(mLowAnalyser.getBinCount(), 0.0);
			mPreviousHigh.assign(mHighAnalyser.getBinCount(), 0.0);
		}

		bool canAnalyse() const { return mHop > 0; }
		void analyseFrame(const double* frame);
		void analyseSamples(const float* samples, int count);
		void processSamples(const float* samples, int count);
		void analysePending();
		double finish();

		double mMinimumBPM = 55.0;
		double mMaximumBPM = 190.0;
		double mCentreBPM = 130.0;
		int mBeatsPerBar = 4;
		float mSampleRate;
		int mFrameSize;
		int mHop;
		int mLowBand[2] = { 0, 550 };
		int mHighBand[2] = { 9000, 9001 };
		std::vector<double> mLowOnsets;
		std::vector<double> mHighOnsets;
		std::vector<double> mEnergy;
		std::vector<double> mCandidates;
		BandAnalyser mLowAnalyser;
		BandAnalyser mHighAnalyser;
		std::vector<double> mWindow;
		std::vector<double> mPending;
		int mPendingCount = 0;
		std::vector<double> mScratch;
		std::vector<double> mPreviousLow;
		std::vector<double> mPreviousHigh;
		std::vector<double> mFrame;		// whole-array frames, kept apart from the streaming window

	private:
		// The lags an estimate scores and the correlation length.
		struct Lags
		{
			double framesPerMinute = 0.0;
			int64_t frameCount = 0;
			int64_t fastest = 0;
			int64_t slowest = 0;
			int64_t length = 0;
		};

		double bandOnset(const BandAnalyser& analyser, const double* frame, std::vector<double>& previous);

		// The stages of an estimate: the lag range (false when the audio or the settings
		// give none), the features' combined autocorrelation, the comb score of every lag,
		// the local maxima of the scores, the refined beat period of one lag.
		bool lagsFor(Lags& lags) const;
		std::vector<double> combinedCorrelation(const Lags& lags) const;
		std::vector<double> combScores(const std::vector<double>& combined, const Lags& lags) const;
		static std::vector<size_t> strongestPeaks(const std::vector<double>& scores);
		double refinedPeriod(const std::vector<double>& combined, int64_t lag, int64_t length) const;
	};

	// --- Frame analysis ---

	double TempoEstimator::D::bandOnset(const BandAnalyser& analyser, const double* frame, std::vector<double>& previous)
	{
		analyser.magnitudes(frame, mScratch.data());
		double onset = 0.0;
		for (int i = 0; i < analyser.getBinCount(); ++i)
		{
			const double magnitude = mScratch[i];
			onset += std::sqrt(std::fabs(magnitude * magnitude - previous[i] * previous[i]));
			previous[i] = magnitude;
		}
		return onset;
	}

	void TempoEstimator::D::analyseFrame(const double* frame)
	{
		double squares = 0.0;
		for (int j = 0; j < mFrameSize; ++j)
			squares += frame[j] * frame[j];
		mEnergy.push_back(std::sqrt(squares / mFrameSize));
		mLowOnsets.push_back(bandOnset(mLowAnalyser, frame, mPreviousLow));
		mHighOnsets.push_back(bandOnset(mHighAnalyser, frame, mPreviousHigh));
	}

	// --- Input ---

	void TempoEstimator::D::analyseSamples(const float* samples, int count)
	{
		if (!canAnalyse() || samples == nullptr || count <= mFrameSize)
			return;

		// Frames at 0, H, 2H, … while the frame ends before the last sample.
		const int64_t frames = (static_cast<int64_t>(count) - mFrameSize - 1) / mHop + 1;
		mEnergy.reserve(mEnergy.size() + frames);
		mLowOnsets.reserve(mLowOnsets.size() + frames);
		mHighOnsets.reserve(mHighOnsets.size() + frames);
		for (int64_t offset = 0; offset + mFrameSize < count; offset += mHop)
		{
			std::copy(samples + offset, samples + offset + mFrameSize, mFrame.begin());
			analyseFrame(mFrame.data());
		}
	}

	void TempoEstimator::D::processSamples(const float* samples, int count)
	{
		if (!canAnalyse() || samples == nullptr || count < 1)
			return;

		const int kept = mFrameSize - mHop;
		int used = 0;
		while (mPendingCount + (count - used) >= mHop)
		{
			// The hop: pending samples first, then new ones, after the kept part of the window.
			double* hop = &mWindow[kept];
			std::copy(mPending.begin(), mPending.begin() + mPendingCount, hop);
			const int fresh = mHop - mPendingCount;
			std::copy(samples + used, samples + used + fresh, hop + mPendingCount);
			used += fresh;
			mPendingCount = 0;

			analyseFrame(mWindow.data());
			std::copy(mWindow.begin() + mHop, mWindow.end(), mWindow.begin());
		}
		std::copy(samples + used, samples + count, mPending.begin() + mPendingCount);
		mPendingCount += count - used;
	}

	void TempoEstimator::D::analysePending()
	{
		if (!canAnalyse() || mPendingCount == 0)
			return;

		// The kept part of the window, the pending samples, zeros for the rest of
		// the hop. The window itself does not move.
		const int kept = mFrameSize - mHop;
		std::copy(mWindow.begin(), mWindow.begin() + kept, mFrame.begin());
		std::copy(mPending.begin(), mPending.begin() + mPendingCount, mFrame.begin() + kept);
		std::fill(mFrame.begin() + kept + mPendingCount, mFrame.end(), 0.0);
		analyseFrame(mFrame.data());
	}

	// --- The estimate ---

	bool TempoEstimator::D::lagsFor(Lags& lags) const
	{
		const double minimum = mMinimumBPM;
		const double maximum = mMaximumBPM;
		if (!canAnalyse() || !std::isfinite(minimum) || !std::isfinite(maximum) ||
			minimum <= 0.0 || maximum <= 0.0 || minimum > maximum || mBeatsPerBar < 2)
			return false;

		const double fps = static_cast<double>(mSampleRate / static_cast<float>(mHop));
		lags.frameCount = static_cast<int64_t>(mEnergy.size());
		lags.framesPerMinute = fps * 60.0;

		// The slowest lag must fit in the correlation, which never exceeds the
		// frame count: decide that before any large product is truncated.
		const double slowestExact = lags.framesPerMinute / minimum + 0.5;
		if (!(slowestExact < static_cast<double>(lags.frameCount) + 1.0))
			return false;
		lags.slowest = static_cast<int64_t>(slowestExact);
		lags.fastest = static_cast<int64_t>(lags.framesPerMinute / maximum + 0.5);

		// Correlation length: the frames in four bars at the slowest tempo, halved
		// until the audio holds that many frames.
		lags.length = static_cast<int64_t>(lags.framesPerMinute / (minimum / (4.0 * mBeatsPerBar)) + 0.5);
		while (lags.frameCount < lags.length)
			lags.length /= 2;
		// The comb needs a few lags to find a peak among.
		return lags.slowest <= lags.length && lags.slowest - lags.fastest + 1 >= 3;
	}

	std::vector<double> TempoEstimator::D::combinedCorrelation(const Lags& lags) const
	{
		// Each feature's autocorrelation, normalised to its largest value, weighted.
		const int64_t length = lags.length;
		std::vector<double> combined(length, 0.0);
		std::vector<double> correlation(length, 0.0);
		const std::pair<const std::vector<double>*, double> features[] = {
			{ &mLowOnsets, kLowBandWeight }, { &mHighOnsets, kHighBandWeight }, { &mEnergy, kEnergyWeight } };
		for (const auto& feature : features)
		{
			const std::vector<double>& values = *feature.first;
			double largest = 0.0;
			for (int64_t k = 0; k < length; ++k)
			{
				double sum = 0.0;
				for (int64_t i = k; i < lags.frameCount; ++i)
					sum += values[i] * values[i - k];
				correlation[k] = sum / static_cast<double>(lags.frameCount - k);
				largest = std::max(largest, correlation[k]);
			}
			if (largest > 0.0)
				for (double& value : correlation)
					value /= largest;
			for (int64_t k = 0; k < length; ++k)
				combined[k] += feature.second * correlation[k];
		}
		return combined;
	}

	std::vector<double> TempoEstimator::D::combScores(const std::vector<double>& combined, const Lags& lags) const
	{
		// Per lag, fastest first: the mean of the window maxima at the lag and its
		// bar multiples.
		std::vector<double> scores;
		scores.reserve(lags.slowest - lags.fastest + 1);
		for (int64_t lag = lags.fastest; lag <= lags.slowest; ++lag)
		{
			double sum = 0.0;
			int windows = 0;
			for (int64_t multiplier = 1; ; multiplier = (multiplier == 1) ? mBeatsPerBar : multiplier * 2)
			{
				const Window window = combWindow(lag, multiplier);
				if (window.end > lags.length)
					break;
				sum += *std::max_element(combined.begin() + window.begin, combined.begin() + window.end);
				++windows;
			}
			scores.push_back(windows > 0 ? sum / windows : 0.0);
		}

		const auto [lowest, highest] = std::minmax_element(scores.begin(), scores.end());
		const double smallest = *lowest;
		const double largest = *highest;
		if (smallest < largest)
			for (double& score : scores)
				score = (score - smallest) / (largest - smallest);

		// Lean towards the centre tempo; tempi above it lose weight faster.
		for (size_t i = 0; i < scores.size(); ++i)
		{
			const int64_t lag = lags.fastest + static_cast<int64_t>(i);
			double factor = 0.0;
			if (lag > 0)
			{
				const double tempo = lags.framesPerMinute / static_cast<double>(lag);
				const double spread = tempo < mCentreBPM ? 100.0 : 80.0;
				factor = std::max(0.0, 1.0 - std::pow(std::fabs(mCentreBPM - tempo) / spread, 2.4));
			}
			scores[i] *= factor;
		}
		return scores;
	}

	std::vector<size_t> TempoEstimator::D::strongestPeaks(const std::vector<double>& scores)
	{
		std::vector<size_t> peaks;
		for (size_t i = 1; i + 1 < scores.size(); ++i)
			if (scores[i] > scores[i - 1] && scores[i] > scores[i + 1])
				peaks.push_back(i);

		// Strongest first; among equal scores the slower tempo first.
		std::sort(peaks.begin(), peaks.end(), [&scores](size_t a, size_t b) {
			if (scores[a] != scores[b])
				return scores[a] > scores[b];
			return a > b;
		});
		return peaks;
	}

	double TempoEstimator::D::refinedPeriod(const std::vector<double>& combined, int64_t lag, int64_t length) const
	{
		// The beat period from the longest multiple whose peak is nearly as strong as
		// the best so far, at sub-frame precision.
		double best = 0.0;
		double period = static_cast<double>(lag);
		for (int64_t multiplier = 1; multiplier <= 16; multiplier = (multiplier == 1) ? mBeatsPerBar : multiplier * 2)
		{
			const Window window = combWindow(lag, multiplier);
			if (window.end > length)
				break;

			// Climb from the window's start; past its end only while still rising.
			double top = 0.0;
			int64_t topIndex = -1;
			for (int64_t j = window.begin; j < length; ++j)
			{
				if (combined[j] > top)
				{
					top = combined[j];
					topIndex = j;
				}
				else if (j >= window.end)
					break;
			}

			if (top > 0.9 * best)
			{
				double position = static_cast<double>(topIndex);
				const int64_t p = topIndex;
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
		return period;
	}

	double TempoEstimator::D::finish()
	{
		mCandidates.clear();
		Lags lags;
		if (!lagsFor(lags))
			return 0.0;

		const std::vector<double> combined = combinedCorrelation(lags);
		const std::vector<double> scores = combScores(combined, lags);
		const std::vector<size_t> peaks = strongestPeaks(scores);
		if (peaks.empty())
			return 0.0;

		// One candidate per half-BPM step, strongest first.
		std::vector<long long> keys;
		for (size_t peak : peaks)
		{
			const int64_t lag = lags.fastest + static_cast<int64_t>(peak);
			const double tempo = lags.framesPerMinute / refinedPeriod(combined, lag, lags.length);
			const long long key = std::llround(2.0 * tempo);
			if (std::find(keys.begin(), keys.end(), key) == keys.end())
			{
				keys.push_back(key);
				mCandidates.push_back(tempo);
			}
		}
		return mCandidates.front();
	}

	// --- Accessors ---

	TempoEstimator::TempoEstimator(float sampleRate) : mD(std::make_unique<D>(sampleRate)) {}

	TempoEstimator::~TempoEstimator() = default;

	void TempoEstimator::setBPMRange(double minimum, double maximum, bool centre)
	{
		mD->mMinimumBPM = minimum;
		mD->mMaximumBPM = maximum;
		mD->mCentreBPM = centre ? minimum + (maximum - minimum) * 0.5 : 130.0;
	}

	void TempoEstimator::getBPMRange(double& minimum, double& maximum) const
	{
		minimum = mD->mMinimumBPM;
		maximum = mD->mMaximumBPM;
	}

	void TempoEstimator::setBeatsPerBar(int beatsPerBar)
	{
		if (beatsPerBar >= 2)
			mD->mBeatsPerBar = beatsPerBar;
	}

	int TempoEstimator::getBeatsPerBar() const { return mD->mBeatsPerBar; }

	double TempoEstimator::estimateTempoOfSamples(const float* samples, int count)
	{
		mD->analyseSamples(samples, count);
		return mD->finish();
	}

	void TempoEstimator::process(const float* samples, int count) { mD->processSamples(samples, count); }

	double TempoEstimator::estimateTempo()
	{
		mD->analysePending();
		return mD->finish();
	}

	std::vector<double> TempoEstimator::getTempoCandidates() const { return mD->mCandidates; }

	void TempoEstimator::reset()
	{
		mD->mLowOnsets.clear();
		mD->mHighOnsets.clear();
		mD->mEnergy.clear();
		mD->mCandidates.clear();
		mD->mPendingCount = 0;
	}

	int TempoEstimator::getFrameSize() const { return mD->mFrameSize; }

	int TempoEstimator::getHopSize() const { return mD->mHop; }

	double TempoEstimator::getFramesPerSecond() const
	{
		return mD->mHop > 0 ? static_cast<double>(mD->mSampleRate / static_cast<float>(mD->mHop)) : 0.0;
	}

	void TempoEstimator::getBandBins(int band, int& first, int& last) const
	{
		const BandAnalyser& analyser = band == 0 ? mD->mLowAnalyser : mD->mHighAnalyser;
		first = analyser.getFirstBin();
		last = analyser.getLastBin();
	}
}
