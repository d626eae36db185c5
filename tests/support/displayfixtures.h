#pragma once
// Fixtures of the screen tests: an X server of our own (Xvfb on a free
// display, so a test draws into a real window without the machine having a
// display), and a framework project made in a scratch folder — project file,
// service configuration and data file — run by a real core.

#include "platform/core/core.h"
#include "module/framework/errorstate.h"
#include "tests/support/audiofixtures.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace skev::test
{
	// Starts Xvfb on a free display and points DISPLAY at it while it lives;
	// SDL's renderers, and the window surfaces behind them, draw in software
	// meanwhile, so that no GL library is loaded.
	class XServer
	{
	public:
		explicit XServer(const std::string& screen = "1024x768x24");
		~XServer();
		XServer(const XServer&) = delete;
		XServer& operator=(const XServer&) = delete;

		// Whether the server is up; why not otherwise.
		bool isRunning() const { return mDisplay >= 0; }
		const std::string& error() const { return mError; }

		// The display number (":N").
		int display() const { return mDisplay; }

	private:
		pid_t mPid = -1;
		int mDisplay = -1;
		std::string mError;
		std::string mPreviousDisplay;
		bool mHadDisplay = false;
		std::vector<std::string> mSetVariables;		// the SDL hints set here, unset again at the end
	};

	// A project in a scratch folder, run by a real core: the modules to load,
	// the service configuration objects, then data files loaded one by one.
	class Project
	{
	public:
		// `modules`: a JSON list; `services`: the objects of the service configuration (JSON, comma separated).
		Project(const std::string& modules, const std::string& services = "");
		~Project();

		// Reads the project and starts the services.
		bool start(utility::ErrorState& error);

		// Writes `objects` (JSON, comma separated) as a data file and loads it.
		bool load(const std::string& objects, utility::ErrorState& error);

		// The path of the project file.
		std::string projectFile() const { return mScratch.file("app.json"); }
		const ScratchDir& scratch() const { return mScratch; }

		Core& core() { return mCore; }
		ResourceManager& resources() { return *mCore.getResourceManager(); }

		template<typename T>
		T* find(const std::string& id) { return resources().findObject<T>(id).get(); }

		// The instance of type T on the entity `entity`.
		template<typename T>
		T* component(const std::string& entity)
		{
			EntityInstance* instance = resources().findEntity(entity).get();
			return instance != nullptr ? instance->findComponent<T>() : nullptr;
		}

		// Runs one frame of the core.
		void frame();

	private:
		ScratchDir mScratch;
		Core mCore;
		std::unique_ptr<Core::Services> mServices;
		int mFiles = 0;
	};

	// Writes a picture as a BMP file: width × height, RGBA rows from the top.
	bool writePicture(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba);
}
