#pragma once
// Fixtures of the track player tests: a project in a scratch folder that
// loads the module with a given audio service configuration, data files
// written on demand, and a ramp track whose every sample names its own
// position, so that a rendered block shows exactly where the player read.

#include "platform/audio/nodemanager.h"
#include "platform/core/core.h"
#include "module/framework/errorstate.h"
#include "tests/support/audiofixtures.h"

#include <memory>
#include <string>
#include <vector>

namespace skev::test
{
	// Sample rate and block size of the player tests.
	constexpr int playerRate = 44100;
	constexpr int playerBlock = 256;

	// The audio service configuration of a manual backend at the test rate.
	std::string manualAudio();

	class PlayerProject
	{
	public:
		// audioProperties: the audio service configuration's properties (JSON members).
		explicit PlayerProject(const std::string& audioProperties, const std::string& dataFile = "scene.json");
		~PlayerProject();

		// Starts the engine and the services; false with the message.
		bool start(std::string& message);

		// Loads a data file; false with the message.
		bool load(const std::string& path, std::string& message);

		// Writes a file into the project folder; returns its path.
		std::string write(const std::string& name, const std::string& text) const;

		// Tears the loaded objects down (before the services).
		void clear();

		audio::NodeManager& nodeManager();

		template <typename T>
		T* find(const std::string& entity) const
		{
			auto instance = mCore.getResourceManager()->findEntity(entity);
			return instance != nullptr ? instance->findComponent<T>() : nullptr;
		}

		ScratchDir mDir;
		mutable Core mCore;
		std::unique_ptr<Core::Services> mServices;
	};

	// The value of the ramp track at a sample position (channel 0); channel 1 is its negative.
	float rampValue(std::size_t position);

	// Writes a stereo 32-bit float WAV ramp track of the given length.
	bool writeRampTrack(const std::string& path, double seconds, int rate, utility::ErrorState& error);

	// The objects of the playback road below one entity "Deck": input, timecode
	// control (RIAA chain "RIAA" for 44.1 and 48 kHz), player and, when
	// trackDefault is not empty, the loader; extra: further components (JSON).
	std::string playerScene(const std::string& trackDefault, const std::string& controlProperties = "\"Enabled\": false",
		const std::string& playerProperties = "", const std::string& loaderProperties = "", const std::string& extra = "");

	// Blocks of device input and output for the manual backend.
	using Channels = std::vector<std::vector<float>>;
	Channels silentInput();
}
