// The timecode signal, its generator and the decoder, end to end: every signal
// the decoder sees here comes from the generator.

#include "platform/xwax/timecodegenerator.h"
#include "platform/xwax/timecoder.h"
#include "platform/xwax/timecodesignal.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace skev::audio;

namespace
{
	// One decoded block beside the truth.
	struct Reading
	{
		bool mValid;
		bool mCarrier;
		double mPosition;
		double mPitch;
		double mTruth;		// generator position at the last sample, seconds
		double mSpeed;		// generator speed
	};

	// Feeds generator blocks to a decoder.
	class Rig
	{
	public:
		// The sample rate goes to both the generator and the decoder, so the timing of each block
		// agrees on both sides. The block sets the size of both channel buffers, and only the
		// decoder gets the reference speed.
		explicit Rig(float sampleRate = 48000.0f, int block = 256, float referenceSpeed = 1.0f) :
			mGenerator(sampleRate), mDecoder(sampleRate, referenceSpeed),
			mLeft(static_cast<size_t>(block)), mRight(static_cast<size_t>(block)), mBlock(block)
		{
		}

		// Overwrites both buffers with the next block from the generator, which moves the
		// generator's position on by block samples, and then decodes that block.
		Reading step()
		{
			mGenerator.generate(mLeft.data(), mRight.data(), mBlock);
			return decode();
		}

		// Feeds blocks for the given seconds; returns every reading.
		std::vector<Reading> run(double seconds)
		{
			std::vector<Reading> readings;
			// Rounds up so that at least the requested time is covered: 0.5 s at 48 kHz with
			// 256-sample blocks is 93.75 blocks, so 94 are run.
			const int blocks = static_cast<int>(std::ceil(seconds * mGenerator.getSampleRate() / mBlock));
			for (int i = 0; i < blocks; ++i)
				readings.push_back(step());
			return readings;
		}

		// Decodes whatever the buffers hold without calling the generator, so a test can write its
		// own samples into mLeft and mRight first.
		Reading decode()
		{
			mDecoder.process(mLeft.data(), mRight.data(), mBlock);
			// After generate the generator's position belongs to the next sample. Subtracting one
			// sample's travel gives the position at the last decoded sample: at speed 1 and 48 kHz
			// that is about 20.8 µs.
			const double sampleSeconds = 1.0 / mGenerator.getSampleRate();
			return { mDecoder.isValid(), mDecoder.hasCarrier(), mDecoder.getPosition(), mDecoder.getPitch(),
				mGenerator.getPosition() - mGenerator.getSpeed() * sampleSeconds, mGenerator.getSpeed() };
		}

		// At 48 kHz a 256-sample block lasts about 5.33 ms. The tests use this to turn a block
		// index into elapsed time.
		double blockSeconds() const { return mBlock / mGenerator.getSampleRate(); }

		// The members are public so that tests can steer the generator and query the decoder
		// directly between blocks.
		TimecodeGenerator mGenerator;
		Timecoder mDecoder;
		std::vector<float> mLeft;
		std::vector<float> mRight;
		int mBlock;
	};

	// Index of the first valid reading, or −1.
	int firstValid(const std::vector<Reading>& readings)
	{
		for (size_t i = 0; i < readings.size(); ++i)
			if (readings[i].mValid)
				return static_cast<int>(i);
		return -1;
	}

	// Largest position error over the valid readings, in seconds.
	double maxPositionError(const std::vector<Reading>& readings)
	{
		// Invalid readings are skipped, so a run with no valid reading yields 0. Tests therefore
		// check lock or validity separately.
		double error = 0.0;
		for (const Reading& r : readings)
			if (r.mValid)
				error = std::max(error, std::fabs(r.mPosition - r.mTruth));
		return error;
	}

	std::string tempPath(const char* name)
	{
		// The process id in the name keeps test processes that run at the same time from writing
		// the same file.
		return std::string(::testing::TempDir()) + "/" + name + "_" + std::to_string(::getpid()) + ".wav";
	}
}


// --- The signal ---

TEST(TimecodeSignal, EveryWindowNamesOneCycleAndStepsBothWays)
{
	using namespace timecode;
	// Every cycle must map back to itself, so no two cycles can produce the same window state.
	for (int64_t cycle = 0; cycle < cycleCount; ++cycle)
		ASSERT_EQ(cycleOfState(stateAt(cycle)), cycle) << "two cycles share a window";

	// Checking every 997th cycle keeps the run short while still covering the whole range. Window
	// bit i must equal the signal bit i cycles later. At cycle 0, stepBackward is compared with
	// stateAt(-1), which depends on the wrap-around checked below.
	for (int64_t cycle = 0; cycle < cycleCount; cycle += 997)
	{
		const uint32_t state = stateAt(cycle);
		EXPECT_EQ(stepForward(state), stateAt(cycle + 1));
		EXPECT_EQ(stepBackward(state), stateAt(cycle - 1));
		for (int i = 0; i < windowBits; ++i)
			ASSERT_EQ(((state >> i) & 1u) != 0, bitAt(cycle + i)) << "window bit " << i << " of cycle " << cycle;
	}

	EXPECT_EQ(stateAt(0), seed);
	// State 0 and any value above stateMask belong to no cycle and give -1. bitAt and stateAt wrap
	// around modulo cycleCount.
	EXPECT_EQ(cycleOfState(0), -1);
	EXPECT_EQ(cycleOfState(stateMask + 1), -1);
	EXPECT_EQ(bitAt(-1), bitAt(cycleCount - 1));
	EXPECT_EQ(stateAt(cycleCount), stateAt(0));
}


// --- The generator ---

TEST(TimecodeGenerator, PositionFollowsSpeedAndSweeps)
{
	struct Case { double mStart; double mSpeed; double mSeconds; };
	// The cases cover forward, reverse, stopped and an uneven speed. For example, 300 − 0.7 × 0.5
	// = 299.65.
	const Case cases[] = { { 10.0, 1.0, 0.5 }, { 300.0, -0.7, 0.5 }, { 5.0, 0.0, 0.25 }, { 42.0, 2.3402338, 0.2 } };
	for (const Case& c : cases)
	{
		TimecodeGenerator generator(48000.0f);
		generator.setPosition(c.mStart);
		generator.setSpeed(c.mSpeed);
		// The buffer length is the case's duration in samples, for example 0.5 s × 48000 = 24000.
		std::vector<float> left(static_cast<size_t>(c.mSeconds * 48000)), right(left.size());
		generator.generate(left.data(), right.data(), static_cast<int>(left.size()));
		EXPECT_NEAR(generator.getPosition(), c.mStart + c.mSpeed * c.mSeconds, 1e-9) << "speed " << c.mSpeed;
	}

	// A linear sweep from 0.5 to 1.5 over one second covers one second at the mean speed.
	TimecodeGenerator generator(48000.0f);
	generator.setSpeed(0.5);
	// Over one second the speed ramps to 1.5. The mean of 0.5 and 1.5 is 1.0, so the position
	// moves from 0 to 1.0. The 1e-4 tolerance allows for the ramp being applied sample by sample.
	// Afterwards the speed must equal the target exactly.
	generator.sweepTo(1.5, 1.0);
	std::vector<float> left(48000), right(48000);
	generator.generate(left.data(), right.data(), 48000);
	EXPECT_NEAR(generator.getPosition(), 1.0, 1e-4);
	EXPECT_DOUBLE_EQ(generator.getSpeed(), 1.5);
}


TEST(TimecodeGenerator, ChannelsAreInQuadratureWithLeftLeadingForward)
{
	// Forward, the right channel repeats the left one a quarter cycle later;
	// backwards it repeats it inverted.
	for (const double speed : { 1.0, -1.0 })
	{
		TimecodeGenerator generator(48000.0f);
		generator.setSpeed(speed);
		std::vector<float> left(4800), right(4800);
		generator.generate(left.data(), right.data(), 4800);
		// One 1 kHz cycle at 48 kHz takes 48 samples, and a quarter of that is 12.
		const int quarter = 12;	// samples at 1 kHz, 48 kHz
		double correlation = 0.0, energy = 0.0;
		// The loop starts at quarter so that left[i - quarter] never reads before the buffer.
		for (int i = quarter; i < 4800; ++i)
		{
			correlation += right[i] * left[i - quarter];
			energy += right[i] * right[i];
		}
		// Dividing by the right channel's energy gives about +1 when the right channel is the
		// delayed left, and about −1 when it is the delayed inverse.
		EXPECT_NEAR(correlation / energy, speed > 0 ? 1.0 : -1.0, 0.3) << "speed " << speed;
	}
}


TEST(TimecodeGenerator, NoiseHasTheRequestedLevel)
{
	TimecodeGenerator generator(48000.0f);
	// With zero amplitude the output is noise alone, so its statistics can be measured directly.
	generator.setAmplitude(0.0f);
	generator.setNoise(0.1f, 3);
	std::vector<float> left(48000), right(48000);
	generator.generate(left.data(), right.data(), 48000);
	double sum = 0.0, squares = 0.0;
	for (size_t i = 0; i < left.size(); ++i)
	{
		sum += left[i] + right[i];
		squares += left[i] * left[i] + right[i] * right[i];
	}
	// n counts the samples of both channels, 96000 in all. A mean near 0 and an RMS near 0.1 show
	// that the requested level is the RMS.
	const double n = 2.0 * left.size();
	EXPECT_NEAR(sum / n, 0.0, 0.005);
	EXPECT_NEAR(std::sqrt(squares / n), 0.1, 0.002);
}


TEST(TimecodeGenerator, WritesAStereoFloatFileThatDecodes)
{
	const std::string path = tempPath("timecode");
	TimecodeGenerator generator(44100.0f);
	generator.setPosition(120.0);
	skev::utility::ErrorState error;
	ASSERT_TRUE(generator.writeFile(path, 0.5, error)) << error.toString();

	SF_INFO info {};
	SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
	ASSERT_NE(file, nullptr);
	EXPECT_EQ(info.channels, 2);
	EXPECT_EQ(info.samplerate, 44100);
	// 0.5 s at 44100 Hz gives 22050 frames.
	EXPECT_EQ(info.frames, 22050);
	EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
	// The file data is interleaved: frame i holds left at 2i and right at 2i + 1.
	std::vector<float> frames(static_cast<size_t>(info.frames) * 2);
	ASSERT_EQ(sf_readf_float(file, frames.data(), info.frames), info.frames);
	sf_close(file);
	std::remove(path.c_str());

	std::vector<float> left(frames.size() / 2), right(frames.size() / 2);
	for (size_t i = 0; i < left.size(); ++i)
	{
		left[i] = frames[2 * i];
		right[i] = frames[2 * i + 1];
	}
	Timecoder decoder(44100.0f);
	// The whole file is decoded in one call, so the decoder ends half a second after 120, at
	// 120.5.
	decoder.process(left.data(), right.data(), static_cast<int>(left.size()));
	ASSERT_TRUE(decoder.isValid());
	EXPECT_NEAR(decoder.getPosition(), 120.5, 0.0005);
	EXPECT_NEAR(decoder.getPitch(), 1.0, 0.005);
}


TEST(TimecodeGenerator, UnwritableFileIsAnError)
{
	TimecodeGenerator generator(48000.0f);
	skev::utility::ErrorState error;
	// The directory does not exist. The error text must name the path it was given.
	EXPECT_FALSE(generator.writeFile("/nonexistent-dir/timecode.wav", 0.1, error));
	ASSERT_TRUE(error.hasErrors());
	EXPECT_NE(error.toString().find("/nonexistent-dir/timecode.wav"), std::string::npos);

	skev::utility::ErrorState negative;
	// A negative duration must also fail and leave an error.
	EXPECT_FALSE(generator.writeFile(tempPath("negative"), -1.0, negative));
	EXPECT_TRUE(negative.hasErrors());
}


// --- The decoder ---

TEST(Timecoder, ConstantSpeedsBothWays)
{
	// mLockSeconds is the latest acceptable time of the first valid reading. Slower speeds get
	// longer, for example 0.08 s at ±0.5.
	struct Case { double mSpeed; double mStart; float mSampleRate; double mLockSeconds; };
	const Case cases[] = {
		{ 0.5, 100.0, 48000.0f, 0.08 },
		{ 0.75, 250.5, 48000.0f, 0.06 },
		{ 1.0, 0.5, 48000.0f, 0.04 },
		{ 1.0, 1000.0, 44100.0f, 0.04 },
		{ 1.25, 612.3, 48000.0f, 0.04 },
		{ 1.5, 17.0, 44100.0f, 0.03 },
		{ -0.5, 400.0, 48000.0f, 0.08 },
		{ -1.0, 800.25, 44100.0f, 0.04 },
		{ -1.5, 77.7, 48000.0f, 0.03 },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "speed " << c.mSpeed << " at " << c.mSampleRate << " Hz");
		Rig rig(c.mSampleRate);
		rig.mGenerator.setSpeed(c.mSpeed);
		rig.mGenerator.setPosition(c.mStart);
		const std::vector<Reading> readings = rig.run(0.5);

		const int lock = firstValid(readings);
		ASSERT_GE(lock, 0);
		// Reading index lock is produced after lock + 1 blocks. At 48 kHz, a lock at index 7 means
		// 8 × 5.33 ≈ 42.7 ms, which would exceed the 0.04 s allowed at speed 1.
		EXPECT_LE((lock + 1) * rig.blockSeconds(), c.mLockSeconds);
		EXPECT_LT(maxPositionError(readings), 0.0003);
		// Once locked, every later block must stay valid. The pitch must stay within 0.2 % of the
		// speed, relative to its magnitude.
		for (size_t i = static_cast<size_t>(lock); i < readings.size(); ++i)
		{
			ASSERT_TRUE(readings[i].mValid) << "block " << i;
			ASSERT_NEAR(readings[i].mPitch, c.mSpeed, 0.002 * std::fabs(c.mSpeed)) << "block " << i;
		}
	}
}


TEST(Timecoder, FollowsASpeedSweep)
{
	Rig rig;
	rig.mGenerator.setSpeed(0.5);
	rig.mGenerator.setPosition(333.0);
	// The decoder locks on a steady 0.5 before the sweep. These readings are not checked.
	rig.run(0.1);
	rig.mGenerator.sweepTo(1.5, 1.0);
	const std::vector<Reading> up = rig.run(1.0);
	rig.mGenerator.sweepTo(-1.0, 0.5);	// through a stop into reverse
	// The 0.6 s run lasts 0.1 s beyond the 0.5 s sweep, so the last readings come from a steady
	// −1.
	const std::vector<Reading> down = rig.run(0.6);

	// Throughout the upward sweep, every block must be valid and follow the generator's speed at
	// the end of that block.
	for (const Reading& r : up)
	{
		ASSERT_TRUE(r.mValid);
		ASSERT_NEAR(r.mPitch, r.mSpeed, 0.01);
	}
	EXPECT_LT(maxPositionError(up), 0.0003);
	// Near the stop the carrier is too slow to measure; wherever a position is given it is right.
	EXPECT_LT(maxPositionError(down), 0.0003);
	EXPECT_TRUE(down.back().mValid);
	EXPECT_NEAR(down.back().mPitch, -1.0, 0.01);
}


TEST(Timecoder, LevelAndNoise)
{
	// Amplitude 0.5 is the nominal level; 0.05 is −20 dB, 1.0 is +6 dB (full scale).
	struct Case { float mAmplitude; float mNoise; double mSpeed; double mPitchTolerance; };
	const Case cases[] = {
		{ 0.05f, 0.0f, 1.0, 0.002 },
		{ 1.0f, 0.0f, 1.0, 0.002 },
		{ 0.5f, 0.02f, 1.0, 0.005 },
		{ 0.5f, 0.05f, -1.0, 0.01 },
		{ 0.05f, 0.005f, 0.75, 0.01 },
		{ 1.0f, 0.1f, 1.25, 0.01 },
		{ 0.5f, 0.03f, 2.3402338, 0.01 },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "amplitude " << c.mAmplitude << " noise " << c.mNoise << " speed " << c.mSpeed);
		Rig rig;
		rig.mGenerator.setAmplitude(c.mAmplitude);
		// Noise is added on top of the carrier. The pitch tolerances in the cases widen as the
		// noise grows.
		rig.mGenerator.setNoise(c.mNoise, 11);
		rig.mGenerator.setSpeed(c.mSpeed);
		rig.mGenerator.setPosition(500.0);
		const std::vector<Reading> readings = rig.run(1.0);
		const int lock = firstValid(readings);
		ASSERT_GE(lock, 0);
		// Every case, including −20 dB and noisy input, must lock within 0.08 s.
		EXPECT_LE((lock + 1) * rig.blockSeconds(), 0.08);
		EXPECT_LT(maxPositionError(readings), 0.0005);
		for (size_t i = static_cast<size_t>(lock); i < readings.size(); ++i)
		{
			ASSERT_TRUE(readings[i].mValid) << "block " << i;
			ASSERT_NEAR(readings[i].mPitch, c.mSpeed, c.mPitchTolerance * std::fabs(c.mSpeed)) << "block " << i;
		}
	}
}


TEST(Timecoder, LevelStepsKeepOrRegainTheLock)
{
	Rig rig;
	rig.mGenerator.setPosition(60.0);
	rig.run(0.1);
	std::vector<Reading> all;
	for (const float amplitude : { 0.05f, 1.0f, 0.5f })
	{
		rig.mGenerator.setAmplitude(amplitude);
		const std::vector<Reading> readings = rig.run(0.3);
		all.insert(all.end(), readings.begin(), readings.end());
		const double settle = 0.1;
		// After each level step the first 0.1 s is left to settle: 0.1 / 5.33 ms gives 18 blocks
		// that are not checked.
		for (size_t i = static_cast<size_t>(settle / rig.blockSeconds()); i < readings.size(); ++i)
			ASSERT_TRUE(readings[i].mValid) << "amplitude " << amplitude << " block " << i;
	}
	EXPECT_LT(maxPositionError(all), 0.0003);
}


TEST(Timecoder, NeedleDropsLockOnTheNewPlace)
{
	Rig rig;
	// Silence from the start must never give a valid reading or a pitch other than zero.
	rig.mGenerator.setAmplitude(0.0f);
	for (const Reading& r : rig.run(0.3))
	{
		ASSERT_FALSE(r.mValid);
		ASSERT_EQ(r.mPitch, 0.0);
	}

	// Drop, lift, drop elsewhere, at speed.
	const double places[] = { 777.777, 42.0, 1040.5, 3.25 };
	for (const double place : places)
	{
		SCOPED_TRACE(testing::Message() << "drop at " << place);
		rig.mGenerator.setAmplitude(0.0f);
		const std::vector<Reading> lifted = rig.run(0.05);
		// 0.05 s of silence is 10 blocks after rounding up. By then the decoder must report no
		// signal.
		EXPECT_FALSE(lifted.back().mValid);
		EXPECT_EQ(lifted.back().mPitch, 0.0);

		rig.mGenerator.setAmplitude(0.5f);
		// The position moves while the signal is silent, so the decoder must find the new place
		// from nothing.
		rig.mGenerator.setPosition(place);
		const std::vector<Reading> dropped = rig.run(0.2);
		const int lock = firstValid(dropped);
		ASSERT_GE(lock, 0);
		EXPECT_LE((lock + 1) * rig.blockSeconds(), 0.04);
		EXPECT_LT(maxPositionError(dropped), 0.0003);
		EXPECT_TRUE(dropped.back().mValid);
	}
}


TEST(Timecoder, SkipWithoutSilenceRelocks)
{
	Rig rig;
	rig.mGenerator.setPosition(200.0);
	rig.run(0.2);
	// The signal never stops, so the decoder has to notice the jump from the timecode alone.
	rig.mGenerator.setPosition(512.0);	// the needle jumps a groove-full without leaving the record
	const std::vector<Reading> readings = rig.run(0.3);
	// 0.12 s is 22 blocks of 256 samples. These are allowed for relocking before each reading must
	// be right.
	const size_t settled = static_cast<size_t>(0.12 / rig.blockSeconds());
	for (size_t i = settled; i < readings.size(); ++i)
	{
		ASSERT_TRUE(readings[i].mValid) << "block " << i;
		ASSERT_NEAR(readings[i].mPosition, readings[i].mTruth, 0.0003) << "block " << i;
	}
}


TEST(Timecoder, SilenceAndNoiseReportNoSignalQuickly)
{
	// What follows a locked signal: nothing, white noise, mono hum.
	enum class Kind { Silence, Noise, LoudNoise, Hum };
	for (const Kind kind : { Kind::Silence, Kind::Noise, Kind::LoudNoise, Kind::Hum })
	{
		SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind));
		// 32-sample blocks, about 0.67 ms each, let the time of loss be measured finely enough for
		// the 5 ms limit.
		Rig rig(48000.0f, 32);
		rig.mGenerator.setPosition(90.0);
		rig.run(0.1);
		ASSERT_TRUE(rig.mDecoder.isValid());

		rig.mGenerator.setAmplitude(0.0f);
		// Silence and Hum add no noise. Noise adds 0.05, and LoudNoise adds 0.5.
		rig.mGenerator.setNoise(kind == Kind::Noise ? 0.05f : (kind == Kind::LoudNoise ? 0.5f : 0.0f), 21);
		double lostAfter = -1.0;
		// The hum sample counter carries over across blocks, so the 50 Hz sine runs on without a
		// break.
		int hum = 0;
		for (int block = 0; block < 3000; ++block)
		{
			Reading r;
			if (kind == Kind::Hum)
			{
				// 50 Hz in both channels, slightly out of phase.
				for (int i = 0; i < rig.mBlock; ++i, ++hum)
				{
					rig.mLeft[static_cast<size_t>(i)] = 0.3f * std::sin(2.0 * M_PI * 50.0 * hum / 48000.0);
					rig.mRight[static_cast<size_t>(i)] = 0.3f * std::sin(2.0 * M_PI * 50.0 * hum / 48000.0 + 0.2);
				}
				// decode rather than step, so the generator does not overwrite the hum written
				// into the buffers.
				r = rig.decode();
			}
			else
			{
				r = rig.step();
			}
			// A block counts as "no signal" only when it is invalid and its pitch is exactly zero.
			const bool noSignal = !r.mValid && r.mPitch == 0.0;
			if (lostAfter < 0.0 && noSignal)
				lostAfter = (block + 1) * rig.blockSeconds();
			// Once lost, the signal must stay lost for all of the 3000 blocks (2 s). Before that,
			// the position must hold at 90.1: 150 blocks of 32 samples at 48 kHz moved it on 0.1 s
			// from 90.
			if (lostAfter >= 0.0)
				ASSERT_TRUE(noSignal) << "signal reported again at block " << block;
			else
				ASSERT_NEAR(r.mPosition, 90.1, 0.02) << "moved while the signal faded";
		}
		ASSERT_GE(lostAfter, 0.0);
		EXPECT_LE(lostAfter, 0.005);
	}
}


TEST(Timecoder, NoiseAloneIsNeverASignal)
{
	// Levels span three orders of magnitude. Each runs for 5 s, which is 3750 blocks of 64
	// samples, and no block may report even a carrier.
	for (const float level : { 0.0005f, 0.005f, 0.05f, 0.5f })
	{
		Rig rig(48000.0f, 64);
		rig.mGenerator.setAmplitude(0.0f);
		rig.mGenerator.setNoise(level, 1234);
		for (const Reading& r : rig.run(5.0))
		{
			ASSERT_FALSE(r.mCarrier) << "noise " << level;
			ASSERT_FALSE(r.mValid) << "noise " << level;
			ASSERT_EQ(r.mPitch, 0.0) << "noise " << level;
		}
	}
}


TEST(Timecoder, ReferenceSpeedScalesThePitchNotThePosition)
{
	// A record at 45 rpm turns the carrier 1.350135 times faster: pitch 1.0 there.
	Rig rig(48000.0f, 256, 1.350135f);
	// The decoder's reference speed equals the generator's speed, so the pitch should read 1.0.
	rig.mGenerator.setSpeed(1.350135);
	rig.mGenerator.setPosition(10.0);
	const std::vector<Reading> readings = rig.run(1.0);
	ASSERT_TRUE(readings.back().mValid);
	EXPECT_NEAR(readings.back().mPitch, 1.0, 0.002);
	// ceil(48000 / 256) = 188 blocks is 1.002667 s. The position must have moved 1.350135 times
	// that, about 1.3537 s: the position is not divided by the reference speed.
	EXPECT_NEAR(readings.back().mPosition - 10.0, 1.350135 * readings.size() * rig.blockSeconds(), 0.0003);
	EXPECT_LT(maxPositionError(readings), 0.0003);

	// Changing the reference speed rescales the pitch already being reported, without a new block.
	// A zero reference speed leaves the value unchanged.
	rig.mDecoder.setReferenceSpeed(1.0f);
	EXPECT_NEAR(rig.mDecoder.getPitch(), 1.350135, 0.003);
	rig.mDecoder.setReferenceSpeed(0.0f);	// ignored
	EXPECT_FLOAT_EQ(rig.mDecoder.getReferenceSpeed(), 1.0f);
}


TEST(Timecoder, ReversalKeepsThePosition)
{
	Rig rig(48000.0f, 64);
	rig.mGenerator.setPosition(321.0);
	rig.run(0.1);
	std::vector<Reading> all;
	// Six segments alternate direction, starting with reverse. Each lasts 0.08 s, which is 60
	// blocks of 64 samples.
	for (int i = 0; i < 6; ++i)
	{
		// Back and forth every 80 ms, as in a scratch.
		rig.mGenerator.setSpeed(i % 2 == 0 ? -1.0 : 1.0);
		const std::vector<Reading> readings = rig.run(0.08);
		all.insert(all.end(), readings.begin(), readings.end());
		EXPECT_TRUE(readings.back().mValid);
		EXPECT_NEAR(readings.back().mPitch, rig.mGenerator.getSpeed(), 0.02);
	}
	// Right after a turn the position may run on for up to a quarter cycle.
	EXPECT_LT(maxPositionError(all), 0.0004);
}


TEST(Timecoder, BadSamplesDoNoHarm)
{
	Rig rig;
	rig.mGenerator.setPosition(50.0);
	rig.run(0.1);
	// Non-finite samples are written straight into the buffers and decoded without the generator:
	// NaN on the left and infinity on the right.
	std::fill(rig.mLeft.begin(), rig.mLeft.end(), std::nanf(""));
	std::fill(rig.mRight.begin(), rig.mRight.end(), INFINITY);
	const Reading bad = rig.decode();
	EXPECT_FALSE(bad.mValid);
	EXPECT_EQ(bad.mPitch, 0.0);
	// Even with such input the position must stay a finite number.
	EXPECT_TRUE(std::isfinite(bad.mPosition));

	// The generator's own signal follows, and the decoder must lock again within 0.2 s.
	const std::vector<Reading> readings = rig.run(0.2);
	EXPECT_TRUE(readings.back().mValid);
	EXPECT_LT(maxPositionError(readings), 0.0003);
}
