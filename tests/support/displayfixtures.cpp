#include "tests/support/displayfixtures.h"

#include <SDL.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace skev::test
{
	// --- X server ---

	XServer::XServer(const std::string& screen)
	{
		int pipeEnds[2];
		if (pipe(pipeEnds) != 0)
		{
			mError = "no pipe";
			return;
		}
		mPid = fork();
		if (mPid == 0)
		{
			close(pipeEnds[0]);
			const int devNull = open("/dev/null", O_RDWR);
			if (devNull >= 0)
			{
				dup2(devNull, STDIN_FILENO);
				dup2(devNull, STDOUT_FILENO);
				dup2(devNull, STDERR_FILENO);
			}
			const std::string fd = std::to_string(pipeEnds[1]);
			execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
				   static_cast<char*>(nullptr));
			_exit(127);
		}
		close(pipeEnds[1]);
		if (mPid < 0)
		{
			close(pipeEnds[0]);
			mError = "fork failed";
			return;
		}

		// Xvfb writes the display number it took once it accepts connections.
		std::string number;
		pollfd wait = { pipeEnds[0], POLLIN, 0 };
		while (poll(&wait, 1, 10000) > 0)
		{
			char c;
			if (read(pipeEnds[0], &c, 1) != 1 || c == '\n')
				break;
			number += c;
		}
		close(pipeEnds[0]);
		if (number.empty())
		{
			mError = "Xvfb did not start (is the xvfb package installed?)";
			kill(mPid, SIGTERM);
			waitpid(mPid, nullptr, 0);
			mPid = -1;
			return;
		}
		mDisplay = std::stoi(number);
		const char* previous = std::getenv("DISPLAY");
		mHadDisplay = previous != nullptr;
		mPreviousDisplay = previous != nullptr ? previous : "";
		setenv("DISPLAY", (":" + number).c_str(), 1);
		// Mesa's GL stack keeps allocations it never frees once SDL unloads it,
		// which the address-sanitizer build reports, and the thread-local storage
		// of its unloaded libraries can crash that build's leak check at exit:
		// draw in software here, and keep SDL from putting a GL renderer behind
		// the software renderer's window surface (it would load Mesa all the
		// same). A hint set beforehand is left as it is.
		const char* const hints[][2] = { { "SDL_RENDER_DRIVER", "software" }, { "SDL_FRAMEBUFFER_ACCELERATION", "0" } };
		for (const auto& hint : hints)
		{
			if (std::getenv(hint[0]) != nullptr)
				continue;
			setenv(hint[0], hint[1], 1);
			mSetVariables.push_back(hint[0]);
		}
	}


	XServer::~XServer()
	{
		if (mPid <= 0)
			return;
		kill(mPid, SIGTERM);
		waitpid(mPid, nullptr, 0);
		for (const std::string& variable : mSetVariables)
			unsetenv(variable.c_str());
		if (mHadDisplay)
			setenv("DISPLAY", mPreviousDisplay.c_str(), 1);
		else
			unsetenv("DISPLAY");
	}


	// --- Project ---

	Project::Project(const std::string& modules, const std::string& services)
	{
		std::ofstream(mScratch.file("app.json")) << R"({ "Objects": [ { "Type": "skev::ProjectInfo", "mID": "Project", "Title": "screen",
			"Version": "1.0", "Data": "data/data0.json", "ServiceConfig": "services.json", "Modules": )" << modules << " } ] }\n";
		std::ofstream(mScratch.file("services.json")) << "{ \"Objects\": [ " << services << " ] }\n";
		mkdir(mScratch.file("data").c_str(), 0755);
	}


	Project::~Project()
	{
		mServices.reset();
	}


	bool Project::start(utility::ErrorState& error)
	{
		if (!mCore.initializeEngine(projectFile(), ProjectInfo::EContext::Application, error))
			return false;
		mServices = mCore.initializeServices(error);
		return mServices != nullptr;
	}


	bool Project::load(const std::string& objects, utility::ErrorState& error)
	{
		const std::string path = mScratch.file("data/data" + std::to_string(mFiles++) + ".json");
		std::ofstream(path) << "{ \"Objects\": [ " << objects << " ] }\n";
		return resources().loadFile(path, error);
	}


	void Project::frame()
	{
		std::function<void(double)> nothing = [](double) {};
		mCore.update(nothing);
	}


	bool writePicture(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba)
	{
		std::vector<uint8_t> pixels = rgba;
		SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), width, height, 32, width * 4, SDL_PIXELFORMAT_RGBA32);
		if (surface == nullptr)
			return false;
		const bool saved = SDL_SaveBMP(surface, path.c_str()) == 0;
		SDL_FreeSurface(surface);
		return saved;
	}
}

// SDL's X11 video keeps a D-Bus connection whose library allocations are
// never freed, and TagLib leaks what it had built when an allocation inside
// it fails (the tests inject such failures, see allocationfailure.h);
// LeakSanitizer (address-sanitizer builds) is told to pass over both.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
	return "leak:libdbus-1.so\nleak:libtag.so\n";
}
