#include "module/audio/tempoestimator.h"

// Sections: kernels · sizes and band tables · frame analysis · running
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

	// --- Kernels ---

	namespace
	{
		// Two doubles per vector: one register on every target (SSE2, NEON). The kernels
		// keep their sums in such vectors; arithmetic is per lane (a product, then a
		// sum), so a lane's sum is exactly the one a scalar loop gives.
		using Pair = double __attribute__((vector_size(16)));

		// Block sums of one frame: sums[l] = Σ frame[j] × table[j × kLanes + l] over j in
		// [0, frameSize), in increasing j, for kLanes = 2 × kPairs lanes (a table row per
		// sample); when `squares` is not null it also receives Σ frame[j]², in the same order.
		template <int kPairs>
		void blockSums(const double* frame, int frameSize, const double* table, double* sums, double* squares)
		{
			constexpr int kLanes = 2 * kPairs;
			Pair block[kPairs] = {};
			double energy = 0.0;
			for (int j = 0; j < frameSize; ++j)
			{
				const double x = frame[j];
				energy += x * x;
				const Pair xx = { x, x };
				const double* row = table + static_cast<size_t>(j) * kLanes;
				for (int p = 0; p < kPairs; ++p)
				{
					Pair values;
					std::memcpy(&values, row + 2 * p, sizeof(values));
					block[p] += xx * values;
				}
			}
			std::memcpy(sums, block, sizeof(block));
			if (squares != nullptr)
				*squares = energy;
		}

		// Adds v[i] × v[i − k] to sums[k] for every lag k in [lagBegin, lagEnd) and
		// frame i in [frameBegin, frameEnd) with i ≥ k. Each lag takes its frames in
		// increasing order, so the sums do not depend on how the frames are split
		// into calls. Lags go in blocks whose sums stay in registers while the
		// frames pass; a block's sums are kept in reverse lag order, so that its
		// lags read ascending addresses.
		void addCorrelation(const double* v, int64_t frameBegin, int64_t frameEnd, int64_t lagBegin, int64_t lagEnd, double* sums)
		{
			constexpr int64_t kBlock = 16;
			constexpr int64_t kPairs = kBlock / 2;
			for (int64_t k0 = lagBegin; k0 < lagEnd; k0 += kBlock)
			{
				const int64_t width = std::min(kBlock, lagEnd - k0);
				int64_t i = std::max(frameBegin, k0);
				if (i >= frameEnd)
					break;
				// Before this frame some lags of the block have no term yet.
				const int64_t whole = std::min(frameEnd, k0 + width - 1);
				for (; i < whole; ++i)
					for (int64_t k = k0; k <= i; ++k)
						sums[k] += v[i] * v[i - k];
				if (i >= frameEnd)
					continue;
				if (width < kBlock)
				{
					for (int64_t k = k0; k < k0 + width; ++k)
					{
						double sum = sums[k];
						for (int64_t j = i; j < frameEnd; ++j)
							sum += v[j] * v[j - k];
						sums[k] = sum;
					}
					continue;
				}
				double reversed[kBlock];
				for (int64_t m = 0; m < kBlock; ++m)
					reversed[m] = sums[k0 + kBlock - 1 - m];
				Pair block[kPairs];
				std::memcpy(block, reversed, sizeof(block));
				for (; i < frameEnd; ++i)
				{
					const Pair x = { v[i], v[i] };
					const double* earlier = v + (i - k0 - (kBlock - 1));
					for (int64_t p = 0; p < kPairs; ++p)
					{
						Pair values;
						std::memcpy(&values, earlier + 2 * p, sizeof(values));
						block[p] += x * values;
					}
				}
				std::memcpy(reversed, block, sizeof(block));
				for (int64_t m = 0; m < kBlock; ++m)
					sums[k0 + kBlock - 1 - m] = reversed[m];
			}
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
			for (int first = 0; first < mBinCount; first += kBlockBins)
				mBlocks.push_back({ first, std::min(kBlockBins, mBinCount - first), static_cast<size_t>(2 * first) * frameSize });
			mTable.assign(static_cast<size_t>(2 * mBinCount) * frameSize, 0.0);
			for (const Band& band : mBands)
				for (int i = 0; i < band.count; ++i)
				{
					const int bin = band.offset + i;
					const Block& block = mBlocks[static_cast<size_t>(bin / kBlockBins)];
					const int stride = 2 * block.bins;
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

		// Writes the magnitude of every bin (mBinCount values) of the frame (mFrameSize
		// values) to out and returns the frame's sum of squares.
		double analyse(const double* frame, double* out) const
		{
			double squares = 0.0;
			if (mBlocks.empty())
			{
				for (int j = 0; j < mFrameSize; ++j)
					squares += frame[j] * frame[j];
				return squares;
			}
			using Kernel = void (*)(const double*, int, const double*, double*, double*);
			static constexpr Kernel kernels[kBlockBins] = { blockSums<1>, blockSums<2>, blockSums<3>, blockSums<4>,
				blockSums<5>, blockSums<6>, blockSums<7>, blockSums<8> };
			for (const Block& block : mBlocks)
			{
				double sums[2 * kBlockBins];
				kernels[block.bins - 1](frame, mFrameSize, &mTable[block.table], sums, block.first == 0 ? &squares : nullptr);
				// A pair of sums is one bin: the cosine sum (real part), the sine sum (imaginary part).
				for (int i = 0; i < block.bins; ++i)
				{
					const double re = sums[2 * i];
					const double im = sums[2 * i + 1];
					out[block.first + i] = std::sqrt(re * re + im * im);
				}
			}
			return squares;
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
			mPending.assign(mHop, 0.0);
			mScratch.assign(mBands.getBinCount(), 0.0);
			mPreviousLow.assign(mBands.band(0).count, 0.0);
			mPreviousHigh.assign(mBands.band(1).count, 0.0);
		}

		bool canAnalyse() const { return mHop > 0; }
		void analyseFrame(const double* frame);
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
		std::vector<double> mScratch;
		std::vector<double> mPreviousLow;
		std::vector<double> mPreviousHigh;
		std::vector<double> mFrame;		// whole-array frames, kept apart from the streaming window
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

		double bandOnset(const BandTables::Band& band, std::vector<double>& previous) const;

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

	double TempoEstimator::D::bandOnset(const BandTables::Band& band, std::vector<double>& previous) const
	{
		double onset = 0.0;
		for (int i = 0; i < band.count; ++i)
		{
			const double magnitude = mScratch[band.offset + i];
			onset += std::sqrt(std::fabs(magnitude * magnitude - previous[i] * previous[i]));
			previous[i] = magnitude;
		}
		return onset;
	}

	void TempoEstimator::D::analyseFrame(const double* frame)
	{
		const double squares = mBands.analyse(frame, mScratch.data());
		mEnergy.push_back(std::sqrt(squares / mFrameSize));
		mLowOnsets.push_back(bandOnset(mBands.band(0), mPreviousLow));
		mHighOnsets.push_back(bandOnset(mBands.band(1), mPreviousHigh));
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
				addCorrelation(features[f]->data(), 0, mSumFrames, mSumLags, lags, mSums[f].data());
			}
			mSumLags = lags;
		}
		for (int f = 0; f < 3; ++f)
			addCorrelation(features[f]->data(), mSumFrames, frames, 0, mSumLags, mSums[f].data());
		mSumFrames = frames;
	}

	// --- Input ---

	void TempoEstimator::D::analyseArray(const float* samples, int count)
	{
		if (!canAnalyse() || samples == nullptr)
			return;

		// Frames at 0, H, 2H, … while the frame ends before the last sample.
		for (; mArrayOffset + mFrameSize < count; mArrayOffset += mHop)
		{
			std::copy(samples + mArrayOffset, samples + mArrayOffset + mFrameSize, mFrame.begin());
			analyseFrame(mFrame.data());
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
