// Decoding of whole audio files, and the waveform reduction.

#include "platform/audio/audiodecoder.h"
#include "platform/audio/waveform.h"
#include "platform/core/logger.h"
#include "module/framework/stringutils.h"
#include "tests/support/allocationfailure.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/logrecorder.h"
#include "tests/support/peakmemory.h"
#include "tests/support/stalldrive.h"
#include "tests/support/waituntil.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <limits>
#include <new>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace skev::audio;
using skev::test::ScratchDir;

namespace
{
	constexpr int fileRate = 44100;

	// Writes a stereo file: a 1 kHz sine on the left, its negation on the right.
	std::string writeStereoSine(const ScratchDir& dir, const std::string& name, double seconds)
	{
		const std::vector<float> sine = skev::test::makeSine(1000.0, fileRate, seconds, 0.5f);
		std::vector<float> interleaved;
		interleaved.reserve(sine.size() * 2);
		for (float x : sine)
		{
			interleaved.push_back(x);
			interleaved.push_back(-x);
		}
		const std::string path = dir.file(name);
		skev::utility::ErrorState error;
		EXPECT_TRUE(skev::test::writeAudioFile(path, interleaved, 2, fileRate, error)) << error.toString();
		return path;
	}

	// Frequency from the rising zero crossings of a sine.
	double estimateFrequency(const std::vector<float>& samples, float sampleRate)
	{
		std::size_t first = 0, last = 0, crossings = 0;
		for (std::size_t i = 1; i < samples.size(); ++i)
		{
			if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
			{
				if (crossings == 0)
					first = i;
				last = i;
				++crossings;
			}
		}
		if (crossings < 2)
			return 0.0;
		return static_cast<double>(crossings - 1) * sampleRate / static_cast<double>(last - first);
	}

	bool decode(const std::string& path, const DecodeSettings& settings, MultiSampleBuffer& buffer, float& rate, std::string& message)
	{
		skev::utility::ErrorState error;
		const bool ok = decodeAudioFile(path, settings, buffer, rate, error);
		message = error.toString();
		return ok;
	}

	// The length of the MPEG layer III frame (MPEG-1, 2 or 2.5) whose header is at
	// `at`; 0 when there is none.
	std::size_t mpegFrameLength(const std::string& bytes, std::size_t at)
	{
		static const int kilobits[2][16] = { { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 },
			{ 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0 } };
		static const int rates[3][4] = { { 44100, 48000, 32000, 0 }, { 22050, 24000, 16000, 0 }, { 11025, 12000, 8000, 0 } };
		if (at + 4 > bytes.size())
			return 0;
		const auto byte = [&bytes, at](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
		// The sync, then the version (3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5) and layer III.
		const int versionBits = (byte(1) >> 3) & 3;
		if (byte(0) != 0xFF || (byte(1) & 0xE6) != 0xE2 || versionBits == 1)
			return 0;
		const int version = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
		const int rate = rates[version][(byte(2) >> 2) & 3];
		const int bitrate = kilobits[version == 0 ? 0 : 1][byte(2) >> 4] * 1000;
		if (rate == 0 || bitrate == 0)
			return 0;
		return static_cast<std::size_t>((version == 0 ? 144 : 72) * bitrate / rate + ((byte(2) >> 1) & 1));
	}

	// Where each frame of an MP3 stream starts, from its first byte to the first
	// thing that is no frame.
	std::vector<std::size_t> mpegFrames(const std::string& bytes)
	{
		std::vector<std::size_t> frames;
		for (std::size_t at = 0, length = 0; (length = mpegFrameLength(bytes, at)) != 0; at += length)
			frames.push_back(at);
		return frames;
	}
}

TEST(AudioDecoder, DecodesEveryListedFormat)
{
	ScratchDir dir;
	struct Case { const char* name; bool lossless; };
	const Case cases[] = {
		{"a.wav", true}, {"b.aif", true}, {"c.aiff", true}, {"d.caf", true}, {"e.flac", true},
		{"f.fla", true}, {"g.ogg", false}, {"h.oga", false}, {"i.mp3", false}, {"J.WAV", true}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = writeStereoSine(dir, c.name, 0.5);
		MultiSampleBuffer buffer;
		float rate = 0.0f;
		std::string message;
		ASSERT_TRUE(decode(path, DecodeSettings(), buffer, rate, message)) << message;
		EXPECT_EQ(rate, 44100.0f);
		ASSERT_EQ(buffer.getChannelCount(), 2);
		EXPECT_EQ(buffer[0].size(), buffer[1].size());
		if (c.lossless)
		{
			ASSERT_EQ(buffer.getSize(), 22050u);
			const std::vector<float> sine = skev::test::makeSine(1000.0, fileRate, 0.5, 0.5f);
			for (std::size_t i = 0; i < sine.size(); i += 97)
			{
				EXPECT_NEAR(buffer[0][i], sine[i], 1e-4) << i;
				EXPECT_NEAR(buffer[1][i], -sine[i], 1e-4) << i;
			}
		}
		else
		{
			// Lossy coders add a little delay and padding.
			EXPECT_NEAR(static_cast<double>(buffer.getSize()), 22050.0, 3000.0);
			EXPECT_NEAR(estimateFrequency(buffer[0], rate), 1000.0, 5.0);
		}
	}
}

TEST(AudioDecoder, ResamplingKeepsDurationAndPitch)
{
	ScratchDir dir;
	const std::string path = writeStereoSine(dir, "tone.flac", 2.0);
	for (int converter : {4, 2})
	{
		SCOPED_TRACE(converter);
		DecodeSettings settings;
		settings.mSampleRate = 48000.0f;
		settings.mConverterType = converter;
		MultiSampleBuffer buffer;
		float rate = 0.0f;
		std::string message;
		ASSERT_TRUE(decode(path, settings, buffer, rate, message)) << message;
		EXPECT_EQ(rate, 48000.0f);
		ASSERT_EQ(buffer.getChannelCount(), 2);
		EXPECT_NEAR(static_cast<double>(buffer.getSize()), 96000.0, 2.0);
		EXPECT_NEAR(estimateFrequency(buffer[0], rate), 1000.0, 0.5);
		EXPECT_NEAR(estimateFrequency(buffer[1], rate), 1000.0, 0.5);
	}
}

TEST(AudioDecoder, FrameLimitAppliesToDecodedFrames)
{
	ScratchDir dir;
	const std::string path = writeStereoSine(dir, "limit.wav", 0.5);
	struct Case { float rate; std::uint64_t limit; bool accepted; };
	const Case cases[] = {
		{0.0f, 22050, true},
		{0.0f, 22049, false},
		{0.0f, 1000, false},
		{48000.0f, 22050, false},	// 24000 frames after conversion
		{48000.0f, 24100, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.limit);
		DecodeSettings settings;
		settings.mSampleRate = c.rate;
		settings.mMaxFrameCount = c.limit;
		MultiSampleBuffer buffer;
		float rate = 0.0f;
		std::string message;
		EXPECT_EQ(decode(path, settings, buffer, rate, message), c.accepted) << message;
		if (!c.accepted)
		{
			EXPECT_NE(message.find("longer than the maximum"), std::string::npos) << message;
			EXPECT_EQ(buffer.getChannelCount(), 0);
		}
	}
}

TEST(AudioDecoder, BadFilesFailWithClearErrors)
{
	ScratchDir dir;
	const std::string good = writeStereoSine(dir, "good.wav", 1.0);

	const std::string empty = dir.file("empty.wav");
	std::ofstream(empty).close();

	const std::string garbage = dir.file("garbage.mp3");
	{
		std::ofstream out(garbage, std::ios::binary);
		for (int i = 0; i < 20000; ++i)
			out.put(static_cast<char>((i * 7919) % 251));
	}

	// Copies of whole files cut in the middle of their sample data.
	auto cutInHalf = [&dir](const std::string& source, const std::string& name) {
		std::ifstream in(source, std::ios::binary);
		std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		const std::string path = dir.file(name);
		std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
		return path;
	};
	const std::string cut = cutInHalf(good, "cut.wav");
	const std::string cutAiff = cutInHalf(writeStereoSine(dir, "good.aiff", 1.0), "cut.aiff");
	const std::string cutFlac = cutInHalf(writeStereoSine(dir, "good.flac", 1.0), "cut.flac");

	// A valid header without any frames.
	const std::string headerOnly = dir.file("header.wav");
	{
		skev::utility::ErrorState error;
		ASSERT_TRUE(skev::test::writeAudioFile(headerOnly, {}, 2, fileRate, error)) << error.toString();
	}

	// One frame of an MP3's audio, and its Info header alone: MPEG frames that give no audio.
	const std::string mp3 = skev::test::readText(writeStereoSine(dir, "source.mp3", 1.0));
	const std::vector<std::size_t> frames = mpegFrames(mp3);
	ASSERT_GT(frames.size(), 3u);
	const std::string loneFrame = dir.file("lone.mp3");
	skev::test::writeText(loneFrame, mp3.substr(frames[1], frames[2] - frames[1]));
	const std::string loneInfo = dir.file("info.mp3");
	skev::test::writeText(loneInfo, mp3.substr(0, frames[1]));

	struct Case { std::string path; const char* expected; };
	const Case cases[] = {
		{dir.file("missing.wav"), "doesn't exist"},
		{dir.path(), "is not a regular file"},
		{empty, "Unable to read audio file"},
		{garbage, "Unable to read audio file"},
		{cut, "is truncated"},
		{cutAiff, "is truncated"},
		{cutFlac, "is truncated"},
		{headerOnly, "contains no audio"},
		{loneFrame, "contains no audio"},
		{loneInfo, "contains no audio"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.path);
		MultiSampleBuffer buffer;
		float rate = 0.0f;
		std::string message;
		EXPECT_FALSE(decode(c.path, DecodeSettings(), buffer, rate, message));
		EXPECT_NE(message.find(c.expected), std::string::npos) << message;
		EXPECT_NE(message.find(c.path), std::string::npos) << "the message names the file: " << message;
		EXPECT_EQ(buffer.getChannelCount(), 0);
	}
}

TEST(AudioDecoder, HostileHeadersAreRefusedBeforeTheyCostMemory)
{
	// Headers that claim what the samples are not. The track settings are the
	// player's (graph rate 48 kHz, mono or stereo, the track frame limit); the
	// open settings put no limit on the channel count.
	ScratchDir dir;
	DecodeSettings track;
	track.mSampleRate = 48000.0f;
	track.mConverterType = 4;
	track.mMaxFrameCount = 93750000;
	track.mMaxChannelCount = 2;
	DecodeSettings open = track;
	open.mMaxChannelCount = 0;
	open.mMaxFrameCount = 20000;

	auto write = [&dir](const std::string& name, int channels, int rate, int frames) {
		const std::string path = dir.file(name);
		std::vector<float> interleaved(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames));
		for (std::size_t i = 0; i < interleaved.size(); ++i)
			interleaved[i] = 0.25f * std::sin(0.01f * static_cast<float>(i));
		skev::utility::ErrorState error;
		EXPECT_TRUE(skev::test::writeAudioFile(path, skev::test::AudioFormat::Wav, interleaved, channels, rate, error)) << error.toString();
		return path;
	};
	auto patch = [&dir](const std::string& source, const std::string& name, const char* chunk, std::size_t offset, std::uint32_t value) {
		std::ifstream in(source, std::ios::binary);
		std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		const std::size_t at = bytes.find(chunk) + offset;
		for (int b = 0; b < 4; ++b)
			bytes[at + static_cast<std::size_t>(b)] = static_cast<char>((value >> (8 * b)) & 0xFF);
		const std::string path = dir.file(name);
		std::ofstream(path, std::ios::binary) << bytes;
		return path;
	};

	// 800 KB declaring 1024 channels at 200 Hz: 240 times more frames after conversion.
	const std::string wide = write("wide.wav", 1024, 200, 400);
	const std::string wideShort = write("wideshort.wav", 1024, 200, 4);
	const std::string three = write("three.wav", 3, 44100, 4410);
	const std::string slow = write("slow.wav", 1, 1, 100);
	const std::string stereo = write("stereo.wav", 2, 44100, 44100);
	const std::string claimsMore = patch(stereo, "claims.wav", "data", 4, 0x7FFFFFF0u);
	const std::string noChannels = patch(stereo, "nochannels.wav", "fmt ", 8, 0x00000001u);
	const std::string fastest = patch(stereo, "fastest.wav", "fmt ", 12, 0x7FFFFFFFu);

	struct Case { const char* name; std::string path; const DecodeSettings& settings; const char* expected; };
	const Case cases[] = {
		{ "1024 channels at 200 Hz", wide, track, "has 1024 channels, more than the 2 that can be played" },
		{ "three channels", three, track, "has 3 channels, more than the 2" },
		{ "1024 channels at 200 Hz, no channel limit", wide, open, "longer than the maximum of 20000 frames" },
		{ "a rate of 1 Hz", slow, track, "Unable to resample audio file" },
		{ "a rate beyond conversion", fastest, track, "Unable to resample audio file" },
		{ "a data chunk claiming 2 GB", claimsMore, track, "is truncated" },
		{ "no channels", noChannels, track, "Unable to read audio file" },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		MultiSampleBuffer buffer;
		float rate = 0.0f;
		std::string message;
		EXPECT_FALSE(decode(c.path, c.settings, buffer, rate, message));
		EXPECT_NE(message.find(c.expected), std::string::npos) << message;
		EXPECT_NE(message.find(c.path), std::string::npos) << message;
		EXPECT_EQ(buffer.getChannelCount(), 0);
	}

	// Within the frame limit, the 1024 channels decode with scratch buffers of a fixed size.
	MultiSampleBuffer buffer;
	float rate = 0.0f;
	std::string message;
	ASSERT_TRUE(decode(wideShort, open, buffer, rate, message)) << message;
	EXPECT_EQ(buffer.getChannelCount(), 1024);
	EXPECT_NEAR(static_cast<double>(buffer.getSize()), 960.0, 2.0);
	EXPECT_EQ(rate, 48000.0f);
}

TEST(AudioDecoder, FifoIsRefusedWithoutBlocking)
{
	ScratchDir dir;
	const std::string fifo = dir.file("pipe.wav");
	ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
	auto result = std::async(std::launch::async, [&]() {
		MultiSampleBuffer buffer;
		float rate = 0.0f;
		std::string message;
		const bool ok = decode(fifo, DecodeSettings(), buffer, rate, message);
		return std::make_pair(ok, message);
	});
	if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
	{
		// Release the blocked reader so that the test can end, then fail.
		const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
		result.wait();
		if (fd >= 0)
			::close(fd);
		FAIL() << "decoding a FIFO blocked";
	}
	const auto [ok, message] = result.get();
	EXPECT_FALSE(ok);
	EXPECT_NE(message.find("is not a regular file"), std::string::npos) << message;
}

// --- Hostile and odd files ---

namespace
{
	constexpr std::uint64_t kJunkSize = 8ull << 30;

	// The first bytes of a real file in the format of the name's extension.
	std::string startOf(const ScratchDir& dir, const std::string& name, std::size_t bytes)
	{
		return skev::test::readText(writeStereoSine(dir, name, 2.0)).substr(0, bytes);
	}

	// A mono sine in an MP3 file, with the frame count of its Info header cut
	// to a tenth when `lying`.
	std::string writeMp3(const ScratchDir& dir, const std::string& name, double seconds, bool lying, bool tagged = false)
	{
		const std::string path = dir.file(name);
		skev::utility::ErrorState error;
		EXPECT_TRUE(skev::test::writeAudioFile(path, skev::test::makeSine(440.0, fileRate, seconds, 0.5f), 1, fileRate, error))
			<< error.toString();
		if (tagged)
		{
			EXPECT_TRUE(skev::test::writeTags(path, { { "TITLE", { "Lies" } } }, error)) << error.toString();
			EXPECT_TRUE(skev::test::addPicture(path, 1u << 20, error)) << error.toString();
		}
		if (lying)
		{
			EXPECT_TRUE(skev::test::understateMp3Length(path, 10, error)) << error.toString();
		}
		return path;
	}

	// Every frame libsndfile gives for the file on its own (channel 0).
	std::vector<float> plainDecode(const std::string& path)
	{
		SF_INFO info = {};
		SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
		std::vector<float> samples;
		if (file == nullptr)
			return samples;
		std::vector<float> chunk(4096 * static_cast<std::size_t>(info.channels));
		sf_count_t frames = 0;
		while ((frames = sf_readf_float(file, chunk.data(), 4096)) > 0)
			for (sf_count_t i = 0; i < frames; ++i)
				samples.push_back(chunk[static_cast<std::size_t>(i * info.channels)]);
		sf_close(file);
		return samples;
	}
}

// Files of 8 GiB (sparse, so they cost no disk) with no audio, or with audio
// only in a small prefix: each fails, naming the file, after a bounded read;
// an MP3 keeps the frames before the zeros, after a search of bounded length.
TEST(AudioDecoder, JunkFailsAfterABoundedRead)
{
	if (skev::test::threadReadBytes() < 0)
		GTEST_SKIP() << "the kernel's per-thread read count is not available";
	ScratchDir dir;
	const std::string noise = skev::test::makeNoiseBytes(256 * 1024);
	struct Case
	{
		const char* name;
		std::string prefix;
		const char* expected;	// null: decodes
	};
	const Case cases[] = {
		{ "zeros.mp3", "", "Unable to read audio file" },
		{ "zeros.flac", "", "Unable to read audio file" },
		{ "zeros.ogg", "", "Unable to read audio file" },
		{ "zeros.wav", "", "Unable to read audio file" },
		{ "zeros.aiff", "", "Unable to read audio file" },
		{ "noise.mp3", noise, "Unable to read audio file" },
		{ "noise.flac", noise, "Unable to read audio file" },
		{ "noise.wav", noise, "Unable to read audio file" },
		// A real start, then nothing: the decoder looks for more audio through the hole.
		{ "start.flac", startOf(dir, "real.flac", 16384), "holds no audio in the 64 MiB after its first" },
		{ "start.ogg", startOf(dir, "real.ogg", 8192), "holds no audio in its first 64 MiB" },
		{ "start.mp3", startOf(dir, "real.mp3", 8192), nullptr },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = dir.file(c.name);
		skev::utility::ErrorState error;
		ASSERT_TRUE(skev::test::writeSparseFile(path, c.prefix, kJunkSize, error)) << error.toString();

		const long long before = skev::test::threadReadBytes();
		MultiSampleBuffer buffer;
		float rate = 0.0f;
		std::string message;
		const bool decoded = decode(path, DecodeSettings(), buffer, rate, message);
		const long long read = skev::test::threadReadBytes() - before;
		EXPECT_LE(read, static_cast<long long>(maxInputWithoutAudio + c.prefix.size() + (1u << 20)));
		if (c.expected == nullptr)
		{
			EXPECT_TRUE(decoded) << message;
			EXPECT_GT(buffer.getSize(), 0u);
			EXPECT_LT(buffer.getSize(), static_cast<std::size_t>(2 * fileRate));
			continue;
		}
		EXPECT_FALSE(decoded);
		EXPECT_NE(message.find(c.expected), std::string::npos) << message;
		EXPECT_NE(message.find(path), std::string::npos) << message;
		EXPECT_EQ(buffer.getChannelCount(), 0);
	}
}

// Several MiB of cover art before the first frame are no reason to give up.
TEST(AudioDecoder, CoverArtBeforeTheAudioStillDecodes)
{
	ScratchDir dir;
	for (const char* name : { "cover.mp3", "cover.flac", "cover.ogg", "cover.wav", "cover.aiff" })
	{
		SCOPED_TRACE(name);
		const std::string path = writeStereoSine(dir, name, 1.0);
		skev::utility::ErrorState error;
		ASSERT_TRUE(skev::test::addPicture(path, 8u << 20, error)) << error.toString();
		MultiSampleBuffer buffer;
		float rate = 0.0f;
		std::string message;
		ASSERT_TRUE(decode(path, DecodeSettings(), buffer, rate, message)) << message;
		EXPECT_NEAR(static_cast<double>(buffer.getSize()), 44100.0, 3000.0);
		EXPECT_NEAR(estimateFrequency(buffer[0], rate), 1000.0, 5.0);
	}
}

// NaN and infinite samples of a float file are silence in the decoded
// buffer, with and without conversion; the other samples stay as they were.
TEST(AudioDecoder, NonFiniteSamplesBecomeSilence)
{
	ScratchDir dir;
	std::vector<float> samples = skev::test::makeSine(1000.0, fileRate, 1.0, 0.5f);
	const std::size_t nan = 1000, up = 2000, down = 3000;
	for (std::size_t i = 0; i < 100; ++i)
	{
		samples[nan + i] = std::numeric_limits<float>::quiet_NaN();
		samples[up + i] = std::numeric_limits<float>::infinity();
		samples[down + i] = -std::numeric_limits<float>::infinity();
	}
	const std::string path = dir.file("float.wav");
	skev::utility::ErrorState error;
	ASSERT_TRUE(skev::test::writeAudioFile(path, skev::test::AudioFormat::WavFloat, samples, 1, fileRate, error)) << error.toString();

	for (float target : { 0.0f, 48000.0f })
	{
		SCOPED_TRACE(target);
		DecodeSettings settings;
		settings.mSampleRate = target;
		settings.mConverterType = 4;
		MultiSampleBuffer buffer;
		float rate = 0.0f;
		std::string message;
		ASSERT_TRUE(decode(path, settings, buffer, rate, message)) << message;
		const std::vector<float>& decoded = buffer[0];
		ASSERT_FALSE(decoded.empty());
		std::size_t nonFinite = 0;
		for (float x : decoded)
			nonFinite += std::isfinite(x) ? 0 : 1;
		EXPECT_EQ(nonFinite, 0u);
		if (target == 0.0f)
		{
			ASSERT_EQ(decoded.size(), samples.size());
			for (std::size_t i = 0; i < samples.size(); ++i)
				ASSERT_EQ(decoded[i], std::isfinite(samples[i]) ? samples[i] : 0.0f) << i;
		}
		else
		{
			// Silence where they were, at the converted positions.
			const double ratio = 48000.0 / fileRate;
			for (std::size_t start : { nan, up, down })
				for (std::size_t i = start + 2; i < start + 98; ++i)
					ASSERT_EQ(decoded[static_cast<std::size_t>(static_cast<double>(i) * ratio)], 0.0f) << i;
			const std::vector<float> after(decoded.begin() + static_cast<std::ptrdiff_t>(4000.0 * ratio), decoded.end());
			EXPECT_NEAR(estimateFrequency(after, rate), 1000.0, 1.0);
		}
	}
}

// An MP3 whose Info header counts a tenth of its frames is read to its last
// frame; one whose header is right decodes exactly as libsndfile gives it;
// the frame limit still holds for the frames beyond the header's count.
TEST(AudioDecoder, Mp3IsReadToItsLastFrame)
{
	ScratchDir dir;
	const std::string honest = writeMp3(dir, "honest.mp3", 20.0, false);
	const std::vector<float> reference = plainDecode(honest);
	ASSERT_NEAR(static_cast<double>(reference.size()), 20.0 * fileRate, 3000.0);

	struct Case
	{
		const char* name;
		std::string path;
	};
	const Case cases[] = {
		{ "honest", honest },
		{ "lying", writeMp3(dir, "lying.mp3", 20.0, true) },
		{ "lying behind a tag with a picture", writeMp3(dir, "lyingtagged.mp3", 20.0, true, true) },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		MultiSampleBuffer buffer;
		float rate = 0.0f;
		std::string message;
		ASSERT_TRUE(decode(c.path, DecodeSettings(), buffer, rate, message)) << message;
		const std::vector<float>& decoded = buffer[0];
		if (c.path == honest)
		{
			EXPECT_EQ(decoded, reference);
			continue;
		}
		// The same audio, with the encoder's end padding that a right header leaves out.
		ASSERT_GE(decoded.size(), reference.size());
		EXPECT_LE(decoded.size() - reference.size(), 4608u);
		EXPECT_TRUE(std::equal(reference.begin(), reference.end(), decoded.begin()));
	}

	DecodeSettings limited;
	limited.mMaxFrameCount = 10 * fileRate;
	MultiSampleBuffer buffer;
	float rate = 0.0f;
	std::string message;
	EXPECT_FALSE(decode(dir.file("lying.mp3"), limited, buffer, rate, message));
	EXPECT_NE(message.find("longer than the maximum of 441000 frames"), std::string::npos) << message;
}

namespace
{
	// A variable-bitrate stereo MP3: quiet first (small frames), then noise (large
	// ones). Without its Info header, libsndfile estimates its length from the first
	// frame and stops there, far short of the real end.
	std::string writeVbrMp3(const ScratchDir& dir, const std::string& name, bool withoutInfoHeader)
	{
		const std::string path = dir.file(name);
		SF_INFO info = {};
		info.samplerate = fileRate;
		info.channels = 2;
		info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
		SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
		EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
		if (file == nullptr)
			return path;
		int mode = SF_BITRATE_MODE_VARIABLE;
		sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof(mode));
		const std::vector<float> quiet = skev::test::toChannels(skev::test::makeSine(200.0, fileRate, 5.0, 0.001f), 2);
		std::mt19937 generator(7);
		std::normal_distribution<float> noise(0.0f, 0.3f);
		std::vector<float> loud(static_cast<std::size_t>(40 * fileRate) * 2);
		for (std::size_t i = 0; i < loud.size(); i += 2)
			loud[i] = loud[i + 1] = noise(generator);
		for (const std::vector<float>* part : { &quiet, static_cast<const std::vector<float>*>(&loud) })
			for (std::size_t at = 0; at < part->size(); at += 2 * 65536)
				sf_writef_float(file, part->data() + at, static_cast<sf_count_t>(std::min<std::size_t>(65536, (part->size() - at) / 2)));
		sf_close(file);
		if (withoutInfoHeader)
		{
			std::string bytes = skev::test::readText(path);
			const std::size_t at = std::min(bytes.find("Xing"), bytes.find("Info"));
			EXPECT_LT(at, 64u) << "no Info header in the first frame";
			if (at < 64u)
				bytes.replace(at, 4, "none");
			std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
		}
		return path;
	}
}

// Where libsndfile ends a file at its header's count with much of it unread
// (an Ogg file of two chained streams), the decode keeps what it got and the
// log says that the file may hold more; a whole decode says nothing, also for
// an MP3 without Info header, which libmpg123 reads to its end.
TEST(AudioDecoder, ADecodeEndedShortOfTheFileSaysSo)
{
	ScratchDir dir;
	skev::test::LogRecorder log;
	const std::string warning = "may hold more audio than was decoded";

	const std::string chained = dir.file("chained.ogg");
	skev::test::writeText(chained, skev::test::readText(writeStereoSine(dir, "first.ogg", 2.0)) +
		skev::test::readText(writeStereoSine(dir, "second.ogg", 30.0)));

	struct Case
	{
		const char* name;
		std::string path;
		bool cut;
	};
	const Case cases[] = {
		{ "MP3 with its Info header", writeVbrMp3(dir, "whole.mp3", false), false },
		{ "MP3 without it", writeVbrMp3(dir, "noinfo.mp3", true), false },
		{ "FLAC", writeStereoSine(dir, "tone.flac", 30.0), false },
		{ "tagged MP3 with a picture", writeMp3(dir, "tagged.mp3", 20.0, false, true), false },
		{ "two chained Ogg streams", chained, true },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		log.clear();
		MultiSampleBuffer buffer;
		float rate = 0.0f;
		std::string message;
		ASSERT_TRUE(decode(c.path, DecodeSettings(), buffer, rate, message)) << message;
		if (!c.cut)
		{
			EXPECT_EQ(log.count(warning), 0) << log.all();
			continue;
		}
		EXPECT_EQ(log.count("Audio file '" + c.path + "' " + warning), 1) << log.all();
		EXPECT_LT(buffer.getSize(), static_cast<std::size_t>(4.0 * fileRate)) << "the whole file was decoded: the case shows nothing";
	}
}

namespace
{
	// An ID3v2.3 tag with a title frame, then `padding` zero bytes inside the tag.
	std::string id3v2Tag(const std::string& title, std::size_t padding)
	{
		std::string frame = "TIT2";
		const std::size_t frameSize = title.size() + 1;
		for (int shift : { 24, 16, 8, 0 })
			frame += static_cast<char>((frameSize >> shift) & 0xFF);
		frame += std::string(2, '\0');
		frame += '\0';	// ISO-8859-1
		frame += title;
		const std::size_t size = frame.size() + padding;
		std::string tag = "ID3";
		tag += '\x03';
		tag += '\0';
		tag += '\0';
		for (int shift : { 21, 14, 7, 0 })
			tag += static_cast<char>((size >> shift) & 0x7F);
		return tag + frame + std::string(padding, '\0');
	}

	// The bytes of an MPEG layer III file without its first frame (the Info
	// header, for the files libsndfile writes).
	std::string withoutFirstFrame(const std::string& bytes)
	{
		const std::size_t length = mpegFrameLength(bytes, 0);
		EXPECT_NE(length, 0u) << "not an MPEG layer III frame";
		return bytes.substr(length);
	}

	// The bytes of an MP3 (stereo at 44.1 kHz unless told) written by libsndfile in
	// the given bitrate mode and, for a constant bitrate, at the given compression
	// level (0 the highest bitrate, 1 the lowest).
	std::string writeMp3Bytes(const ScratchDir& dir, const std::string& name, const std::vector<float>& interleaved, int mode,
		double compression = -1.0, int channels = 2, int rate = fileRate)
	{
		const std::string path = dir.file(name);
		SF_INFO info = {};
		info.samplerate = rate;
		info.channels = channels;
		info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
		SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
		EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
		if (file == nullptr)
			return std::string();
		sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof(mode));
		if (compression >= 0.0)
			sf_command(file, SFC_SET_COMPRESSION_LEVEL, &compression, sizeof(compression));
		const std::size_t width = static_cast<std::size_t>(channels);
		for (std::size_t at = 0; at < interleaved.size(); at += width * 65536)
			sf_writef_float(file, interleaved.data() + at, static_cast<sf_count_t>(std::min<std::size_t>(65536, (interleaved.size() - at) / width)));
		sf_close(file);
		return skev::test::readText(path);
	}

	std::vector<float> stereoNoise(double seconds, float level, unsigned seed)
	{
		std::mt19937 generator(seed);
		std::normal_distribution<float> noise(0.0f, level);
		std::vector<float> interleaved(static_cast<std::size_t>(seconds * fileRate) * 2);
		for (std::size_t i = 0; i < interleaved.size(); i += 2)
			interleaved[i] = interleaved[i + 1] = noise(generator);
		return interleaved;
	}
}

// MP3s whose first frame is not right behind their tag, and MP3s whose
// length no header gives right, decode to their real end: the same samples as
// the file without the extra bytes, or every frame of the stream. A file whose
// audio starts beyond the search is refused with its message.
TEST(AudioDecoder, Mp3sDecodeToTheirFullLength)
{
	ScratchDir dir;
	const std::vector<float> tone = skev::test::toChannels(skev::test::makeSine(440.0, fileRate, 20.0, 0.5f), 2);
	const std::string clean = writeMp3Bytes(dir, "clean.mp3", tone, SF_BITRATE_MODE_CONSTANT);
	const std::vector<float> reference = plainDecode(dir.file("clean.mp3"));
	ASSERT_NEAR(static_cast<double>(reference.size()), 20.0 * fileRate, 3000.0);

	// Random bytes in which 40 frame headers of the file's own kind lead nowhere.
	std::string falseSyncs = skev::test::makeNoiseBytes(6000, 3);
	for (std::size_t at = 0; at + 4 < falseSyncs.size(); at += 150)
		falseSyncs.replace(at, 4, clean.substr(0, 4));

	// A header whose frame count is a tenth of the stream's.
	const std::string understated = dir.file("understated.mp3");
	{
		skev::test::writeText(understated, clean);
		skev::utility::ErrorState error;
		EXPECT_TRUE(skev::test::understateMp3Length(understated, 10, error)) << error.toString();
	}

	// One second at the highest bitrate, then 30 at the lowest, without Info headers:
	// an estimate from the first frame's bitrate gives a small part of the length.
	const std::string loudFirst = withoutFirstFrame(writeMp3Bytes(dir, "high.mp3", stereoNoise(1.0, 0.3f, 1), SF_BITRATE_MODE_CONSTANT, 0.0)) +
		withoutFirstFrame(writeMp3Bytes(dir, "low.mp3", stereoNoise(30.0, 0.3f, 2), SF_BITRATE_MODE_CONSTANT, 1.0));
	// Quiet (small frames) for 5 s, then 40 s of noise (large ones); with its Info
	// header it decodes as libsndfile decodes it, without it to its end.
	std::vector<float> quietThenLoud = skev::test::toChannels(skev::test::makeSine(200.0, fileRate, 5.0, 0.001f), 2);
	{
		const std::vector<float> loud = stereoNoise(40.0, 0.3f, 7);
		quietThenLoud.insert(quietThenLoud.end(), loud.begin(), loud.end());
	}
	const std::string variable = writeMp3Bytes(dir, "variable.mp3", quietThenLoud, SF_BITRATE_MODE_VARIABLE);
	const std::vector<float> variableReference = plainDecode(dir.file("variable.mp3"));

	struct Case
	{
		const char* name;
		std::string bytes;
		const std::vector<float>* expected;		// these samples exactly, or:
		double seconds;							// at least this long, and by at most four frames
	};
	const Case cases[] = {
		{ "16 zero bytes between the tag and the first frame", id3v2Tag("Padded", 0) + std::string(16, '\0') + clean, &reference, 0.0 },
		{ "1024 zero bytes between the tag and the first frame", id3v2Tag("Padded", 0) + std::string(1024, '\0') + clean, &reference, 0.0 },
		{ "two tags in a row", id3v2Tag("First", 100) + id3v2Tag("Second", 0) + clean, &reference, 0.0 },
		{ "300 zero bytes and no tag", std::string(300, '\0') + clean, &reference, 0.0 },
		{ "random bytes with false frame headers", falseSyncs + clean, &reference, 0.0 },
		{ "a variable bitrate with its Info header", variable, &variableReference, 0.0 },
		{ "an Info header that understates", skev::test::readText(understated), nullptr, 20.0 },
		{ "a first frame at a higher bitrate", loudFirst, nullptr, 31.0 },
		{ "a variable bitrate without Info header", withoutFirstFrame(variable), nullptr, 45.0 },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = dir.file("case.mp3");
		skev::test::writeText(path, c.bytes);
		MultiSampleBuffer buffer;
		float rate = 0.0f;
		std::string message;
		ASSERT_TRUE(decode(path, DecodeSettings(), buffer, rate, message)) << message;
		EXPECT_EQ(rate, 44100.0f);
		ASSERT_EQ(buffer.getChannelCount(), 2);
		const std::vector<float>& decoded = buffer[0];
		if (c.expected != nullptr)
		{
			EXPECT_TRUE(decoded == *c.expected) << decoded.size() << " frames, " << c.expected->size() << " expected";
			continue;
		}
		// Every frame; without a header, with the encoders' delay and padding (at most
		// two frames for each part of the stream).
		EXPECT_GE(static_cast<double>(decoded.size()), c.seconds * fileRate);
		EXPECT_LE(static_cast<double>(decoded.size()), c.seconds * fileRate + 4 * 1152);
	}

	// The first frame 100,000 bytes behind the tag: beyond the search.
	const std::string far = dir.file("far.mp3");
	skev::test::writeText(far, id3v2Tag("Far", 0) + std::string(100000, '\0') + clean);
	MultiSampleBuffer buffer;
	float rate = 0.0f;
	std::string message;
	EXPECT_FALSE(decode(far, DecodeSettings(), buffer, rate, message));
	EXPECT_NE(message.find("Unable to read audio file '" + far + "'"), std::string::npos) << message;
	EXPECT_EQ(buffer.getChannelCount(), 0);
}

// A stream stitched from parts in two formats ends where the format changes,
// and the log says so.
TEST(AudioDecoder, AnMp3ThatChangesItsFormatEndsThere)
{
	ScratchDir dir;
	skev::test::LogRecorder log;

	const std::string path = dir.file("stitched.mp3");
	skev::test::writeText(path,
		withoutFirstFrame(writeMp3Bytes(dir, "stereo.mp3", stereoNoise(3.0, 0.3f, 1), SF_BITRATE_MODE_CONSTANT)) +
			withoutFirstFrame(writeMp3Bytes(dir, "mono.mp3", skev::test::makeSine(440.0, 22050, 6.0, 0.5f), SF_BITRATE_MODE_CONSTANT, -1.0, 1, 22050)));
	MultiSampleBuffer buffer;
	float rate = 0.0f;
	std::string message;
	ASSERT_TRUE(decode(path, DecodeSettings(), buffer, rate, message)) << message;
	EXPECT_EQ(rate, 44100.0f);
	EXPECT_EQ(buffer.getChannelCount(), 2);
	EXPECT_GE(static_cast<double>(buffer.getSize()), 3.0 * fileRate);
	EXPECT_LE(static_cast<double>(buffer.getSize()), 3.0 * fileRate + 2 * 1152);
	EXPECT_EQ(log.count("changes its format"), 1) << log.all();
	EXPECT_EQ(log.count(skev::Logger::warnLevel(), "Audio file '" + path + "' changes its format"), 1) << log.all();
}

namespace
{
	std::string littleEndian(std::uint32_t value, int bytes)
	{
		std::string out;
		for (int i = 0; i < bytes; ++i)
			out += static_cast<char>((value >> (8 * i)) & 0xFF);
		return out;
	}

	// An MP3 stream (44.1 kHz stereo) in a RIFF WAVE file, as format 0x55.
	std::string mp3InWav(const std::string& stream)
	{
		// The MPEG layer III format: the common fields, then its own (an ID, flags,
		// block size, frames per block, codec delay).
		const std::string format = littleEndian(0x55, 2) + littleEndian(2, 2) + littleEndian(fileRate, 4) + littleEndian(16000, 4) +
			littleEndian(1, 2) + littleEndian(0, 2) + littleEndian(12, 2) + littleEndian(1, 2) + littleEndian(2, 4) +
			littleEndian(418, 2) + littleEndian(1, 2) + littleEndian(1393, 2);
		const std::string body = "WAVEfmt " + littleEndian(static_cast<std::uint32_t>(format.size()), 4) + format + "data" +
			littleEndian(static_cast<std::uint32_t>(stream.size()), 4) + stream + std::string(stream.size() % 2, '\0');
		return "RIFF" + littleEndian(static_cast<std::uint32_t>(body.size()), 4) + body;
	}
}

// An MP3 with damage or odd company: 2 KiB of noise over the middle (bit rot;
// some such frames read as another format), one frame in another format in
// the middle, 70 KiB of zeros or 0xFF behind the last frame (padding from a
// copy or recovery tool), the stream inside a WAV file. Each decodes to within
// a few frames of the whole track, and the log tells of no change of format.
// A stream that changes its format for good part-way still ends there, even
// where the track's format comes back later.
TEST(AudioDecoder, DamagedOrWrappedMp3sKeepTheirWholeTrack)
{
	ScratchDir dir;
	skev::test::LogRecorder log;
	const std::string track = writeMp3Bytes(dir, "track.mp3", stereoNoise(10.0, 0.1f, 5), SF_BITRATE_MODE_CONSTANT);
	const std::vector<std::size_t> frames = mpegFrames(track);
	ASSERT_GT(frames.size(), 300u);
	MultiSampleBuffer reference;
	float rate = 0.0f;
	std::string message;
	ASSERT_TRUE(decode(dir.file("track.mp3"), DecodeSettings(), reference, rate, message)) << message;
	const double whole = static_cast<double>(reference.getSize());

	// Frames of a mono stream at 22.05 kHz.
	const std::string other = writeMp3Bytes(dir, "other.mp3", skev::test::makeSine(440.0, 22050, 3.0, 0.5f), SF_BITRATE_MODE_CONSTANT, -1.0, 1, 22050);
	const std::vector<std::size_t> otherFrames = mpegFrames(other);
	ASSERT_GT(otherFrames.size(), 10u);
	const std::string oneOther = other.substr(otherFrames[5], otherFrames[6] - otherFrames[5]);
	const std::size_t middle = frames[frames.size() / 2];

	struct Case
	{
		std::string name;
		std::string bytes;
		bool whole;		// else: ends at the middle
	};
	std::vector<Case> cases;
	for (unsigned seed = 1; seed <= 20; ++seed)
	{
		// Every byte value, 0xFF too: noise that holds false frame headers.
		std::mt19937 generator(seed);
		std::string bytes = track;
		for (std::size_t i = 0; i < 2048; ++i)
			bytes[track.size() / 2 + i] = static_cast<char>(generator() & 0xFF);
		cases.push_back({ "2 KiB of noise over the middle, seed " + std::to_string(seed), bytes, true });
	}
	cases.push_back({ "a frame in another format in the middle", track.substr(0, middle) + oneOther + track.substr(middle), true });
	cases.push_back({ "70 KiB of zeros behind the last frame", track + std::string(70 << 10, '\0'), true });
	cases.push_back({ "70 KiB of 0xFF behind the last frame", track + std::string(70 << 10, '\xFF'), true });
	cases.push_back({ "in a WAV file", mp3InWav(withoutFirstFrame(track)), true });
	cases.push_back({ "in a WAV file with its Info header", mp3InWav(track), true });
	cases.push_back({ "another format for good from the middle", track.substr(0, middle) + withoutFirstFrame(other), false });
	cases.push_back({ "another format for 3 s from the middle, then the track's again",
		track.substr(0, middle) + withoutFirstFrame(other) + track.substr(middle), false });

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		log.clear();
		const std::string path = dir.file(c.name.find("WAV") != std::string::npos ? "case.wav" : "case.mp3");
		skev::test::writeText(path, c.bytes);
		MultiSampleBuffer buffer;
		const bool ok = decode(path, DecodeSettings(), buffer, rate, message);
		EXPECT_TRUE(ok) << message;
		if (!ok)
			continue;
		EXPECT_EQ(rate, 44100.0f);
		EXPECT_EQ(buffer.getChannelCount(), 2);
		const double decoded = static_cast<double>(buffer.getSize());
		if (c.whole)
		{
			// Damage costs the frames it covers; without an Info header the encoder's
			// delay and padding stay.
			EXPECT_GE(decoded, whole - 8 * 1152);
			EXPECT_LE(decoded, whole + 3 * 1152);
			EXPECT_EQ(log.count("changes its format"), 0) << log.all();
			continue;
		}
		const double half = static_cast<double>(frames.size() / 2 - 1) * 1152;
		EXPECT_GE(decoded, half - 2 * 1152);
		EXPECT_LE(decoded, half + 1152);
		EXPECT_EQ(log.count(skev::Logger::warnLevel(), "Audio file '" + path + "' changes its format"), 1) << log.all();
	}
}

// Tags that no tagging program writes, in front of an MP3: one of hundreds of
// thousands of tiny frames, and 100 MB of empty tag headers one after the
// other. Decoded as a load decodes them, each ends about as soon as the plain
// track, at little cost in memory (the tags are skipped unparsed, their headers
// read a block at a time within the input bound): the first two as the track,
// the last refused. A cancelled decode of the last reads nothing.
TEST(AudioDecoder, CrowdedTagsCostNoTimeNorMemory)
{
	ScratchDir dir;
	const std::string track = writeMp3(dir, "track.mp3", 10.0, false);
	const std::string audio = skev::test::readText(track);
	DecodeSettings load;
	load.mSampleRate = 48000.0f;
	load.mConverterType = 4;
	load.mMaxFrameCount = 93750000;
	load.mMaxChannelCount = 2;
	MultiSampleBuffer reference;
	float rate = 0.0f;
	std::string message;
	ASSERT_TRUE(decode(track, load, reference, rate, message)) << message;

	const auto tagged = [&dir, &audio](const std::string& name, std::size_t frames) {
		const std::string path = dir.file(name);
		skev::test::writeText(path, skev::test::makeCrowdedId3v2Tag(frames) + audio);
		return path;
	};
	const std::string headers = dir.file("headers.mp3");
	skev::utility::ErrorState error;
	ASSERT_TRUE(skev::test::writeRepeatedFile(headers, std::string("ID3\x03\0\0\0\0\0\0", 10), 100000000, audio, error)) << error.toString();

	struct Case
	{
		const char* name;
		std::string path;
		const char* refusal;	// null: decodes as the track
	};
	const Case cases[] = {
		{ "the track", track, nullptr },
		{ "100,000 text frames", tagged("crowd.mp3", 100000), nullptr },
		{ "300,000 text frames", tagged("crowd3.mp3", 300000), nullptr },
		{ "100 MB of empty tag headers", headers, "holds no audio in its first 64 MiB" },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const skev::test::PeakMemory memory;
		const auto start = std::chrono::steady_clock::now();
		MultiSampleBuffer buffer;
		const bool decoded = decode(c.path, load, buffer, rate, message);
		const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		// These took from 30 s to minutes; a plain track takes a fraction of a second.
		EXPECT_LT(seconds, 10.0);
		if (memory.available())
		{
			EXPECT_LT(memory.growth(), 48 << 20);
		}
		if (c.refusal == nullptr)
		{
			ASSERT_TRUE(decoded) << message;
			EXPECT_TRUE(buffer[0] == reference[0]) << buffer.getSize() << " frames, " << reference.getSize() << " expected";
			continue;
		}
		EXPECT_FALSE(decoded);
		EXPECT_EQ(message, "Audio file '" + c.path + "' " + c.refusal);
	}

	std::atomic<bool> cancel{ true };
	DecodeSettings cancelled = load;
	cancelled.mCancel = &cancel;
	const long long before = skev::test::threadReadBytes();
	MultiSampleBuffer buffer;
	EXPECT_FALSE(decode(headers, cancelled, buffer, rate, message));
	EXPECT_EQ(message, "Decoding of audio file '" + headers + "' was cancelled");
	if (before >= 0)
	{
		EXPECT_LT(skev::test::threadReadBytes() - before, 1 << 20);
	}
}

// A WAV whose writer never closed it (the sizes of the RIFF header and of the
// data chunk still 0, or only the data's), and one whose writer streamed (the
// data's size all ones), play the samples present; an empty data chunk that
// the RIFF size counts, followed by another chunk, holds no audio.
TEST(AudioDecoder, AWavLeftOpenByItsWriterPlaysWhatItHolds)
{
	ScratchDir dir;
	const std::string whole = writeStereoSine(dir, "whole.wav", 1.0);
	MultiSampleBuffer reference;
	float rate = 0.0f;
	std::string message;
	ASSERT_TRUE(decode(whole, DecodeSettings(), reference, rate, message)) << message;
	const std::string bytes = skev::test::readText(whole);
	const std::size_t data = bytes.find("data");
	ASSERT_NE(data, std::string::npos);

	const auto sized = [&bytes, data](std::uint32_t riff, std::uint32_t samples) {
		std::string out = bytes;
		out.replace(4, 4, littleEndian(riff, 4));
		out.replace(data + 4, 4, littleEndian(samples, 4));
		return out;
	};
	const std::uint32_t emptyRiff = static_cast<std::uint32_t>(data + 8 - 8);
	std::string emptyThenList = bytes.substr(0, data + 4) + littleEndian(0, 4) + "LIST" + littleEndian(4, 4) + "INFO";
	emptyThenList.replace(4, 4, littleEndian(static_cast<std::uint32_t>(emptyThenList.size() - 8), 4));

	struct Case
	{
		const char* name;
		std::string bytes;
		bool plays;
	};
	const Case cases[] = {
		{ "RIFF and data sizes 0", sized(0, 0), true },
		{ "data size 0, RIFF size of an empty file", sized(emptyRiff, 0), true },
		{ "data size all ones", sized(static_cast<std::uint32_t>(bytes.size() - 8), 0xFFFFFFFFu), true },
		{ "an empty data chunk, then a chunk", emptyThenList, false },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = dir.file("case.wav");
		skev::test::writeText(path, c.bytes);
		MultiSampleBuffer buffer;
		EXPECT_EQ(decode(path, DecodeSettings(), buffer, rate, message), c.plays) << message;
		if (c.plays)
		{
			EXPECT_TRUE(buffer[0] == reference[0] && buffer[1] == reference[1]) << buffer.getSize() << " frames";
			continue;
		}
		EXPECT_EQ(message, "Audio file '" + path + "' contains no audio");
	}
}

namespace
{
	// Reads of the file at `path` (below the mount point) that started at or past
	// `offset`, from the log the drive's server keeps beside the mount point of every
	// read it served ("read <path> <offset> <size>").
	int readsFrom(const skev::test::StallDrive& drive, const std::string& path, long long offset)
	{
		std::ifstream log(drive.mountPoint() + ".log");
		std::string line;
		int count = 0;
		while (std::getline(log, line))
		{
			std::istringstream fields(line);
			std::string kind, file;
			long long at = 0, size = 0;
			if (fields >> kind >> file >> at >> size && kind == "read" && file == path && at >= offset)
				++count;
		}
		return count;
	}
}

// A bad sector inside the audio (reads fail with EIO past it, as on a worn
// stick): the decode fails at once with the I/O error, whichever decoder meets
// it (libmpg123, libsndfile with its own or another library's decoding) or the
// tag skip (the last file's tag runs past the sector), and the bad sector is
// read only once. The same files off the drive decode.
TEST(AudioDecoder, AReadErrorEndsTheDecodeAtOnce)
{
	ScratchDir dir;
	const std::string folder = dir.file("folder");
	ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
	// Past the first block of headers the decoder reads, so that the decoders meet it.
	const long long bad = 200000;
	ScratchDir sources;
	// Noise, which no coder makes small.
	const auto put = [&folder, &sources](const std::string& name, double seconds, std::size_t picture) {
		const std::string source = sources.file(name);
		skev::utility::ErrorState error;
		EXPECT_TRUE(skev::test::writeAudioFile(source, stereoNoise(seconds, 0.1f, 3), 2, fileRate, error)) << error.toString();
		if (picture > 0)
		{
			EXPECT_TRUE(skev::test::addPicture(source, picture, error)) << error.toString();
		}
		skev::test::writeText(folder + "/" + name, skev::test::readText(source));
		return name;
	};
	const std::string names[] = {
		put("a.eio.mp3", 30.0, 0),
		put("b.eio.wav", 2.0, 0),
		put("c.eio.flac", 10.0, 0),
		put("d.eio.ogg", 20.0, 0),
		put("e.eio.mp3", 1.0, 512 << 10),
	};
	skev::test::StallDrive::Options options;
	options.mBadOffset = bad;
	skev::test::StallDrive drive(folder, dir.file("drive"), options);
	if (!drive.available())
		GTEST_SKIP() << drive.reason();

	for (const std::string& name : names)
	{
		SCOPED_TRACE(name);
		ASSERT_GT(static_cast<long long>(skev::test::readText(folder + "/" + name).size()), bad + 8192);
		const std::string path = drive.mountPoint() + "/" + name;
		MultiSampleBuffer buffer;
		float rate = 0.0f;
		std::string message;
		EXPECT_FALSE(decode(path, DecodeSettings(), buffer, rate, message));
		EXPECT_EQ(message, "I/O error reading audio file '" + path + "': " + skev::utility::errorText(EIO));
		EXPECT_EQ(readsFrom(drive, "/" + name, bad), 1);
		EXPECT_TRUE(decode(folder + "/" + name, DecodeSettings(), buffer, rate, message)) << message;
	}
}

// A FLAC whose header states half its length is read to its last frame, also
// behind an ID3v2 tag; one whose header states more than it holds is still
// refused as cut.
TEST(AudioDecoder, AFlacIsReadPastAShortStatedLength)
{
	ScratchDir dir;
	const std::string honest = writeStereoSine(dir, "honest.flac", 8.0);
	MultiSampleBuffer reference;
	float rate = 0.0f;
	std::string message;
	ASSERT_TRUE(decode(honest, DecodeSettings(), reference, rate, message)) << message;
	ASSERT_EQ(reference.getSize(), static_cast<std::size_t>(8 * fileRate));

	// "fLaC", the block header, then STREAMINFO, whose bytes 13 to 17 end in the count.
	auto stating = [&dir, &honest](const std::string& name, std::uint64_t frames, const std::string& before) {
		std::string bytes = skev::test::readText(honest);
		EXPECT_EQ(bytes.compare(0, 4, "fLaC"), 0);
		const std::size_t at = 8 + 13;
		bytes[at] = static_cast<char>((static_cast<unsigned char>(bytes[at]) & 0xF0) | ((frames >> 32) & 0x0F));
		for (std::size_t i = 1; i <= 4; ++i)
			bytes[at + i] = static_cast<char>((frames >> (32 - 8 * i)) & 0xFF);
		const std::string path = dir.file(name);
		skev::test::writeText(path, before + bytes);
		return path;
	};
	for (const std::string& path : { stating("short.flac", 4 * fileRate, ""), stating("tagged.flac", 4 * fileRate, id3v2Tag("Short", 64)) })
	{
		SCOPED_TRACE(path);
		MultiSampleBuffer buffer;
		ASSERT_TRUE(decode(path, DecodeSettings(), buffer, rate, message)) << message;
		EXPECT_TRUE(buffer[0] == reference[0] && buffer[1] == reference[1]) << buffer.getSize() << " frames";
	}

	const std::string claimsMore = stating("long.flac", 16 * fileRate, "");
	MultiSampleBuffer buffer;
	EXPECT_FALSE(decode(claimsMore, DecodeSettings(), buffer, rate, message));
	EXPECT_NE(message.find("is truncated: 352800 of 705600 frames decoded"), std::string::npos) << message;
}

// A decode whose cancel flag is set stops with a message and reads nothing
// of the samples.
TEST(AudioDecoder, ACancelledDecodeStops)
{
	ScratchDir dir;
	const std::string path = writeStereoSine(dir, "tone.flac", 5.0);
	std::atomic<bool> cancel{ true };
	DecodeSettings settings;
	settings.mCancel = &cancel;
	const long long before = skev::test::threadReadBytes();
	MultiSampleBuffer buffer;
	float rate = 0.0f;
	std::string message;
	EXPECT_FALSE(decode(path, settings, buffer, rate, message));
	EXPECT_EQ(message, "Decoding of audio file '" + path + "' was cancelled");
	EXPECT_EQ(buffer.getChannelCount(), 0);
	if (before >= 0)
	{
		EXPECT_LT(skev::test::threadReadBytes() - before, 4096);
	}

	cancel = false;
	EXPECT_TRUE(decode(path, settings, buffer, rate, message)) << message;
}

// Failed opens on several threads at once each report their own reason.
TEST(AudioDecoderThreads, FailedOpensReportTheirOwnReasons)
{
	ScratchDir dir;
	const std::string garbage = dir.file("garbage.wav");
	skev::test::writeText(garbage, skev::test::makeNoiseBytes(4096));
	// A WAV header that names no format.
	std::string bytes = skev::test::readText(writeStereoSine(dir, "source.wav", 0.1));
	bytes.replace(bytes.find("fmt "), 4, "fmx ");
	const std::string noFormat = dir.file("noformat.wav");
	skev::test::writeText(noFormat, bytes);

	const std::string paths[] = { garbage, noFormat };
	std::string expected[2];
	for (int i = 0; i < 2; ++i)
	{
		MultiSampleBuffer buffer;
		float rate = 0.0f;
		ASSERT_FALSE(decode(paths[i], DecodeSettings(), buffer, rate, expected[i]));
	}
	ASSERT_NE(expected[0].substr(expected[0].find(": ")), expected[1].substr(expected[1].find(": ")))
		<< "the two files must fail for different reasons";

	constexpr int kThreads = 4;
	constexpr int kRounds = 2000;
	std::atomic<int> wrong{ 0 };
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
		threads.emplace_back([&, t] {
			for (int round = 0; round < kRounds; ++round)
			{
				const int which = (round + t) % 2;
				MultiSampleBuffer buffer;
				float rate = 0.0f;
				std::string message;
				decode(paths[which], DecodeSettings(), buffer, rate, message);
				if (message != expected[which])
					++wrong;
			}
		});
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(wrong.load(), 0);
}

// A bad sector inside what libsndfile reads as it opens a file (a FLAC's cover
// art, past the first block of headers the decoder reads itself): while that
// open hangs in the read, a good file on the same drive decodes to its end and
// a corrupt one fails with its own reason, at once. When the drive goes, the
// stuck decode ends with the I/O error.
TEST(AudioDecoderThreads, AnOpenStuckInAReadHoldsNoOtherDecode)
{
	ScratchDir dir;
	const std::string folder = dir.file("folder");
	ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
	// Inside the picture, well past the decoder's own first block of headers (64 KiB).
	const long long bad = 256 << 10;
	{
		const std::string stuck = writeStereoSine(dir, "source.flac", 1.0);
		skev::utility::ErrorState error;
		ASSERT_TRUE(skev::test::addPicture(stuck, 512 << 10, error)) << error.toString();
		skev::test::writeText(folder + "/cover.stall.flac", skev::test::readText(stuck));
		skev::test::writeText(folder + "/good.flac", skev::test::readText(writeStereoSine(dir, "good.flac", 2.0)));
		skev::test::writeText(folder + "/corrupt.wav", skev::test::makeNoiseBytes(4096));
	}
	// The stall lasts an hour: an answer within the waits below did not wait for it.
	skev::test::StallDrive::Options options;
	options.mBadOffset = bad;
	skev::test::StallDrive drive(folder, dir.file("drive"), options);
	if (!drive.available())
		GTEST_SKIP() << drive.reason();
	const std::string stuckPath = drive.mountPoint() + "/cover.stall.flac";
	const std::string goodPath = drive.mountPoint() + "/good.flac";
	const std::string corruptPath = drive.mountPoint() + "/corrupt.wav";

	struct Result
	{
		bool mDecoded = false;
		std::size_t mFrames = 0;
		std::string mMessage;
	};
	const auto decodeOnItsOwn = [](const std::string& path) {
		return std::async(std::launch::async, [path] {
			Result result;
			MultiSampleBuffer buffer;
			float rate = 0.0f;
			result.mDecoded = decode(path, DecodeSettings(), buffer, rate, result.mMessage);
			result.mFrames = buffer.getSize();
			return result;
		});
	};
	const Result corruptAlone = decodeOnItsOwn(corruptPath).get();
	ASSERT_FALSE(corruptAlone.mDecoded);
	ASSERT_EQ(corruptAlone.mMessage.rfind("Unable to read audio file '" + corruptPath + "': ", 0), 0u) << corruptAlone.mMessage;

	// No early return from here: the drive must go before the stuck decode is waited for.
	std::future<Result> stuck = decodeOnItsOwn(stuckPath);
	EXPECT_TRUE(skev::test::waitUntil([&] { return drive.readsReaching("/cover.stall.flac", bad) > 0; }, std::chrono::seconds(30),
		std::chrono::milliseconds(5)));
	std::future<Result> good = decodeOnItsOwn(goodPath);
	std::future<Result> corrupt = decodeOnItsOwn(corruptPath);
	const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	const bool goodEnded = good.wait_until(limit) == std::future_status::ready;
	const bool corruptEnded = corrupt.wait_until(limit) == std::future_status::ready;
	EXPECT_TRUE(goodEnded) << "a decode waited for another's open stuck in a read";
	EXPECT_TRUE(corruptEnded) << "a failed open waited for another's open stuck in a read";
	EXPECT_EQ(stuck.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the read past the bad offset did not hang";

	drive.unmount();
	const Result goodResult = good.get();
	EXPECT_TRUE(goodResult.mDecoded) << goodResult.mMessage;
	EXPECT_EQ(goodResult.mFrames, static_cast<std::size_t>(2 * fileRate));
	EXPECT_EQ(corrupt.get().mMessage, corruptAlone.mMessage);
	const Result stuckResult = stuck.get();
	EXPECT_FALSE(stuckResult.mDecoded);
	EXPECT_EQ(stuckResult.mMessage.rfind("I/O error reading audio file '" + stuckPath + "': ", 0), 0u) << stuckResult.mMessage;
}

// A reader on another thread follows channel 0 through the progress while the
// decoder fills it: every sample it reads in place, as published, is the
// decoded one, also when the buffer grows and moves under a hold (an MP3 whose
// header counts a tenth of its frames) and when the samples are converted;
// after a failed decode it is told so and sees nothing.
TEST(AudioDecoderThreads, AReaderFollowsTheDecodeInPlace)
{
	ScratchDir dir;
	const std::string wav = writeStereoSine(dir, "tone.wav", 20.0);
	struct Case
	{
		const char* name;
		std::string path;
		float rate;
		std::uint64_t maxFrames;
		bool decodes;
	};
	const Case cases[] = {
		{ "wav", wav, 0.0f, 0, true },
		{ "growing mp3", writeMp3(dir, "lying.mp3", 20.0, true), 0.0f, 0, true },
		{ "converted flac", writeStereoSine(dir, "tone.flac", 20.0), 48000.0f, 0, true },
		{ "too long", wav, 0.0f, 10 * fileRate, false },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		DecodeProgress progress;
		DecodeSettings settings;
		settings.mSampleRate = c.rate;
		settings.mMaxFrameCount = c.maxFrames;
		settings.mProgress = &progress;

		std::vector<float> seen;
		float seenRate = 0.0f;
		bool failed = false;
		bool changed = false;
		std::thread reader([&] {
			for (int hold = 0; ; ++hold)
			{
				const DecodeProgress::Prefix prefix = progress.hold(seen.size() + 1);
				// What was read before is still there, wherever the samples are now.
				const std::size_t again = std::min<std::size_t>({ seen.size(), prefix.mCount, 64 });
				changed = changed || !std::equal(seen.begin(), seen.begin() + static_cast<long>(again), prefix.mSamples);
				if (prefix.mCount > seen.size())
					seen.insert(seen.end(), prefix.mSamples + seen.size(), prefix.mSamples + prefix.mCount);
				seenRate = prefix.mSampleRate;
				failed = prefix.mFailed;
				// Now and then a longer hold, which a growing buffer must wait for.
				if (hold % 16 == 0)
					std::this_thread::sleep_for(std::chrono::milliseconds(1));
				progress.release();
				if (prefix.mEnded)
					return;
			}
		});
		MultiSampleBuffer buffer;
		float rate = 0.0f;
		std::string message;
		const bool decoded = decode(c.path, settings, buffer, rate, message);
		reader.join();

		EXPECT_FALSE(changed);
		EXPECT_EQ(decoded, c.decodes) << message;
		EXPECT_EQ(failed, !c.decodes);
		if (c.decodes)
		{
			EXPECT_TRUE(seen == buffer[0]);
			EXPECT_EQ(seenRate, rate);
		}
		else
		{
			EXPECT_EQ(buffer.getChannelCount(), 0);
			EXPECT_NE(message.find("longer than the maximum of 441000 frames"), std::string::npos) << message;
		}
	}
}

// A move of the samples that throws may have freed them: from then on the
// reader sees a failed decode and no samples, never the old address.
TEST(DecodeProgress, AMoveThatThrowsLeavesNothingPublished)
{
	std::vector<float> samples(1000, 0.5f);
	DecodeProgress progress;
	progress.publish(samples.data(), samples.size(), 4000, 44100.0f);
	EXPECT_THROW(progress.move([&samples]() -> const float* {
		samples = std::vector<float>(2000, 0.25f);
		throw std::bad_alloc();
	}),
		std::bad_alloc);

	const DecodeProgress::Prefix prefix = progress.hold(1);
	EXPECT_TRUE(prefix.mEnded);
	EXPECT_TRUE(prefix.mFailed);
	EXPECT_EQ(prefix.mSamples, nullptr);
	EXPECT_EQ(prefix.mCount, 0u);
	progress.release();
	// The decoder's own end after the failure changes nothing.
	progress.end(false);
	EXPECT_EQ(progress.hold(1).mSamples, nullptr);
	progress.release();
}

// Memory runs out at each allocation of a decode in turn (one failure per
// decode), while a reader follows channel 0 in place: each decode either fails
// with the one message or, where the failure did not matter, gives the whole
// result; the reader only ever reads the decoded samples, and after a failure
// sees nothing. The file is a stereo MP3 whose header counts a tenth of its
// frames, so that the channels grow several times; once as it is, once
// converted to another rate. Under the address sanitizer a read of freed
// samples fails the run.
TEST(AudioDecoderThreads, RunningOutOfMemoryAnywhereLeavesTheReaderNothingStale)
{
	ScratchDir dir;
	const std::string path = dir.file("lying.mp3");
	{
		skev::utility::ErrorState error;
		ASSERT_TRUE(skev::test::writeAudioFile(path, skev::test::toChannels(skev::test::makeSine(440.0, fileRate, 10.0, 0.5f), 2), 2,
			fileRate, error)) << error.toString();
		ASSERT_TRUE(skev::test::understateMp3Length(path, 10, error)) << error.toString();
	}
	const std::string outOfMemory = "Not enough memory to decode audio file '" + path + "'";

	for (float target : { 0.0f, 48000.0f })
	{
		SCOPED_TRACE(target);
		DecodeSettings settings;
		settings.mSampleRate = target;
		settings.mConverterType = 4;

		MultiSampleBuffer reference;
		float referenceRate = 0.0f;
		skev::utility::ErrorState referenceError;
		skev::test::armAllocationFailure(0);
		const bool whole = decodeAudioFile(path, settings, reference, referenceRate, referenceError);
		const std::uint64_t allocations = skev::test::disarmAllocationFailure();
		ASSERT_TRUE(whole) << referenceError.toString();
		ASSERT_GT(reference.getSize(), static_cast<std::size_t>(9 * fileRate));
		ASSERT_GT(allocations, 10u);

		std::uint64_t failures = 0;
		for (std::uint64_t failAt = 1; failAt <= allocations; ++failAt)
		{
			SCOPED_TRACE(failAt);
			DecodeProgress progress;
			settings.mProgress = &progress;
			std::size_t wrong = 0;
			bool failed = false;
			std::thread reader([&] {
				skev::test::ExemptThread exempt;
				const std::vector<float>& expected = reference[0];
				std::size_t seen = 0;
				while (true)
				{
					const DecodeProgress::Prefix prefix = progress.hold(seen + 1);
					// The start again (wherever the samples are now), then what is new.
					for (std::size_t i = 0; i < std::min<std::size_t>(prefix.mCount, 64); ++i)
						wrong += prefix.mSamples[i] != expected[i] ? 1 : 0;
					for (std::size_t i = seen; i < prefix.mCount && i < expected.size(); ++i)
						wrong += prefix.mSamples[i] != expected[i] ? 1 : 0;
					seen = std::max(seen, prefix.mCount);
					failed = prefix.mFailed;
					const bool ended = prefix.mEnded;
					progress.release();
					if (ended)
						return;
				}
			});
			MultiSampleBuffer buffer;
			float rate = 0.0f;
			skev::utility::ErrorState error;
			skev::test::armAllocationFailure(failAt);
			const bool decoded = decodeAudioFile(path, settings, buffer, rate, error);
			skev::test::disarmAllocationFailure();
			reader.join();
			const std::string message = error.toString();

			EXPECT_EQ(wrong, 0u);
			EXPECT_EQ(failed, !decoded);
			if (decoded)
			{
				EXPECT_TRUE(buffer[0] == reference[0] && buffer[1] == reference[1]);
				EXPECT_EQ(rate, referenceRate);
				continue;
			}
			++failures;
			EXPECT_EQ(message, outOfMemory);
			EXPECT_EQ(buffer.getChannelCount(), 0);
		}
		EXPECT_GT(failures, allocations / 2);
	}
}

TEST(Waveform, ReducesToPeaksOfEqualShares)
{
	struct Case
	{
		std::vector<float> samples;
		unsigned step;
		std::size_t values;
		std::vector<float> expected;
		glm::vec2 range;
	};
	const Case cases[] = {
		{{0.1f, -0.9f, 0.2f, 0.3f, -0.4f, 0.5f}, 1, 3, {0.9f, 0.3f, 0.5f}, {0.3f, 0.9f}},
		{{0.1f, -0.9f, 0.2f, 0.3f, -0.4f, 0.5f}, 2, 2, {0.2f, 0.5f}, {0.2f, 0.5f}},		// every second sample of each share
		{{0.1f, -0.9f, 0.2f, 0.3f}, 0, 1, {0.9f}, {0.9f, 0.9f}},							// step 0 reads all
		{{0.5f, -0.25f}, 1, 4, {0.5f, 0.5f, 0.25f, 0.25f}, {0.25f, 0.5f}},				// more values than samples
		{{}, 3, 2, {0.0f, 0.0f}, {0.0f, 0.0f}},
		{{0.5f, NAN, -INFINITY, 0.25f}, 1, 2, {0.5f, 0.25f}, {0.25f, 0.5f}},
		{{0.5f}, 1, 0, {}, {0.0f, 0.0f}},
	};
	for (const Case& c : cases)
	{
		std::vector<float> output(c.values, -1.0f);
		glm::vec2 range(-5.0f, -5.0f);
		getWaveform(c.samples, c.step, range, output);
		EXPECT_EQ(output, c.expected);
		EXPECT_EQ(range, c.range);
	}
}
