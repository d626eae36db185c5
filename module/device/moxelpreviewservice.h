#pragma once
// The module's service: keeps the device settings other parts of the
// application read (browser root, frame-rate cap, gains, input flip, tempo
// centring), starts the search for an application update when initialised
// and reports its progress every frame, and hides the mouse pointer.
//
// The update worker prepares the new build at once, but the installation
// changes only after the data file has been loaded (the running build must
// read its own data, not the new build's), or at shutdown when no data file
// was loaded.
//
// Main thread only. The update worker is reached only through its future;
// the service waits for it (on shutdown, on destruction and before a second
// run) before releasing anything the worker reads.

#include "module/device/appupdater.h"

#include "platform/core/service.h"

#include <cstdint>
#include <future>
#include <memory>
#include <string>

namespace skev
{
	class MoxelPreviewService;

	class MoxelPreviewServiceConfiguration : public ServiceConfiguration
	{
		RTTR_ENABLE(ServiceConfiguration)
	public:
		rttr::type getServiceType() const override;

		std::string mRoot = "/mnt";							///< Property: "Root", root folder of the browser's drive tree
		bool mLimitFramerate = false;						///< Property: "LimitFramerate", cap the frame rate while the screen is on
		float mFramerate = 60.0f;							///< Property: "Framerate", the capped frame rate
		float mInputGain = 1.0f;							///< Property: "InputGain", initial input gain
		int32_t mPhonoGain = 36;							///< Property: "PhonoGain", phono gain of the timecode input
		bool mBoostPhono = false;							///< Property: "BoostPhono", selects the phono boost level
		bool mFlipInput = false;							///< Property: "FlipInput", swaps the input channel pair
		bool mCenterBPM = true;								///< Property: "CenterBPM", passed to the track loader
		std::string mApplicationPath = "zumbrel-moxel";		///< Property: "ApplicationPath", folder searched on each drive for an update
		std::string mUpdateStoragePath = "/tmp/harvel/update";	///< Property: "UpdateStoragePath", work directory of the update extraction
		uint64_t mUpdateMaxArchiveSize = AppUpdateLimits().mMaxArchiveSize;		///< Property: "UpdateMaxArchiveSize", bytes of an update archive
		uint64_t mUpdateMaxConfigSize = AppUpdateLimits().mMaxConfigSize;		///< Property: "UpdateMaxConfigSize", bytes of the configuration beside it
		uint64_t mUpdateMaxUnpackedSize = AppUpdateLimits().mMaxUnpackedSize;	///< Property: "UpdateMaxUnpackedSize", bytes of the archive's files together
		uint32_t mUpdateMaxMembers = AppUpdateLimits().mMaxMembers;				///< Property: "UpdateMaxMembers", entries of an update archive
		float mUpdateProgramTimeout = AppUpdateLimits().mProgramTimeout;		///< Property: "UpdateProgramTimeout", seconds each update program may run
	};


	class MoxelPreviewService : public Service
	{
		RTTR_ENABLE(Service)
	public:
		// Status values of getUpdateStatus: those of AppUpdater::EResult, and
		// this one while the worker runs.
		static constexpr uint8_t updateInProgress = 3;

		MoxelPreviewService(ServiceConfiguration* configuration);

		// Waits for a running update.
		~MoxelPreviewService() override;

		// The GUI service, then the mount service.
		void getDependentServices(std::vector<rttr::type>& dependencies) override;

		// Starts the update run, copies the settings, hides the pointer.
		bool init(utility::ErrorState& errorState) override;

		// Lets the update install: the data file has been read.
		void postResourcesLoaded() override;

		// Lets a waiting update install, then waits for it.
		void shutdown() override;

		// 0 no update found (also before the run has reported), 1 installed,
		// 2 failed, 3 in progress. Never blocks; once the run has reported it
		// returns the final value without touching the worker. Main thread.
		uint8_t getUpdateStatus();

		// 52.666668 (158/3) with "BoostPhono", else 1.0.
		float getPhonoBoostLevel() const;

		// Starts an update run with the given drive folder name and work
		// directory, after waiting for a previous run, within the update
		// limits of the configuration (the defaults before init). The run
		// installs only once a data file has been loaded; a previous run that
		// still waits for that is waited for too, so call it again only after
		// the data file has loaded. Main thread.
		void updateApp(const std::string& applicationName, const std::string& storagePath);

		const std::string& getRoot() const { return mRoot; }
		bool getLimitFramerate() const { return mLimitFramerate; }
		float getFramerate() const { return mFramerate; }
		float getInputGain() const { return mInputGain; }
		int32_t getPhonoGain() const { return mPhonoGain; }
		bool getFlipInput() const { return mFlipInput; }
		bool getCenterBPM() const { return mCenterBPM; }

	private:
		// Waits for the worker and takes its result into the cached status.
		void finishUpdate();

		// Lets every update run change the installation from now on.
		void releaseInstallation();

		std::string mRoot;
		bool mLimitFramerate = false;
		float mFramerate = 60.0f;
		float mInputGain = 1.0f;
		int32_t mPhonoGain = 36;
		bool mBoostPhono = false;
		bool mFlipInput = false;
		bool mCenterBPM = true;
		AppUpdateLimits mUpdateLimits;
		std::future<AppUpdater::EResult> mUpdateFuture;
		std::unique_ptr<AppUpdater> mUpdater;
		uint8_t mUpdateStatus = 0;
		std::promise<void> mInstallationRelease;				// set once, when the installation may change
		std::shared_future<void> mInstallationReleased;
		bool mInstallationFree = false;
	};
}
