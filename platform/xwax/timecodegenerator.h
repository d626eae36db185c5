#pragma once
// Generator of our timecode signal (timecodesignal.h): what a control record
// plays at any speed, direction and place, with optional noise. It feeds tests
// and the null audio backend block by block, or writes a stereo float wav file.
// generate() neither locks nor allocates once constructed.

#include "module/framework/errorstate.h"

#include <cstdint>
#include <string>

namespace skev::audio
{
	class TimecodeGenerator
	{
	public:
		explicit TimecodeGenerator(float sampleRate);

		float getSampleRate() const { return mSampleRate; }

		// Carrier speed: 1.0 is the nominal 1 kHz carrier, negative plays backwards, 0 stands still.
		// Cancels a running sweep.
		void setSpeed(double speed);
		double getSpeed() const { return mSpeed; }

		// Changes the speed linearly to the target over the given seconds of output.
		void sweepTo(double targetSpeed, double seconds);

		// Position of the next sample in seconds of timecode (cycles / 1000).
		void setPosition(double seconds);
		double getPosition() const;

		// Peak amplitude of a 1 bit.
		void setAmplitude(float amplitude) { mAmplitude = amplitude; }

		// Adds white Gaussian noise of the given RMS level to both channels (0 = none).
		void setNoise(float rms, uint64_t seed = 1);

		// Produces frames of the left and right channel.
		void generate(float* left, float* right, int frames);

		// Writes the given seconds of signal from the current state to a stereo
		// 32-bit float wav file.
		bool writeFile(const std::string& path, double seconds, utility::ErrorState& errorState);

	private:
		float nextNoise();

		float mSampleRate;
		double mPhase = 0.0;			// carrier cycles
		double mSpeed = 1.0;
		double mSpeedStep = 0.0;		// per sample, while sweeping
		int64_t mSweepRemaining = 0;	// samples
		double mSweepTarget = 1.0;
		float mAmplitude = 0.5f;
		float mNoise = 0.0f;
		uint64_t mRandom = 1;
		bool mHasSpare = false;
		float mSpare = 0.0f;
	};
}
