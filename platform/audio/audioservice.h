#pragma once
// The audio service: owns the node manager and the backend that drives it.
//
// The backend is chosen by the configuration: "alsa" (the sound card),
// "null" (a real-time thread of our own, input from silence, a sine or an
// audio file, output nowhere or into a WAV file), "manual" (no thread: the
// caller drives NodeManager::process) or "auto" (the default: "alsa" when
// the machine has a sound card, else "null"). A sound card that cannot be
// opened fails init, unless "FallbackToNull" asks for the null backend then
// (with a logged warning).
//
// Lifetime: the backend stops in shutdown, after every resource and
// component instance is gone; the node manager, and with it the deletion
// queue, lives until the service is destroyed. Every frame the service lets
// the node manager reclaim what was handed over (its reaper thread does the
// same while a backend thread runs).

#include "platform/audio/audiobackend.h"
#include "platform/audio/audioinputsource.h"
#include "platform/audio/nodemanager.h"

#include "platform/core/service.h"

#include <memory>
#include <string>

namespace skev::audio
{
	class NullBackend;

	class AudioServiceConfiguration : public ServiceConfiguration
	{
		RTTR_ENABLE(ServiceConfiguration)
	public:
		rttr::type getServiceType() const override;

		std::string mBackend = "auto";				///< Property: "Backend": "auto", "alsa", "null" or "manual"
		float mSampleRate = 48000.0f;				///< Property: "SampleRate": Hz, fixed while the service lives
		int mBufferSize = 256;						///< Property: "BufferSize": samples per block
		int mInputChannelCount = 2;					///< Property: "InputChannelCount": device input channels
		int mOutputChannelCount = 2;				///< Property: "OutputChannelCount": device output channels
		std::string mInputDevice = "default";		///< Property: "InputDevice": ALSA capture device; empty for none
		std::string mOutputDevice = "default";		///< Property: "OutputDevice": ALSA playback device; empty for none
		int mPeriodCount = 3;						///< Property: "PeriodCount": ALSA buffer length in blocks
		bool mFallbackToNull = false;				///< Property: "FallbackToNull": run the null backend when ALSA fails
		std::string mNullInput = "silence";			///< Property: "NullInput": "silence", "sine" or "file"
		std::string mNullInputFile;					///< Property: "NullInputFile": audio file that the null input loops
		float mNullSineFrequency = 1000.0f;			///< Property: "NullSineFrequency": Hz
		float mNullSineAmplitude = 0.5f;			///< Property: "NullSineAmplitude": linear
		std::string mNullOutputFile;				///< Property: "NullOutputFile": WAV file for the null output; empty for none
	};

	class AudioService : public Service
	{
		RTTR_ENABLE(Service)
	public:
		explicit AudioService(ServiceConfiguration* configuration);
		~AudioService() override;

		bool init(utility::ErrorState& errorState) override;
		// main thread, every frame: frees what the audio thread has let go of.
		void update(double deltaTime) override;
		void shutdown() override;

		// The one node manager (valid from init until the service is destroyed).
		NodeManager& getNodeManager() { return *mNodeManager; }

		// The running backend, null before init.
		AudioBackend* getBackend() const { return mBackend.get(); }
		// The backend's name: "alsa", "null" or "manual".
		std::string getBackendName() const { return mBackend != nullptr ? mBackend->getName() : ""; }

		// main thread: replaces the null backend's input (e.g. with a timecode generator);
		// false when another backend runs.
		bool setInputSource(std::unique_ptr<InputSource> source);

		// Whether this machine has an ALSA sound card.
		static bool hasSoundCard();

	private:
		bool createNullBackend(const AudioServiceConfiguration& configuration, utility::ErrorState& errorState);

		std::unique_ptr<NodeManager> mNodeManager;
		std::unique_ptr<AudioBackend> mBackend;
	};
}
