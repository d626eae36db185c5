/*
 * Synthesises the two-channel timecode signal sample by sample from three sources: a phase counted
 * in carrier cycles, a speed that may be swept linearly, and optional seeded Gaussian noise.
 * generate() reads and advances this shared state, so each call continues where the previous one
 * stopped, and the setters change it between calls. writeFile drives generate() in fixed chunks,
 * interleaves the channels and streams them to a float wav file created through the wav helper.
 */
#include "platform/xwax/timecodegenerator.h"
#include "platform/xwax/timecodesignal.h"
#include "platform/audio/wavfile.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace skev::audio
{
	// A non-positive sample rate falls back to 48000, so the per-sample step in generate() never
	// divides by zero.
	TimecodeGenerator::TimecodeGenerator(float sampleRate) :
		mSampleRate(sampleRate > 0.0f ? sampleRate : 48000.0f)
	{
		timecode::prepareTables();
	}


	void TimecodeGenerator::setSpeed(double speed)
	{
		mSpeed = speed;
		// Zeroing the remaining sweep count stops generate() from stepping the speed any further.
		mSweepRemaining = 0;
		mSpeedStep = 0.0;
	}


	void TimecodeGenerator::sweepTo(double targetSpeed, double seconds)
	{
		// At 48000 Hz, sweepTo(-1.0, 0.5) from speed 1.0 gives 24000 samples and a step of
		// -2/24000 per sample. A duration that rounds to no samples sets the target at once.
		const int64_t samples = static_cast<int64_t>(std::llround(seconds * mSampleRate));
		if (samples <= 0)
		{
			setSpeed(targetSpeed);
			return;
		}
		mSweepTarget = targetSpeed;
		mSweepRemaining = samples;
		mSpeedStep = (targetSpeed - mSpeed) / static_cast<double>(samples);
	}


	void TimecodeGenerator::setPosition(double seconds)
	{
		// The phase is kept in carrier cycles, so 2.5 s becomes 2500 cycles at the nominal 1 kHz
		// carrier.
		mPhase = seconds * timecode::carrierFrequency;
	}


	double TimecodeGenerator::getPosition() const
	{
		return mPhase / timecode::carrierFrequency;
	}


	void TimecodeGenerator::setNoise(float rms, uint64_t seed)
	{
		mNoise = rms > 0.0f ? rms : 0.0f;
		// A zero seed would leave the xorshift state at zero for good, so it becomes 1. Dropping
		// the spare makes the stream restart cleanly from the seed.
		mRandom = seed != 0 ? seed : 1;
		mHasSpare = false;
	}


	// Box–Muller on a xorshift64* stream: the same noise on every platform for a seed.
	float TimecodeGenerator::nextNoise()
	{
		// Box–Muller yields two independent values per pair of uniforms; the second is kept and
		// returned by the next call.
		if (mHasSpare)
		{
			mHasSpare = false;
			return mSpare;
		}
		auto uniform = [this]
		{
			mRandom ^= mRandom >> 12;
			mRandom ^= mRandom << 25;
			mRandom ^= mRandom >> 27;
			const uint64_t value = mRandom * 0x2545F4914F6CDD1DULL;
			// The +0.5 keeps the uniform strictly above zero, so std::log below never receives 0.
			return (static_cast<double>(value >> 11) + 0.5) * (1.0 / 9007199254740992.0);
		};
		const double radius = std::sqrt(-2.0 * std::log(uniform()));
		const double angle = 2.0 * M_PI * uniform();
		mSpare = static_cast<float>(radius * std::sin(angle));
		mHasSpare = true;
		return static_cast<float>(radius * std::cos(angle));
	}


	void TimecodeGenerator::generate(float* left, float* right, int frames)
	{
		// At 48000 Hz and speed 1 this is about 0.0208 cycles per sample, or 48 samples per
		// carrier cycle.
		const double cyclesPerSample = timecode::carrierFrequency / mSampleRate;
		for (int i = 0; i < frames; ++i)
		{
			// Each channel changes its amplitude at its own zero crossing: the left
			// one carries bit k over [k, k+1), the right one over [k+¼, k+1¼).
			const double angle = 2.0 * M_PI * mPhase;
			const int64_t leftCycle = static_cast<int64_t>(std::floor(mPhase));
			// The right channel, -cos, lags the left by a quarter cycle, so at phase 3.1 the left
			// reads bit 3 while the right still reads bit 2.
			const int64_t rightCycle = static_cast<int64_t>(std::floor(mPhase - 0.25));
			const float leftLevel = timecode::bitAt(leftCycle) ? 1.0f : timecode::zeroBitLevel;
			const float rightLevel = timecode::bitAt(rightCycle) ? 1.0f : timecode::zeroBitLevel;
			float l = mAmplitude * leftLevel * static_cast<float>(std::sin(angle));
			float r = -mAmplitude * rightLevel * static_cast<float>(std::cos(angle));
			if (mNoise > 0.0f)
			{
				// Two draws per frame use both halves of a Box–Muller pair, giving independent
				// noise on each channel.
				l += mNoise * nextNoise();
				r += mNoise * nextNoise();
			}
			left[i] = l;
			right[i] = r;

			// The phase advances after the sample is written, so a negative speed runs it
			// backwards and speed 0 holds it still.
			mPhase += mSpeed * cyclesPerSample;
			if (mSweepRemaining > 0)
			{
				mSpeed += mSpeedStep;
				// The last step lands exactly on the target, discarding the rounding error that
				// summing the steps accumulates.
				if (--mSweepRemaining == 0)
					mSpeed = mSweepTarget;
			}
		}
	}


	bool TimecodeGenerator::writeFile(const std::string& path, double seconds, utility::ErrorState& errorState)
	{
		// Rejects NaN, infinite or negative lengths before any file is created.
		if (!errorState.check(std::isfinite(seconds) && seconds >= 0.0, "Invalid timecode length: %f seconds", seconds))
			return false;

		std::string reason;
		// Two channels, at the sample rate rounded to whole hertz.
		SNDFILE* file = createFloatWav(path, 2, static_cast<int>(std::lround(mSampleRate)), reason);
		if (file == nullptr)
		{
			errorState.addError("Unable to create timecode file '%s': %s", path.c_str(), reason.c_str());
			return false;
		}

		constexpr int chunk = 4096;
		std::vector<float> left(chunk), right(chunk), frames(chunk * 2);
		// The length in frames: 1.0 s at 48000 Hz is 48000 frames, written as 11 full chunks of
		// 4096 and one of 2944.
		int64_t remaining = static_cast<int64_t>(std::llround(seconds * mSampleRate));
		bool ok = true;
		while (remaining > 0 && ok)
		{
			const int count = static_cast<int>(std::min<int64_t>(chunk, remaining));
			generate(left.data(), right.data(), count);
			// Interleaves left and right into the frame layout the file expects.
			for (int i = 0; i < count; ++i)
			{
				frames[2 * i] = left[i];
				frames[2 * i + 1] = right[i];
			}
			// A short write ends the loop; the generator has still advanced by the frames it
			// produced.
			ok = sf_writef_float(file, frames.data(), count) == count;
			remaining -= count;
		}
		if (!ok)
			errorState.addError("Unable to write timecode file '%s': %s", path.c_str(), sf_strerror(file));
		// The file is always closed. A close error is reported only when writing succeeded, so the
		// first error is the one kept.
		if (sf_close(file) != 0 && ok)
		{
			errorState.addError("Unable to close timecode file '%s'", path.c_str());
			ok = false;
		}
		// The generator stays advanced by the frames written, so a further generate() or writeFile
		// continues the signal.
		return ok;
	}
}
