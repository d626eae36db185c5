/*
 * Registers the service and its configuration with reflection and runs the audio lifecycle. init
 * validates the configuration, creates the node manager and picks a backend, then starts it.
 * "auto" is resolved by probing for an ALSA playback device, and an ALSA start failure can fall
 * back to the null backend. Each frame, update reclaims what was handed over, shutdown stops the
 * backend, and the destructor releases the backend before the node manager.
 */
#include "platform/audio/audioservice.h"
#include "platform/audio/audiobackendalsa.h"
#include "platform/audio/audiobackendnull.h"
#include "platform/audio/audiodecoder.h"

#include "platform/core/logger.h"
#include "module/framework/errorstate.h"
#include "platform/rtti/rtti.h"

#include <filesystem>

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	using skev::audio::AudioServiceConfiguration;
	SKEV_CLASS(AudioServiceConfiguration, "skev::audio::AudioServiceConfiguration")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Backend", &AudioServiceConfiguration::mBackend)(flags(EPropertyMetaData::Default))
		.property("SampleRate", &AudioServiceConfiguration::mSampleRate)(flags(EPropertyMetaData::Default))
		.property("BufferSize", &AudioServiceConfiguration::mBufferSize)(flags(EPropertyMetaData::Default))
		.property("InputChannelCount", &AudioServiceConfiguration::mInputChannelCount)(flags(EPropertyMetaData::Default))
		.property("OutputChannelCount", &AudioServiceConfiguration::mOutputChannelCount)(flags(EPropertyMetaData::Default))
		.property("InputDevice", &AudioServiceConfiguration::mInputDevice)(flags(EPropertyMetaData::Default))
		.property("OutputDevice", &AudioServiceConfiguration::mOutputDevice)(flags(EPropertyMetaData::Default))
		.property("PeriodCount", &AudioServiceConfiguration::mPeriodCount)(flags(EPropertyMetaData::Default))
		.property("FallbackToNull", &AudioServiceConfiguration::mFallbackToNull)(flags(EPropertyMetaData::Default))
		.property("NullInput", &AudioServiceConfiguration::mNullInput)(flags(EPropertyMetaData::Default))
		.property("NullInputFile", &AudioServiceConfiguration::mNullInputFile)(flags(EPropertyMetaData::FileLink))
		.property("NullSineFrequency", &AudioServiceConfiguration::mNullSineFrequency)(flags(EPropertyMetaData::Default))
		.property("NullSineAmplitude", &AudioServiceConfiguration::mNullSineAmplitude)(flags(EPropertyMetaData::Default))
		.property("NullOutputFile", &AudioServiceConfiguration::mNullOutputFile)(flags(EPropertyMetaData::FileLink));

	SKEV_CLASS(skev::audio::AudioService, "skev::audio::AudioService")
		.constructor<skev::ServiceConfiguration*>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev::audio
{
	rttr::type AudioServiceConfiguration::getServiceType() const
	{
		return rttr::type::get<AudioService>();
	}

	AudioService::AudioService(ServiceConfiguration* configuration) : Service(configuration) {}

	AudioService::~AudioService()
	{
		// The backend's thread ends before the node manager and its queues go.
		if (mBackend != nullptr)
			mBackend->stop();
		mBackend.reset();
		mNodeManager.reset();
	}

	bool AudioService::hasSoundCard()
	{
		// A missing or unreadable /dev/snd sets error and yields an empty loop, so the method
		// returns false instead of throwing.
		std::error_code error;
		for (const auto& entry : std::filesystem::directory_iterator("/dev/snd", error))
		{
			const std::string name = entry.path().filename().string();
			// Only ALSA playback PCM nodes count, such as "pcmC0D0p". Capture nodes end in 'c' and
			// are skipped.
			if (name.rfind("pcmC", 0) == 0 && !name.empty() && name.back() == 'p')
				return true;
		}
		return false;
	}

	bool AudioService::init(utility::ErrorState& errorState)
	{
		// With no configuration given, the member defaults apply: "auto", 48000 Hz, 256-sample
		// blocks, two channels in and out.
		AudioServiceConfiguration defaults;
		const AudioServiceConfiguration* found = getConfiguration<AudioServiceConfiguration>();
		const AudioServiceConfiguration& configuration = found != nullptr ? *found : defaults;

		// These checks run before anything is created, so a rejected configuration leaves both the
		// node manager and the backend null.
		if (!errorState.check(configuration.mSampleRate >= 8000.0f && configuration.mSampleRate <= 384000.0f,
				"Audio sample rate %.1f is outside 8000 to 384000 Hz", static_cast<double>(configuration.mSampleRate)))
			return false;
		if (!errorState.check(configuration.mBufferSize >= 16 && configuration.mBufferSize <= 8192,
				"Audio block size %d is outside 16 to 8192 samples", configuration.mBufferSize))
			return false;
		if (!errorState.check(configuration.mInputChannelCount >= 0 && configuration.mInputChannelCount <= 64 &&
				configuration.mOutputChannelCount >= 0 && configuration.mOutputChannelCount <= 64,
				"Audio channel counts %d in, %d out must lie between 0 and 64", configuration.mInputChannelCount, configuration.mOutputChannelCount))
			return false;

		// The node manager must exist first, since every backend is constructed with a reference
		// to it.
		mNodeManager = std::make_unique<NodeManager>(configuration.mSampleRate, configuration.mBufferSize,
			configuration.mInputChannelCount, configuration.mOutputChannelCount);

		std::string backend = configuration.mBackend;
		if (backend == "auto")
			backend = hasSoundCard() ? "alsa" : "null";

		if (backend == "manual")
		{
			mBackend = std::make_unique<ManualBackend>(*mNodeManager);
		}
		else if (backend == "null")
		{
			if (!createNullBackend(configuration, errorState))
				return false;
		}
		else if (backend == "alsa")
		{
			mBackend = std::make_unique<AlsaBackend>(*mNodeManager, configuration.mInputDevice, configuration.mOutputDevice, configuration.mPeriodCount);
			// ALSA is started here with its own error state. On failure its details can then be
			// reported as errors or turned into a warning before the null backend is built. A
			// started ALSA backend passes the isRunning check below.
			utility::ErrorState alsaError;
			if (!mBackend->start(alsaError))
			{
				mBackend.reset();
				if (!configuration.mFallbackToNull)
				{
					errorState.addError("%s", alsaError.toString().c_str());
					errorState.addError("Unable to start audio on the sound card");
					return false;
				}
				Logger::warn("Sound card unavailable, running audio without it: %s", alsaError.toString().c_str());
				if (!createNullBackend(configuration, errorState))
					return false;
			}
		}
		else
		{
			errorState.addError("Unknown audio backend '%s' (alsa, null, manual or auto)", backend.c_str());
			return false;
		}

		// Only a backend not already running is started here. On failure it is reset, so
		// getBackend and getBackendName report none.
		if (!mBackend->isRunning() && !mBackend->start(errorState))
		{
			errorState.addError("Unable to start the %s audio backend", mBackend->getName());
			mBackend.reset();
			return false;
		}
		Logger::info("Audio: %s backend, %.0f Hz, %d samples per block, %d in, %d out", mBackend->getName(),
			static_cast<double>(mNodeManager->getSampleRate()), mNodeManager->getBufferSize(),
			mNodeManager->getInputChannelCount(), mNodeManager->getOutputChannelCount());
		return true;
	}

	// Builds the null backend with its optional WAV output file and an input chosen by NullInput.
	// "sine" uses the configured frequency and amplitude, "file" decodes the file at the node
	// manager's sample rate, and "silence" or empty adds no source. mBackend is assigned only on
	// success.
	bool AudioService::createNullBackend(const AudioServiceConfiguration& configuration, utility::ErrorState& errorState)
	{
		auto backend = std::make_unique<NullBackend>(*mNodeManager, configuration.mNullOutputFile);
		const std::string& input = configuration.mNullInput;
		if (input == "sine")
		{
			backend->setInputSource(std::make_unique<SineSource>(mNodeManager->getSampleRate(), configuration.mNullSineFrequency, configuration.mNullSineAmplitude));
		}
		else if (input == "file")
		{
			DecodeSettings settings;
			settings.mSampleRate = mNodeManager->getSampleRate();
			MultiSampleBuffer buffer;
			float rate = 0.0f;
			if (!decodeAudioFile(configuration.mNullInputFile, settings, buffer, rate, errorState))
			{
				errorState.addError("Unable to load the null audio input");
				return false;
			}
			backend->setInputSource(std::make_unique<BufferSource>(std::move(buffer)));
		}
		else if (!errorState.check(input == "silence" || input.empty(), "Unknown null audio input '%s' (silence, sine or file)", input.c_str()))
			return false;
		mBackend = std::move(backend);
		return true;
	}

	void AudioService::update(double deltaTime)
	{
		(void)deltaTime;
		// Guards against an init that failed or never ran, where no node manager exists.
		if (mNodeManager != nullptr)
			mNodeManager->reclaim();
	}

	void AudioService::shutdown()
	{
		if (mBackend != nullptr)
			mBackend->stop();
	}

	// Any backend other than null, or none before init, yields false, and the unmoved source is
	// destroyed when the function returns.
	bool AudioService::setInputSource(std::unique_ptr<InputSource> source)
	{
		auto* backend = dynamic_cast<NullBackend*>(mBackend.get());
		if (backend == nullptr)
			return false;
		backend->setInputSource(std::move(source));
		return true;
	}
}
