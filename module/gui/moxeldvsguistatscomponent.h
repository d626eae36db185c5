#pragma once
// The statistics overlay: application version, kernel release, board
// temperature and throttling (through the board tools `uname` and
// `vcgencmd`), frame rate, and the decoded timecode pitch and position. The
// page controller builds it over the current page while its statistics flag
// is set. The board readings are taken at init and refreshed at most every
// 10 s while the overlay is shown; the tools run on the main thread.

#include "module/gui/moxeldvsguicomponent.h"
#include "module/audio/xwaxcontrolcomponent.h"
#include "module/audio/xwaxplaycomponent.h"
#include "module/framework/color.h"
#include "module/framework/componentptr.h"
#include "module/framework/timer.h"

#include <chrono>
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
		MoxelDVSGuiStatsComponentInstance(EntityInstance& entity, Component& resource);

		// Reads the kernel release and the board readings; always succeeds.
		bool init(utility::ErrorState& errorState) override;

		// Refreshes the board readings when due and builds the overlay window.
		void onUpdate(const IRenderTarget& target, double deltaTime) override;

		void measureTemp();
		void measureThrottled();

		const std::string& getKernel() const { return mKernel; }
		const std::string& getTemperature() const { return mTemperature; }
		const std::string& getThrottled() const { return mThrottled; }

		// The board readings' refresh timer (tests move its start to make a refresh due).
		SteadyTimer& getRefreshTimer() { return mRefreshTimer; }

	private:
		ComponentInstancePtr<audio::XwaxPlayComponent> mPlayer;
		ComponentInstancePtr<audio::XwaxControlComponent> mTimecodeControl;
		std::string mKernel;
		std::string mTemperature;
		std::string mThrottled;
		SteadyTimer mRefreshTimer;
	};
}
