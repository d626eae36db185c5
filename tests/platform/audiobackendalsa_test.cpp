// The ALSA backend against ALSA's own file and null plugins (no sound card),
// and its sample conversions.

#include "platform/audio/audiobackendalsa.h"
#include "platform/audio/inputnode.h"
#include "platform/audio/nodemanager.h"
#include "platform/audio/outputnode.h"
#include "platform/core/logger.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/logrecorder.h"
#include "tests/support/waituntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

using namespace skev::audio;
using skev::test::waitUntil;

namespace
{
	// Points ALSA at a configuration of our own for the life of the object.
	class AlsaConfiguration
	{
	public:
		// Writes the configuration file before pointing ALSA_CONFIG_PATH at it, so the variable
		// never names a file without its text.
		AlsaConfiguration(const std::string& path, const std::string& text)
		{
			std::ofstream(path) << text;
			// The pointer from getenv may not survive the setenv below, so its text is copied into
			// mPrevious before the variable is replaced.
			const char* previous = std::getenv("ALSA_CONFIG_PATH");
			mHadPrevious = previous != nullptr;
			if (mHadPrevious)
				mPrevious = previous;
			::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
		}
		// Puts the variable back as it was found: a variable that was unset is unset again rather
		// than left naming the scratch file. Each test declares its ScratchDir before this object,
		// so this runs first.
		~AlsaConfiguration()
		{
			if (mHadPrevious)
				::setenv("ALSA_CONFIG_PATH", mPrevious.c_str(), 1);
			else
				::unsetenv("ALSA_CONFIG_PATH");
		}

	private:
		// Tells an unset variable from one set to an empty string, which mPrevious alone could
		// not.
		bool mHadPrevious = false;
		std::string mPrevious;
	};

	// A file that cannot be opened yields an empty vector, and the size checks in the caller then
	// fail.
	std::vector<char> readBytes(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	}

}

TEST(AlsaSampleConversion, RoundTripsAndClips)
{
	// 2.0, -3.0 and NaN lie outside full scale: integer formats must give 1, -1 and 0 for them,
	// while Float32 must keep them as they are.
	const float left[] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -3.0f, NAN};
	const float right[] = {0.25f, -0.25f, 0.75f, -0.75f, 0.125f, 0.0f, 1.5f, 0.0f};
	const float* input[] = {left, right};
	constexpr int frames = 8;
	struct Case { AlsaSampleFormat format; float tolerance; };
	// Float32 must round-trip exactly; S16 may miss by 1/16384, two of its 1/32768 steps.
	for (const Case& c : {Case{AlsaSampleFormat::Float32, 0.0f}, Case{AlsaSampleFormat::S32, 1e-6f}, Case{AlsaSampleFormat::S16, 1.0f / 16384.0f}})
	{
		SCOPED_TRACE(static_cast<int>(c.format));
		// Sized for four bytes per sample, the widest format; S16 fills only the first half.
		std::vector<std::uint8_t> bytes(frames * 2 * 4);
		alsaFromFloat(c.format, input, 2, frames, bytes.data());
		std::vector<float> outLeft(frames), outRight(frames);
		float* output[] = {outLeft.data(), outRight.data()};
		alsaToFloat(c.format, bytes.data(), 2, frames, output);
		for (int i = 0; i < frames; ++i)
		{
			float expectedLeft = left[i], expectedRight = right[i];
			if (c.format != AlsaSampleFormat::Float32)
			{
				// Integers clip to full scale and carry NaN as silence.
				expectedLeft = std::isnan(expectedLeft) ? 0.0f : std::fmax(-1.0f, std::fmin(1.0f, expectedLeft));
				expectedRight = std::fmax(-1.0f, std::fmin(1.0f, expectedRight));
			}
			// NaN survives only in Float32, and EXPECT_NEAR always fails on NaN, so it is checked
			// with isnan instead.
			if (std::isnan(expectedLeft))
				EXPECT_TRUE(std::isnan(outLeft[static_cast<std::size_t>(i)]));
			else
				EXPECT_NEAR(outLeft[static_cast<std::size_t>(i)], expectedLeft, c.tolerance) << i;
			// The right channel holds no NaN, only clipping: 1.5 must come back as 1.0 from the
			// integer formats.
			EXPECT_NEAR(outRight[static_cast<std::size_t>(i)], expectedRight, c.tolerance) << i;
		}
	}

	// Full-scale integers read as -1 and just under 1.
	const std::int16_t s16[] = {-32768, 32767};
	float value[2];
	float* channels[] = {&value[0], &value[1]};
	// One frame of two channels, read straight from the int16 array as interleaved samples.
	alsaToFloat(AlsaSampleFormat::S16, s16, 2, 1, channels);
	EXPECT_EQ(value[0], -1.0f);
	EXPECT_NEAR(value[1], 1.0f, 1e-4f);
}

TEST(AlsaBackendThreads, CapturesThroughTheGraphToPlayback)
{
	skev::test::ScratchDir dir;
	const std::string in = dir.file("in.raw");
	const std::string out = dir.file("out.raw");
	// Both devices use the null plugin as their slave. moxelin takes its capture data from the raw
	// input file and sends its own output to /dev/null. moxelout records whatever is played into
	// the out file.
	AlsaConfiguration configuration(dir.file("asoundrc"),
		"pcm.moxelnull { type null }\n"
		"pcm.moxelin { type file slave.pcm \"moxelnull\" file \"/dev/null\" infile \"" + in + "\" format \"raw\" }\n"
		"pcm.moxelout { type file slave.pcm \"moxelnull\" file \"" + out + "\" format \"raw\" }\n");

	// Two channels of float input: a ramp on the left, its negation on the right.
	constexpr int block = 64;
	// 40 blocks of 64 frames: 2560 frames, or 5120 interleaved floats.
	constexpr int frames = block * 40;
	std::vector<float> input(frames * 2);
	for (int i = 0; i < frames; ++i)
	{
		// i % 1000 / 1000 repeats every 1000 frames and stays in [0, 0.999]. Every value is
		// distinct within a period, so a swap or shift of samples shows.
		input[static_cast<std::size_t>(2 * i)] = static_cast<float>(i % 1000) / 1000.0f;
		input[static_cast<std::size_t>(2 * i + 1)] = -static_cast<float>(i % 1000) / 1000.0f;
	}
	// Raw floats in host byte order, which matches the Float32 format the backend is expected to
	// choose.
	std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size() * sizeof(float)));

	{
		NodeManager manager(48000.0f, block, 2, 2);
		// Swapped on the way through, so that routing is seen too.
		auto left = manager.makeSafe<InputNode>(manager, 0);
		auto right = manager.makeSafe<InputNode>(manager, 1);
		auto outLeft = manager.makeSafe<OutputNode>(manager, 1);
		auto outRight = manager.makeSafe<OutputNode>(manager, 0);
		outLeft->audioInput.connect(left->audioOutput);
		outRight->audioInput.connect(right->audioOutput);

		AlsaBackend backend(manager, "moxelin", "moxelout", 3);
		skev::utility::ErrorState error;
		ASSERT_TRUE(backend.start(error)) << error.toString();
		EXPECT_EQ(backend.getOutputFormat(), AlsaSampleFormat::Float32);
		// 60 cycles exceeds the 42 blocks read below (two of priming and 40 of input). The result
		// is only expected, so stop still runs on a timeout.
		EXPECT_TRUE(waitUntil([&]() { return backend.getCycleCount() >= 60; }));
		backend.stop();
		EXPECT_FALSE(backend.isRunning());
	}

	// Read only after the scope above has stopped and destroyed the backend and manager.
	const std::vector<char> bytes = readBytes(out);
	const std::size_t count = bytes.size() / sizeof(float);
	std::vector<float> written(count);
	std::memcpy(written.data(), bytes.data(), count * sizeof(float));
	// Two blocks of priming silence, then the input with its channels swapped.
	const std::size_t offset = 2 * block * 2;
	ASSERT_GE(count, offset + input.size());
	for (std::size_t i = 0; i < offset; ++i)
		ASSERT_EQ(written[i], 0.0f) << i;
	for (int i = 0; i < frames; ++i)
	{
		// Even (left) slots of the output must hold the odd (right) samples of the input, and the
		// reverse on the next line.
		ASSERT_EQ(written[offset + static_cast<std::size_t>(2 * i)], input[static_cast<std::size_t>(2 * i + 1)]) << i;
		ASSERT_EQ(written[offset + static_cast<std::size_t>(2 * i + 1)], input[static_cast<std::size_t>(2 * i)]) << i;
	}
}

TEST(AlsaBackendThreads, AsksForRealTimeSchedulingAndRunsWithoutIt)
{
	skev::test::ScratchDir dir;
	AlsaConfiguration configuration(dir.file("asoundrc"), "pcm.moxelnull { type null }\n");
	// Made before any backend of this test runs, destroyed after the last one stopped.
	skev::test::LogRecorder log;
	const std::string scheduling = "real-time scheduling";

	// The device's priority: granted (FIFO) or refused with one warning.
	{
		NodeManager manager(48000.0f, 64, 0, 2);
		// An empty capture name with an output device still starts; with both names empty, start
		// fails, as the last test checks.
		AlsaBackend backend(manager, "", "moxelnull", 3);
		skev::utility::ErrorState error;
		ASSERT_TRUE(backend.start(error)) << error.toString();
		EXPECT_TRUE(waitUntil([&]() { return backend.getCycleCount() >= 10; }));
		// Granted means no warning; refused means exactly one.
		EXPECT_EQ(log.count(skev::Logger::warnLevel(), scheduling), backend.isRealtime() ? 0 : 1) << log.all();
		backend.stop();
		// Clears the log so the second case counts only its own warnings.
		log.clear();
	}

	// A priority no system grants: refused, said once, and the audio runs all the same.
	{
		NodeManager manager(48000.0f, 64, 0, 2);
		// One above the SCHED_FIFO maximum is outside the valid range, so the request fails
		// whatever the process's privileges.
		AlsaBackend backend(manager, "", "moxelnull", 3, sched_get_priority_max(SCHED_FIFO) + 1);
		skev::utility::ErrorState error;
		ASSERT_TRUE(backend.start(error)) << error.toString();
		EXPECT_FALSE(backend.isRealtime());
		// 50 cycles show that the audio keeps running and that the warning is not repeated on each
		// cycle.
		EXPECT_TRUE(waitUntil([&]() { return backend.getCycleCount() >= 50; }));
		EXPECT_EQ(log.count(skev::Logger::warnLevel(), scheduling), 1) << log.all();
		EXPECT_EQ(log.count(skev::Logger::warnLevel(), "runs at normal priority"), 1) << log.all();
		backend.stop();
	}
}

TEST(AlsaBackend, UnknownDeviceIsAnInitError)
{
	skev::test::ScratchDir dir;
	AlsaConfiguration configuration(dir.file("asoundrc"), "pcm.moxelnull { type null }\n");
	NodeManager manager(48000.0f, 64, 0, 2);
	AlsaBackend backend(manager, "", "moxel_no_such_device", 3);
	skev::utility::ErrorState error;
	EXPECT_FALSE(backend.start(error));
	// The error must name the device that failed to open.
	EXPECT_NE(error.toString().find("moxel_no_such_device"), std::string::npos) << error.toString();
	EXPECT_FALSE(backend.isRunning());

	AlsaBackend nothing(manager, "", "", 3);
	skev::utility::ErrorState none;
	EXPECT_FALSE(nothing.start(none));
}
