#pragma once
// Tempo estimation of a piece of music from mono float samples.
//
// Aims: a self-contained estimator that needs no transform library and no
// allocation per frame beyond the growth of its feature lists. Two narrow
// spectral-difference onset functions (a low band for kicks and bass, a high
// band for hats and cymbals) and a frame energy function are computed per hop
// as direct sums over precomputed windowed sine and cosine tables; their
// autocorrelations are combined, a comb over beat multiples scores every beat
// period inside the tempo range, the scores lean towards a centre tempo and
// the strongest local maximum, refined over longer multiples, gives the tempo.
// The autocorrelation sums grow with the frames, in batches, so an estimate at
// the end of the input finds most of its work done; every sum adds its terms in
// the same order however the input arrives.
//
// It never fails: every case without an answer (too little audio, an empty or
// inverted range, a sample rate that gives no hop) yields 0 and an empty
// candidate list. Not thread-safe: one object belongs to one thread.

#include <memory>
#include <vector>

namespace tempo
{
	class TempoEstimator
	{
	public:
		// Builds the frame buffers and the band tables for the given sample rate.
		explicit TempoEstimator(float sampleRate);
		~TempoEstimator();

		TempoEstimator(const TempoEstimator&) = delete;
		TempoEstimator& operator=(const TempoEstimator&) = delete;

		// Tempo range in BPM. With centre on, the weighting favours the middle of
		// the range; off, it favours 130 BPM.
		void setBPMRange(double minimum, double maximum, bool centre);
		void getBPMRange(double& minimum, double& maximum) const;

		// First beat multiple above one used by the comb. Values below 2 are
		// ignored (the current value stays), since the comb needs a multiple above 1.
		void setBeatsPerBar(int beatsPerBar);
		int getBeatsPerBar() const;

		// Analyses the whole array and returns the tempo in BPM, 0 when none is found.
		// Frames that analysePrefix already took from the array are not analysed again.
		double estimateTempoOfSamples(const float* samples, int count);

		// A whole array in parts, while it is being filled: `samples` holds the array's
		// first `count` samples (it may have moved since the last call; samples already
		// given must not have changed) and `count` never shrinks. Analyses the frames
		// that end before the last of them; estimateTempoOfSamples with the whole array
		// ends it, with the result it gives for the whole array at once.
		void analysePrefix(const float* samples, int count);

		// Makes room for the frames of the rest of an array of `count` samples, so that
		// analysing it in parts does not grow the feature lists piece by piece.
		void reserve(int count);

		// Streaming input: samples are analysed a hop at a time.
		void process(const float* samples, int count);

		// Ends a stream (analysing what is pending) and returns the tempo, 0 when none is found.
		double estimateTempo();

		// Tempi of the last estimate, strongest first; the first is the result.
		std::vector<double> getTempoCandidates() const;

		// Empties the feature lists and the candidates and drops pending samples.
		void reset();

		// Derived sizes, for inspection: frame length and hop in samples (both 0
		// when the rate gives no hop), feature frames per second, and the first
		// and last frequency bin of the low (band 0) and high (band 1) band.
		int getFrameSize() const;
		int getHopSize() const;
		double getFramesPerSecond() const;
		void getBandBins(int band, int& first, int& last) const;

	private:
		class D;
		std::unique_ptr<D> mD;
	};
}
