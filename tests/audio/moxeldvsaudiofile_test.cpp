// Track file resource and the data-file groups of audio files and images.

#include "module/audio/audiofilegroup.h"
#include "platform/audio/audioservice.h"
#include "module/audio/imagegroup.h"
#include "module/audio/moxeldvsaudiofile.h"
#include "module/audio/tempoestimator.h"
#include "platform/audio/audiodecoder.h"
#include "platform/audio/audiofileresource.h"
#include "platform/audio/waveform.h"
#include "platform/core/core.h"
#include "module/framework/errorstate.h"
#include "module/framework/stringutils.h"
#include "module/skevmoxelpreview.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/peakmemory.h"
#include "tests/support/stalldrive.h"
#include "tests/support/tagfixtures.h"
#include "tests/support/waituntil.h"

#include <gtest/gtest.h>

#include <rttr/type>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace skev;
using skev::test::ScratchDir;

namespace
{
	void writeText(const std::string& path, const std::string& text)
	{
		std::ofstream out(path, std::ios::binary);
		out << text;
	}

	// A one-row 24-bit BMP with the given RGB pixels.
	void writeBMP(const std::string& path, const std::vector<std::array<std::uint8_t, 3>>& pixels)
	{
		// The width is the pixel count, so the image is always one row high.
		const std::uint32_t width = static_cast<std::uint32_t>(pixels.size());
		// Each BMP row is padded to a multiple of four bytes. Two pixels take 6 bytes, and (6 + 3)
		// / 4 * 4 gives 8; one pixel takes 3 bytes and pads to 4.
		const std::uint32_t rowBytes = (width * 3 + 3) / 4 * 4;
		// 54 is the 14-byte file header plus the 40-byte info header, and the single row follows
		// them.
		const std::uint32_t fileSize = 54 + rowBytes;
		std::vector<std::uint8_t> bytes;
		// The helpers write little-endian values, low byte first, as BMP headers expect. put32
		// writes the low half before the high half.
		auto put16 = [&](std::uint32_t v) { bytes.push_back(v & 0xff); bytes.push_back((v >> 8) & 0xff); };
		auto put32 = [&](std::uint32_t v) { put16(v & 0xffff); put16(v >> 16); };
		bytes.push_back('B'); bytes.push_back('M');
		// File header: the total size, a zero reserved word, and the offset of the pixel data,
		// which starts right after both headers.
		put32(fileSize); put32(0); put32(54);
		// Info header: its own size, the width, a height of 1, one plane, 24 bits per pixel,
		// compression 0 and the size of the padded row.
		put32(40); put32(width); put32(1); put16(1); put16(24); put32(0); put32(rowBytes);
		put32(2835); put32(2835); put32(0); put32(0);
		for (const auto& pixel : pixels)
		{
			bytes.push_back(pixel[2]);	// stored as BGR
			bytes.push_back(pixel[1]);
			bytes.push_back(pixel[0]);
		}
		// Pads the last row out to rowBytes with zeros. For two pixels, 60 bytes have been pushed,
		// and the vector grows to 62.
		bytes.resize(fileSize, 0);
		std::ofstream out(path, std::ios::binary);
		out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
	}

	// Reads the whole file into memory byte for byte, in binary mode so no newline translation
	// changes the bytes.
	std::vector<char> readBytes(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	void writeBytes(const std::string& path, const std::vector<char>& bytes)
	{
		std::ofstream out(path, std::ios::binary);
		out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	}

	// A core whose only service is the audio service, on the given backend and rate.
	class AudioCore
	{
	public:
		// Writes a project file and a service configuration into its own scratch directory, then
		// starts the engine and the services from them. A failure is recorded as a non-fatal
		// expectation, so construction still finishes.
		AudioCore(const char* backend, int sampleRate)
		{
			writeText(mDir.file("app.json"), R"({ "Objects": [ { "Type": "skev::ProjectInfo", "mID": "Project", "Title": "tracks",
				"Version": "1.0.0", "Data": "data.json", "ServiceConfig": "config.json", "Modules": [] } ] })");
			writeText(mDir.file("config.json"), skev::utility::stringFormat(
				R"({ "Objects": [ { "Type": "skev::audio::AudioServiceConfiguration", "mID": "Audio",
					"Backend": "%s", "SampleRate": %d, "InputChannelCount": 0, "OutputChannelCount": 2 } ] })", backend, sampleRate));
			utility::ErrorState error;
			EXPECT_TRUE(mCore.initializeEngine(error, mDir.file("app.json"))) << error.toString();
			mServices = mCore.initializeServices(error);
			EXPECT_NE(mServices, nullptr) << error.toString();
		}

		Core& core() { return mCore; }
		// Looks the audio service up on each call, so the services must have initialised for this
		// to return a usable reference.
		audio::NodeManager& nodeManager() { return mCore.getService<audio::AudioService>()->getNodeManager(); }

	private:
		// Declared first so the directory exists before mCore reads the files in it. As the first
		// member it is also destroyed last, after the core and its services.
		ScratchDir mDir;
		Core mCore;
		// Holds the initialised services for the object's lifetime. As the last member it is
		// released first, before the core it belongs to.
		std::unique_ptr<Core::Services> mServices;
	};

	// Writes a mono or interleaved signal as 16-bit WAV (or the path's format).
	std::string writeTrack(const ScratchDir& dir, const std::string& name, const std::vector<float>& interleaved, int channels, int rate)
	{
		// The path is returned even when writing failed; that failure shows only as a non-fatal
		// expectation.
		const std::string path = dir.file(name);
		utility::ErrorState error;
		EXPECT_TRUE(skev::test::writeAudioFile(path, interleaved, channels, rate, error)) << error.toString();
		return path;
	}

	// Takes the first signal by value, so the caller's vector is untouched and the result is first
	// followed by second.
	std::vector<float> concat(std::vector<float> first, const std::vector<float>& second)
	{
		first.insert(first.end(), second.begin(), second.end());
		return first;
	}

	// Interleaves two mono signals of one length.
	std::vector<float> stereo(const std::vector<float>& left, const std::vector<float>& right)
	{
		// Interleaves the two signals as L R L R. For left {a, b} and right {c, d} the result is
		// {a, c, b, d}, with 2 × left.size() values. Right must be at least as long as left.
		std::vector<float> out;
		for (std::size_t i = 0; i < left.size(); ++i)
		{
			out.push_back(left[i]);
			out.push_back(right[i]);
		}
		return out;
	}

	// Looks the type up by its registered name and invokes its static "description" method with no
	// instance.
	const char* describe(const char* typeName)
	{
		// The text is copied into a function-local static, so the returned pointer outlives the
		// invoke result. It is overwritten by the next call.
		static std::string text;
		text = rttr::type::get_by_name(typeName).get_method("description").invoke({}).get_value<const char*>();
		return text.c_str();
	}

	// What a load gives, found the plain way: the file decoded whole as a track
	// decodes it (at the graph's rate, linear converter), then the tempo of the
	// first four minutes of channel 0, then both waveforms.
	struct SequentialAnalysis
	{
		// The whole decoded file, one vector per channel, as the decoder returns it.
		audio::MultiSampleBuffer mBuffer;
		float mBPM = 0.0f;
		std::vector<double> mCandidates;
		// The overview always has 144 values, the size the track's overview is checked against.
		std::vector<float> mOverview = std::vector<float>(144, 0.0f);
		glm::vec2 mOverviewRange;
		// Left empty here and sized in analyseSequentially from the track length and head
		// duration.
		std::vector<float> mHead;
	};

	SequentialAnalysis analyseSequentially(const std::string& path, int graphRate, float headDuration)
	{
		SequentialAnalysis result;
		// These settings match what the track itself uses: the graph's rate, converter type 4, the
		// resource's default frame limit and at most two channels.
		audio::DecodeSettings settings;
		settings.mSampleRate = static_cast<float>(graphRate);
		settings.mConverterType = 4;
		settings.mMaxFrameCount = audio::AudioFileResource::defaultMaxFrameCount;
		settings.mMaxChannelCount = 2;
		float rate = 0.0f;
		utility::ErrorState error;
		// rate receives the rate of the decoded buffer, which the tempo and waveform steps below
		// use in place of the file's rate.
		EXPECT_TRUE(audio::decodeAudioFile(path, settings, result.mBuffer, rate, error)) << error.toString();
		// A file that decodes to no channels keeps every default: BPM 0, an all-zero overview and
		// an empty head.
		if (result.mBuffer.getChannelCount() == 0)
			return result;
		const std::vector<float>& samples = result.mBuffer[0];
		// Caps the tempo input at four minutes of channel 0. At 8000 Hz that is 8000 × 60 × 4 =
		// 1,920,000 samples; a shorter channel is used whole.
		const std::size_t count = std::min<std::size_t>(samples.size(), static_cast<std::size_t>((rate * 60.0f) * 4.0f));
		tempo::TempoEstimator estimator(rate);
		// The same 70–200 range and four beats per bar that a track has by default.
		estimator.setBPMRange(70.0, 200.0, true);
		estimator.setBeatsPerBar(4);
		result.mBPM = static_cast<float>(estimator.estimateTempoOfSamples(samples.data(), static_cast<int>(count)));
		result.mCandidates = estimator.getTempoCandidates();
		// The overview step is one hundredth of the rate in samples, for example 441 samples at
		// 44100 Hz.
		audio::getWaveform(samples, static_cast<unsigned int>(rate / 100.0f), result.mOverviewRange, result.mOverview);
		// Head size is the track's seconds × 256 / headDuration. Thirty seconds at 8000 Hz with a
		// 3 s head gives 30 × 256 / 3 = 2560 values. The cast truncates, so 2.5 s gives 213.
		result.mHead.resize(static_cast<std::size_t>(static_cast<float>(samples.size()) / rate * 256.0f / headDuration), 0.0f);
		glm::vec2 headRange;
		// The head waveform steps every 10 samples, and its range is thrown away.
		audio::getWaveform(samples, 10, headRange, result.mHead);
		return result;
	}

	// A track as a load leaves it equals the plain analysis, sample for sample and value for value.
	void expectSequentialResults(const MoxelDVSAudioFile& track, const SequentialAnalysis& expected)
	{
		// A failed assertion here returns only from this helper; the calling test carries on with
		// its next case.
		ASSERT_TRUE(track.isValid());
		const audio::MultiSampleBuffer* buffer = track.getAudio()->getBuffer();
		ASSERT_NE(buffer, nullptr);
		ASSERT_EQ(buffer->getChannelCount(), expected.mBuffer.getChannelCount());
		for (int channel = 0; channel < buffer->getChannelCount(); ++channel)
			EXPECT_TRUE((*buffer)[channel] == expected.mBuffer[channel]) << "channel " << channel;
		// Exact float equality: the track's results must be bit-identical to the sequential ones,
		// not merely close.
		EXPECT_EQ(track.getEstimatedBPM(), expected.mBPM);
		EXPECT_EQ(track.getOverview(), expected.mOverview);
		EXPECT_EQ(track.getOverviewRange(), expected.mOverviewRange);
		EXPECT_EQ(track.getHeadWaveform(), expected.mHead);
	}
}

// --- Image groups ---

TEST(ImageGroup, LoadsImagesFromADataFileAndFindsOnlyItsOwnMembers)
{
	// The data file gives the group two members: Red is declared inline, and Green is a reference
	// by identifier to a top-level object. The child group holds its own member, Nested.
	ScratchDir dir;
	writeBMP(dir.file("red.bmp"), { { 255, 0, 0 }, { 0, 0, 255 } });
	writeBMP(dir.file("green.bmp"), { { 0, 255, 0 } });
	const std::string data = dir.file("images.json");
	writeText(data, R"({ "Objects": [
		{ "Type": "skev::ImageGroup", "mID": "Mockups",
		  "Members": [ { "Type": "skev::ImageFromFile", "mID": "Red", "ImagePath": ")" + dir.file("red.bmp") + R"(" }, "Green" ],
		  "Children": [ { "Type": "skev::ImageGroup", "mID": "More",
						  "Members": [ { "Type": "skev::ImageFromFile", "mID": "Nested", "ImagePath": ")" + dir.file("green.bmp") + R"(" } ] } ] },
		{ "Type": "skev::ImageFromFile", "mID": "Green", "ImagePath": ")" + dir.file("green.bmp") + R"(" } ] })");

	Core core;
	ResourceManager manager(core);
	utility::ErrorState error;
	ASSERT_TRUE(manager.loadFile(data, error)) << error.toString();

	// Only the top-level group is fetched; the child group is reached through mChildren.
	rtti::ObjectPtr<ImageGroup> group = manager.findObject<ImageGroup>("Mockups");
	ASSERT_TRUE(group);
	ASSERT_EQ(group->mMembers.size(), 2u);
	// Members keep the order the data file lists them in, whether inline or by reference.
	EXPECT_EQ(group->mMembers[0]->mID, "Red");		// data-file order
	EXPECT_EQ(group->mMembers[1]->mID, "Green");

	rtti::ObjectPtr<Image> red = group->findObject("Red");
	ASSERT_TRUE(red);
	EXPECT_EQ(red->getWidth(), 2);
	EXPECT_EQ(red->getHeight(), 1);
	// The two-pixel image comes back as four bytes per pixel with alpha 255: red, then blue.
	EXPECT_EQ(red->getPixels(), (std::vector<std::uint8_t> { 255, 0, 0, 255, 0, 0, 255, 255 }));
	// A member given by reference resolves to the same object the manager holds, not a copy.
	EXPECT_EQ(group->findObject("Green").get(), manager.findObject<Image>("Green").get());
	// The lookup is exact and case-sensitive.
	EXPECT_FALSE(group->findObject("green"));		// exact identifiers only
	EXPECT_FALSE(group->findObject("Nested"));		// children are not searched
	ASSERT_EQ(group->mChildren.size(), 1u);
	// A child group finds its own member, though the parent's lookup above does not.
	EXPECT_EQ(group->mChildren[0]->findObject("Nested")->getPixels(), (std::vector<std::uint8_t> { 0, 255, 0, 255 }));

	EXPECT_STREQ(describe("skev::ImageGroup"), "Groups together a set of 'skev::Image' objects");
	// The group type is registered with this module's descriptor and under its qualified name.
	EXPECT_EQ(rtti::getModuleDescription(rttr::type::get<ImageGroup>()), &skevmoxelpreview_mod_descriptor);
	EXPECT_EQ(rttr::type::get<ImageGroup>().get_name(), "skev::ImageGroup");
}

TEST(ImageGroup, RefusesImagesThatCannotBeRead)
{
	// broken.png exists as a regular file, so only decoding can fail for it.
	ScratchDir dir;
	writeText(dir.file("broken.png"), "not an image at all");
	struct Case { const char* mName; std::string mPath; std::string mMessage; };
	const std::vector<Case> cases = {
		{ "missing", dir.file("missing.png"), "Image '" + dir.file("missing.png") + "' doesn't exist" },
		{ "directory", dir.path(), "Image '" + dir.path() + "' is not a regular file" },
		{ "undecodable", dir.file("broken.png"), "Unable to load image '" + dir.file("broken.png") + "'" },
	};
	for (const Case& bad : cases)
	{
		SCOPED_TRACE(bad.mName);
		// Each case rewrites the same data file and uses a fresh core and manager, so nothing from
		// an earlier failed load carries over.
		const std::string data = dir.file("images.json");
		writeText(data, R"({ "Objects": [ { "Type": "skev::ImageGroup", "mID": "Icons",
			"Members": [ { "Type": "skev::ImageFromFile", "mID": "Icon", "ImagePath": ")" + bad.mPath + R"(" } ] } ] })");
		Core core;
		ResourceManager manager(core);
		utility::ErrorState error;
		EXPECT_FALSE(manager.loadFile(data, error));
		EXPECT_NE(error.toString().find(bad.mMessage), std::string::npos) << error.toString();
		// A failed load registers no objects, not even the group that holds the bad image.
		EXPECT_FALSE(manager.findObject("Icons"));
	}
}

// --- Track file: validation ---

TEST(MoxelDVSAudioFile, InitRefusesWhatItCannotAnalyse)
{
	constexpr int rate = 44100;
	// The "manual" backend and a fixed rate give a known graph rate for every case.
	AudioCore audio("manual", rate);
	ScratchDir dir;
	const std::string good = writeTrack(dir, "good.wav", skev::test::makeSine(440.0, rate, 1.0), 1, rate);
	const std::vector<char> goodBytes = readBytes(good);

	writeText(dir.file("empty.wav"), "");
	// Keeps only the 44-byte canonical WAV header, so the file declares data but holds none; the
	// expected message counts 0 frames read.
	writeBytes(dir.file("header.wav"), std::vector<char>(goodBytes.begin(), goodBytes.begin() + 44));
	// Cutting the file at half its size leaves a header that promises more samples than remain.
	writeBytes(dir.file("truncated.wav"), std::vector<char>(goodBytes.begin(), goodBytes.begin() + static_cast<long>(goodBytes.size() / 2)));
	std::vector<char> noise(4096);
	for (std::size_t i = 0; i < noise.size(); ++i)
		noise[i] = static_cast<char>((i * 2654435761u) >> 13);
	writeBytes(dir.file("corrupt.flac"), noise);
	// A FLAC stream whose header is intact and whose frames are noise.
	std::vector<char> garbled = readBytes(writeTrack(dir, "garbled.flac", skev::test::makeSine(440.0, rate, 1.0), 1, rate));
	// Overwrites 4096 bytes from offset 200 of a valid FLAC without changing its length. The
	// message expected for it is a truncation, not an unreadable file.
	std::copy(noise.begin(), noise.end(), garbled.begin() + 200);
	writeBytes(dir.file("garbled.flac"), garbled);
	// 3 × 4410 interleaved values are 0.1 s of three-channel audio at 44100 Hz.
	const std::vector<float> threeChannels(3 * 4410, 0.1f);
	const std::string three = writeTrack(dir, "three.wav", threeChannels, 3, rate);
	std::vector<char> zeroRate = goodBytes;		// the rate field of the canonical header
	// Only these four bytes differ from good.wav, so the failure can come from nothing else.
	std::fill(zeroRate.begin() + 24, zeroRate.begin() + 28, 0);
	writeBytes(dir.file("zerorate.wav"), zeroRate);

	struct Case
	{
		const char* mName;
		std::string mPath;
		glm::vec2 mBPMRange;
		float mHeadDuration;
		std::string mMessage;
	};
	// The default BPM range, used by every case that is not about the range.
	const glm::vec2 range = { 70.0f, 200.0f };
	// Path and settings are checked before the file is opened: the inverted range and zero head
	// duration use a good file. Numbers in messages are printed with two decimals.
	const std::vector<Case> cases = {
		{ "no path", "", range, 3.0f, "Missing file path" },
		{ "missing file", dir.file("missing.wav"), range, 3.0f, "File '" + dir.file("missing.wav") + "' doesn't exist" },
		{ "inverted BPM range", good, { 150.0f, 100.0f }, 3.0f, "Invalid BPM range, x '150.00' exceeds y '100.00'" },
		{ "NaN in BPM range", good, { NAN, 100.0f }, 3.0f, "Invalid BPM range" },
		{ "zero head duration", good, range, 0.0f, "Invalid head duration '0.00', must be above 0" },
		{ "directory", dir.path(), range, 3.0f, "Audio file '" + dir.path() + "' is not a regular file" },
		{ "empty file", dir.file("empty.wav"), range, 3.0f, "Unable to read audio file '" + dir.file("empty.wav") + "'" },
		{ "header only", dir.file("header.wav"), range, 3.0f, "Audio file '" + dir.file("header.wav") + "' is truncated: 0 of" },
		{ "truncated", dir.file("truncated.wav"), range, 3.0f, "Audio file '" + dir.file("truncated.wav") + "' is truncated" },
		{ "not audio", dir.file("corrupt.flac"), range, 3.0f, "Unable to read audio file '" + dir.file("corrupt.flac") + "'" },
		{ "garbled frames", dir.file("garbled.flac"), range, 3.0f, "Audio file '" + dir.file("garbled.flac") + "' is truncated" },
		{ "sample rate 0", dir.file("zerorate.wav"), range, 3.0f, "Unable to read audio file '" + dir.file("zerorate.wav") + "'" },
		{ "three channels", three, range, 3.0f, "Audio file '" + three + "' has 3 channels, more than the 2 that can be played" },
	};
	for (const Case& bad : cases)
	{
		SCOPED_TRACE(bad.mName);
		// Each case builds a fresh track and sets the fields before init, as a loader would.
		MoxelDVSAudioFile track(audio.core(), bad.mPath);
		track.mBPMRange = bad.mBPMRange;
		track.mHeadDuration = bad.mHeadDuration;
		utility::ErrorState error;
		EXPECT_FALSE(track.init(error));
		EXPECT_NE(error.toString().find(bad.mMessage), std::string::npos) << error.toString();
		// After a failed init the track holds no audio resource and both waveforms stay empty.
		EXPECT_FALSE(track.isValid());
		EXPECT_EQ(track.getAudio(), nullptr);
		EXPECT_TRUE(track.getOverview().empty());
		EXPECT_TRUE(track.getHeadWaveform().empty());
	}

	// A one-BPM range is fine.
	MoxelDVSAudioFile narrow(audio.core(), good);
	// Equal bounds are accepted; only a lower bound above the upper one is refused.
	narrow.mBPMRange = { 120.0f, 120.0f };
	utility::ErrorState error;
	EXPECT_TRUE(narrow.init(error)) << error.toString();
	EXPECT_TRUE(narrow.isValid());
}

TEST(MoxelDVSAudioFile, SilenceIsAValidTrackWithoutTempo)
{
	constexpr int rate = 44100;
	AudioCore audio("manual", rate);
	ScratchDir dir;
	// Ten seconds of mono silence, so there are no onsets to find a tempo from.
	const std::string path = writeTrack(dir, "silence.flac", skev::test::makeSilence(rate, 10.0), 1, rate);
	MoxelDVSAudioFile track(audio.core(), path);
	utility::ErrorState error;
	ASSERT_TRUE(track.init(error)) << error.toString();
	EXPECT_TRUE(track.isValid());
	// A BPM of 0 marks "no tempo found" without failing the load.
	EXPECT_EQ(track.getEstimatedBPM(), 0.0f);
	ASSERT_EQ(track.getOverview().size(), 144u);
	EXPECT_TRUE(std::all_of(track.getOverview().begin(), track.getOverview().end(), [](float v) { return v == 0.0f; }));
	// With no signal the overview range is (0, 0), and each of the 144 values is 0.
	EXPECT_EQ(track.getOverviewRange(), glm::vec2(0.0f, 0.0f));
}

// --- Track file: decoding, tags, tempo ---

TEST(MoxelDVSAudioFile, ReadsTagsAndEstimatesTheTempoOfEveryFormat)
{
	constexpr int rate = 44100;
	AudioCore audio("manual", rate);
	ScratchDir dir;
	// Twenty seconds of a 128 BPM pattern, copied into two channels.
	const std::vector<float> drums = skev::test::toChannels(skev::test::makeDrumPattern(128.0, rate, 20.0), 2);
	for (const char* name : { "drums.wav", "drums.flac", "drums.ogg", "drums.mp3", "drums.aiff" })
	{
		SCOPED_TRACE(name);
		const std::string path = writeTrack(dir, name, drums, 2, rate);
		utility::ErrorState error;
		// Title, artist and BPM tags are written into each format after the audio.
		ASSERT_TRUE(skev::test::writeTags(path, { { "TITLE", { "Groove" } }, { "ARTIST", { "Band" } }, { "BPM", { "128" } } }, error))
			<< error.toString();

		MoxelDVSAudioFile track(audio.core(), path);
		// The display name is "Title - Artist", read when the track is built, before any decode.
		EXPECT_EQ(track.getTag().mDisplayName, "Groove - Band");	// read at construction
		// Building a track does not decode it; it stays invalid until init succeeds.
		EXPECT_FALSE(track.isValid());
		ASSERT_TRUE(track.init(error)) << error.toString();
		EXPECT_NEAR(track.getEstimatedBPM(), 128.0f, 0.5f);
		ASSERT_NE(track.getAudio(), nullptr);
		// The decoded resource takes the file name, extension included, as its identifier.
		EXPECT_EQ(track.getAudio()->mID, name);
		EXPECT_EQ(track.getAudio()->mSampleRate, static_cast<float>(rate));
		ASSERT_NE(track.getAudio()->getBuffer(), nullptr);
		EXPECT_EQ(track.getAudio()->getBuffer()->getChannelCount(), 2);
		// Allows 1% either way around 20 s of frames, because container formats may add or drop
		// frames at the ends.
		EXPECT_NEAR(static_cast<double>(track.getAudio()->getBuffer()->getSize()), 20.0 * rate, 0.01 * rate);
	}

	// The copying constructor keeps the given tag and never opens the file for it.
	AudioTag tag(dir.file("drums.wav"));
	tag.mTitle = "Renamed";
	MoxelDVSAudioFile copied(audio.core(), dir.file("drums.wav"), tag);
	EXPECT_EQ(copied.getTag().mTitle, "Renamed");
	// mPath is the path given, unchanged.
	EXPECT_EQ(copied.mPath, dir.file("drums.wav"));
}

TEST(MoxelDVSAudioFile, AnalysesChannelZeroOfAStereoTrack)
{
	constexpr int rate = 22050;
	AudioCore audio("manual", rate);
	ScratchDir dir;
	// Loud 100 BPM clicks at 0.9 and quieter 150 BPM clicks at 0.3, so which channel wins does not
	// come down to level.
	const std::vector<float> slow = skev::test::makeClickTrack(100.0, rate, 20.0, 0.9f);
	const std::vector<float> fast = skev::test::makeClickTrack(150.0, rate, 20.0, 0.3f);
	struct Case { const char* mName; std::vector<float> mLeft; std::vector<float> mRight; float mBPM; };
	// Swapping the channels flips the expected tempo, so the estimate follows channel 0 and not
	// the louder channel or a mix.
	const std::vector<Case> cases = {
		{ "slow left", slow, fast, 100.0f },
		{ "fast left", fast, slow, 150.0f },
	};
	for (const Case& test : cases)
	{
		SCOPED_TRACE(test.mName);
		// Each case writes its own file, named after the case.
		const std::string path = writeTrack(dir, std::string(test.mName) + ".wav", stereo(test.mLeft, test.mRight), 2, rate);
		MoxelDVSAudioFile track(audio.core(), path);
		utility::ErrorState error;
		ASSERT_TRUE(track.init(error)) << error.toString();
		EXPECT_NEAR(track.getEstimatedBPM(), test.mBPM, 0.5f);

		// Both waveforms are those of the left channel alone.
		const std::string leftPath = writeTrack(dir, std::string(test.mName) + "-left.wav", test.mLeft, 1, rate);
		MoxelDVSAudioFile left(audio.core(), leftPath);
		ASSERT_TRUE(left.init(error)) << error.toString();
		EXPECT_EQ(track.getOverview(), left.getOverview());
		EXPECT_EQ(track.getOverviewRange(), left.getOverviewRange());
		EXPECT_EQ(track.getHeadWaveform(), left.getHeadWaveform());
		// Exact equality, so the stereo and mono decodes of channel 0 must agree value for value.
		EXPECT_EQ(track.getEstimatedBPM(), left.getEstimatedBPM());
	}
}

TEST(MoxelDVSAudioFile, EstimatesTheTempoFromTheFirstFourMinutesOnly)
{
	// A low rate keeps a five-minute track small.
	constexpr int rate = 8000;
	AudioCore audio("manual", rate);
	ScratchDir dir;
	// Seventy seconds of 120 BPM clicks.
	const std::vector<float> clicks = skev::test::makeClickTrack(120.0, rate, 70.0);

	// Clicks that start after four minutes are not heard.
	const std::string late = writeTrack(dir, "late.wav", concat(skev::test::makeSilence(rate, 240.0), clicks), 1, rate);
	MoxelDVSAudioFile lateTrack(audio.core(), late);
	utility::ErrorState error;
	ASSERT_TRUE(lateTrack.init(error)) << error.toString();
	EXPECT_EQ(lateTrack.getEstimatedBPM(), 0.0f);

	// ... though the whole channel has a clear tempo.
	const std::vector<float>& whole = (*lateTrack.getAudio()->getBuffer())[0];
	// 310 s × 8000 Hz = 2,480,000 samples, so the whole file was decoded even though only the
	// start was analysed.
	ASSERT_EQ(whole.size(), static_cast<std::size_t>(310 * rate));
	// The same settings on the whole channel find 120 BPM, so the 0 above comes from the window
	// alone.
	tempo::TempoEstimator estimator(static_cast<float>(rate));
	estimator.setBPMRange(70.0, 200.0, true);
	EXPECT_NEAR(estimator.estimateTempoOfSamples(whole.data(), static_cast<int>(whole.size())), 120.0, 0.5);

	// Clicks that start ten seconds before the four minutes are.
	const std::string early = writeTrack(dir, "early.wav", concat(skev::test::makeSilence(rate, 230.0), clicks), 1, rate);
	MoxelDVSAudioFile earlyTrack(audio.core(), early);
	ASSERT_TRUE(earlyTrack.init(error)) << error.toString();
	EXPECT_NEAR(earlyTrack.getEstimatedBPM(), 120.0f, 0.5f);
}

// The tempo analysis reads channel 0 while it is decoded; the track holds what
// the plain sequential analysis gives: the same samples, tempo and waveforms.
// Formats, mono and stereo, rates with and without conversion, tracks shorter
// and longer than the four analysed minutes, silence and a tone without tempo.
TEST(MoxelDVSAudioFile, TheLoadGivesTheResultsOfTheSequentialAnalysis)
{
	struct Case
	{
		const char* name;
		std::vector<float> mono;
		int channels;
		int fileRate;
		int graphRate;
		float headDuration;
	};
	// drums.flac is converted from 22050 to 44100 Hz. long.wav is 200 s of clicks plus 70 s of
	// drums, so its second tempo lies past the window. long.flac is 250 s converted down to 8000
	// Hz.
	const Case cases[] = {
		{ "drums.wav", skev::test::makeDrumPattern(128.0, 44100, 30.0), 2, 44100, 44100, 3.0f },
		{ "drums.flac", skev::test::makeDrumPattern(96.0, 22050, 25.0, 2), 1, 22050, 44100, 3.0f },
		{ "drums.mp3", skev::test::makeDrumPattern(140.0, 44100, 20.0, 3), 2, 44100, 44100, 6.0f },
		{ "drums.ogg", skev::test::makeDrumPattern(122.0, 48000, 20.0, 4), 2, 48000, 44100, 1.0f },
		{ "long.wav", concat(skev::test::makeClickTrack(90.0, 8000, 200.0), skev::test::makeDrumPattern(150.0, 8000, 70.0)), 1, 8000, 8000, 3.0f },
		{ "long.flac", skev::test::makeDrumPattern(115.0, 11025, 250.0, 5), 2, 11025, 8000, 3.0f },
		{ "silence.wav", skev::test::makeSilence(44100, 10.0), 2, 44100, 44100, 3.0f },
		{ "tone.flac", skev::test::makeSine(330.0, 44100, 10.0), 1, 44100, 44100, 3.0f },
	};
	ScratchDir dir;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// A fresh core for each case, because the graph rate changes between cases.
		AudioCore audio("manual", c.graphRate);
		const std::string path = writeTrack(dir, c.name, skev::test::toChannels(c.mono, c.channels), c.channels, c.fileRate);
		// The expected results come from the file on disk at the same graph rate and head
		// duration, before the track loads it.
		const SequentialAnalysis expected = analyseSequentially(path, c.graphRate, c.headDuration);
		MoxelDVSAudioFile track(audio.core(), path);
		track.mHeadDuration = c.headDuration;
		utility::ErrorState error;
		ASSERT_TRUE(track.init(error)) << error.toString();
		expectSequentialResults(track, expected);
	}
}

TEST(MoxelDVSAudioFile, WaveformSizesFollowTheLengthAndHeadDuration)
{
	constexpr int rate = 8000;
	AudioCore audio("manual", rate);
	ScratchDir dir;
	struct Case { double mSeconds; float mHeadDuration; std::size_t mHeadValues; };
	// Head size is seconds × 256 / head duration. 30 × 256 / 3 = 2560; 180 × 256 / 6 = 7680; 10 ×
	// 256 / 0.5 = 5120; 2.5 × 256 / 3 = 213.3, truncated to 213; 0.01 × 256 / 3 falls below 1 and
	// gives 0. The last case would ask for 256 million values and is capped at the 8000 samples of
	// one second.
	const std::vector<Case> cases = {
		{ 30.0, 3.0f, 2560 },
		{ 180.0, 6.0f, 7680 },
		{ 10.0, 0.5f, 5120 },
		{ 2.5, 3.0f, 213 },		// truncated
		{ 0.01, 3.0f, 0 },
		{ 1.0, 1.0e-6f, 8000 },	// never more values than samples
	};
	for (const Case& test : cases)
	{
		SCOPED_TRACE(test.mSeconds);
		SCOPED_TRACE(test.mHeadDuration);
		// A square wave: every sample is at full level, whichever samples a step reads.
		std::vector<float> square(static_cast<std::size_t>(test.mSeconds * rate));
		for (std::size_t i = 0; i < square.size(); ++i)
			square[i] = (i / 40) % 2 == 0 ? 0.5f : -0.5f;
		// Each case overwrites square.wav; the previous track has already been destroyed by then.
		const std::string path = writeTrack(dir, "square.wav", square, 1, rate);
		MoxelDVSAudioFile track(audio.core(), path);
		track.mHeadDuration = test.mHeadDuration;
		utility::ErrorState error;
		ASSERT_TRUE(track.init(error)) << error.toString();
		EXPECT_EQ(track.getOverview().size(), 144u);
		EXPECT_EQ(track.getHeadWaveform().size(), test.mHeadValues);
		// Both ends of the range are 0.5, because every overview value is the same.
		EXPECT_EQ(track.getOverviewRange(), glm::vec2(0.5f, 0.5f));
		for (float value : track.getOverview())
			ASSERT_EQ(value, 0.5f);
		for (float value : track.getHeadWaveform())
			ASSERT_EQ(value, 0.5f);
	}
}

TEST(MoxelDVSAudioFile, DecodesAtTheGraphRate)
{
	// A 22.05 kHz file in a 44.1 kHz graph: resampled, with the linear converter.
	AudioCore audio("manual", 44100);
	ScratchDir dir;
	// Thirty seconds of a 200 Hz tone at half the graph's rate.
	const std::string path = writeTrack(dir, "low.wav", skev::test::makeSine(200.0, 22050, 30.0), 1, 22050);
	MoxelDVSAudioFile track(audio.core(), path);
	utility::ErrorState error;
	ASSERT_TRUE(track.init(error)) << error.toString();
	const audio::AudioFileResource* decoded = track.getAudio();
	EXPECT_EQ(decoded->mSampleRate, 44100.0f);
	// The resource records that it resampled, and with mode 4, the same converter type the
	// sequential analysis uses.
	EXPECT_TRUE(decoded->mResample);
	EXPECT_EQ(decoded->mResampleMode, 4);
	// 30 s at 44100 Hz is 1,323,000 frames. The 100-frame tolerance covers the converter's edges.
	EXPECT_NEAR(static_cast<double>(decoded->getBuffer()->getSize()), 30.0 * 44100, 100.0);
	// The head size follows the length in seconds, not the file's rate: 30 × 256 / 3 = 2560.
	EXPECT_EQ(track.getHeadWaveform().size(), 2560u);
}

TEST(MoxelDVSAudioFile, RefusesMoreDecodedFramesThanItsLimit)
{
	// The limit counts frames at the graph's rate, whatever the file's rate or its header says.
	AudioCore audio("manual", 44100);
	ScratchDir dir;
	// Two seconds at 22050 Hz is 44100 frames in the file, below both limits used here.
	const std::string path = writeTrack(dir, "long.wav", skev::test::makeSine(200.0, 22050, 2.0), 1, 22050);

	MoxelDVSAudioFile tooLong(audio.core(), path);
	tooLong.mMaxFrameCount = 60000;		// 2 s at 44.1 kHz is 88200 frames
	utility::ErrorState error;
	EXPECT_FALSE(tooLong.init(error));
	EXPECT_FALSE(tooLong.isValid());
	EXPECT_EQ(tooLong.getAudio(), nullptr);
	EXPECT_NE(error.toString().find("longer than the maximum of 60000 frames"), std::string::npos) << error.toString();

	MoxelDVSAudioFile fits(audio.core(), path);
	// 88,200 frames after resampling fit within 90,000.
	fits.mMaxFrameCount = 90000;
	utility::ErrorState fine;
	EXPECT_TRUE(fits.init(fine)) << fine.toString();
}

// An MP3 whose Info header counts a tenth of its frames: the tags say 1 s,
// the track holds all 10 s, and the frame limit holds for what the header
// left out.
TEST(MoxelDVSAudioFile, AnMp3IsDecodedPastAHeaderThatUnderstatesItsLength)
{
	AudioCore audio("manual", 44100);
	ScratchDir dir;
	// Ten seconds of 120 BPM clicks, so both the length and the tempo are checked.
	const std::string path = writeTrack(dir, "lying.mp3", skev::test::makeClickTrack(120.0, 44100, 10.0), 1, 44100);
	utility::ErrorState error;
	// Rewrites the header so it counts a tenth of the frames.
	ASSERT_TRUE(skev::test::understateMp3Length(path, 10, error)) << error.toString();

	MoxelDVSAudioFile track(audio.core(), path);
	// The tag reader believes the header: about 1 s.
	EXPECT_NEAR(track.getTag().mTrackLength, 1.0f, 0.1f);
	ASSERT_TRUE(track.init(error)) << error.toString();
	// Close to all 10 s is decoded; the tolerance of 3000 frames covers the MP3 encoder's padding
	// at the ends.
	EXPECT_NEAR(static_cast<double>(track.getAudio()->getBuffer()->getSize()), 10.0 * 44100, 3000.0);
	EXPECT_NEAR(track.getEstimatedBPM(), 120.0f, 0.5f);

	MoxelDVSAudioFile limited(audio.core(), path);
	// 5 × 44100 = 220,500 frames. The header's claimed second is well within this, but the real 10
	// s is not, so the limit applies to the frames actually decoded.
	limited.mMaxFrameCount = 5 * 44100;
	utility::ErrorState refused;
	EXPECT_FALSE(limited.init(refused));
	EXPECT_EQ(limited.getAudio(), nullptr);
	EXPECT_NE(refused.toString().find("longer than the maximum of 220500 frames"), std::string::npos) << refused.toString();
}

// NaN and infinite samples of a float file reach the track's buffer, at the
// graph's rate, as silence; the analysis works on the rest.
TEST(MoxelDVSAudioFile, NonFiniteSamplesReachTheTrackAsSilence)
{
	AudioCore audio("manual", 44100);
	ScratchDir dir;
	std::vector<float> clicks = skev::test::makeClickTrack(120.0, 22050, 8.0);
	// Second 1 of the file (samples 22050 to 44099) becomes NaN, and second 3 alternates between
	// positive and negative infinity.
	for (std::size_t i = 0; i < 22050; ++i)
	{
		clicks[22050 + i] = std::numeric_limits<float>::quiet_NaN();
		clicks[3 * 22050 + i] = i % 2 == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
	}
	const std::string path = dir.file("float.wav");
	utility::ErrorState error;
	// Written as float WAV so the non-finite values are stored as they are, not clipped by integer
	// conversion.
	ASSERT_TRUE(skev::test::writeAudioFile(path, skev::test::AudioFormat::WavFloat, clicks, 1, 22050, error)) << error.toString();

	MoxelDVSAudioFile track(audio.core(), path);
	ASSERT_TRUE(track.init(error)) << error.toString();
	const audio::MultiSampleBuffer* buffer = track.getAudio()->getBuffer();
	ASSERT_NE(buffer, nullptr);
	// Eight seconds at the graph's 44100 Hz after resampling.
	EXPECT_NEAR(static_cast<double>(buffer->getSize()), 8.0 * 44100, 100.0);
	const std::vector<float>& samples = (*buffer)[0];
	EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); }));
	// Seconds 1 and 3 at the graph rate must be exactly zero; 10 samples at each edge are left
	// unchecked.
	EXPECT_TRUE(std::all_of(samples.begin() + 44100 + 10, samples.begin() + 2 * 44100 - 10, [](float x) { return x == 0.0f; }));
	EXPECT_TRUE(std::all_of(samples.begin() + 3 * 44100 + 10, samples.begin() + 4 * 44100 - 10, [](float x) { return x == 0.0f; }));
	EXPECT_TRUE(std::all_of(track.getOverview().begin(), track.getOverview().end(), [](float x) { return std::isfinite(x); }));
	// The overview's upper bound stays at most 1, the full-scale level of the finite clicks.
	EXPECT_LE(track.getOverviewRange().y, 1.0f);
}

// A file of 8 GiB (sparse) of zeros or with a real start and a hole: the tags
// give no length, and init fails with a message after a bounded read.
TEST(MoxelDVSAudioFile, JunkFailsAfterABoundedRead)
{
	// The per-thread read counter returns a negative value when it cannot be read.
	if (skev::test::threadReadBytes() < 0)
		GTEST_SKIP() << "the kernel's per-thread read count is not available";
	AudioCore audio("manual", 44100);
	ScratchDir dir;
	const std::string real = writeTrack(dir, "real.flac", skev::test::makeSine(200.0, 44100, 2.0), 1, 44100);
	struct Case
	{
		const char* name;
		std::string prefix;
		const char* expected;
	};
	// An all-zero FLAC and an all-zero MP3, and a FLAC whose first 16384 bytes come from a real
	// file followed by zeros. The last one fails with a message about the region past its start.
	const Case cases[] = {
		{ "zeros.flac", "", "Unable to read audio file" },
		{ "zeros.mp3", "", "Unable to read audio file" },
		{ "start.flac", skev::test::readText(real).substr(0, 16384), "holds no audio in the 64 MiB after its first" },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = dir.file(c.name);
		utility::ErrorState error;
		// 8ull << 30 is 8 GiB, written sparse so it takes little disk space.
		ASSERT_TRUE(skev::test::writeSparseFile(path, c.prefix, 8ull << 30, error)) << error.toString();
		// Reads are counted on this thread only, from just before the track is built, so the tag
		// read at construction counts too.
		const long long before = skev::test::threadReadBytes();
		MoxelDVSAudioFile track(audio.core(), path);
		EXPECT_FALSE(track.init(error));
		// Bytes read are bounded by the tag reader's limit plus the decoder's limit for input
		// without audio, far below the 8 GiB on disk.
		EXPECT_LE(skev::test::threadReadBytes() - before, static_cast<long long>(AudioTag::maxReadBytes + audio::maxInputWithoutAudio));
		EXPECT_FALSE(track.isValid());
		EXPECT_EQ(track.getAudio(), nullptr);
		EXPECT_NE(error.toString().find(c.expected), std::string::npos) << error.toString();
	}
}

// Tracks whose ID3v2 tags TagLib would inflate to 256 MiB, or recurse into
// until the stack ran out, load like any other: the tags around the culprit
// read in bounded memory, and the audio behind them is decoded and analysed
// as it is behind a plain tag. With no audio behind it, a crafted tag fails
// to load as a plain tag alone does.
TEST(MoxelDVSAudioFile, TracksWithCraftedTagsLoadLikeAnyOther)
{
	namespace id3 = skev::test::id3;
	AudioCore audio("manual", 44100);
	ScratchDir dir;
	const std::string inflating = id3::deflate(std::string("x\0", 2), 256u << 20);
	auto around = [](const std::string& frames) {
		// Each tag puts the crafted frames after the title and artist frames, so both names must
		// be read past them.
		return id3::tag(4, { id3::text(4, "TIT2", "Crafted"), id3::text(4, "TPE1", "After"), frames });
	};
	const std::string plain = around("");
	const std::string compressed = around(id3::compressed(4, "PRIV", inflating, (256u << 20) + 2));
	const std::string chapters = around(id3::nestedChapters(100000));
	auto tagged = [&](const std::string& name, const std::string& tag, bool audible) {
		const std::string path = dir.file(name);
		// A WAV always gets audio, and its tag goes in as an ID3 chunk. An MP3 gets its tag
		// prepended, either to real audio or to an empty file.
		const bool wav = name.find(".wav") != std::string::npos;
		if (audible || wav)
			writeTrack(dir, name, skev::test::makeClickTrack(120.0, 44100, 8.0), 1, 44100);
		else
			skev::test::writeText(path, "");
		utility::ErrorState error;
		if (wav)
		{
			EXPECT_TRUE(skev::test::addId3Chunk(path, tag, error)) << error.toString();
		}
		else
			skev::test::prependTag(path, tag);
		return path;
	};

	for (const char* format : { ".mp3", ".wav" })
	{
		SCOPED_TRACE(format);
		utility::ErrorState error;
		// The same audio behind a plain tag is the reference for length, samples and tempo.
		MoxelDVSAudioFile reference(audio.core(), tagged(std::string("plain") + format, plain, true));
		ASSERT_TRUE(reference.init(error)) << error.toString();
		for (const std::string& tag : { compressed, chapters })
		{
			// The file name follows the crafted tag, so each case writes its own file.
			const std::string path = tagged(std::string(tag == compressed ? "compressed" : "chapters") + format, tag, true);
			SCOPED_TRACE(path);
			// Peak memory is measured from here, over the build and init of the crafted track.
			const skev::test::PeakMemory memory;
			MoxelDVSAudioFile track(audio.core(), path);
			ASSERT_TRUE(track.init(error)) << error.toString();
			if (memory.available())
			{
				// Growth must stay under 64 MiB, a quarter of what the compressed frame declares.
				EXPECT_LE(memory.growth(), 64ll << 20);
			}
			EXPECT_EQ(track.getTag().mDisplayName, "Crafted - After");
			EXPECT_EQ(track.getTag().mTrackLength, reference.getTag().mTrackLength);
			// Exact sample equality with the reference, so nothing of the tag leaked into the
			// decoded audio.
			EXPECT_EQ((*track.getAudio()->getBuffer())[0], (*reference.getAudio()->getBuffer())[0]);
			EXPECT_EQ(track.getEstimatedBPM(), reference.getEstimatedBPM());
			EXPECT_NEAR(track.getEstimatedBPM(), 120.0f, 0.5f);
		}
	}

	// Tags with nothing behind them.
	utility::ErrorState plainError;
	MoxelDVSAudioFile plainOnly(audio.core(), tagged("plainonly.mp3", plain, false));
	EXPECT_FALSE(plainOnly.init(plainError));
	for (const std::string& tag : { compressed, chapters })
	{
		const std::string name = tag == compressed ? "compressedonly.mp3" : "chaptersonly.mp3";
		utility::ErrorState error;
		MoxelDVSAudioFile track(audio.core(), tagged(name, tag, false));
		EXPECT_FALSE(track.init(error));
		EXPECT_FALSE(track.isValid());
		EXPECT_EQ(track.getTag().mDisplayName, "Crafted - After");
		// Once the file name is swapped, the message is identical to the plain tag's.
		EXPECT_EQ(utility::replaceAllInstances(error.toString(), name, "plainonly.mp3"), plainError.toString());
	}
}

// A load whose cancel flag is set fails with a message and keeps no audio.
TEST(MoxelDVSAudioFile, ACancelledInitKeepsNoAudio)
{
	AudioCore audio("manual", 44100);
	ScratchDir dir;
	const std::string path = writeTrack(dir, "clicks.wav", skev::test::makeClickTrack(120.0, 44100, 4.0), 1, 44100);
	// The flag is set before init starts, so the load stops at the first check.
	std::atomic<bool> cancel{ true };
	MoxelDVSAudioFile track(audio.core(), path);
	track.mCancel = &cancel;
	utility::ErrorState error;
	EXPECT_FALSE(track.init(error));
	EXPECT_FALSE(track.isValid());
	EXPECT_EQ(track.getAudio(), nullptr);
	// The message says "Decoding"; a cancel seen in the analysis stage instead says "Analysis"
	// (see CancelledAndFailedLoadsStopTheAnalysis).
	EXPECT_EQ(error.toString(), "Decoding of audio file '" + path + "' was cancelled");
}

// Tags whose read failed with an I/O error (a bad sector) give the file up:
// init fails at once, naming the file and the error, without reading it.
TEST(MoxelDVSAudioFile, AFileWhoseTagsFailedToReadIsGivenUpWithoutAnotherRead)
{
	AudioCore audio("manual", 44100);
	ScratchDir dir;
	std::filesystem::create_directory(dir.file("usb"));
	// The file is written to the backing directory first; the drive below exposes it at its own
	// mount point.
	writeTrack(dir, "usb/worn eio.wav", skev::test::makeClickTrack(120.0, 44100, 2.0), 1, 44100);
	skev::test::StallDrive drive(dir.file("usb"), dir.file("drive"));
	if (!drive.available())
		GTEST_SKIP() << drive.reason();
	const std::string path = drive.mountPoint() + "/worn eio.wav";
	// A tag made by hand with mReadFailed set. Through the copying constructor it stands in for a
	// tag read that met an I/O error, so construction does not touch the file.
	AudioTag tag;
	tag.mFileName = "worn eio.wav";
	tag.mReadFailed = true;
	MoxelDVSAudioFile track(audio.core(), path, tag);
	utility::ErrorState error;
	EXPECT_FALSE(track.init(error));
	EXPECT_EQ(error.toString(), "I/O error reading audio file '" + path + "'");
	EXPECT_EQ(track.getAudio(), nullptr);
	// No read of the file went through the drive at any point.
	EXPECT_EQ(drive.reads("/worn eio.wav"), 0);
}

// A track given a gate reaches the audio service only through it: with the
// gate open it loads as ever; once it is closed, init fails as cancelled and
// touches nothing of the services, which may be gone by then (here they are:
// the address sanitizer would tell).
TEST(MoxelDVSAudioFile, AClosedServiceGateKeepsInitFromTheServices)
{
	ScratchDir dir;
	const std::string path = writeTrack(dir, "clicks.wav", skev::test::makeClickTrack(120.0, 44100, 2.0), 1, 44100);
	// The gate outlives both cores below, so a track can still query it after its core is gone.
	ServiceGate gate;
	{
		// In this scope the gate is open and the core is alive, so the gated track loads like any
		// other.
		AudioCore audio("manual", 44100);
		MoxelDVSAudioFile track(audio.core(), path);
		track.mServiceGate = &gate;
		utility::ErrorState error;
		EXPECT_TRUE(track.init(error)) << error.toString();
		ASSERT_NE(track.getAudio(), nullptr);
		EXPECT_EQ(track.getAudio()->mSampleRate, 44100.0f);
	}

	auto audio = std::make_unique<AudioCore>("manual", 44100);
	auto track = std::make_unique<MoxelDVSAudioFile>(audio->core(), path);
	track->mServiceGate = &gate;
	// The gate is closed and the core destroyed before init. The track still refers to the dead
	// core, so init must check the gate before anything else.
	gate.close();
	audio.reset();
	utility::ErrorState error;
	EXPECT_FALSE(track->init(error));
	// The "Analysis" message, not the decoding one, because the gate is checked before any decode.
	EXPECT_EQ(error.toString(), "Analysis of track '" + path + "' was cancelled");
	EXPECT_FALSE(track->isValid());
	EXPECT_EQ(track->getAudio(), nullptr);
	// The track is destroyed explicitly after its core, and destruction must not reach the
	// services either.
	track.reset();
}

TEST(MoxelDVSAudioFile, IsRegisteredWithItsSettings)
{
	const rttr::type type = rttr::type::get_by_name("skev::MoxelDVSAudioFile");
	ASSERT_TRUE(type.is_valid());
	EXPECT_TRUE(type.is_derived_from<Resource>());
	EXPECT_EQ(rtti::getModuleDescription(type), &skevmoxelpreview_mod_descriptor);
	// Exactly one registered constructor, taking two parameters, the first of them a Core
	// reference.
	ASSERT_EQ(type.get_constructors().size(), 1u);
	const rttr::constructor constructor = *type.get_constructors().begin();
	ASSERT_EQ(constructor.get_parameter_infos().size(), 2u);
	EXPECT_EQ((*constructor.get_parameter_infos().begin()).get_type(), rttr::type::get<Core&>());

	struct Expected { const char* mName; rttr::type mType; std::uint32_t mFlags; };
	// This type's own properties, in declaration order, with their types and flags.
	const std::vector<Expected> expected = {
		{ "Path", rttr::type::get<std::string>(), 3 },
		{ "HeadDuration", rttr::type::get<float>(), 0 },
		{ "BPMRange", rttr::type::get<glm::vec2>(), 0 },
		{ "BeatsPerBar", rttr::type::get<int>(), 0 },
		{ "CenterBPM", rttr::type::get<bool>(), 0 },
	};
	std::vector<std::string> own;
	// Only properties declared on this type are collected, in the order the registry lists them;
	// those inherited from Resource are skipped.
	for (const rttr::property& property : type.get_properties())
		if (property.get_declaring_type() == type)
			own.push_back(property.get_name().to_string());
	ASSERT_EQ(own.size(), expected.size());
	for (std::size_t i = 0; i < expected.size(); ++i)
	{
		SCOPED_TRACE(expected[i].mName);
		EXPECT_EQ(own[i], expected[i].mName);
		const rttr::property property = type.get_property(expected[i].mName);
		EXPECT_EQ(property.get_type(), expected[i].mType);
		EXPECT_EQ(rtti::getPropertyFlags(property), expected[i].mFlags);
	}

	// The defaults the loader starts from.
	AudioCore audio("manual", 44100);
	// A path that does not exist is accepted at construction; only init checks it.
	MoxelDVSAudioFile track(audio.core(), "/nowhere/track.mp3");
	EXPECT_EQ(track.mHeadDuration, 3.0f);
	EXPECT_EQ(track.mBPMRange, glm::vec2(70.0f, 200.0f));
	EXPECT_EQ(track.mBeatsPerBar, 4);
	EXPECT_TRUE(track.mCenterBPM);
	// With no tags readable, the display name falls back to the file name.
	EXPECT_EQ(track.getTag().mDisplayName, "track.mp3");
}

// --- Audio file groups ---

TEST(AudioFileGroup, LoadsDecodedFilesFromADataFile)
{
	constexpr int rate = 22050;
	AudioCore audio("manual", rate);
	ScratchDir dir;
	const std::string one = writeTrack(dir, "one.wav", skev::test::makeSine(100.0, rate, 1.0), 1, rate);
	const std::string two = writeTrack(dir, "two.flac", skev::test::makeSine(100.0, rate, 2.0), 1, rate);
	const std::string data = dir.file("data.json");
	// Like the image group: an inline member, a member given by reference, and a child group with
	// its own member.
	writeText(data, R"({ "Objects": [
		{ "Type": "skev::AudioFileGroup", "mID": "Samples",
		  "Members": [ { "Type": "skev::audio::AudioFileResource", "mID": "One", "AudioFilePath": ")" + one + R"(" }, "Two" ],
		  "Children": [ { "Type": "skev::AudioFileGroup", "mID": "Nested",
						  "Members": [ { "Type": "skev::audio::AudioFileResource", "mID": "Inner", "AudioFilePath": ")" + one + R"(" } ] } ] },
		{ "Type": "skev::audio::AudioFileResource", "mID": "Two", "AudioFilePath": ")" + two + R"(" } ] })");
	utility::ErrorState error;
	ASSERT_TRUE(audio.core().getResourceManager()->loadFile(data, error)) << error.toString();

	rtti::ObjectPtr<AudioFileGroup> group = audio.core().getResourceManager()->findObject<AudioFileGroup>("Samples");
	ASSERT_TRUE(group);
	rtti::ObjectPtr<audio::AudioFileResource> found = group->findObject("Two");
	ASSERT_TRUE(found);
	// two.flac is 2 s at 22050 Hz, which is 44100 frames at the graph's rate.
	EXPECT_EQ(found->getBuffer()->getSize(), static_cast<std::size_t>(2 * rate));
	EXPECT_EQ(group->findObject("One")->getBuffer()->getSize(), static_cast<std::size_t>(rate));
	// Child groups are not searched from the parent.
	EXPECT_FALSE(group->findObject("Inner"));
	EXPECT_TRUE(group->mChildren[0]->findObject("Inner"));
	EXPECT_STREQ(describe("skev::AudioFileGroup"), "Groups together a set of 'audio::AudioFileResource' objects");
	EXPECT_EQ(rtti::getModuleDescription(rttr::type::get<AudioFileGroup>()), &skevmoxelpreview_mod_descriptor);

	// A member of another type is refused by the loader.
	const std::string wrong = dir.file("wrong.json");
	// An image resource listed as a member of an audio file group.
	writeText(wrong, R"({ "Objects": [ { "Type": "skev::AudioFileGroup", "mID": "Pictures",
		"Members": [ { "Type": "skev::ImageFromFile", "mID": "Picture", "ImagePath": "x.png" } ] } ] })");
	utility::ErrorState wrongError;
	EXPECT_FALSE(audio.core().getResourceManager()->loadFile(wrong, wrongError));
	// The refused file registers nothing.
	EXPECT_FALSE(audio.core().getResourceManager()->findObject("Pictures"));
}

TEST(AudioFileGroup, TheFirstMemberWithAnIdentifierWins)
{
	constexpr int rate = 22050;
	AudioCore audio("manual", rate);
	ScratchDir dir;
	const std::string path = writeTrack(dir, "one.wav", skev::test::makeSine(100.0, rate, 0.5), 1, rate);
	// The vector owns the resources; the group holds only raw pointers to them, so they must
	// outlive the group.
	std::vector<std::unique_ptr<audio::AudioFileResource>> files;
	AudioFileGroup group;
	// The first two members share an identifier.
	for (const char* id : { "Same", "Same", "Other" })
	{
		files.push_back(std::make_unique<audio::AudioFileResource>(audio.core()));
		files.back()->mID = id;
		files.back()->mAudioFilePath = path;
		group.mMembers.emplace_back(files.back().get());
	}
	// Lookups find nothing before init, even though members are already listed.
	EXPECT_FALSE(group.findObject("Same"));		// nothing before init
	utility::ErrorState error;
	// Only the group is initialised; its members' init is never called here.
	ASSERT_TRUE(group.init(error));
	// A duplicate identifier is not an error: the member listed first is found.
	EXPECT_EQ(group.findObject("Same").get(), files[0].get());
	EXPECT_EQ(group.findObject("Other").get(), files[2].get());
}

// --- Hand-over ---

// The tempo analysis follows the decode on its own thread: the results are
// those of the sequential analysis, also when the decoded buffer grows and
// moves while the analysis reads it (an MP3 whose header counts a tenth of its
// frames) and when the track is longer than the four analysed minutes.
TEST(TrackFileThreads, TheAnalysisFollowsTheDecodeWhileTheBufferMoves)
{
	ScratchDir dir;
	struct Case
	{
		const char* name;
		std::vector<float> mono;
		int rate;
	};
	// The MP3's understated header makes the decoded buffer grow beyond its first size while the
	// analysis runs. The WAV runs 250 s, past the four analysed minutes.
	const Case cases[] = {
		{ "lying.mp3", skev::test::makeDrumPattern(124.0, 44100, 30.0), 44100 },
		{ "long.wav", skev::test::makeClickTrack(131.0, 8000, 250.0), 8000 },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		AudioCore audio("manual", c.rate);
		const std::string path = writeTrack(dir, c.name, skev::test::toChannels(c.mono, 2), 2, c.rate);
		// Only the MP3 case gets the understated header.
		if (std::string(c.name).find(".mp3") != std::string::npos)
		{
			utility::ErrorState error;
			ASSERT_TRUE(skev::test::understateMp3Length(path, 10, error)) << error.toString();
		}
		// The expected results are computed from the altered file, the same one the track loads.
		const SequentialAnalysis expected = analyseSequentially(path, c.rate, 3.0f);
		MoxelDVSAudioFile track(audio.core(), path);
		utility::ErrorState error;
		ASSERT_TRUE(track.init(error)) << error.toString();
		expectSequentialResults(track, expected);
	}
}

// A load cancelled from another thread at any moment, or whose decode fails
// half-way, fails with its message and keeps no audio; the analysis thread is
// gone when init returns.
TEST(TrackFileThreads, CancelledAndFailedLoadsStopTheAnalysis)
{
	constexpr int rate = 44100;
	AudioCore audio("manual", rate);
	ScratchDir dir;
	// Sixty seconds of stereo drums, so a load lasts long enough to be cancelled at most delays.
	const std::string path = writeTrack(dir, "drums.wav", skev::test::toChannels(skev::test::makeDrumPattern(128.0, rate, 60.0), 2), 2, rate);
	const std::string decoding = "Decoding of audio file '" + path + "' was cancelled";
	const std::string analysing = "Analysis of track '" + path + "' was cancelled";
	// Cancels from a few milliseconds in to 80 ms. This spreads them over the decode and analysis
	// stages, and lets some loads finish first.
	for (int delay : { 0, 1, 2, 5, 10, 20, 40, 80 })
	{
		SCOPED_TRACE(delay);
		std::atomic<bool> cancel{ false };
		MoxelDVSAudioFile track(audio.core(), path);
		track.mCancel = &cancel;
		// The flag is set from another thread after the delay, while init runs on this one.
		std::thread canceller([&cancel, delay] {
			std::this_thread::sleep_for(std::chrono::milliseconds(delay));
			cancel = true;
		});
		utility::ErrorState error;
		const bool loaded = track.init(error);
		// Joined before checking, so the flag is set by the time the results are looked at.
		canceller.join();
		// A load that ended before the cancel is whole.
		EXPECT_EQ(track.isValid(), loaded);
		EXPECT_EQ(track.getAudio() != nullptr, loaded);
		if (!loaded)
		{
			// Which message appears depends on whether the cancel reached the decode or the
			// analysis stage.
			EXPECT_TRUE(error.toString() == decoding || error.toString() == analysing) << error.toString();
		}
	}

	MoxelDVSAudioFile tooLong(audio.core(), path);
	// 30 × 44100 = 1,323,000 frames, half of the 60 s file, so the decode fails halfway with the
	// exact message below.
	tooLong.mMaxFrameCount = 30 * rate;
	utility::ErrorState error;
	EXPECT_FALSE(tooLong.init(error));
	EXPECT_FALSE(tooLong.isValid());
	EXPECT_EQ(tooLong.getAudio(), nullptr);
	EXPECT_EQ(error.toString(), "Audio file '" + path + "' is longer than the maximum of 1323000 frames");
}

TEST(TrackFileThreads, TracksBuiltAndDestroyedOnAWorkerWhileTheAudioThreadReadsThem)
{
	constexpr int rate = 22050;
	AudioCore audio("null", rate);
	ScratchDir dir;
	// Half a second of a 300 Hz tone at amplitude 0.25, the peak each audio-thread task checks
	// for.
	const std::vector<float> tone = skev::test::makeSine(300.0, rate, 0.5, 0.25f);
	const std::string path = writeTrack(dir, "tone.wav", skev::test::toChannels(tone, 2), 2, rate);
	audio::NodeManager& nodeManager = audio.nodeManager();

	// Each track's buffer is read by an audio-thread task, enqueued just before
	// the worker (or the main thread) destroys the track.
	std::atomic<int> ran { 0 };
	std::atomic<int> bad { 0 };
	// The mono tone's length is also the frame count of each channel of the stereo file: 0.5 ×
	// 22050 = 11025.
	const std::size_t frames = tone.size();
	auto loadAndDrop = [&](int count) {
		for (int i = 0; i < count; ++i)
		{
			auto track = std::make_unique<MoxelDVSAudioFile>(audio.core(), path);
			utility::ErrorState error;
			// A failed load counts as bad and enqueues no task, so the wait below would then time
			// out.
			if (!track->init(error))
			{
				bad++;
				continue;
			}
			// Takes a handle to the track's buffer before the track is destroyed. The task reads
			// the buffer through this handle only.
			audio::SafePtr<audio::MultiSampleBuffer> handle(track->getAudio()->mBuffer);
			// The handle and frames are captured by value, and the counters by reference; they
			// live until the wait below has seen every task run.
			nodeManager.enqueueTask([handle, frames, &ran, &bad]() {
				// An empty handle means the buffer was handed over before the task ran; that is
				// allowed and is not counted as bad.
				if (const audio::MultiSampleBuffer* buffer = handle.get())
				{
					float peak = 0.0f;
					for (const auto& channel : buffer->mChannels)
						for (float sample : channel)
							peak = std::max(peak, std::fabs(sample));
					// A whole buffer has the tone's frame count, and a peak within 0.01 of 0.25.
					if (buffer->getSize() != frames || std::fabs(peak - 0.25f) > 0.01f)
						bad++;
				}
				ran++;
			});
			// The track is destroyed right after the task is queued, racing the audio thread for
			// the buffer.
			track.reset();
		}
	};

	constexpr int perThread = 20;
	// The worker and the main thread each load and drop 20 tracks at the same time.
	std::thread worker(loadAndDrop, perThread);
	loadAndDrop(perThread);
	worker.join();

	// Waits until all 40 tasks have run on the audio thread, so the counters are final before bad
	// is checked.
	EXPECT_TRUE(skev::test::waitUntil([&] { return ran.load() == 2 * perThread; })) << ran.load();
	// A task saw either the whole buffer or, once the hand-over had come first, nothing.
	EXPECT_EQ(bad.load(), 0);
}
