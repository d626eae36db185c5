// Decoding and resampling a 5-minute stereo 44.1 kHz track (MP3 and FLAC)
// to 48 kHz, against sox doing the same conversion on the same file.
// The fixtures are written once into a temporary folder. Compare the
// decoder's time per iteration with the sox runs of the same format:
// BM_Decode/<format>/<converter> against BM_Sox/<format>/<quality>.
//
// BM_CraftedTags/<kind> decodes the same MP3 behind tags no tagging program
// writes, as a load does: a tag of 100,000 (kind 0) or 300,000 (1) tiny text
// frames, which should cost about what BM_Decode/0/4 costs, and 100 MB of
// empty tag headers (2), refused once the input bound is spent.

#include "platform/audio/audiodecoder.h"
#include "tests/support/audiofixtures.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

using namespace skev::audio;

namespace
{
	constexpr int rate = 44100;
	constexpr int seconds = 300;

	// Something like music: a few tones with vibrato plus a little noise.
	bool writeTrack(const std::string& path, int format)
	{
		SF_INFO info{};
		info.samplerate = rate;
		info.channels = 2;
		info.format = format;
		SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
		if (file == nullptr)
			return false;
		std::vector<float> chunk(4096 * 2);
		unsigned noise = 12345;
		std::size_t frame = 0;
		for (std::size_t done = 0; done < static_cast<std::size_t>(rate) * seconds; done += 4096)
		{
			for (std::size_t i = 0; i < 4096; ++i, ++frame)
			{
				const double t = static_cast<double>(frame) / rate;
				noise = noise * 1103515245u + 12345u;
				const double n = (static_cast<double>(noise >> 16) / 32768.0 - 1.0) * 0.02;
				const double v = 0.2 * std::sin(2 * M_PI * 220.0 * t + 0.3 * std::sin(2 * M_PI * 5 * t)) +
					0.15 * std::sin(2 * M_PI * 330.0 * t) + 0.1 * std::sin(2 * M_PI * 1760.0 * t) + n;
				chunk[2 * i] = static_cast<float>(v);
				chunk[2 * i + 1] = static_cast<float>(-v);
			}
			sf_writef_float(file, chunk.data(), 4096);
		}
		sf_close(file);
		return true;
	}

	// The fixtures, made once.
	struct Fixtures
	{
		Fixtures()
		{
			char pattern[] = "/tmp/moxelbench-XXXXXX";
			const char* made = ::mkdtemp(pattern);
			mDir = made != nullptr ? made : "/tmp";
			mMp3 = mDir + "/track.mp3";
			mFlac = mDir + "/track.flac";
			mReady = writeTrack(mMp3, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III) && writeTrack(mFlac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
		}
		~Fixtures()
		{
			std::error_code error;
			std::filesystem::remove_all(mDir, error);
		}
		std::string mDir, mMp3, mFlac;
		bool mReady = false;
	};

	Fixtures& fixtures()
	{
		static Fixtures instance;
		return instance;
	}

	const std::string& pathOf(int format) { return format == 0 ? fixtures().mMp3 : fixtures().mFlac; }

	int run(const std::vector<std::string>& arguments)
	{
		std::vector<char*> argv;
		for (const std::string& argument : arguments)
			argv.push_back(const_cast<char*>(argument.c_str()));
		argv.push_back(nullptr);
		pid_t pid = 0;
		if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
			return -1;
		int status = 0;
		::waitpid(pid, &status, 0);
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}
}

// Arguments: format (0 MP3, 1 FLAC), libsamplerate converter (4 linear, 2 fastest sinc).
static void BM_Decode(benchmark::State& state)
{
	if (!fixtures().mReady)
	{
		state.SkipWithError("unable to write the fixtures");
		return;
	}
	DecodeSettings settings;
	settings.mSampleRate = 48000.0f;
	settings.mConverterType = static_cast<int>(state.range(1));
	for (auto _ : state)
	{
		MultiSampleBuffer buffer;
		float sampleRate = 0.0f;
		skev::utility::ErrorState error;
		if (!decodeAudioFile(pathOf(static_cast<int>(state.range(0))), settings, buffer, sampleRate, error))
		{
			state.SkipWithError(error.toString().c_str());
			return;
		}
		benchmark::DoNotOptimize(buffer.mChannels.data());
	}
}
BENCHMARK(BM_Decode)->Args({0, 4})->Args({0, 2})->Args({1, 4})->Args({1, 2})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Argument: the kind of tag in front of the MP3 (see the top).
static void BM_CraftedTags(benchmark::State& state)
{
	if (!fixtures().mReady)
	{
		state.SkipWithError("unable to write the fixtures");
		return;
	}
	const int kind = static_cast<int>(state.range(0));
	const std::string path = fixtures().mDir + "/crafted" + std::to_string(kind) + ".mp3";
	const std::string audio = skev::test::readText(fixtures().mMp3);
	skev::utility::ErrorState error;
	if (kind < 2)
		skev::test::writeText(path, skev::test::makeCrowdedId3v2Tag(kind == 0 ? 100000 : 300000) + audio);
	else if (!skev::test::writeRepeatedFile(path, std::string("ID3\x03\0\0\0\0\0\0", 10), 100000000, audio, error))
	{
		state.SkipWithError(error.toString().c_str());
		return;
	}
	DecodeSettings settings;
	settings.mSampleRate = 48000.0f;
	settings.mConverterType = 4;
	settings.mMaxChannelCount = 2;
	for (auto _ : state)
	{
		MultiSampleBuffer buffer;
		float sampleRate = 0.0f;
		skev::utility::ErrorState decodeError;
		const bool decoded = decodeAudioFile(path, settings, buffer, sampleRate, decodeError);
		if (decoded != (kind < 2))
		{
			state.SkipWithError(decoded ? "the 100 MB of tag headers decoded" : decodeError.toString().c_str());
			return;
		}
		benchmark::DoNotOptimize(buffer.mChannels.data());
	}
	std::filesystem::remove(path);
}
BENCHMARK(BM_CraftedTags)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Arguments: format (0 MP3, 1 FLAC), sox rate quality (0 quick, 1 default high).
static void BM_Sox(benchmark::State& state)
{
	if (!fixtures().mReady)
	{
		state.SkipWithError("unable to write the fixtures");
		return;
	}
	const std::string out = fixtures().mDir + "/out.f32";
	std::vector<std::string> arguments = {"sox", "-q", pathOf(static_cast<int>(state.range(0))), "-e", "floating-point", "-b", "32", "-t", "raw", out, "rate"};
	if (state.range(1) == 0)
		arguments.push_back("-q");
	arguments.push_back("48000");
	for (auto _ : state)
	{
		if (run(arguments) != 0)
		{
			state.SkipWithError("sox failed");
			return;
		}
	}
}
BENCHMARK(BM_Sox)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
