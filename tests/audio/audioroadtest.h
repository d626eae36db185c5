#pragma once
// Shared by the audio road tests: the shipped data file in a test project.

#include "tests/audio/playerfixtures.h"

#include "platform/audio/audioinputcomponent.h"
#include "module/audio/loadaudiofilecomponent.h"
#include "module/audio/moxeldvsaudiofile.h"
#include "module/audio/xwaxcontrolcomponent.h"
#include "module/audio/xwaxplaycomponent.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace skev::test
{
	// The device's data file, loaded into a project with the given audio configuration.
	class AudioRoad
	{
	public:
		explicit AudioRoad(const std::string& audioProperties) :
			mProject(audioProperties, std::string(MOXEL_SOURCE_DIR) + "/data/moxelpreview.json")
		{
		}

		// Starts the services and loads the data file; false with the message.
		bool start(std::string& message)
		{
			if (!mProject.start(message))
				return false;
			// As the application does: from the data folder, where the pictures it names lie.
			const ProjectInfo& project = *mProject.mCore.getProjectInfo();
			const std::filesystem::path previous = std::filesystem::current_path();
			std::filesystem::current_path(project.getDataDirectory());
			const bool loaded = mProject.load(project.getDataFile(), message);
			std::filesystem::current_path(previous);
			if (!loaded)
				return false;
			mLoader = mProject.find<LoadAudioFileComponentInstance>("AudioEntity");
			mPlayer = mProject.find<audio::XwaxPlayComponentInstance>("AudioEntity");
			mControl = mProject.find<audio::XwaxControlComponentInstance>("AudioEntity");
			mInput = mProject.find<audio::AudioInputComponentInstance>("AudioEntity");
			return mLoader != nullptr && mPlayer != nullptr && mControl != nullptr && mInput != nullptr;
		}

		// Loads a track through the loader's worker and selects it on this thread.
		bool switchTrack(const std::string& path, std::string& message)
		{
			std::mutex mutex;
			std::condition_variable arrived;
			std::unique_ptr<MoxelDVSAudioFile> received;
			bool done = false;
			mLoader->loadAsync(path, [&](std::unique_ptr<MoxelDVSAudioFile> track) {
				std::lock_guard<std::mutex> lock(mutex);
				received = std::move(track);
				done = true;
				arrived.notify_all();
			});
			{
				std::unique_lock<std::mutex> lock(mutex);
				if (!arrived.wait_for(lock, std::chrono::seconds(30), [&] { return done; }))
				{
					message = "no callback";
					return false;
				}
			}
			utility::ErrorState error;
			const bool selected = received != nullptr && received->isValid() && mLoader->select(std::move(received), error);
			message = error.toString();
			return selected;
		}

		PlayerProject mProject;
		LoadAudioFileComponentInstance* mLoader = nullptr;
		audio::XwaxPlayComponentInstance* mPlayer = nullptr;
		audio::XwaxControlComponentInstance* mControl = nullptr;
		audio::AudioInputComponentInstance* mInput = nullptr;
	};
}
