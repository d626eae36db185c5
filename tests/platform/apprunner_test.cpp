// The application runner and the GUI event handler, driven with a small
// test application: start-up failures, frame pacing (loosely measured on the
// steady clock), the quit paths (SIGTERM, SIGINT, also during start-up, a
// window's close button) and SDL's events reaching the application in
// arrival order; the stop's bound (the watchdog ends a teardown that does
// not end, in a child process).

#include "tests/support/audiofixtures.h"
#include "tests/support/displayfixtures.h"

#include "platform/app/app.h"
#include "platform/app/appeventhandler.h"
#include "platform/app/apprunner.h"
#include "platform/app/stopwatchdog.h"
#include "platform/core/stopgate.h"
#include "platform/render/renderwindow.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace skev;
using namespace skev::test;

namespace
{
	using Clock = std::chrono::steady_clock;

	class TestApp : public App
	{
	public:
		explicit TestApp(Core& core) : App(core) {}

		// A teardown that never ends, when asked to.
		~TestApp() override
		{
			while (mHangWhenDestroyed)
				pause();
		}

		bool init(utility::ErrorState& errorState) override
		{
			if (mOnInit)
				mOnInit();
			return errorState.check(!mFailInit, "the test application refuses");
		}

		void update(double) override
		{
			mFrames.push_back(Clock::now());
			if (mOnUpdate)
				mOnUpdate(*this);
		}

		void render() override { mRenders++; }

		bool shutdownRequested() override
		{
			mShutdownRequests++;
			return mAllowShutdown;
		}

		int shutdown() override { return 7; }

		void inputMessageReceived(InputEventPtr event) override
		{
			mEvents.push_back(event->get_type().get_name().to_string());
			App::inputMessageReceived(std::move(event));
		}

		void windowMessageReceived(WindowEventPtr event) override
		{
			mEvents.push_back(event->get_type().get_name().to_string());
			App::windowMessageReceived(std::move(event));
		}

		bool mFailInit = false;
		bool mAllowShutdown = true;
		int mShutdownRequests = 0;
		int mRenders = 0;
		std::vector<Clock::time_point> mFrames;
		std::vector<std::string> mEvents;
		std::function<void(TestApp&)> mOnUpdate;
		std::function<void()> mOnInit;
		bool mHangWhenDestroyed = false;
	};

	// Runs `body` in a child process and waits for it, at most `limit`: its exit code,
	// how long it took, or -1 when it did not end by itself (it is killed then).
	template <typename BODY>
	int inChild(BODY&& body, std::chrono::seconds limit, std::chrono::steady_clock::duration& took)
	{
		const auto start = Clock::now();
		const pid_t child = fork();
		if (child == 0)
		{
			body();
			_exit(100);
		}
		if (child < 0)
			return -1;
		int status = 0;
		while (waitpid(child, &status, WNOHANG) == 0)
		{
			if (Clock::now() - start > limit)
			{
				kill(child, SIGKILL);
				waitpid(child, &status, 0);
				return -1;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		took = Clock::now() - start;
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

	using Runner = AppRunner<TestApp, GUIAppEventHandler>;

	// A project whose data file holds `objects`.
	struct RunnerProject
	{
		explicit RunnerProject(const std::string& objects = "", const std::string& modules = "[]", const std::string& services = "") :
			mProject(modules, services)
		{
			std::ofstream(mProject.scratch().file("data/data0.json")) << "{ \"Objects\": [ " << objects << " ] }\n";
		}

		// The runner moves into the data folder, as the application does; the
		// tests after this one must not find themselves in a folder removed.
		~RunnerProject() { std::filesystem::current_path(mPrevious); }

		const std::filesystem::path mPrevious = std::filesystem::current_path();
		Project mProject;
	};

	void ignoreSignal(int) {}
}

TEST(AppRunner, StartUpFailuresSayWhere)
{
	struct Case { const char* mName; std::function<void(Runner&, RunnerProject&)> mPrepare; const char* mMessage; };
	const std::vector<Case> cases = {
		{ "no project file", [](Runner&, RunnerProject& p) { std::remove(p.mProject.projectFile().c_str()); }, "Unable to initialize engine" },
		{ "no data named", [](Runner&, RunnerProject& p)
		  {
			  std::ofstream(p.mProject.projectFile()) << R"({ "Objects": [ { "Type": "skev::ProjectInfo", "mID": "P", "Title": "t",
				  "Version": "1", "Data": "", "Modules": [] } ] })";
		  }, "'Data' field is empty" },
		{ "bad data file", [](Runner&, RunnerProject& p)
		  {
			  std::ofstream(p.mProject.scratch().file("data/data0.json")) << R"({ "Objects": [ { "Type": "skev::Nothing", "mID": "X" } ] })";
		  }, "Failed to load data: data0.json" },
		{ "application refuses", [](Runner& r, RunnerProject&) { r.getApp().mFailInit = true; }, "Unable to initialize application" },
	};
	for (const Case& c : cases)
	{
		RunnerProject project;
		Core core;
		Runner runner(core, project.mProject.projectFile(), ProjectInfo::EContext::Application);
		c.mPrepare(runner, project);
		utility::ErrorState error;
		EXPECT_FALSE(runner.start(error)) << c.mName;
		EXPECT_NE(error.toString().find(c.mMessage), std::string::npos) << c.mName << ": " << error.toString();
		EXPECT_TRUE(runner.getApp().mFrames.empty()) << c.mName;
	}
}

TEST(AppRunner, ACappedLoopKeepsWholeMillisecondFramesThroughSignals)
{
	// Uncapped, the loop runs as fast as it can.
	{
		RunnerProject project;
		Core core;
		Runner runner(core, project.mProject.projectFile(), ProjectInfo::EContext::Application);
		runner.getApp().mOnUpdate = [](TestApp& app) { if (app.mFrames.size() == 5) app.quit(); };
		utility::ErrorState error;
		const Clock::time_point start = Clock::now();
		ASSERT_TRUE(runner.start(error)) << error.toString();
		EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
		EXPECT_EQ(runner.getApp().mFrames.size(), 5u);
		EXPECT_EQ(runner.getApp().mRenders, 5);
		EXPECT_EQ(runner.exitCode(), 7);
	}

	// One frame per second; an alarm interrupts the first sleep, which sleeps on.
	struct sigaction action = {};
	action.sa_handler = ignoreSignal;
	sigemptyset(&action.sa_mask);
	struct sigaction previous = {};
	sigaction(SIGALRM, &action, &previous);

	RunnerProject project;
	Core core;
	Runner runner(core, project.mProject.projectFile(), ProjectInfo::EContext::Application);
	runner.getApp().capFramerate(true);
	runner.getApp().setFramerate(1.0f);
	runner.getApp().mOnUpdate = [](TestApp& app)
	{
		if (app.mFrames.size() == 1)
		{
			itimerval alarm = {};
			alarm.it_value.tv_usec = 300000;
			setitimer(ITIMER_REAL, &alarm, nullptr);
		}
		if (app.mFrames.size() == 3)
			app.quit();
	};
	utility::ErrorState error;
	ASSERT_TRUE(runner.start(error)) << error.toString();
	sigaction(SIGALRM, &previous, nullptr);

	const std::vector<Clock::time_point>& frames = runner.getApp().mFrames;
	ASSERT_EQ(frames.size(), 3u);
	for (std::size_t i = 1; i < frames.size(); ++i)
	{
		const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(frames[i] - frames[i - 1]).count();
		EXPECT_GE(period, 999) << "frame " << i;
		EXPECT_LT(period, 1500) << "frame " << i;
	}
}

TEST(AppRunner, StopSignalsAskTheApplicationBeforeItQuits)
{
	for (int signal : { SIGTERM, SIGINT })
	{
		RunnerProject project;
		Core core;
		Runner runner(core, project.mProject.projectFile(), ProjectInfo::EContext::Application);
		TestApp& app = runner.getApp();
		// The first request is refused, the second granted.
		app.mAllowShutdown = false;
		app.mOnUpdate = [&runner, signal](TestApp& app)
		{
			if (app.mFrames.size() == 2 || app.mFrames.size() == 4)
				std::raise(signal);
			if (app.mShutdownRequests == 1)
				app.mAllowShutdown = true;
			if (app.mFrames.size() > 100)
				runner.stop();
		};
		utility::ErrorState error;
		ASSERT_TRUE(runner.start(error)) << error.toString();
		// Granted in the fifth frame's event step: that frame still runs to its end.
		EXPECT_EQ(app.mShutdownRequests, 2);
		EXPECT_EQ(app.mFrames.size(), 5u);
		EXPECT_EQ(runner.exitCode(), 7);

		// The handler gave the signal its previous handling back.
		struct sigaction now = {};
		sigaction(signal, nullptr, &now);
		EXPECT_EQ(now.sa_handler, SIG_DFL);
	}

	// The runner's own stop flag ends the loop without asking.
	RunnerProject project;
	Core core;
	Runner runner(core, project.mProject.projectFile(), ProjectInfo::EContext::Application);
	runner.getApp().mOnUpdate = [&runner](TestApp& app) { if (app.mFrames.size() == 3) runner.stop(); };
	utility::ErrorState error;
	ASSERT_TRUE(runner.start(error)) << error.toString();
	EXPECT_EQ(runner.getApp().mFrames.size(), 3u);
	EXPECT_EQ(runner.getApp().mShutdownRequests, 0);
}

TEST(AppRunner, AStopSignalDuringStartUpEndsTheRunCleanlyAfterItsFirstFrame)
{
	// The test's own handler stands in for the default action (which would end
	// the test): a signal that reaches it instead of the runner is lost.
	struct sigaction action = {};
	action.sa_handler = ignoreSignal;
	sigemptyset(&action.sa_mask);
	for (int signal : { SIGTERM, SIGINT })
	{
		struct sigaction previous = {};
		sigaction(signal, &action, &previous);
		RunnerProject project;
		Core core;
		Runner runner(core, project.mProject.projectFile(), ProjectInfo::EContext::Application);
		TestApp& app = runner.getApp();
		app.mOnInit = [signal] { std::raise(signal); };
		app.mOnUpdate = [&runner](TestApp& app) { if (app.mFrames.size() > 100) runner.stop(); };
		utility::ErrorState error;
		ASSERT_TRUE(runner.start(error)) << error.toString();
		EXPECT_EQ(app.mShutdownRequests, 1) << signal;
		EXPECT_EQ(app.mFrames.size(), 1u) << signal;
		EXPECT_EQ(runner.exitCode(), 7);

		// The runner gave the signal the handling it had before.
		struct sigaction now = {};
		sigaction(signal, nullptr, &now);
		EXPECT_EQ(now.sa_handler, &ignoreSignal) << signal;
		sigaction(signal, &previous, nullptr);
	}
}

TEST(GUIAppEventHandler, HandsSDLsEventsOverInOrderAndQuitsOnClose)
{
	RunnerProject project(R"({ "Type": "skev::RenderWindow", "mID": "Window" })", R"(["skevrender", "skevinput"])",
						  R"({ "Type": "skev::RenderServiceConfiguration", "mID": "Render", "VideoDriver": "Dummy" })");
	Core core;
	Runner runner(core, project.mProject.projectFile(), ProjectInfo::EContext::Application);
	std::vector<std::string> windowEvents;
	Slot<const WindowEvent&> windowSlot([&](const WindowEvent& event) { windowEvents.push_back(event.get_type().get_name().to_string()); });
	runner.getApp().mOnUpdate = [&](TestApp& app)
	{
		if (app.mFrames.size() != 1)
			return;
		RenderWindow* window = core.getResourceManager()->findObject<RenderWindow>("Window").get();
		window->eventReceived.connect(windowSlot);
		const Uint32 id = static_cast<Uint32>(window->getNumber());
		SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
		app.mEvents.clear();	// the window's own start-up events
		SDL_Event event = {};
		event.type = SDL_MOUSEBUTTONDOWN;
		event.button.windowID = id;
		event.button.button = SDL_BUTTON_LEFT;
		SDL_PushEvent(&event);
		event.type = SDL_KEYDOWN;
		event.key.windowID = id;
		event.key.keysym.scancode = SDL_SCANCODE_F6;
		SDL_PushEvent(&event);
		event = {};
		event.type = SDL_MOUSEBUTTONUP;
		event.button.windowID = id;
		event.button.button = SDL_BUTTON_LEFT;
		SDL_PushEvent(&event);
		event = {};
		event.type = SDL_WINDOWEVENT;
		event.window.windowID = id;
		event.window.event = SDL_WINDOWEVENT_CLOSE;
		SDL_PushEvent(&event);
	};
	utility::ErrorState error;
	ASSERT_TRUE(runner.start(error)) << error.toString();
	EXPECT_EQ(runner.getApp().mEvents, (std::vector<std::string> { "skev::PointerPressEvent", "skev::KeyPressEvent",
																   "skev::PointerReleaseEvent", "skev::WindowCloseEvent" }));
	EXPECT_EQ(windowEvents, std::vector<std::string> { "skev::WindowCloseEvent" });
	EXPECT_EQ(runner.getApp().mShutdownRequests, 1);
	EXPECT_EQ(runner.getApp().mFrames.size(), 2u);
}


// The watchdog ends the process with the code it was armed with once its
// bound has passed, even from inside the static destructors (here an exit
// handler that never returns), after a warning line in the log file; a
// process that ends in time ends with its own code. Armed once.
TEST(StopWatchdog, EndsAProcessWhoseEndDoesNotComeInTime)
{
	ScratchDir dir;
	struct Case
	{
		const char* mName;
		std::chrono::milliseconds mBound;
		bool mHangs;
		int mExitCode;
	};
	const Case cases[] = {
		{ "an end that never comes", std::chrono::milliseconds(300), true, 0 },
		{ "an end in time", std::chrono::milliseconds(30000), false, 5 },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.mName);
		const std::string log = dir.file(std::string(c.mName) + ".log");
		std::ofstream(log) << "[earlier] info: a line before\n";
		std::chrono::steady_clock::duration took {};
		const int code = inChild([&] {
			if (!StopWatchdog::arm(c.mBound, 0, log) || StopWatchdog::arm(std::chrono::milliseconds(1), 9, log))
				_exit(20);
			if (c.mHangs)
				std::atexit([] { for (;;) pause(); });
			std::exit(5);
		}, std::chrono::seconds(30), took);
		EXPECT_EQ(code, c.mExitCode);
		EXPECT_LT(took, std::chrono::seconds(10));
		const std::string text = readText(log);
		EXPECT_EQ(text.find("[earlier] info: a line before\n"), 0u) << text;
		EXPECT_EQ(text.find("warn: The stop is still waiting after 0.3 s") != std::string::npos, c.mHangs) << text;
	}
}

// Work the stop lets finish holds the watchdog past its bound: it logs what
// it waits for and ends the process only after the work has gone (and the
// bound again for the rest of the teardown), not before. In a
// child process whose teardown never ends; the work lets go only once the
// watchdog has said that it waits for it.
TEST(StopWatchdog, LetsTheWorkOfTheStopGateFinish)
{
	ScratchDir dir;
	const std::string log = dir.file("run.log");
	const std::string released = dir.file("released");
	std::ofstream(log) << "";
	std::chrono::steady_clock::duration took {};
	const int code = inChild([&] {
		StopGate::Hold hold = StopGate::process().enter("test work");
		if (!StopWatchdog::arm(std::chrono::milliseconds(300), 6, log))
			_exit(20);
		std::thread([&] {
			while (readText(log).find("waits on until this work has finished: test work") == std::string::npos)
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			std::ofstream(released) << "released";
			hold.release();
		}).detach();
		for (;;)
			pause();
	}, std::chrono::seconds(60), took);
	EXPECT_EQ(code, 6);
	EXPECT_EQ(readText(released), "released") << "the process ended before the work let go";
	const std::string text = readText(log);
	const size_t waits = text.find("warn: The stop is past its bound of 0.3 s and waits on until this work has finished: test work\n");
	EXPECT_NE(waits, std::string::npos) << text;
	const size_t ends = text.find("warn: The stop is still waiting after 0.3 s");
	EXPECT_NE(ends, std::string::npos) << text;
	EXPECT_GT(ends, waits) << text;
}

// With a stop bound, the runner arms the watchdog when its loop ends: a
// teardown that never ends (here the application's destructor) ends with the
// shutdown's exit code once the bound has passed. In a child process.
TEST(AppRunner, AStopBoundEndsATeardownThatDoesNotEnd)
{
	ScratchDir dir;
	const std::string log = dir.file("run.log");
	std::ofstream(log) << "";
	std::chrono::steady_clock::duration took {};
	const int code = inChild([&] {
		RunnerProject project;
		Core core;
		auto runner = std::make_unique<Runner>(core, project.mProject.projectFile(), ProjectInfo::EContext::Application);
		runner->getApp().mOnUpdate = [](TestApp& app) { app.quit(); };
		runner->getApp().mHangWhenDestroyed = true;
		runner->setStopBound(std::chrono::milliseconds(300), log);
		utility::ErrorState error;
		if (!runner->start(error))
			_exit(21);
		runner.reset();
	}, std::chrono::seconds(30), took);
	EXPECT_EQ(code, 7) << "the shutdown's exit code";
	EXPECT_LT(took, std::chrono::seconds(20));
	EXPECT_NE(readText(log).find("warn: The stop is still waiting after 0.3 s"), std::string::npos) << readText(log);
}
