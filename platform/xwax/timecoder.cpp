#include "platform/xwax/timecoder.h"
#include "platform/xwax/timecodesignal.h"

#include <algorithm>
#include <cmath>

namespace skev::audio
{
	namespace
	{
		// Levels and thresholds; all but the floor are relative to tracked levels.
		constexpr float silenceFloor = 0.001f;		// −60 dBFS
		constexpr float hysteresis = 0.3f;			// of the channel's mean level
		constexpr float lossRatio = 0.05f;			// −26 dB below the carrier's level
		constexpr float bitThreshold = 0.75f;		// of the held 1-bit level
		constexpr float bitLevelDecay = 0.99f;		// per bit: outlasts the longest run of 0 bits
		constexpr double filterDelay = 1.5;			// samples

		// Time constants in seconds.
		constexpr double envelopeTime = 0.005;			// mean level of a channel
		constexpr double fastRelease = 0.001;
		constexpr double levelRelease = 0.200;
		constexpr double pitchSmoothing = 0.008;
		constexpr double maxGap = 0.050;

		// Carrier regularity: one point per regular quarter cycle.
		constexpr int qualityMax = 32;
		constexpr int qualityAcquire = 16;
		constexpr int qualityLose = 8;
		constexpr int reversalPenalty = 6;
		constexpr int irregularPenalty = 2;
		constexpr double minIntervalRatio = 0.4;
		constexpr double maxIntervalRatio = 2.5;
		constexpr double breakRatio = 4.0;
		constexpr double gapFactor = 4.0;			// quarter cycles without a crossing

		// Confirmed predictions before a window is trusted; a window that contradicts
		// an established lock must be wholly confirmed.
		constexpr int lockConfirmations = 6;
		constexpr int relockConfirmations = timecode::windowBits;
		constexpr int maxBitErrors = 6;				// of the last 32 checked bits

		int quadrantOf(int leftSign, int rightSign)
		{
			if (leftSign > 0)
				return rightSign < 0 ? 0 : 1;
			return rightSign > 0 ? 2 : 3;
		}

		int64_t floorDiv4(int64_t value)
		{
			return value >= 0 ? value / 4 : -((-value + 3) / 4);
		}

		float releaseFactor(double seconds, float sampleRate)
		{
			return static_cast<float>(std::exp(-1.0 / (seconds * sampleRate)));
		}
	}


	Timecoder::Timecoder(float sampleRate, float referenceSpeed) :
		mSampleRate(sampleRate > 0.0f ? sampleRate : 48000.0f),
		mReferenceSpeed(referenceSpeed > 0.0f ? referenceSpeed : 1.0f)
	{
		timecode::prepareTables();
		updateConstants();
	}


	void Timecoder::updateConstants()
	{
		mEnvelopeCoefficient = 1.0f - releaseFactor(envelopeTime, mSampleRate);
		mFastRelease = releaseFactor(fastRelease, mSampleRate);
		mLevelRelease = releaseFactor(levelRelease, mSampleRate);
		mSmoothingSamples = pitchSmoothing * mSampleRate;
		mMaxGapSamples = maxGap * mSampleRate;
	}


	void Timecoder::reset()
	{
		const float sampleRate = mSampleRate;
		const float referenceSpeed = mReferenceSpeed;
		*this = Timecoder(sampleRate, referenceSpeed);
	}


	void Timecoder::setReferenceSpeed(float referenceSpeed)
	{
		if (referenceSpeed > 0.0f && std::isfinite(referenceSpeed))
			mReferenceSpeed = referenceSpeed;
		mPitch = mCarrier ? mSpeed / mReferenceSpeed : 0.0;
	}


	// --- Per sample ---

	// Tracks one channel; true when its Schmitt trigger switches.
	bool Timecoder::trackChannel(Channel& channel, float sample, double time)
	{
		if ((sample >= 0.0f) != (channel.mPrevious >= 0.0f))
		{
			// Where the line between the two samples crosses zero.
			const float span = channel.mPrevious - sample;
			const double fraction = span != 0.0f ? std::clamp(static_cast<double>(channel.mPrevious / span), 0.0, 1.0) : 0.0;
			channel.mZeroTime = time - 1.0 + fraction;
		}
		channel.mPrevious = sample;
		// The mean of |x| rather than the peak: noise inflates a peak far more.
		channel.mEnvelope += (std::fabs(sample) - channel.mEnvelope) * mEnvelopeCoefficient;

		const float threshold = std::max(hysteresis * channel.mEnvelope, silenceFloor);
		if (channel.mSign <= 0 && sample > threshold)
			return true;
		if (channel.mSign >= 0 && sample < -threshold)
			return true;
		return false;
	}


	void Timecoder::process(const float* left, const float* right, int frames)
	{
		for (int i = 0; i < frames; ++i)
		{
			const float l = std::isfinite(left[i]) ? left[i] : 0.0f;
			const float r = std::isfinite(right[i]) ? right[i] : 0.0f;
			const double time = static_cast<double>(mTime);

			const float peak = std::max(std::fabs(l), std::fabs(r));
			mFastLevel = std::max(peak, mFastLevel * mFastRelease);
			if (mCarrier)
				mCarrierLevel = std::max(peak, mCarrierLevel * mLevelRelease);

			// Crossings are found on a 4-tap moving average: it halves the noise
			// while the carrier passes; its delay of 1.5 samples is taken off the times.
			const float smoothLeft = 0.25f * (l + mLeft.mHistory[0] + mLeft.mHistory[1] + mLeft.mHistory[2]);
			const float smoothRight = 0.25f * (r + mRight.mHistory[0] + mRight.mHistory[1] + mRight.mHistory[2]);
			mLeft.mHistory = { l, mLeft.mHistory[0], mLeft.mHistory[1] };
			mRight.mHistory = { r, mRight.mHistory[0], mRight.mHistory[1] };
			const bool flipLeft = trackChannel(mLeft, smoothLeft, time - filterDelay);
			const bool flipRight = trackChannel(mRight, smoothRight, time - filterDelay);
			if (flipLeft || flipRight)
			{
				// One channel at a time, in the order of their zero crossings, so
				// that every crossing is one quarter cycle.
				const bool leftFirst = !flipRight || (flipLeft && mLeft.mZeroTime <= mRight.mZeroTime);
				for (int pass = 0; pass < 2; ++pass)
				{
					const bool doLeft = (pass == 0) == leftFirst;
					if (doLeft ? !flipLeft : !flipRight)
						continue;
					Channel& channel = doLeft ? mLeft : mRight;
					channel.mSign = channel.mPrevious > 0.0f ? 1 : -1;
					if (mLeft.mSign == 0 || mRight.mSign == 0)
						continue;
					const int quadrant = quadrantOf(mLeft.mSign, mRight.mSign);
					if (mQuadrant < 0)
						mQuadrant = quadrant;
					else
						onEvent(quadrant, channel.mZeroTime);
				}
			}

			mBitSum += std::fabs(l);
			++mBitSamples;

			if (mCarrier && (time > mDeadline || mFastLevel < std::max(silenceFloor, lossRatio * mCarrierLevel)))
				loseCarrier();
			++mTime;
		}
		updateOutputs();
	}


	// --- Quarter cycles ---

	void Timecoder::onEvent(int quadrant, double time)
	{
		const int direction = ((quadrant - mQuadrant + 4) & 3) == 1 ? 1 : -1;
		const bool boundary = (mQuadrant == 3 && quadrant == 0) || (mQuadrant == 0 && quadrant == 3);
		mQuadrant = quadrant;
		mQuarter += direction;
		// Forward we enter a quadrant at its start, backward at its end.
		mEventQuarter = direction > 0 ? mQuarter : mQuarter + 1;

		// Interpolated crossings of two channels can come out of order by a fraction.
		const double interval = std::max(time - mEventTime, 0.01);

		bool regular = false;
		if (direction == mDirection)
		{
			const double ratio = mInterval > 0.0 ? interval / mInterval : 0.0;
			regular = ratio >= minIntervalRatio && ratio <= maxIntervalRatio;
			if (regular)
				mQuality = std::min(mQuality + 1, qualityMax);
			else if (ratio >= 1.0 / breakRatio && ratio <= breakRatio)
				mQuality = std::max(mQuality - irregularPenalty, 0);
			else
				mQuality = 0;	// no record changes speed that fast: the carrier broke off
		}
		else
		{
			mQuality = std::max(mQuality - reversalPenalty, 0);
		}
		mRegularRun = regular ? mRegularRun + 1 : 0;

		// Speed over the last whole cycle when it was travelled in one direction:
		// that cancels any phase error between the channels.
		const int oldest = mHistoryIndex;
		const bool steady = mHistoryDirection[(oldest + 1) & 3] == direction &&
			mHistoryDirection[(oldest + 2) & 3] == direction &&
			mHistoryDirection[(oldest + 3) & 3] == direction &&
			mHistoryDirection[oldest] != 0;
		const double cyclesPerSample = steady ?
			direction / std::max(time - mHistoryTime[oldest], 0.04) :
			direction * 0.25 / interval;
		mHistoryTime[oldest] = time;
		mHistoryDirection[oldest] = direction;
		mHistoryIndex = (oldest + 1) & 3;

		const double speed = cyclesPerSample * mSampleRate / timecode::carrierFrequency;
		// Until the carrier is accepted the speed is the mean over the regular run,
		// so that it starts out as accurate as the smoothing makes it later.
		if (mCarrier)
			mSpeed += (1.0 - std::exp(-interval / mSmoothingSamples)) * (speed - mSpeed);
		else
			mSpeed += (speed - mSpeed) / std::max(mRegularRun, 1);

		// The next crossing is due within a few quarter cycles at the measured speed;
		// later than that, the carrier has gone (lifted, stopped, drowned in noise).
		const double expected = 0.25 / std::max(std::fabs(mSpeed) * timecode::carrierFrequency / mSampleRate, 1e-9);
		mDeadline = time + std::min(gapFactor * std::max(expected, interval), mMaxGapSamples);

		mEventTime = time;
		mInterval = interval;
		mDirection = direction;

		if (!mCarrier && mQuality >= qualityAcquire)
			acquireCarrier();
		else if (mCarrier && mQuality < qualityLose)
			loseCarrier();

		// A bit is read only from a cycle travelled cleanly from one boundary to the next.
		++mEventsSinceBoundary;
		if (direction != mBoundaryDirection || !regular)
			mSpanClean = false;
		if (boundary)
			onBoundary(direction);
	}


	// --- Bits ---

	void Timecoder::onBoundary(int direction)
	{
		const bool clean = mSpanClean && mEventsSinceBoundary == 4 && mBitSamples > 0;
		if (clean)
		{
			const float mean = static_cast<float>(mBitSum / mBitSamples);
			mBitLevel = std::max(mean, mBitLevel * bitLevelDecay);
			pushBit(mean > bitThreshold * mBitLevel, direction);
		}
		else
		{
			resetBits();
		}
		mBoundaryDirection = direction;
		mSpanClean = true;
		mEventsSinceBoundary = 0;
		mBitSum = 0.0;
		mBitSamples = 0;
	}


	void Timecoder::pushBit(bool bit, int direction)
	{
		const uint32_t value = bit ? 1u : 0u;
		if (direction > 0)
			mBits = (mBits >> 1) | (value << (timecode::windowBits - 1));
		else
			mBits = ((mBits << 1) | value) & timecode::stateMask;

		// The boundary just crossed; the bit belongs to the cycle behind it.
		const int64_t boundaryCycle = floorDiv4(mEventQuarter + mQuarterOffset);
		if (mLocked)
		{
			const int64_t cycle = direction > 0 ? boundaryCycle - 1 : boundaryCycle;
			mErrorHistory = (mErrorHistory << 1) | (timecode::bitAt(cycle) != bit ? 1u : 0u);
			if (__builtin_popcount(mErrorHistory) > maxBitErrors)
			{
				// The groove no longer matches the counted position (a skip or damage).
				mLocked = false;
				mErrorHistory = 0;
				resetBits();
				return;
			}
		}

		if (mFilled < timecode::windowBits)
		{
			if (++mFilled == timecode::windowBits)
				mExpected = mBits;
			mConfirmed = 0;
			return;
		}
		const uint32_t predicted = direction > 0 ? timecode::stepForward(mExpected) : timecode::stepBackward(mExpected);
		if (predicted == mBits)
		{
			++mConfirmed;
		}
		else
		{
			mConfirmed = 0;
		}
		mExpected = mBits;

		if (!mCarrier || mConfirmed < (mLocked ? relockConfirmations : lockConfirmations))
			return;
		const int64_t first = timecode::cycleOfState(mBits);
		if (first < 0)
			return;
		const int64_t cycle = direction > 0 ? first + timecode::windowBits : first;
		const int64_t offset = 4 * cycle - mEventQuarter;
		if (!mLocked || offset != mQuarterOffset)
		{
			mQuarterOffset = offset;
			mLocked = true;
			mErrorHistory = 0;
		}
	}


	void Timecoder::resetBits()
	{
		mFilled = 0;
		mConfirmed = 0;
	}


	// --- Carrier state ---

	void Timecoder::acquireCarrier()
	{
		mCarrier = true;
		mCarrierLevel = mFastLevel;
	}


	void Timecoder::loseCarrier()
	{
		mCarrier = false;
		mQuality = 0;
		mLocked = false;
		mErrorHistory = 0;
		mSpeed = 0.0;
		mBitLevel = 0.0f;
		mSpanClean = false;
		resetBits();
	}


	void Timecoder::updateOutputs()
	{
		const double now = static_cast<double>(mTime - 1);
		const double elapsed = now - mEventTime;
		if (mCarrier && elapsed > mMaxGapSamples)
			loseCarrier();
		if (!mCarrier)
		{
			mPitch = 0.0;
			return;
		}

		// Without a crossing for twice the time a quarter cycle takes at the
		// measured speed, the record is slower than measured.
		const double cyclesPerSample = timecode::carrierFrequency / mSampleRate;
		if (elapsed > 0.0)
		{
			const double bound = 0.5 / elapsed / cyclesPerSample;
			if (std::fabs(mSpeed) > bound)
				mSpeed = std::copysign(bound, mSpeed);
		}
		mPitch = mSpeed / mReferenceSpeed;

		if (mLocked)
		{
			// Between crossings the position moves with the speed, never past the quadrant.
			const double quadrantStart = static_cast<double>(mQuarter + mQuarterOffset);
			double quarters = static_cast<double>(mEventQuarter + mQuarterOffset) + 4.0 * mSpeed * cyclesPerSample * std::max(elapsed, 0.0);
			quarters = std::clamp(quarters, quadrantStart, quadrantStart + 1.0);
			mPosition = quarters / (4.0 * timecode::carrierFrequency);
		}
	}
}
