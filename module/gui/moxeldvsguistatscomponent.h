#pragma once
// The statistics overlay: application version, kernel release, board
// temperature and throttling (through the board tools `uname` and
// `vcgencmd`), frame rate, and the decoded timecode pitch and position. The
// page controller builds it over the current page while its statistics flag
// is set. The board readings are taken at init (the kernel release only
// then) and refreshed at most every 10 s while the overlay is shown.
//
// The tools run off the frame, on a worker of the page's own, each within
// boardToolLimit: a tool that hangs neither holds up a frame nor the stop.
// The overlay shows the latest answers, taken every frame; a reading reads
// "Not Supported" until its first answer, and again once a run fails, gives
// no value or is stopped at the limit (logged once until the tool answers
// again). Main thread only, but for the worker (programworker.h).

#include "module/gui/moxeldvsguicomponent.h"
#include "module/audio/xwaxcontrolcomponent.h"
#include "module/audio/xwaxplaycomponent.h"
#include "module/framework/color.h"
#include "module/framework/componentptr.h"
#include "module/framework/latestslot.h"
#include "module/framework/timer.h"
#include "platform/core/programworker.h"

#include <chrono>
#include <set>
#include <string>

namespace skev
{
	class MoxelDVSGuiStatsComponentInstance;

	// Colour of the timecode line while the timecode is valid.
	extern const RGBAColorFloat validColor;

	class MoxelDVSGuiStatsComponent : public MoxelDVSGuiComponent
	{
		RTTR_ENABLE(MoxelDVSGuiComponent)
		SKEV_DECLARE_COMPONENT(MoxelDVSGuiStatsComponentInstance)
	public:
		ComponentPtr<audio::XwaxPlayComponent> mPlayer;			///< Property: "Player"
		ComponentPtr<audio::XwaxControlComponent> mController;	///< Property: "Controller": the timecode readings
	};


	class MoxelDVSGuiStatsComponentInstance : public MoxelDVSGuiComponentInstance
	{
		RTTR_ENABLE(MoxelDVSGuiComponentInstance)
	public:
		// Time a board tool gets to answer before it is stopped.
		static constexpr std::chrono::milliseconds boardToolLimit { 2000 };

		MoxelDVSGuiStatsComponentInstance(EntityInstance& entity, Component& resource);

		// Asks for the kernel release and the board readings; always succeeds.
		bool init(utility::ErrorState& errorState) override;

		// Takes the answers that came in since the last frame; every frame.
		void update(double deltaTime) override;

		// Refreshes the board readings when due and builds the overlay window.
		void onUpdate(const IRenderTarget& target, double deltaTime) override;

		// Ask the board tool for a reading; its answer shows from the frame after it came.
		void measureTemp();
		void measureThrottled();

		// The readings as the overlay shows them.
		const std::string& getKernel() const { return mKernel; }
		const std::string& getTemperature() const { return mTemperature; }
		const std::string& getThrottled() const { return mThrottled; }

		// The board readings' refresh timer (tests move its start to make a refresh due).
		SteadyTimer& getRefreshTimer() { return mRefreshTimer; }

		// The worker that runs the board tools (tests wait for it to be idle).
		utility::ProgramWorker& getBoardTools() { return mBoardTools; }

	private:
		// Queues one tool run whose reading, made from the answer, goes to `slot`.
		void ask(std::vector<std::string> command, LatestSlot<std::string>& slot, std::string (*reading)(const utility::ProgramAnswer&));

		// Worker thread: logs a stop at the limit once until the tool answers again.
		void noteStop(const utility::ProgramAnswer& answer);

		ComponentInstancePtr<audio::XwaxPlayComponent> mPlayer;
		ComponentInstancePtr<audio::XwaxControlComponent> mTimecodeControl;
		std::string mKernel;
		std::string mTemperature;
		std::string mThrottled;
		SteadyTimer mRefreshTimer;

		// From the worker to the main thread: the latest reading of each.
		LatestSlot<std::string> mKernelAnswer;
		LatestSlot<std::string> mTemperatureAnswer;
		LatestSlot<std::string> mThrottledAnswer;
		std::set<std::string> mStoppedTools;		// worker thread only: stops logged

		// Last: joined before the slots its runs report into go.
		utility::ProgramWorker mBoardTools { utility::ProgramWorker::EAtStop::Drop };
	};
}
