#include "module/audio/tempokernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
	using tempo::kernels::Width;

	constexpr Width kWidths[] = { Width::Narrow, Width::Wide };

	const char* nameOf(Width width) { return width == Width::Wide ? "wide" : "narrow"; }

	std::vector<double> randomValues(std::size_t count, unsigned seed, double low, double high)
	{
		std::mt19937 generator(seed);
		std::uniform_real_distribution<double> distribution(low, high);
		std::vector<double> values(count);
		for (double& value : values)
			value = distribution(generator);
		return values;
	}

	// Same bits, so that a NaN or a signed zero would also have to agree.
	bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }
}

// Every bin count a table block can hold, one and two frames, short and real frame
// sizes: each lane is the plain sum in sample order, bit for bit, in both widths; the
// sums of squares too; and nothing is written past the bins' lanes.
TEST(TempoKernels, BandSumsAreThePlainSumsInSampleOrder)
{
	const int frameSizes[] = { 1, 3, 481, 1047 };
	for (int bins = 1; bins <= tempo::kernels::kMaxBins; ++bins)
		for (int frameSize : frameSizes)
			for (int frameCount = 1; frameCount <= 2; ++frameCount)
			{
				const int stride = tempo::kernels::kRowLanes(bins);
				const unsigned seed = static_cast<unsigned>(bins * 10000 + frameSize * 10 + frameCount);
				const std::vector<double> table = randomValues(static_cast<std::size_t>(stride) * frameSize, seed, -1.0, 1.0);
				const std::vector<double> first = randomValues(static_cast<std::size_t>(frameSize), seed + 1, -1.0, 1.0);
				const std::vector<double> second = randomValues(static_cast<std::size_t>(frameSize), seed + 2, -1.0, 1.0);
				const double* const frames[2] = { first.data(), second.data() };

				for (Width width : kWidths)
				{
					SCOPED_TRACE(testing::Message() << nameOf(width) << ", " << bins << " bins, frame of " << frameSize
													<< ", " << frameCount << " frame(s)");
					constexpr double kSentinel = 12345.0;
					std::vector<double> sums[2] = { std::vector<double>(stride + 1, kSentinel), std::vector<double>(stride + 1, kSentinel) };
					double* const targets[2] = { sums[0].data(), sums[1].data() };
					double squares[2] = { kSentinel, kSentinel };
					tempo::kernels::bandSums(width, bins, frameCount, frames, frameSize, table.data(), targets, squares);

					for (int f = 0; f < 2; ++f)
					{
						const bool used = f < frameCount;
						double energy = 0.0;
						for (int j = 0; j < frameSize; ++j)
							energy += frames[f][j] * frames[f][j];
						EXPECT_TRUE(sameBits(squares[f], used ? energy : kSentinel)) << "squares of frame " << f;
						for (int lane = 0; lane <= stride; ++lane)
						{
							double expected = kSentinel;
							if (used && lane < 2 * bins)
							{
								expected = 0.0;
								for (int j = 0; j < frameSize; ++j)
									expected += frames[f][j] * table[static_cast<std::size_t>(j) * stride + lane];
							}
							EXPECT_TRUE(sameBits(sums[f][lane], expected)) << "frame " << f << ", lane " << lane << ": "
																		  << sums[f][lane] << " against " << expected;
						}
					}
				}
			}
}

// Without a place for the sums of squares, the band sums are still made.
TEST(TempoKernels, BandSumsWithoutSquares)
{
	const int bins = 3;
	const int stride = tempo::kernels::kRowLanes(bins);
	const std::vector<double> table = randomValues(static_cast<std::size_t>(stride) * 64, 7, -1.0, 1.0);
	const std::vector<double> frame = randomValues(64, 8, -1.0, 1.0);
	const double* const frames[1] = { frame.data() };
	for (Width width : kWidths)
	{
		std::vector<double> sums(stride, 0.0);
		double* const targets[1] = { sums.data() };
		tempo::kernels::bandSums(width, bins, 1, frames, 64, table.data(), targets, nullptr);
		double expected = 0.0;
		for (int j = 0; j < 64; ++j)
			expected += frame[j] * table[static_cast<std::size_t>(j) * stride + 5];
		EXPECT_TRUE(sameBits(sums[5], expected)) << nameOf(width);
	}
}

// The running autocorrelation, cut into calls by frames and by lags in many ways
// (lag ranges that are not whole blocks, frames fewer than the lags, lags added
// after frames): each lag's sum is the plain sum over the frames in increasing
// order, bit for bit, in both widths.
TEST(TempoKernels, CorrelationSumsAreThePlainSumsWhateverTheCuts)
{
	const std::vector<double> v = randomValues(700, 99, 0.0, 3.0);
	const int64_t frames = static_cast<int64_t>(v.size());

	struct Cut
	{
		const char* name;
		int64_t lags;
		std::vector<int64_t> frameCuts;		// frames summed by each call, in order
	};
	const Cut cuts[] = {
		{ "one call", 300, { 700 } },
		{ "a frame at a time at first", 70, { 1, 1, 1, 5, 30, 662 } },
		{ "fewer frames than lags", 500, { 20, 100, 580 } },
		{ "a lag count of one", 1, { 350, 350 } },
		{ "odd lags, odd cuts", 131, { 33, 77, 64, 64, 462 } },
	};
	for (Width width : kWidths)
		for (const Cut& cut : cuts)
		{
			SCOPED_TRACE(testing::Message() << nameOf(width) << ", " << cut.name);
			std::vector<double> sums(static_cast<std::size_t>(cut.lags), 0.0);
			int64_t done = 0;
			for (int64_t count : cut.frameCuts)
			{
				tempo::kernels::addCorrelation(width, v.data(), done, done + count, 0, cut.lags, sums.data());
				done += count;
			}
			ASSERT_EQ(done, frames);
			for (int64_t k = 0; k < cut.lags; ++k)
			{
				double expected = 0.0;
				for (int64_t i = k; i < frames; ++i)
					expected += v[static_cast<std::size_t>(i)] * v[static_cast<std::size_t>(i - k)];
				EXPECT_TRUE(sameBits(sums[static_cast<std::size_t>(k)], expected)) << "lag " << k;
			}
		}
}

// Lags added after frames have been summed catch up to the same sums, and lags
// outside the range asked for are left alone.
TEST(TempoKernels, LagsAddedLaterCatchUp)
{
	const std::vector<double> v = randomValues(400, 5, 0.0, 1.0);
	for (Width width : kWidths)
	{
		std::vector<double> sums(200, 0.0);
		tempo::kernels::addCorrelation(width, v.data(), 0, 250, 0, 37, sums.data());
		EXPECT_EQ(sums[37], 0.0) << "a lag beyond the range was summed";
		tempo::kernels::addCorrelation(width, v.data(), 0, 250, 37, 200, sums.data());
		tempo::kernels::addCorrelation(width, v.data(), 250, 400, 0, 200, sums.data());
		for (int64_t k = 0; k < 200; ++k)
		{
			double expected = 0.0;
			for (int64_t i = k; i < 400; ++i)
				expected += v[static_cast<std::size_t>(i)] * v[static_cast<std::size_t>(i - k)];
			EXPECT_TRUE(sameBits(sums[static_cast<std::size_t>(k)], expected)) << nameOf(width) << ", lag " << k;
		}
	}
}
