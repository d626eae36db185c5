#pragma once

// The two inner loops of the tempo estimate: the band sums of a feature frame
// (a handful of DFT bins as direct sums over a windowed table) and the running
// autocorrelation of the features.
//
// Both keep every sum's terms in their plain order (a sum per bin over the
// frame's samples in increasing order; a sum per lag over the frames in
// increasing order), so their results do not depend on how the work is cut:
// vectors only hold independent sums side by side, a product then a sum per
// lane, never a fused multiply-add (the unit is built without contraction).
// The band sums of two frames are made in one pass over the table. On x86-64
// processors with AVX2 the sums run four lanes wide (32 lags at a time);
// elsewhere two lanes wide (16 lags). The choice is made once, from the
// processor, and gives the same bits either way.
//
// Threads: any thread; the functions share nothing.

#include <cstddef>
#include <cstdint>

namespace tempo::kernels
{
	// Sample rows of a band table hold this many lanes at most (the cosine and the
	// sine of up to 8 bins), padded with zeros to a multiple of four.
	constexpr int kMaxBins = 8;
	constexpr int kRowLanes(int bins) { return (2 * bins + 3) / 4 * 4; }

	// Narrow: two lanes, on any processor. Wide: four lanes where the processor has
	// them, else narrow. Both give the same bits.
	enum class Width
	{
		Narrow,
		Wide
	};

	// For each of `frameCount` (1 or 2) frames of `frameSize` samples:
	// sums[f][l] = Σ frame[f][j] × table[j × kRowLanes(bins) + l] over j in increasing
	// order, for the 2 × bins lanes l; when `squares` is not null, squares[f] = Σ
	// frame[f][j]² in the same order.
	void bandSums(Width width, int bins, int frameCount, const double* const* frames, int frameSize, const double* table,
		double* const* sums, double* squares);

	// Adds v[i] × v[i − k] to sums[k] for every lag k in [lagBegin, lagEnd) and frame
	// i in [frameBegin, frameEnd) with i ≥ k, each lag's terms in increasing i.
	void addCorrelation(Width width, const double* v, int64_t frameBegin, int64_t frameEnd, int64_t lagBegin, int64_t lagEnd, double* sums);

	// Whether the wide form runs four lanes wide on this processor.
	bool wide();
}
