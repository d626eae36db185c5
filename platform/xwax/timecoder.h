#pragma once
// Decoder of our timecode signal (timecodesignal.h). Feed it stereo blocks; read
// the position, the pitch and whether they can be trusted.
//
// Aims:
// - Speed and direction from the quadrature carrier: each zero crossing of either
//   channel is a quarter cycle forward or back. Crossings are found on a short
//   moving average (against wideband noise) by a Schmitt trigger whose thresholds
//   follow the channel's level; their times are interpolated between samples. The
//   speed is measured over whole cycles and smoothed (8 ms).
// - Absolute position from the bits: a window of 20 bits is trusted only after
//   the next bits agree with the sequence's prediction; between confirmations the
//   position follows the quarter-cycle count, and while locked every bit is
//   checked against the expected one.
// - No signal (silence, noise, a lifted needle) is reported within a few
//   milliseconds as invalid with pitch 0, and noise never moves the position:
//   validity needs a regular carrier and a confirmed window.
// - Level-independent: every threshold follows the tracked signal level, apart
//   from an absolute silence floor at −60 dBFS.
// process() neither locks nor allocates; the object belongs to one thread.

#include <array>
#include <cstdint>

namespace skev::audio
{
	class Timecoder
	{
	public:
		explicit Timecoder(float sampleRate, float referenceSpeed = 1.0f);

		// Forgets everything decoded so far.
		void reset();

		float getSampleRate() const { return mSampleRate; }

		// Carrier speed that counts as pitch 1.0 (1.0 at 33⅓, 1.35 at 45, 2.34 at 78 rpm).
		void setReferenceSpeed(float referenceSpeed);
		float getReferenceSpeed() const { return mReferenceSpeed; }

		// Decodes a block of the left and right channel.
		void process(const float* left, const float* right, int frames);

		// Whether the position is known and trusted.
		bool isValid() const { return mCarrier && mLocked; }

		// Whether a regular carrier is present (the pitch is measured).
		bool hasCarrier() const { return mCarrier; }

		// Position at the last sample, in seconds of timecode at nominal speed
		// (carrier cycles / 1000). Meaningful only while valid.
		double getPosition() const { return mPosition; }

		// Measured carrier speed / reference speed; negative backwards, 0 without carrier.
		double getPitch() const { return mPitch; }

		// Measured carrier speed (1.0 = 1 kHz), 0 without carrier.
		double getSpeed() const { return mCarrier ? mSpeed : 0.0; }

	private:
		struct Channel
		{
			float mPrevious = 0.0f;		// last filtered sample
			std::array<float, 3> mHistory {};	// last raw samples
			float mEnvelope = 0.0f;		// mean of |x|
			double mZeroTime = 0.0;		// interpolated time of the last sign change
			int mSign = 0;				// Schmitt state: −1, +1, 0 = not yet known
		};

		void updateConstants();
		bool trackChannel(Channel& channel, float sample, double time);
		void onEvent(int quadrant, double time);
		void onBoundary(int direction);
		void pushBit(bool bit, int direction);
		void acquireCarrier();
		void loseCarrier();
		void resetBits();
		void updateOutputs();

		float mSampleRate;
		float mReferenceSpeed;

		// Per-sample constants.
		float mEnvelopeCoefficient = 0.0f;
		float mFastRelease = 0.0f;
		float mLevelRelease = 0.0f;
		double mSmoothingSamples = 0.0;
		double mMaxGapSamples = 0.0;

		int64_t mTime = 0;				// samples processed
		Channel mLeft;
		Channel mRight;
		float mFastLevel = 0.0f;		// peak of both channels, fast release
		float mCarrierLevel = 0.0f;		// peak of both channels while the carrier lasts

		// Quarter-cycle tracking.
		int mQuadrant = -1;				// 0..3 from the channel signs, −1 unknown
		int64_t mQuarter = 0;			// quadrant count, relative
		int64_t mEventQuarter = 0;		// quarter position of the last crossing
		double mEventTime = 0.0;
		double mDeadline = 0.0;			// time by which the next crossing is due
		int mDirection = 0;
		double mInterval = 0.0;			// samples between the last two crossings
		std::array<double, 4> mHistoryTime {};	// last four crossings
		std::array<int, 4> mHistoryDirection {};
		int mHistoryIndex = 0;
		int mQuality = 0;
		int mRegularRun = 0;			// regular crossings in a row
		bool mCarrier = false;
		double mSpeed = 0.0;			// smoothed carrier speed

		// Bits.
		int mBoundaryDirection = 0;
		int mEventsSinceBoundary = 0;
		bool mSpanClean = false;
		double mBitSum = 0.0;
		int mBitSamples = 0;
		float mBitLevel = 0.0f;
		uint32_t mBits = 0;				// window as read
		uint32_t mExpected = 0;			// window as predicted
		int mFilled = 0;
		int mConfirmed = 0;

		// Absolute position.
		bool mLocked = false;
		int64_t mQuarterOffset = 0;		// absolute quarter = relative quarter + offset
		uint32_t mErrorHistory = 0;		// one bit per checked bit, 1 = mismatch

		// Results.
		double mPosition = 0.0;
		double mPitch = 0.0;
	};
}
