/*
 * Builds the files and helpers the track player tests run on. Constructing a PlayerProject writes
 * app.json and config.json into its scratch folder, so that start can bring up the engine and
 * services from them and load can read a scene written with write. The destructor clears the
 * loaded objects before it releases the services. writeRampTrack and playerScene produce the track
 * and scene a test loads, and silentInput supplies one block of zero device input.
 */
#include "tests/audio/playerfixtures.h"

#include "platform/audio/audioservice.h"

#include <cmath>
#include <fstream>

namespace skev::test
{
	std::string manualAudio()
	{
		// Returns bare JSON members without braces, spliced into the audio object of config.json;
		// with the test constants this reads "SampleRate": 44100, "BufferSize": 256.
		return "\"Backend\": \"manual\", \"SampleRate\": " + std::to_string(playerRate) +
			", \"BufferSize\": " + std::to_string(playerBlock) + ", \"InputChannelCount\": 2, \"OutputChannelCount\": 2";
	}


	PlayerProject::PlayerProject(const std::string& audioProperties, const std::string& dataFile)
	{
		write("app.json", R"({ "Objects": [ { "Type": "skev::ProjectInfo", "mID": "Project", "Title": "moxelpreview", "Version": "1",
			"Data": ")" + dataFile + R"(", "ServiceConfig": "config.json", "Modules": ["skevmoxelpreview"] } ] })");
		// The module's drive root and update storage are paths inside the scratch folder, so a
		// project writes nothing outside it.
		write("config.json", R"({ "Objects": [
			{ "Type": "skev::audio::AudioServiceConfiguration", "mID": "Audio", )" + audioProperties + R"( },
			{ "Type": "skev::MountServiceConfiguration", "mID": "Mount", "MountTable": "", "Directories": [] },
			{ "Type": "skev::MoxelPreviewServiceConfiguration", "mID": "Module", "Root": ")" + mDir.file("drives") +
			R"(", "UpdateStoragePath": ")" + mDir.file("update") + R"(" } ] })");
	}


	PlayerProject::~PlayerProject()
	{
		// Loaded objects are released while the services they were created with still exist;
		// resetting mServices first would reverse that order.
		clear();
		mServices.reset();
	}


	bool PlayerProject::start(std::string& message)
	{
		utility::ErrorState error;
		// Services are initialized only if the engine came up, and success is judged solely by
		// whether services exist; the error text is copied to message in both cases.
		if (mCore.initializeEngine(error, mDir.file("app.json")))
			mServices = mCore.initializeServices(error);
		message = error.toString();
		return mServices != nullptr;
	}


	bool PlayerProject::load(const std::string& path, std::string& message)
	{
		utility::ErrorState error;
		const bool loaded = mCore.getResourceManager()->loadFile(path, error);
		message = error.toString();
		return loaded;
	}


	std::string PlayerProject::write(const std::string& name, const std::string& text) const
	{
		const std::string path = mDir.file(name);
		std::ofstream(path) << text;
		return path;
	}


	void PlayerProject::clear()
	{
		// Guards a core whose resource manager is null, so the destructor can run whatever state
		// the core is in.
		if (mCore.getResourceManager() != nullptr)
			mCore.getResourceManager()->clear();
	}


	audio::NodeManager& PlayerProject::nodeManager()
	{
		return mCore.getService<audio::AudioService>()->getNodeManager();
	}


	float rampValue(std::size_t position)
	{
		// Exact in float for positions below 2^24.
		return static_cast<float>(position) / 1048576.0f;
	}


	bool writeRampTrack(const std::string& path, double seconds, int rate, utility::ErrorState& error)
	{
		// The length truncates toward zero: 1.5 s at 44100 Hz gives 66150 frames, stored as 132300
		// interleaved floats with left before right.
		const std::size_t frames = static_cast<std::size_t>(seconds * rate);
		std::vector<float> interleaved(frames * 2);
		for (std::size_t i = 0; i < frames; ++i)
		{
			interleaved[2 * i] = rampValue(i);
			interleaved[2 * i + 1] = -rampValue(i);
		}
		return writeAudioFile(path, AudioFormat::WavFloat, interleaved, 2, rate, error);
	}


	std::string playerScene(const std::string& trackDefault, const std::string& controlProperties,
		const std::string& playerProperties, const std::string& loaderProperties, const std::string& extra)
	{
		// Prefixes a comma only when there are properties, so an empty string leaves the
		// surrounding object well formed.
		const auto member = [](const std::string& properties) { return properties.empty() ? std::string() : ", " + properties; };
		// One template is formatted twice, with only SampleRate changing, so both rates get the
		// same coefficients.
		const char* riaa = R"({ "SampleRate": %d, "BiquadFilters": [ { "B0": 0.13422364872745332, "B1": 0.009241634333125855,
			"B2": -0.12498201439432746, "A1": -1.7302550712249087, "A2": 0.7321212305226736 } ] })";
		char riaa44[512], riaa48[512];
		std::snprintf(riaa44, sizeof(riaa44), riaa, 44100);
		std::snprintf(riaa48, sizeof(riaa48), riaa, 48000);

		std::string components =
			R"({ "Type": "skev::audio::AudioInputComponent", "mID": "Input" },
			{ "Type": "skev::audio::XwaxControlComponent", "mID": "Control", "Input": "Input", "RIAAFilter": "RIAA")" + member(controlProperties) + R"( },
			{ "Type": "skev::audio::XwaxPlayComponent", "mID": "Player", "Controller": "Control")" + member(playerProperties) + " }";
		// Without a default track the scene has no loader, and the player is left for the test to
		// feed; the loader's Playback names the Player component.
		if (!trackDefault.empty())
			components += R"(, { "Type": "skev::LoadAudioFileComponent", "mID": "Loader", "Playback": "Player", "TrackDefault": ")" +
				trackDefault + "\"" + member(loaderProperties) + " }";
		if (!extra.empty())
			components += ", " + extra;
		// The filter chain sits at top level beside the entity, which lets the control component's
		// "RIAAFilter": "RIAA" refer to it by ID.
		return R"({ "Objects": [ { "Type": "skev::BiquadFilterChain", "mID": "RIAA", "BiquadFilterDefinitions": [ )" +
			std::string(riaa44) + ", " + riaa48 + R"( ] },
			{ "Type": "skev::Entity", "mID": "Deck", "Components": [ )" + components + " ] } ] }";
	}


	Channels silentInput()
	{
		// Two channels of playerBlock zeros make exactly one block of device input.
		return Channels(2, std::vector<float>(playerBlock, 0.0f));
	}
}
