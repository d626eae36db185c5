// The audio service with its backends, the input and output components and
// the audio resources, loaded through a real core from data files.

#include "platform/audio/audiobackendnull.h"
#include "platform/audio/audiobufferresource.h"
#include "platform/audio/audiodecoder.h"
#include "platform/audio/audiofileresource.h"
#include "platform/audio/audioinputcomponent.h"
#include "platform/audio/audiooutputcomponent.h"
#include "platform/audio/audioservice.h"
#include "platform/core/core.h"
#include "tests/support/audiofixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

using namespace skev;
using namespace skev::audio;
using skev::test::ScratchDir;

namespace
{
	// A project whose service configuration holds one audio configuration.
	class AudioProject
	{
	public:
		// Writes app.json, which points at scene.json for data and config.json for services, and a
		// config.json holding one AudioServiceConfiguration. The extra properties go after a ", "
		// only when they are non-empty, so an empty string still gives valid JSON. For example,
		// "Backend": "manual" yields { "Type": ..., "mID": "Audio", "Backend": "manual" }.
		explicit AudioProject(const std::string& audioProperties)
		{
			write("app.json", R"({ "Objects": [ { "Type": "skev::ProjectInfo", "mID": "Project", "Title": "audio", "Version": "1",
				"Data": "scene.json", "ServiceConfig": "config.json", "Modules": [] } ] })");
			write("config.json", R"({ "Objects": [ { "Type": "skev::audio::AudioServiceConfiguration", "mID": "Audio")" +
				(audioProperties.empty() ? std::string() : ", " + audioProperties) + " } ] }");
		}

		// Returns the full path so load can hand it straight to the resource manager. A second
		// write of the same name replaces the file, so each load rewrites scene.json.
		std::string write(const std::string& name, const std::string& text) const
		{
			const std::string path = mDir.file(name);
			// The temporary stream is flushed and closed at the end of this statement, so the file
			// is complete before anyone reads the path.
			std::ofstream(path) << text;
			return path;
		}

		// Starts the engine and the services; null with the message on failure.
		std::unique_ptr<Core::Services> start(std::string& message)
		{
			utility::ErrorState error;
			std::unique_ptr<Core::Services> services;
			// Services are initialized only after the engine has loaded app.json. A failure at
			// either step leaves services null, and its error is in the same ErrorState.
			if (mCore.initializeEngine(error, mDir.file("app.json")))
				services = mCore.initializeServices(error);
			// The message is overwritten on every call, so a caller reads only this start's
			// result.
			message = error.toString();
			return services;
		}

		bool load(const std::string& data, std::string& message)
		{
			utility::ErrorState error;
			// The data always goes to scene.json, the file that app.json names as its data.
			const bool loaded = mCore.getResourceManager()->loadFile(write("scene.json", data), error);
			message = error.toString();
			return loaded;
		}

		// Declared before mCore, so mCore is destroyed first and the directory with its files
		// outlives the core.
		ScratchDir mDir;
		Core mCore;
	};

	using Channels = std::vector<std::vector<float>>;
}

TEST(AudioService, ManualBackendRoutesInputComponentToOutputs)
{
	// Two device inputs and three device outputs, so routing can target output 2 and leave output
	// 1 silent.
	AudioProject project(R"("Backend": "manual", "SampleRate": 44100, "BufferSize": 128, "InputChannelCount": 2, "OutputChannelCount": 3)");
	std::string message;
	auto services = project.start(message);
	ASSERT_NE(services, nullptr) << message;
	AudioService* service = project.mCore.getService<AudioService>();
	EXPECT_EQ(service->getBackendName(), "manual");
	NodeManager& manager = service->getNodeManager();
	EXPECT_EQ(manager.getSampleRate(), 44100.0f);
	EXPECT_EQ(manager.getBufferSize(), 128);

	// Channels [1, 0] gives the component device input 1 as its channel 0 and input 0 as its
	// channel 1. Routing [2, 0] sends component channel 0 to device output 2 and channel 1 to
	// device output 0.
	ASSERT_TRUE(project.load(R"({ "Objects": [ { "Type": "skev::Entity", "mID": "Deck", "Components": [
		{ "Type": "skev::audio::AudioInputComponent", "mID": "In", "Channels": [1, 0], "Gain": 0.5 },
		{ "Type": "skev::audio::OutputComponent", "mID": "Out", "Input": "In", "Routing": [2, 0] } ] } ] })", message)) << message;

	auto* input = project.mCore.getResourceManager()->findEntity("Deck")->findComponent<AudioInputComponentInstance>();
	ASSERT_NE(input, nullptr);
	EXPECT_EQ(input->getChannelCount(), 2);
	EXPECT_EQ(input->getGain(), 0.5f);

	// Traced through the graph: input 1 is 0.6 × 0.5 = 0.3 at output 2, input 0 is 0.2 × 0.5 = 0.1
	// at output 0, and output 1 has no route, so it stays 0.
	Channels in{std::vector<float>(128, 0.2f), std::vector<float>(128, 0.6f)}, out;
	manager.process(in, out);
	ASSERT_EQ(out.size(), 3u);
	EXPECT_EQ(out[2], std::vector<float>(128, 0.3f)) << "input channel 1 reaches device output 2";
	EXPECT_EQ(out[0], std::vector<float>(128, 0.1f));
	EXPECT_EQ(out[1], std::vector<float>(128, 0.0f));

	// The new gain is seen by the next process call without a reload, so output 0 now carries 0.2
	// × 1.0.
	input->setGain(1.0f);
	manager.process(in, out);
	EXPECT_EQ(out[0], std::vector<float>(128, 0.2f));
}

TEST(AudioService, ComponentErrorsStopTheLoad)
{
	// Each case is a component list that is spliced into one entity, paired with text the load
	// error must contain.
	struct Case { const char* components; const char* expected; };
	const Case cases[] = {
		{R"({ "Type": "skev::audio::AudioInputComponent", "mID": "In", "Channels": [0, 2] })", "input channel 2 is not among the device's 2"},
		{R"({ "Type": "skev::audio::AudioInputComponent", "mID": "In", "Channels": [-1] })", "input channel -1"},
		{R"({ "Type": "skev::audio::AudioInputComponent", "mID": "In" },
		    { "Type": "skev::audio::OutputComponent", "mID": "Out", "Input": "In", "Routing": [0, 2] })", "output channel 2 is not among"},
		{R"({ "Type": "skev::audio::AudioInputComponent", "mID": "In", "Channels": [0] },
		    { "Type": "skev::audio::OutputComponent", "mID": "Out", "Input": "In", "Routing": [0, 1] })", "routing names 2 channel(s), its input has 1"},
		{R"({ "Type": "skev::audio::AudioInputComponent", "mID": "In" },
		    { "Type": "skev::audio::OutputComponent", "mID": "A", "Input": "In" },
		    { "Type": "skev::audio::OutputComponent", "mID": "B", "Input": "A" })", "offers no audio output channels"},
	};
	// Every case uses a fresh project and core, so a failed load cannot leave state behind for the
	// next case.
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.components);
		AudioProject project(R"("Backend": "manual")");
		std::string message;
		auto services = project.start(message);
		ASSERT_NE(services, nullptr) << message;
		// Only the load may fail here; the services started with the manual backend and its
		// default channel counts.
		EXPECT_FALSE(project.load(std::string(R"({ "Objects": [ { "Type": "skev::Entity", "mID": "E", "Components": [ )") + c.components + " ] } ] }", message));
		EXPECT_NE(message.find(c.expected), std::string::npos) << message;
	}
}

TEST(AudioService, ConfigurationErrorsFailInit)
{
	struct Case { const char* properties; const char* expected; };
	// Each configuration must make service start fail, with the given text somewhere in the error.
	// The alsa case names a card that is not present.
	const Case cases[] = {
		{R"("Backend": "jack")", "Unknown audio backend 'jack'"},
		{R"("Backend": "null", "SampleRate": 100)", "sample rate 100.0 is outside"},
		{R"("Backend": "null", "BufferSize": 0)", "block size 0 is outside"},
		{R"("Backend": "null", "NullInput": "noise")", "Unknown null audio input 'noise'"},
		{R"("Backend": "null", "NullInput": "file", "NullInputFile": "/nonexistent/x.wav")", "doesn't exist"},
		{R"("Backend": "alsa", "InputDevice": "", "OutputDevice": "moxel_missing_card")", "moxel_missing_card"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.properties);
		AudioProject project(c.properties);
		std::string message;
		// Start returns null, meaning the engine or the services refused this configuration.
		EXPECT_EQ(project.start(message), nullptr);
		EXPECT_NE(message.find(c.expected), std::string::npos) << message;
	}
}

TEST(AudioServiceThreads, NullBackendIsTheDefaultWithoutASoundCardAndTheFallback)
{
	const char* configurations[] = {
		R"("InputChannelCount": 1, "OutputChannelCount": 1)",
		R"("Backend": "alsa", "InputDevice": "", "OutputDevice": "moxel_missing_card", "FallbackToNull": true)",
	};
	// The first configuration names no backend. The second asks for a missing alsa card with
	// FallbackToNull set.
	for (const char* properties : configurations)
	{
		SCOPED_TRACE(properties);
		AudioProject project(properties);
		std::string message;
		auto services = project.start(message);
		// The check comes after start. GTEST_SKIP returns from the whole test, so on a machine
		// with a sound card the fallback case is not run either.
		if (std::string(properties).find("FallbackToNull") == std::string::npos && AudioService::hasSoundCard())
			GTEST_SKIP() << "this machine has a sound card";
		ASSERT_NE(services, nullptr) << message;
		AudioService* service = project.mCore.getService<AudioService>();
		EXPECT_EQ(service->getBackendName(), "null");
		ASSERT_NE(service->getBackend(), nullptr);
		EXPECT_TRUE(service->getBackend()->isRunning());
		// The null backend accepts a new input source while it runs.
		EXPECT_TRUE(service->setInputSource(std::make_unique<SineSource>(48000.0f, 100.0f, 0.1f)));
	}
}

TEST(AudioServiceThreads, NullBackendLoopsAFileIntoTheGraphAndWritesItsOutput)
{
	ScratchDir dir;
	const std::string input = dir.file("loop.wav");
	const std::string output = dir.file("out.wav");
	utility::ErrorState error;
	// A 0.1 s, 440 Hz mono sine at 48 kHz with amplitude 0.25. Its peak is what the output check
	// at the end expects.
	ASSERT_TRUE(skev::test::writeAudioFile(input, skev::test::makeSine(440.0, 48000, 0.1, 0.25f), 1, 48000, error)) << error.toString();

	{
		// The null backend loops this file as device input and writes its device output to the
		// second file.
		AudioProject project(R"("Backend": "null", "BufferSize": 64, "NullInput": "file", "NullInputFile": ")" + input +
			R"(", "NullOutputFile": ")" + output + R"(")");
		std::string message;
		auto services = project.start(message);
		ASSERT_NE(services, nullptr) << message;
		ASSERT_TRUE(project.load(R"({ "Objects": [ { "Type": "skev::Entity", "mID": "E", "Components": [
			{ "Type": "skev::audio::AudioInputComponent", "mID": "In" },
			{ "Type": "skev::audio::OutputComponent", "mID": "Out", "Input": "In" } ] } ] })", message)) << message;
		// 0.15 s of output after the graph is loaded, counted in the audio thread's
		// cycles: a loaded machine may run it late, but every block reaches the file.
		const auto* backend = dynamic_cast<const NullBackend*>(project.mCore.getService<AudioService>()->getBackend());
		ASSERT_NE(backend, nullptr);
		const std::uint64_t loaded = backend->getCycleCount();
		// A ceiling of 60 s, so a stalled audio thread ends the wait instead of hanging the test.
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		// 48000 × 15 / 100 / 64 = 7200 / 64, which is 112 blocks of 64 frames in integer
		// arithmetic, about 0.15 s of audio.
		while (backend->getCycleCount() < loaded + 48000 * 15 / 100 / 64 && std::chrono::steady_clock::now() < end)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}

	// The project was destroyed at the end of the block above, so the output file is closed before
	// it is decoded here.
	MultiSampleBuffer decoded;
	float rate = 0.0f;
	ASSERT_TRUE(decodeAudioFile(output, DecodeSettings(), decoded, rate, error)) << error.toString();
	ASSERT_EQ(decoded.getChannelCount(), 2);
	float peak = 0.0f;
	for (float x : decoded[1])
		peak = std::max(peak, std::fabs(x));
	EXPECT_NEAR(peak, 0.25f, 0.01f) << "the looped file reaches the output once the graph is loaded";
}

TEST(AudioFileResource, DecodesAtTheGraphRateAndHandsItsBufferOver)
{
	ScratchDir dir;
	const std::string path = dir.file("tone.flac");
	utility::ErrorState error;
	// One second of stereo 1 kHz sine at 48 kHz, so the file holds 48000 frames.
	ASSERT_TRUE(skev::test::writeAudioFile(path, skev::test::toChannels(skev::test::makeSine(1000.0, 48000, 1.0), 2), 2, 48000, error)) << error.toString();

	AudioProject project(R"("Backend": "manual", "SampleRate": 44100)");
	std::string message;
	auto services = project.start(message);
	ASSERT_NE(services, nullptr) << message;
	Core& core = project.mCore;

	struct Case { bool resample; float rate; std::size_t frames; };
	// Without resampling the file keeps its own 48000 Hz and 48000 frames. With resampling it
	// takes the graph's 44100 Hz and about 44100 frames, within the 2-frame tolerance.
	for (const Case& c : {Case{false, 48000.0f, 48000}, Case{true, 44100.0f, 44100}})
	{
		AudioFileResource resource(core);
		resource.mAudioFilePath = path;
		resource.mResample = c.resample;
		resource.mResampleMode = 4;
		ASSERT_TRUE(resource.init(error)) << error.toString();
		EXPECT_EQ(resource.mSampleRate, c.rate);
		ASSERT_NE(resource.getBuffer(), nullptr);
		EXPECT_EQ(resource.getBuffer()->getChannelCount(), 2);
		EXPECT_NEAR(static_cast<double>(resource.getBuffer()->getSize()), static_cast<double>(c.frames), 2.0);
	}

	// The frame limit, and a failed decode leaves no buffer.
	AudioFileResource limited(core);
	limited.mAudioFilePath = path;
	// The 48000-frame file is longer than 1000 frames, so init fails and leaves no buffer and a
	// sample rate of 0.
	limited.mMaxFrameCount = 1000;
	utility::ErrorState limitError;
	EXPECT_FALSE(limited.init(limitError));
	EXPECT_NE(limitError.toString().find("longer than the maximum of 1000 frames"), std::string::npos) << limitError.toString();
	EXPECT_EQ(limited.getBuffer(), nullptr);
	EXPECT_EQ(limited.mSampleRate, 0.0f);

	// A player's handle reads null as soon as the resource goes; the samples are freed
	// off the audio thread once its next cycle has passed (the service's frame update).
	NodeManager& manager = core.getService<AudioService>()->getNodeManager();
	// This handle outlives the resource, which lets the test watch when the samples themselves are
	// freed.
	SafePtr<MultiSampleBuffer> handle;
	{
		auto resource = std::make_unique<AudioFileResource>(core);
		resource->mAudioFilePath = path;
		ASSERT_TRUE(resource->init(error)) << error.toString();
		handle = SafePtr<MultiSampleBuffer>(resource->mBuffer);
		EXPECT_NE(handle.get(), nullptr);
	}
	// The resource is gone, so the handle reads null, but the owner data is only queued and not
	// yet freed.
	EXPECT_EQ(handle.get(), nullptr);
	EXPECT_NE(handle.getOwnerData(), nullptr);
	Channels in, out;
	// This first update comes before any audio cycle, so the samples must stay.
	core.getService<AudioService>()->update(1.0 / 60.0);
	EXPECT_NE(handle.getOwnerData(), nullptr) << "no cycle has passed yet";
	// One cycle passes. Process itself never frees the queued samples.
	manager.process(in, out);
	EXPECT_NE(handle.getOwnerData(), nullptr) << "the audio thread frees nothing";
	// Only an update after a completed cycle frees them. The order is update, cycle, then update
	// again.
	core.getService<AudioService>()->update(1.0 / 60.0);
	EXPECT_EQ(handle.getOwnerData(), nullptr);
}

TEST(AudioFileResource, DataFileDeclaresAFile)
{
	AudioProject project(R"("Backend": "manual")");
	const std::string path = project.mDir.file("tone.wav");
	utility::ErrorState error;
	// Half a second of mono at 22050 Hz, written into the project's own directory.
	ASSERT_TRUE(skev::test::writeAudioFile(path, skev::test::makeSine(500.0, 22050, 0.5), 1, 22050, error)) << error.toString();
	std::string message;
	auto services = project.start(message);
	ASSERT_NE(services, nullptr) << message;

	// With Resample and no SampleRate in the configuration, the buffer comes out at 48000 Hz, as
	// the check below shows. Half a second then makes about 24000 frames.
	ASSERT_TRUE(project.load(R"({ "Objects": [ { "Type": "skev::audio::AudioFileResource", "mID": "Tone", "AudioFilePath": ")" + path +
		R"(", "Resample": true } ] })", message)) << message;
	auto resource = project.mCore.getResourceManager()->findObject<AudioFileResource>("Tone");
	ASSERT_NE(resource.get(), nullptr);
	EXPECT_EQ(resource->mSampleRate, 48000.0f);
	EXPECT_NEAR(static_cast<double>(resource->getBuffer()->getSize()), 24000.0, 2.0);

	// A separate project, so the failed load below does not touch the resources already loaded
	// above.
	AudioProject missing(R"("Backend": "manual")");
	auto missingServices = missing.start(message);
	ASSERT_NE(missingServices, nullptr) << message;
	// The missing file makes the whole load fail, and the error carries the file reason.
	EXPECT_FALSE(missing.load(R"({ "Objects": [ { "Type": "skev::audio::AudioFileResource", "mID": "Gone", "AudioFilePath": "/nonexistent/gone.wav" } ] })", message));
	EXPECT_NE(message.find("doesn't exist"), std::string::npos) << message;
}
