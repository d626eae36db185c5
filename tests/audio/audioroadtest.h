#pragma once
// Shared by the audio road tests: the shipped data file in a test project.

#include "tests/audio/playerfixtures.h"

#include "platform/audio/audioinputcomponent.h"
#include "module/audio/loadaudiofilecomponent.h"
#include "module/audio/xwaxcontrolcomponent.h"
#include "module/audio/xwaxplaycomponent.h"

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
			if (!mProject.load(mProject.mCore.getProjectInfo()->getDataFile(), message))
				return false;
			mLoader = mProject.find<LoadAudioFileComponentInstance>("AudioEntity");
			mPlayer = mProject.find<audio::XwaxPlayComponentInstance>("AudioEntity");
			mControl = mProject.find<audio::XwaxControlComponentInstance>("AudioEntity");
			mInput = mProject.find<audio::AudioInputComponentInstance>("AudioEntity");
			return mLoader != nullptr && mPlayer != nullptr && mControl != nullptr && mInput != nullptr;
		}

		PlayerProject mProject;
		LoadAudioFileComponentInstance* mLoader = nullptr;
		audio::XwaxPlayComponentInstance* mPlayer = nullptr;
		audio::XwaxControlComponentInstance* mControl = nullptr;
		audio::AudioInputComponentInstance* mInput = nullptr;
	};
}
