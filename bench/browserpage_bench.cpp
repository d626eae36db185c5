// The browser page's GUI frame while a folder of 2,000 tagged MP3 files is
// being listed: the page's widgets (crumbs, buttons, search field, sort
// selector, slider, track list, now-playing waveform) built in a headless
// Dear ImGui frame, with the main thread's CPU time and wall time measured
// per frame.
//
// While the listing runs, each frame waits up to 33 ms for it; that wait
// costs no CPU and is no work of the page's. The page's own work on the clock
// is the frame's wall time less the time the track list spent off the CPU
// (its wait). Its baseline, in the same run: as many frames right after, of a
// folder that shows its loading state with nothing being read (a listing held
// back), so that the ratio tells what the listing's threads take from the page.
// Counters, in milliseconds:
//   listing_frame_cpu_mean / listing_frame_cpu_max: main-thread CPU of frames while listing (goal: under 4)
//   listing_work_wall_mean / listing_work_wall_max: the page's own work on the clock while listing (goal: under 4)
//   held_work_wall_mean: the same while nothing is read
//   work_wall_vs_held: listing_work_wall_mean over held_work_wall_mean (1: the listing costs the page nothing)
//   takeover_frame_cpu: the frame that takes the listing over, filters and sorts it
//   listed_frame_cpu_mean: frames afterwards
//   listing_frame_wall_max: the longest frame on the clock while listing, its wait included

#include "module/gui/moxeldvsbrowseritems.h"
#include "module/gui/moxeldvstracklist.h"
#include "bench/taggedtracks.h"
#include "tests/support/audiofixtures.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
	constexpr int kFiles = 2000;

	struct Library
	{
		skev::test::ScratchDir dir;
		std::string folder;
	};

	const Library& library()
	{
		static std::unique_ptr<Library> instance = [] {
			auto made = std::make_unique<Library>();
			made->folder = made->dir.file("Music");
			skev::bench::writeTaggedTracks(made->folder, kFiles, { "mp3" });
			return made;
		}();
		return *instance;
	}

	double threadCpuMs()
	{
		timespec now {};
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
		return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
	}

	// The page's state that the frame draws.
	struct Page
	{
		skev::dvs::track::State list;
		skev::dvs::traverse::Data crumbs;
		skev::dvs::slider::Data<float> slider;
		skev::dvs::wave::Data strip;
		std::string search;
		int sortIndex = 0;
		std::vector<float> overview = std::vector<float>(144, 0.5f);
		double listOffCpuMs = 0.0;	// the last frame's time in the track list off the CPU
	};

	// A folder whose listing waits, reading nothing, until the folder goes: it
	// shows its loading state for as long as it lives.
	class HeldFolder : public skev::MoxelDVSDirItem
	{
	public:
		explicit HeldFolder(const std::string& path) : skev::MoxelDVSDirItem(std::string(path), nullptr) {}

	protected:
		std::shared_ptr<skev::MoxelDVSDirListing> makeListing() override
		{
			struct Held : skev::MoxelDVSDirListing
			{
				using skev::MoxelDVSDirListing::MoxelDVSDirListing;
				skev::BrowserItemList resolve() override
				{
					while (!isCancelled())
						std::this_thread::sleep_for(std::chrono::milliseconds(1));
					return {};
				}
			};
			return std::make_shared<Held>(mPath, this);
		}
	};

	double msSince(std::chrono::steady_clock::time_point start)
	{
		return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
	}

	// One frame of the browser page's widgets, laid out as the page lays them out.
	void pageFrame(skev::MoxelDVSDirItem& directory, Page& page)
	{
		using namespace skev::dvs;
		ImGuiIO& io = ImGui::GetIO();
		io.DeltaTime = 1.0f / 60.0f;
		io.MousePos = ImVec2(-100.0f, -100.0f);
		ImGui::NewFrame();
		ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
		ImGui::SetNextWindowSize(ImVec2(720.0f, 720.0f));
		ImGui::Begin("MoxelDVSBrowser", nullptr, 0x21BF);
		ImGui::SetCursorPos(ImVec2(20.0f, 20.0f));
		page.crumbs.mCurrent = &directory;
		traverseDir(glm::vec2(596.0f, 70.0f), "MoxelDVSDirTraversal", &page.crumbs);
		ImGui::SetCursorPos(ImVec2(629.0f, 20.0f));
		btn(glm::vec2(70.0f, 70.0f), "MoxelDVSSettings", true);
		ImGui::SetCursorPos(ImVec2(20.0f, 107.5f));
		textEdit(glm::vec2(447.0f, 70.0f), "MoxelDVSSearch", nullptr, &page.search);
		ImGui::SetCursorPos(ImVec2(478.0f, 107.5f));
		cyclicChoice(glm::vec2(140.0f, 70.0f), skev::ItemSorter::toList(), "MoxelDVSSorter", nullptr, &page.sortIndex);
		ImGui::SetCursorPos(ImVec2(629.0f, 176.5f));
		verticalSlider(glm::vec2(70.0f, 290.75f), "MoxelDVSTrackSlider", &page.slider);
		ImGui::SetCursorPos(ImVec2(629.0f, 107.5f));
		btn(glm::vec2(70.0f, 70.0f), "MoxelDVSMoveUp", true);
		ImGui::SetCursorPos(ImVec2(20.0f, 186.25f));
		const auto listStart = std::chrono::steady_clock::now();
		const double listCpuStart = threadCpuMs();
		trackView(glm::vec2(598.0f, 350.0f), "View", directory, &page.slider.mValue, &page.list);
		page.listOffCpuMs = std::max(0.0, msSince(listStart) - (threadCpuMs() - listCpuStart));
		ImGui::SetCursorPos(ImVec2(629.0f, 466.25f));
		btn(glm::vec2(70.0f, 70.0f), "MoxelDVSMoveDown", true);
		ImGui::SetCursorPos(ImVec2(31.0f, 588.75f));
		text(clipText("Title 1 - Artist 1", 490.0f, 1, "..."), clr::ubright);
		ImGui::SetCursorPos(ImVec2(26.0f, 625.0f));
		page.strip.mDraggable = false;
		waveView(glm::vec2(665.0f, 60.0f), "BrowserWaveform", page.overview, &page.strip);
		ImGui::End();
		ImGui::Render();
	}
}

static void BM_PageFrameWhileListing(benchmark::State& state)
{
	const Library& files = library();
	ImGuiContext* context = ImGui::CreateContext();
	ImGui::SetCurrentContext(context);
	ImGuiIO& io = ImGui::GetIO();
	io.DisplaySize = ImVec2(720.0f, 720.0f);
	io.IniFilename = nullptr;
	unsigned char* pixels = nullptr;
	int width = 0;
	int height = 0;
	io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);

	// One frame first: the font atlas and the windows are made then, not in a measured frame.
	{
		HeldFolder warmUp(files.folder);
		Page page;
		pageFrame(warmUp, page);
	}

	double listingSum = 0.0;
	double listingMax = 0.0;
	double listingWallMax = 0.0;
	double listingWorkSum = 0.0;
	double listingWorkMax = 0.0;
	double heldWorkSum = 0.0;
	double takeoverSum = 0.0;
	double listedSum = 0.0;
	long listingFrames = 0;
	long heldFrameCount = 0;
	long listedFrames = 0;
	for (auto _ : state)
	{
		skev::MoxelDVSDirItem folder(std::string(files.folder), nullptr);
		Page page;
		page.list.clear();
		int frames = 0;
		while (true)
		{
			const auto wallStart = std::chrono::steady_clock::now();
			const double start = threadCpuMs();
			pageFrame(folder, page);
			const double cpu = threadCpuMs() - start;
			const double wall = msSince(wallStart);
			if (folder.isResolved())
			{
				takeoverSum += cpu;
				break;
			}
			const double work = wall - page.listOffCpuMs;
			listingSum += cpu;
			listingMax = std::max(listingMax, cpu);
			listingWallMax = std::max(listingWallMax, wall);
			listingWorkSum += work;
			listingWorkMax = std::max(listingWorkMax, work);
			++listingFrames;
			++frames;
		}

		// The baseline: as many loading frames (the first one starting its task)
		// while nothing is read.
		{
			HeldFolder held(files.folder);
			Page heldPage;
			for (int i = 0; i < std::max(frames, 1); ++i)
			{
				const auto wallStart = std::chrono::steady_clock::now();
				pageFrame(held, heldPage);
				heldWorkSum += msSince(wallStart) - heldPage.listOffCpuMs;
				++heldFrameCount;
			}
		}
		for (int i = 0; i < 60; ++i)
		{
			const double start = threadCpuMs();
			pageFrame(folder, page);
			listedSum += threadCpuMs() - start;
			++listedFrames;
		}
	}
	ImGui::DestroyContext(context);

	const double iterations = static_cast<double>(state.iterations());
	const double listingWorkMean = listingFrames > 0 ? listingWorkSum / static_cast<double>(listingFrames) : 0.0;
	const double heldWorkMean = heldFrameCount > 0 ? heldWorkSum / static_cast<double>(heldFrameCount) : 0.0;
	state.counters["listing_frames"] = static_cast<double>(listingFrames) / iterations;
	state.counters["listing_frame_cpu_mean"] = listingFrames > 0 ? listingSum / static_cast<double>(listingFrames) : 0.0;
	state.counters["listing_frame_cpu_max"] = listingMax;
	state.counters["listing_frame_wall_max"] = listingWallMax;
	state.counters["listing_work_wall_mean"] = listingWorkMean;
	state.counters["listing_work_wall_max"] = listingWorkMax;
	state.counters["held_work_wall_mean"] = heldWorkMean;
	state.counters["work_wall_vs_held"] = heldWorkMean > 0.0 ? listingWorkMean / heldWorkMean : 0.0;
	state.counters["takeover_frame_cpu"] = takeoverSum / iterations;
	state.counters["listed_frame_cpu_mean"] = listedFrames > 0 ? listedSum / static_cast<double>(listedFrames) : 0.0;
	if (listingFrames == 0)
		state.SkipWithError("the listing finished within the first frame: nothing measured while it ran");
}
BENCHMARK(BM_PageFrameWhileListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

BENCHMARK_MAIN();
