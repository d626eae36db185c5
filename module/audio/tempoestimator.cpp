#include "module/audio/tempoestimator.h"

#include "module/audio/tempokernels.h"

// Sections: sizes and band tables · frame analysis · running
// correlation sums · input · the estimate · accessors

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

	// --- Sizes and band tables ---

	// The DFT bins of both bands, as direct sums over Hann-windowed cosine and sine
	// tables: the bands are a handful of bins wide, so this costs far less than a
	// full transform. The tables are interleaved, sample by sample: the cosine and
	// sine of every bin (low band first), in blocks of at most kBlockBins bins, so
	// that one pass over a frame keeps a block's sums in registers. Each sum still
	// adds its terms in sample order, as a sum per bin would.
	class BandTables
	{
	public:
		static constexpr int kBlockBins = 8;

		struct Band
		{
			int first = 0;
			int last = -1;
			int count = 0;
			int offset = 0;		// index of its first bin among all bins
		};

		BandTables(int frameSize, double rate, const int (&low)[2], const int (&high)[2]) : mFrameSize(frameSize)
		{
			if (frameSize <= 0)
				return;
			mBands[0] = bandFor(frameSize, rate, low[0], low[1], 0);
			mBands[1] = bandFor(frameSize, rate, high[0], high[1], mBands[0].count);
			mBinCount = mBands[0].count + mBands[1].count;
			size_t offset = 0;
			for (int first = 0; first < mBinCount; first += kBlockBins)
			{
				const int bins = std::min(kBlockBins, mBinCount - first);
				mBlocks.push_back({ first, bins, offset });
				offset += static_cast<size_t>(tempo::kernels::kRowLanes(bins)) * frameSize;
			}
			mTable.assign(offset, 0.0);
			for (const Band& band : mBands)
				for (int i = 0; i < band.count; ++i)
				{
					const int bin = band.offset + i;
					const Block& block = mBlocks[static_cast<size_t>(bin / kBlockBins)];
					const int stride = tempo::kernels::kRowLanes(block.bins);
					double* table = &mTable[block.table + 2 * static_cast<size_t>(bin - block.first)];
					for (int j = 0; j < frameSize; ++j)
					{
						const double window = 0.5 - 0.5 * std::cos(2.0 * kPi * j / frameSize);
						const double phase = j * 2.0 * kPi * (band.first + i) / frameSize;
						table[static_cast<size_t>(j) * stride] = window * std::cos(phase);
						table[static_cast<size_t>(j) * stride + 1] = window * std::sin(phase);
					}
				}
		}

		const Band& band(int index) const { return mBands[index]; }
		int getBinCount() const { return mBinCount; }

		// For each of `count` frames (1 or 2) of mFrameSize values: writes the magnitude
		// of every bin (mBinCount values) to outs[f] and the frame's sum of squares
		// to squares[f].
		void analyse(int count, const double* const* frames, double* const* outs, double* squares) const
		{
			if (mBlocks.empty())
			{
				for (int f = 0; f < count; ++f)
				{
					squares[f] = 0.0;
					for (int j = 0; j < mFrameSize; ++j)
						squares[f] += frames[f][j] * frames[f][j];
				}
				return;
			}
			for (const Block& block : mBlocks)
			{
				double sums[2][tempo::kernels::kRowLanes(kBlockBins)];
				double* const targets[2] = { sums[0], sums[1] };
				tempo::kernels::bandSums(tempo::kernels::Width::Wide, block.bins, count, frames, mFrameSize,
					&mTable[block.table], targets, block.first == 0 ? squares : nullptr);
				// A pair of sums is one bin: the cosine sum (real part), the sine sum (imaginary part).
				for (int f = 0; f < count; ++f)
					for (int i = 0; i < block.bins; ++i)
					{
						const double re = sums[f][2 * i];
						const double im = sums[f][2 * i + 1];
						outs[f][block.first + i] = std::sqrt(re * re + im * im);
					}
			}
		}

	private:
		// Bins [first, first + bins) of all bins, whose table starts at `table`.
		struct Block
		{
			int first;
			int bins;
			size_t table;
		};

		static Band bandFor(int frameSize, double rate, double lower, double upper, int offset)
		{
			Band band;
			band.first = static_cast<int>(lower * frameSize / rate);
			band.last = static_cast<int>(upper * frameSize / rate);
			band.count = std::max(0, band.last - band.first + 1);
			band.offset = offset;
			return band;
		}

		int mFrameSize;
		Band mBands[2];
		int mBinCount = 0;
		std::vector<Block> mBlocks;
		std::vector<double> mTable;
	};

	class TempoEstimator::D
	{
	public:
		explicit D(float rate) :
			mSampleRate(rate),
			mFrameSize(frameSizeFor(rate)),
			mHop(mFrameSize / 2),
			mBands(mFrameSize, rate, mLowBand, mHighBand)
		{
			mWindow.assign(mFrameSize, 0.0);
			mFrame.assign(mFrameSize, 0.0);
			mChunkFrames = std::max<int64_t>(2, kChunkSamples / std::max(mHop, 1));
			mChunk.assign(static_cast<size_t>((mChunkFrames - 1) * mHop + mFrameSize), 0.0);
			mPending.assign(mHop, 0.0);
			for (std::vector<double>& scratch : mScratch)
				scratch.assign(mBands.getBinCount(), 0.0);
			mPreviousLow.assign(mBands.band(0).count, 0.0);
			mPreviousHigh.assign(mBands.band(1).count, 0.0);
		}

		bool canAnalyse() const { return mHop > 0; }
		void analyseFrame(const double* frame) { analyseFrames(1, &frame); }
		// One or two consecutive frames, in order.
		void analyseFrames(int count, const double* const* frames);
		void analyseArray(const float* samples, int count);
		void reserveArray(int count);
		void processSamples(const float* samples, int count);
		void analysePending();
		double finish();
		void clear();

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
		BandTables mBands;
		std::vector<double> mWindow;
		std::vector<double> mPending;
		int mPendingCount = 0;
		std::vector<double> mScratch[2];
		std::vector<double> mPreviousLow;
		std::vector<double> mPreviousHigh;
		std::vector<double> mFrame;		// the frame that ends the streaming input
		// Frames of a whole array, as doubles: the frames that start in about
		// kChunkSamples samples, two at least.
		static constexpr int64_t kChunkSamples = 8192;
		int64_t mChunkFrames = 2;
		std::vector<double> mChunk;
		// Offset of the next frame of the whole array being analysed in parts.
		int64_t mArrayOffset = 0;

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

		// Feature frames gathered before their correlation sums are brought up to date.
		static constexpr int64_t kSumBatch = 64;
		// Most lags summed as frames arrive (a minimum of about 5.4 BPM at 44.1 kHz); a longer
		// correlation is summed when the estimate asks for it.
		static constexpr int64_t kMaxRunningLags = 32768;

		double bandOnset(const double* magnitudes, const BandTables::Band& band, std::vector<double>& previous) const;

		// Correlation sums: the autocorrelation of each feature (low onsets, high onsets,
		// energy) before normalising, for lags [0, mSumLags) over frames [0, mSumFrames).
		// They grow with the frames, in batches, so an estimate finds most of its work done.
		void framesAdded();
		void updateSums(int64_t lags);

		// The stages of an estimate: the lag range (false when the audio or the settings
		// give none), the features' combined autocorrelation, the comb score of every lag,
		// the local maxima of the scores, the refined beat period of one lag.
		bool lagsFor(Lags& lags) const;
		// The lags worth summing as frames arrive: the correlation length that the
		// current settings ask for, 0 when there is none or it is beyond kMaxRunningLags.
		int64_t runningLags() const;
		std::vector<double> combinedCorrelation(const Lags& lags);
		std::vector<double> combScores(const std::vector<double>& combined, const Lags& lags) const;
		static std::vector<size_t> strongestPeaks(const std::vector<double>& scores);
		double refinedPeriod(const std::vector<double>& combined, int64_t lag, int64_t length) const;

		std::vector<double> mSums[3];
		int64_t mSumLags = 0;
		int64_t mSumFrames = 0;
		bool mSumLagsChosen = false;
	};

	// --- Frame analysis ---

	double TempoEstimator::D::bandOnset(const double* magnitudes, const BandTables::Band& band, std::vector<double>& previous) const
	{
		double onset = 0.0;
		for (int i = 0; i < band.count; ++i)
		{
			const double magnitude = magnitudes[band.offset + i];
			onset += std::sqrt(std::fabs(magnitude * magnitude - previous[i] * previous[i]));
			previous[i] = magnitude;
		}
		return onset;
	}

	void TempoEstimator::D::analyseFrames(int count, const double* const* frames)
	{
		double squares[2] = {};
		double* const magnitudes[2] = { mScratch[0].data(), mScratch[1].data() };
		mBands.analyse(count, frames, magnitudes, squares);
		for (int f = 0; f < count; ++f)
		{
			mEnergy.push_back(std::sqrt(squares[f] / mFrameSize));
			mLowOnsets.push_back(bandOnset(magnitudes[f], mBands.band(0), mPreviousLow));
			mHighOnsets.push_back(bandOnset(magnitudes[f], mBands.band(1), mPreviousHigh));
		}
	}

	// --- Running correlation sums ---

	void TempoEstimator::D::framesAdded()
	{
		const int64_t frames = static_cast<int64_t>(mEnergy.size());
		if (frames - mSumFrames < kSumBatch)
			return;
		if (!mSumLagsChosen)
		{
			// Settings changed later only cost the estimate the lags missing then.
			mSumLagsChosen = true;
			updateSums(runningLags());
			return;
		}
		updateSums(0);
	}

	void TempoEstimator::D::updateSums(int64_t lags)
	{
		const std::vector<double>* features[] = { &mLowOnsets, &mHighOnsets, &mEnergy };
		const int64_t frames = static_cast<int64_t>(mEnergy.size());
		if (lags > mSumLags)
		{
			// New lags catch up with the frames summed so far.
			for (int f = 0; f < 3; ++f)
			{
				mSums[f].resize(static_cast<size_t>(lags), 0.0);
				tempo::kernels::addCorrelation(tempo::kernels::Width::Wide, features[f]->data(), 0, mSumFrames, mSumLags, lags, mSums[f].data());
			}
			mSumLags = lags;
		}
		for (int f = 0; f < 3; ++f)
			tempo::kernels::addCorrelation(tempo::kernels::Width::Wide, features[f]->data(), mSumFrames, frames, 0, mSumLags, mSums[f].data());
		mSumFrames = frames;
	}

	// --- Input ---

	void TempoEstimator::D::analyseArray(const float* samples, int count)
	{
		if (!canAnalyse() || samples == nullptr)
			return;

		// Frames at 0, H, 2H, … while the frame ends before the last sample. The
		// samples of up to mChunkFrames frames are made doubles once, and the frames
		// read them in place, two at a time where there are two: the band sums then
		// keep twice as many sums in flight.
		while (mArrayOffset + mFrameSize < count)
		{
			const int64_t available = (static_cast<int64_t>(count) - mArrayOffset - mFrameSize - 1) / mHop + 1;
			const int64_t frames = std::min<int64_t>(available, mChunkFrames);
			const int64_t span = (frames - 1) * mHop + mFrameSize;
			std::copy(samples + mArrayOffset, samples + mArrayOffset + span, mChunk.begin());
			for (int64_t f = 0; f < frames; f += 2)
			{
				const double* const pair[2] = { &mChunk[static_cast<size_t>(f * mHop)], &mChunk[static_cast<size_t>((f + 1) * mHop)] };
				analyseFrames(f + 1 < frames ? 2 : 1, pair);
			}
			mArrayOffset += frames * mHop;
		}
		framesAdded();
	}

	void TempoEstimator::D::reserveArray(int count)
	{
		if (!canAnalyse() || mArrayOffset + mFrameSize >= count)
			return;
		const int64_t frames = (static_cast<int64_t>(count) - mArrayOffset - mFrameSize - 1) / mHop + 1;
		mEnergy.reserve(mEnergy.size() + frames);
		mLowOnsets.reserve(mLowOnsets.size() + frames);
		mHighOnsets.reserve(mHighOnsets.size() + frames);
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
		framesAdded();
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

	void TempoEstimator::D::clear()
	{
		mLowOnsets.clear();
		mHighOnsets.clear();
		mEnergy.clear();
		mCandidates.clear();
		mPendingCount = 0;
		mArrayOffset = 0;
		for (std::vector<double>& sums : mSums)
			sums.clear();
		mSumLags = 0;
		mSumFrames = 0;
		mSumLagsChosen = false;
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

	int64_t TempoEstimator::D::runningLags() const
	{
		// The correlation length of the estimate below before it is halved to fit the frames.
		const double minimum = mMinimumBPM;
		if (!canAnalyse() || !std::isfinite(minimum) || minimum <= 0.0 || mBeatsPerBar < 2)
			return 0;
		const double framesPerMinute = static_cast<double>(mSampleRate / static_cast<float>(mHop)) * 60.0;
		const double length = framesPerMinute / (minimum / (4.0 * mBeatsPerBar)) + 0.5;
		return length <= static_cast<double>(kMaxRunningLags) ? static_cast<int64_t>(length) : 0;
	}

	std::vector<double> TempoEstimator::D::combinedCorrelation(const Lags& lags)
	{
		// Each feature's autocorrelation, normalised to its largest value, weighted.
		const int64_t length = lags.length;
		updateSums(length);
		std::vector<double> combined(length, 0.0);
		std::vector<double> correlation(length, 0.0);
		const double weights[] = { kLowBandWeight, kHighBandWeight, kEnergyWeight };
		for (int f = 0; f < 3; ++f)
		{
			const std::vector<double>& sums = mSums[f];
			double largest = 0.0;
			for (int64_t k = 0; k < length; ++k)
			{
				correlation[k] = sums[k] / static_cast<double>(lags.frameCount - k);
				largest = std::max(largest, correlation[k]);
			}
			if (largest > 0.0)
				for (double& value : correlation)
					value /= largest;
			for (int64_t k = 0; k < length; ++k)
				combined[k] += weights[f] * correlation[k];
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
		if (samples != nullptr)
			mD->reserveArray(count);
		mD->analyseArray(samples, count);
		mD->mArrayOffset = 0;
		return mD->finish();
	}

	void TempoEstimator::analysePrefix(const float* samples, int count) { mD->analyseArray(samples, count); }

	void TempoEstimator::reserve(int count) { mD->reserveArray(count); }

	void TempoEstimator::process(const float* samples, int count) { mD->processSamples(samples, count); }

	double TempoEstimator::estimateTempo()
	{
		mD->analysePending();
		return mD->finish();
	}

	std::vector<double> TempoEstimator::getTempoCandidates() const { return mD->mCandidates; }

	void TempoEstimator::reset() { mD->clear(); }

	int TempoEstimator::getFrameSize() const { return mD->mFrameSize; }

	int TempoEstimator::getHopSize() const { return mD->mHop; }

	double TempoEstimator::getFramesPerSecond() const
	{
		return mD->mHop > 0 ? static_cast<double>(mD->mSampleRate / static_cast<float>(mD->mHop)) : 0.0;
	}

	void TempoEstimator::getBandBins(int band, int& first, int& last) const
	{
		const BandTables::Band& bins = mD->mBands.band(band == 0 ? 0 : 1);
		first = bins.first;
		last = bins.last;
	}
}
