#pragma once
// Shared by the audio road tests: the audio road of the shipped data file
// (its RIAA chain and the entity "AudioTrackEntity", the default track
// beside it) in a test project. The screen objects of the data file stay
// out: the audio road runs without a display.

#include "tests/audio/playerfixtures.h"

#include "platform/audio/audioinputcomponent.h"
#include "module/audio/loadaudiofilecomponent.h"
#include "module/audio/moxeldvsaudiofile.h"
#include "module/audio/xwaxcontrolcomponent.h"
#include "module/audio/xwaxplaycomponent.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

namespace skev::test
{
	// The shipped data file's audio road as a data file of its own, the
	// default track named by its absolute path; empty when the file can't be read.
	inline std::string shippedAudioRoad()
	{
		const std::string data = std::string(MOXEL_SOURCE_DIR) + "/data/";
		std::ifstream stream(data + "moxelpreview.json");
		const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
		rapidjson::Document document;
		if (document.Parse(text.c_str()).HasParseError() || !document.IsObject() || !document.HasMember("Objects"))
			return {};

		rapidjson::Document road(rapidjson::kObjectType);
		rapidjson::Value objects(rapidjson::kArrayType);
		auto& allocator = road.GetAllocator();
		for (const rapidjson::Value& object : document["Objects"].GetArray())
		{
			const std::string id = object["mID"].GetString();
			if (id != "RIAAFilter" && id != "AudioTrackEntity")
				continue;
			rapidjson::Value copy(object, allocator);
			if (copy.HasMember("Components"))
				for (rapidjson::Value& component : copy["Components"].GetArray())
					if (component.HasMember("TrackDefault"))
						component["TrackDefault"].SetString((data + component["TrackDefault"].GetString()).c_str(), allocator);
			objects.PushBack(copy, allocator);
		}
		road.AddMember("Objects", objects, allocator);
		rapidjson::StringBuffer buffer;
		rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
		road.Accept(writer);
		return buffer.GetString();
	}

	// The device's data file, loaded into a project with the given audio configuration.
	class AudioRoad
	{
	public:
		explicit AudioRoad(const std::string& audioProperties) :
			mProject(audioProperties, "road.json")
		{
			mProject.write("road.json", shippedAudioRoad());
		}

		// Starts the services and loads the data file; false with the message.
		bool start(std::string& message)
		{
			if (!mProject.start(message))
				return false;
			if (!mProject.load(mProject.mCore.getProjectInfo()->getDataFile(), message))
				return false;
			mLoader = mProject.find<LoadAudioFileComponentInstance>("AudioTrackEntity");
			mPlayer = mProject.find<audio::XwaxPlayComponentInstance>("AudioTrackEntity");
			mControl = mProject.find<audio::XwaxControlComponentInstance>("AudioTrackEntity");
			mInput = mProject.find<audio::AudioInputComponentInstance>("AudioTrackEntity");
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
