// The GUI of the running application: the shipped project (copied into a
// scratch folder, null audio backend, the demo drive) run by the real runner
// and application object on an Xvfb screen of 720 x 720, drawn by SDL's
// software renderer, with the default track loaded and playing.
//
// BM_StartUp: wall time from the runner's start (engine, services, data file
// with the default track decoded and analysed, the application's init) to the
// end of the first drawn frame. Goal: under 1 s. The process's own start
// (loading the libraries) comes before and is not counted.
//
// BM_PageFrame/<page>: main-thread CPU time per frame while that page is
// shown (the overlay is drawn over the player), in milliseconds:
//   frame_cpu_mean / frame_cpu_max: the whole frame, events to present;
//     the runner's pacing sleep costs no CPU (goal: at most 4 ms)
//   update_cpu_mean: the application's update (input routing, the pages' widgets)
//   render_cpu_mean: the application's render (the GUI drawn in software, presented)

#include "app/moxelpreviewapp.h"
#include "module/audio/xwaxcontrolcomponent.h"
#include "module/audio/xwaxplaycomponent.h"
#include "module/gui/moxeldvsguibrowsercomponent.h"
#include "module/gui/moxeldvsguicontrolcomponent.h"
#include "module/gui/moxeldvsguiplaycomponent.h"
#include "module/gui/moxeldvsguisettingscomponent.h"
#include "platform/app/appeventhandler.h"
#include "platform/app/apprunner.h"
#include "platform/core/core.h"
#include "platform/core/resourcemanager.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/displayfixtures.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
	namespace fs = std::filesystem;

	double threadCpuMs()
	{
		timespec now {};
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
		return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
	}

	bool replace(const std::string& path, const std::string& from, const std::string& to)
	{
		std::ifstream in(path);
		std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		const std::size_t at = text.find(from);
		if (at == std::string::npos)
			return false;
		text.replace(at, from.size(), to);
		std::ofstream(path, std::ios::trunc) << text;
		return true;
	}

	// The shipped project in a scratch folder, its screen controller on the
	// bench's X server, without sound card or mounted drives.
	struct ShippedProject
	{
		skev::test::ScratchDir scratch;
		std::string projectFile;

		bool make(int display)
		{
			const fs::path data = fs::path(MOXEL_SOURCE_DIR) / "data";
			std::error_code error;
			fs::copy(data, scratch.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
			if (error)
				return false;
			const std::string config = scratch.file("config.json");
			projectFile = scratch.file("app.json");
			return replace(config, "\"Backend\": \"auto\"", "\"Backend\": \"null\"") &&
				replace(config, "\"MountTable\": \"/proc/self/mountinfo\"", "\"MountTable\": \"\"") &&
				replace(scratch.file("moxelpreview.json"), "\"Display\": 0", "\"Display\": " + std::to_string(display));
		}
	};

	// The application with a stopwatch: ends after its first frame, or shows
	// one page for a while and times its frames.
	class TimedApp : public skev::MoxelPreviewApp
	{
	public:
		enum class Page { None, Browser, Player, Settings, Overlay };

		using MoxelPreviewApp::MoxelPreviewApp;

		static constexpr int warmUpFrames = 60;
		static constexpr int timedFrames = 300;

		Page mPage = Page::None;
		std::chrono::steady_clock::time_point mFirstFrame;
		std::vector<double> mFrame, mUpdate, mRender;

		bool init(skev::utility::ErrorState& errorState) override
		{
			if (!MoxelPreviewApp::init(errorState))
				return false;
			if (mPage == Page::None)
				return true;
			// The default track plays directly, as after a person took the deck off the record.
			skev::ResourceManager& resources = *getCore().getResourceManager();
			auto* player = resources.findEntity("AudioTrackEntity")->findComponent<skev::audio::XwaxPlayComponentInstance>();
			mPages = resources.findEntity("GuiEntity")->findComponent<skev::MoxelDVSGuiControlComponentInstance>();
			if (!errorState.check(player != nullptr && mPages != nullptr, "the shipped project has no player or pages"))
				return false;
			player->getControlComponent()->setEnabled(false);
			player->play();
			player->resetPitch();
			switch (mPage)
			{
			case Page::Browser: mPages->selectWindow<skev::MoxelDVSGuiBrowserComponentInstance>(); break;
			case Page::Settings: mPages->selectWindow<skev::MoxelDVSGuiSettingsComponentInstance>(); break;
			case Page::Overlay: mPages->mShowStats = true; [[fallthrough]];
			default: mPages->selectWindow<skev::MoxelDVSGuiPlayComponentInstance>(); break;
			}
			return true;
		}

		void update(double deltaTime) override
		{
			const double start = threadCpuMs();
			MoxelPreviewApp::update(deltaTime);
			mUpdateTime = threadCpuMs() - start;
		}

		void render() override
		{
			const double start = threadCpuMs();
			MoxelPreviewApp::render();
			const double end = threadCpuMs();
			if (mFrames == 0)
				mFirstFrame = std::chrono::steady_clock::now();
			else if (mFrames > warmUpFrames)
			{
				mFrame.push_back(end - mLastFrameEnd);
				mUpdate.push_back(mUpdateTime);
				mRender.push_back(end - start);
			}
			mLastFrameEnd = end;
			++mFrames;
			if (mPage == Page::None || mFrames > warmUpFrames + timedFrames)
				quit();
		}

	private:
		skev::MoxelDVSGuiControlComponentInstance* mPages = nullptr;
		int mFrames = 0;
		double mLastFrameEnd = 0.0;
		double mUpdateTime = 0.0;
	};

	using Runner = skev::AppRunner<TimedApp, skev::GUIAppEventHandler>;

	struct FrameTimes
	{
		std::vector<double> mFrame, mUpdate, mRender;
	};

	double mean(const std::vector<double>& values)
	{
		double sum = 0.0;
		for (double v : values)
			sum += v;
		return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
	}

	// Runs the application once; false (with the reason reported) when it doesn't start.
	bool run(benchmark::State& state, TimedApp::Page page, std::chrono::steady_clock::duration* startUp, FrameTimes* result)
	{
		skev::test::XServer server("720x720x24");
		if (!server.isRunning())
		{
			state.SkipWithError(("no X server: " + server.error()).c_str());
			return false;
		}
		ShippedProject project;
		if (!project.make(server.display()))
		{
			state.SkipWithError("unable to copy the shipped project");
			return false;
		}
		skev::Core core;
		Runner runner(core, project.projectFile, skev::ProjectInfo::EContext::Application);
		runner.getApp().mPage = page;
		skev::utility::ErrorState error;
		const auto start = std::chrono::steady_clock::now();
		if (!runner.start(error))
		{
			state.SkipWithError(("the application did not start: " + error.toString()).c_str());
			return false;
		}
		if (startUp != nullptr)
			*startUp = runner.getApp().mFirstFrame - start;
		if (result != nullptr)
		{
			result->mFrame = runner.getApp().mFrame;
			result->mUpdate = runner.getApp().mUpdate;
			result->mRender = runner.getApp().mRender;
		}
		return true;
	}
}


static void BM_StartUp(benchmark::State& state)
{
	double worst = 0.0;
	for (auto _ : state)
	{
		std::chrono::steady_clock::duration startUp {};
		if (!run(state, TimedApp::Page::None, &startUp, nullptr))
			return;
		const double seconds = std::chrono::duration<double>(startUp).count();
		worst = std::max(worst, seconds);
		state.SetIterationTime(seconds);
	}
	state.counters["start_up_max_s"] = worst;
}
BENCHMARK(BM_StartUp)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);


static void BM_PageFrame(benchmark::State& state, TimedApp::Page page)
{
	for (auto _ : state)
	{
		FrameTimes frames;
		if (!run(state, page, nullptr, &frames))
			return;
		state.counters["frame_cpu_mean"] = mean(frames.mFrame);
		state.counters["frame_cpu_max"] = frames.mFrame.empty() ? 0.0 : *std::max_element(frames.mFrame.begin(), frames.mFrame.end());
		state.counters["update_cpu_mean"] = mean(frames.mUpdate);
		state.counters["render_cpu_mean"] = mean(frames.mRender);
		state.SetIterationTime(mean(frames.mFrame) / 1e3);
	}
}
BENCHMARK_CAPTURE(BM_PageFrame, browser, TimedApp::Page::Browser)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PageFrame, player, TimedApp::Page::Player)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PageFrame, settings, TimedApp::Page::Settings)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PageFrame, overlay, TimedApp::Page::Overlay)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
