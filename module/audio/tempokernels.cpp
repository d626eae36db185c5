#include "module/audio/tempokernels.h"

#include <algorithm>

// Sections: the kernels, written once for any vector width · the two widths ·
// dispatch

namespace tempo::kernels
{
	namespace
	{
		// Independent sums side by side: two lanes (one register on every 64-bit
		// target), or four (one AVX register). Loaded from and stored to any double.
		using Pair = double __attribute__((vector_size(16), aligned(8), may_alias));
		using Quad = double __attribute__((vector_size(32), aligned(8), may_alias));

		template <typename V>
		constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(double));

		// --- The kernels, written once for any vector width ---
		//
		// Vectors never cross a call: the bodies are inlined into the function of
		// each width, so that they compile for that width's instruction set.

		template <typename V, int kVectors, bool kTail>
		inline __attribute__((always_inline)) void store(const V* vectors, const Pair& tail, double* sums)
		{
			for (int p = 0; p < kVectors; ++p)
				reinterpret_cast<V*>(sums)[p] = vectors[p];
			if constexpr (kTail)
				*reinterpret_cast<Pair*>(sums + kVectors * kLanes<V>) = tail;
		}

		// Band sums of kFrames frames against rows of kStride lanes: kVectors vectors of
		// type V, then, when kTail, one Pair (so that no lane beyond the bins is summed).
		template <typename V, int kVectors, bool kTail, int kStride, int kFrames>
		inline __attribute__((always_inline)) void bandSumsOf(const double* const* frames, int frameSize, const double* table,
			double* const* sums, double* squares)
		{
			static_assert(kVectors * kLanes<V> + (kTail ? 2 : 0) <= kStride, "a row holds the lanes summed");
			static_assert(kFrames == 1 || kFrames == 2, "one or two frames");
			constexpr int kTailLane = kVectors * kLanes<V>;
			V first[kVectors] = {};
			V second[kVectors] = {};
			Pair firstTail = {};
			Pair secondTail = {};
			// Named scalars: kept in registers, not merged into a vector in memory.
			double firstSquares = 0.0;
			double secondSquares = 0.0;
			for (int j = 0; j < frameSize; ++j)
			{
				const double* row = table + static_cast<std::size_t>(j) * kStride;
				const V* vectors = reinterpret_cast<const V*>(row);
				const Pair* tail = reinterpret_cast<const Pair*>(row + kTailLane);
				const double x = frames[0][j];
				firstSquares += x * x;
#pragma GCC unroll 8
				for (int p = 0; p < kVectors; ++p)
					first[p] += x * vectors[p];
				if constexpr (kTail)
					firstTail += x * *tail;
				if constexpr (kFrames == 2)
				{
					const double y = frames[1][j];
					secondSquares += y * y;
#pragma GCC unroll 8
					for (int p = 0; p < kVectors; ++p)
						second[p] += y * vectors[p];
					if constexpr (kTail)
						secondTail += y * *tail;
				}
			}
			store<V, kVectors, kTail>(first, firstTail, sums[0]);
			if (squares != nullptr)
				squares[0] = firstSquares;
			if constexpr (kFrames == 2)
			{
				store<V, kVectors, kTail>(second, secondTail, sums[1]);
				if (squares != nullptr)
					squares[1] = secondSquares;
			}
		}

		template <typename V, int kBins>
		inline __attribute__((always_inline)) void bandSumsFor(int frameCount, const double* const* frames, int frameSize,
			const double* table, double* const* sums, double* squares)
		{
			// Whole vectors, and a pair for the lanes left over.
			constexpr int kVectors = 2 * kBins / kLanes<V>;
			constexpr bool kTail = 2 * kBins % kLanes<V> != 0;
			constexpr int kStride = kRowLanes(kBins);
			if (frameCount == 2)
				bandSumsOf<V, kVectors, kTail, kStride, 2>(frames, frameSize, table, sums, squares);
			else
				bandSumsOf<V, kVectors, kTail, kStride, 1>(frames, frameSize, table, sums, squares);
		}

		template <typename V>
		inline __attribute__((always_inline)) void bandSumsAny(int bins, int frameCount, const double* const* frames, int frameSize,
			const double* table, double* const* sums, double* squares)
		{
			switch (bins)
			{
			case 1: bandSumsFor<V, 1>(frameCount, frames, frameSize, table, sums, squares); break;
			case 2: bandSumsFor<V, 2>(frameCount, frames, frameSize, table, sums, squares); break;
			case 3: bandSumsFor<V, 3>(frameCount, frames, frameSize, table, sums, squares); break;
			case 4: bandSumsFor<V, 4>(frameCount, frames, frameSize, table, sums, squares); break;
			case 5: bandSumsFor<V, 5>(frameCount, frames, frameSize, table, sums, squares); break;
			case 6: bandSumsFor<V, 6>(frameCount, frames, frameSize, table, sums, squares); break;
			case 7: bandSumsFor<V, 7>(frameCount, frames, frameSize, table, sums, squares); break;
			default: bandSumsFor<V, 8>(frameCount, frames, frameSize, table, sums, squares); break;
			}
		}

		// Lags go in blocks of kVectors vectors whose sums stay in registers while the
		// frames pass; a block's sums are kept in reverse lag order, so that its lags
		// read ascending addresses.
		template <typename V, int kVectors>
		inline __attribute__((always_inline)) void correlationOf(const double* v, int64_t frameBegin, int64_t frameEnd,
			int64_t lagBegin, int64_t lagEnd, double* sums)
		{
			constexpr int64_t kBlock = kVectors * kLanes<V>;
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
				V block[kVectors];
				for (int p = 0; p < kVectors; ++p)
					block[p] = reinterpret_cast<const V*>(reversed)[p];
				for (; i < frameEnd; ++i)
				{
					const double x = v[i];
					const V* earlier = reinterpret_cast<const V*>(v + (i - k0 - (kBlock - 1)));
#pragma GCC unroll 8
					for (int p = 0; p < kVectors; ++p)
						block[p] += x * earlier[p];
				}
				for (int p = 0; p < kVectors; ++p)
					reinterpret_cast<V*>(reversed)[p] = block[p];
				for (int64_t m = 0; m < kBlock; ++m)
					sums[k0 + kBlock - 1 - m] = reversed[m];
			}
		}

		// --- The two widths ---

		void bandSumsNarrow(int bins, int frameCount, const double* const* frames, int frameSize, const double* table,
			double* const* sums, double* squares)
		{
			bandSumsAny<Pair>(bins, frameCount, frames, frameSize, table, sums, squares);
		}

		void correlationNarrow(const double* v, int64_t frameBegin, int64_t frameEnd, int64_t lagBegin, int64_t lagEnd, double* sums)
		{
			correlationOf<Pair, 8>(v, frameBegin, frameEnd, lagBegin, lagEnd, sums);
		}

#if defined(__x86_64__) && defined(__GNUC__)
		constexpr bool kWideBuilt = true;

		__attribute__((target("avx2"))) void bandSumsWide(int bins, int frameCount, const double* const* frames, int frameSize,
			const double* table, double* const* sums, double* squares)
		{
			bandSumsAny<Quad>(bins, frameCount, frames, frameSize, table, sums, squares);
		}

		__attribute__((target("avx2"))) void correlationWide(const double* v, int64_t frameBegin, int64_t frameEnd,
			int64_t lagBegin, int64_t lagEnd, double* sums)
		{
			correlationOf<Quad, 8>(v, frameBegin, frameEnd, lagBegin, lagEnd, sums);
		}

		bool processorIsWide()
		{
			__builtin_cpu_init();
			return __builtin_cpu_supports("avx2");
		}
#else
		constexpr bool kWideBuilt = false;

		void bandSumsWide(int bins, int frameCount, const double* const* frames, int frameSize, const double* table,
			double* const* sums, double* squares)
		{
			bandSumsNarrow(bins, frameCount, frames, frameSize, table, sums, squares);
		}

		void correlationWide(const double* v, int64_t frameBegin, int64_t frameEnd, int64_t lagBegin, int64_t lagEnd, double* sums)
		{
			correlationNarrow(v, frameBegin, frameEnd, lagBegin, lagEnd, sums);
		}

		bool processorIsWide() { return false; }
#endif
	}

	// --- Dispatch ---

	bool wide()
	{
		static const bool isWide = kWideBuilt && processorIsWide();
		return isWide;
	}

	void bandSums(Width width, int bins, int frameCount, const double* const* frames, int frameSize, const double* table,
		double* const* sums, double* squares)
	{
		if (width == Width::Wide && wide())
			bandSumsWide(bins, frameCount, frames, frameSize, table, sums, squares);
		else
			bandSumsNarrow(bins, frameCount, frames, frameSize, table, sums, squares);
	}

	void addCorrelation(Width width, const double* v, int64_t frameBegin, int64_t frameEnd, int64_t lagBegin, int64_t lagEnd,
		double* sums)
	{
		if (width == Width::Wide && wide())
			correlationWide(v, frameBegin, frameEnd, lagBegin, lagEnd, sums);
		else
			correlationNarrow(v, frameBegin, frameEnd, lagBegin, lagEnd, sums);
	}
}
