/*
 * Registers the service's settings and runs the application update for the device. init copies the
 * update limits, falling back to the default time limit when the configured one is not a positive
 * finite number, and starts a run through updateApp. It then copies the device settings and hides
 * the pointer. Every run waits on a shared future cut from one promise. releaseInstallation sets
 * that promise at most once, after the data file loads or at shutdown, so nothing is installed
 * before then. finishUpdate collects the worker's result into mUpdateStatus and is called before
 * the updater is replaced or destroyed.
 */
#include "module/device/moxelpreviewservice.h"

#include "module/skevmoxelpreview.h"

#include "platform/core/core.h"
#include "platform/core/logger.h"
#include "platform/imgui/imguiservice.h"
#include "platform/mount/mountservice.h"
#include "platform/render/sdlhelpers.h"

#include <chrono>
#include <cmath>
#include <exception>

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::MoxelPreviewServiceConfiguration, "skev::MoxelPreviewServiceConfiguration")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Root", &skev::MoxelPreviewServiceConfiguration::mRoot)(flags(0u))
		.property("LimitFramerate", &skev::MoxelPreviewServiceConfiguration::mLimitFramerate)(flags(0u))
		.property("Framerate", &skev::MoxelPreviewServiceConfiguration::mFramerate)(flags(0u))
		.property("InputGain", &skev::MoxelPreviewServiceConfiguration::mInputGain)(flags(0u))
		.property("PhonoGain", &skev::MoxelPreviewServiceConfiguration::mPhonoGain)(flags(0u))
		.property("BoostPhono", &skev::MoxelPreviewServiceConfiguration::mBoostPhono)(flags(0u))
		.property("FlipInput", &skev::MoxelPreviewServiceConfiguration::mFlipInput)(flags(0u))
		.property("CenterBPM", &skev::MoxelPreviewServiceConfiguration::mCenterBPM)(flags(0u))
		.property("ApplicationPath", &skev::MoxelPreviewServiceConfiguration::mApplicationPath)(flags(0u))
		.property("UpdateStoragePath", &skev::MoxelPreviewServiceConfiguration::mUpdateStoragePath)(flags(0u))
		.property("UpdateMaxArchiveSize", &skev::MoxelPreviewServiceConfiguration::mUpdateMaxArchiveSize)(flags(0u))
		.property("UpdateMaxConfigSize", &skev::MoxelPreviewServiceConfiguration::mUpdateMaxConfigSize)(flags(0u))
		.property("UpdateMaxUnpackedSize", &skev::MoxelPreviewServiceConfiguration::mUpdateMaxUnpackedSize)(flags(0u))
		.property("UpdateMaxMembers", &skev::MoxelPreviewServiceConfiguration::mUpdateMaxMembers)(flags(0u))
		.property("UpdateProgramTimeout", &skev::MoxelPreviewServiceConfiguration::mUpdateProgramTimeout)(flags(0u));

	SKEV_CLASS(skev::MoxelPreviewService, "skev::MoxelPreviewService")
		.constructor<skev::ServiceConfiguration*>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	// --- Configuration ---

	rttr::type MoxelPreviewServiceConfiguration::getServiceType() const
	{
		return rttr::type::get<MoxelPreviewService>();
	}


	// --- Service ---

	MoxelPreviewService::MoxelPreviewService(ServiceConfiguration* configuration) :
		Service(configuration),
		mInstallationReleased(mInstallationRelease.get_future().share())
	{
	}


	MoxelPreviewService::~MoxelPreviewService()
	{
		// The worker reads the updater: it must end before the updater goes.
		releaseInstallation();
		// The release must come first: a worker still waiting for it would never end, and
		// finishUpdate would block for ever.
		finishUpdate();
	}


	void MoxelPreviewService::getDependentServices(std::vector<rttr::type>& dependencies)
	{
		dependencies.emplace_back(rttr::type::get<IMGuiService>());
		dependencies.emplace_back(rttr::type::get<MountService>());
	}


	bool MoxelPreviewService::init(utility::ErrorState&)
	{
		// The core gives a default configuration where the file names none.
		MoxelPreviewServiceConfiguration defaults;
		// defaults lives until init returns, so configuration may point at it through every read
		// below.
		const MoxelPreviewServiceConfiguration* configuration = getConfiguration<MoxelPreviewServiceConfiguration>();
		if (configuration == nullptr)
		{
			Logger::warn("No module service configuration, using the defaults");
			configuration = &defaults;
		}

		mUpdateLimits.mMaxArchiveSize = configuration->mUpdateMaxArchiveSize;
		mUpdateLimits.mMaxConfigSize = configuration->mUpdateMaxConfigSize;
		mUpdateLimits.mMaxUnpackedSize = configuration->mUpdateMaxUnpackedSize;
		mUpdateLimits.mMaxMembers = configuration->mUpdateMaxMembers;
		mUpdateLimits.mProgramTimeout = configuration->mUpdateProgramTimeout;
		// The negated form also rejects NaN, which fails every comparison; 0, -5 or NaN all become
		// the default of 600 seconds.
		if (!(std::isfinite(mUpdateLimits.mProgramTimeout) && mUpdateLimits.mProgramTimeout > 0.0f))
		{
			// Without a time limit a stuck program would hold the device, and its shutdown, for ever.
			Logger::warn("Invalid update program time limit '%.2f', using %.0f seconds", mUpdateLimits.mProgramTimeout,
				AppUpdateLimits().mProgramTimeout);
			mUpdateLimits.mProgramTimeout = AppUpdateLimits().mProgramTimeout;
		}
		// The limits are set first because updateApp builds the updater from mUpdateLimits.
		updateApp(configuration->mApplicationPath, configuration->mUpdateStoragePath);

		mRoot = configuration->mRoot;
		mLimitFramerate = configuration->mLimitFramerate;
		mFramerate = configuration->mFramerate;
		mInputGain = configuration->mInputGain;
		mPhonoGain = configuration->mPhonoGain;
		mBoostPhono = configuration->mBoostPhono;
		mFlipInput = configuration->mFlipInput;
		mCenterBPM = configuration->mCenterBPM;

		SDL::hideCursor();
		return true;
	}


	void MoxelPreviewService::postResourcesLoaded()
	{
		// Loaded or not, the running build is done reading its data file.
		releaseInstallation();
	}


	void MoxelPreviewService::shutdown()
	{
		// Nothing more of the installation is read: a waiting run may install.
		releaseInstallation();
		finishUpdate();
	}


	uint8_t MoxelPreviewService::getUpdateStatus()
	{
		// No run was started, or finishUpdate already took its result (get leaves the future
		// invalid), so the cached value stands.
		if (!mUpdateFuture.valid())
			return mUpdateStatus;
		// A zero wait polls the worker without blocking.
		if (mUpdateFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
		{
			mUpdateStatus = updateInProgress;
			return mUpdateStatus;
		}
		// The future is ready here, so the get inside finishUpdate returns at once.
		finishUpdate();
		return mUpdateStatus;
	}


	float MoxelPreviewService::getPhonoBoostLevel() const
	{
		return mBoostPhono ? 52.666668f : 1.0f;
	}


	void MoxelPreviewService::updateApp(const std::string& applicationName, const std::string& storagePath)
	{
		// A running worker still reads the updater that is about to be replaced.
		finishUpdate();

		MountService* mountService = getCore().getService<MountService>();
		mUpdater = std::make_unique<AppUpdater>(applicationName, storagePath, mUpdateLimits);
		// Every run receives the same shared release future; once releaseInstallation has been
		// called it is already ready, so a later run may install without waiting.
		mUpdateFuture = mUpdater->update(*mountService, mInstallationReleased);
	}


	void MoxelPreviewService::releaseInstallation()
	{
		// set_value on a promise that is already satisfied throws std::future_error; this guard
		// lets the destructor, shutdown and postResourcesLoaded all call here.
		if (mInstallationFree)
			return;
		mInstallationFree = true;
		mInstallationRelease.set_value();
	}


	void MoxelPreviewService::finishUpdate()
	{
		// The future is invalid after an earlier get, so a second call returns at once and keeps
		// the cached status.
		if (!mUpdateFuture.valid())
			return;

		// The worker turns its own failures into Failed; whatever still
		// arrives here is a failed update, not a reason to stop the device.
		try
		{
			// get rethrows any exception the worker stored in the future; both catches below map
			// it to Failed (2).
			mUpdateStatus = static_cast<uint8_t>(mUpdateFuture.get());
		}
		catch (const std::exception& exception)
		{
			Logger::error("Application update failed, error: %s", exception.what());
			mUpdateStatus = static_cast<uint8_t>(AppUpdater::EResult::Failed);
		}
		catch (...)
		{
			Logger::error("Application update failed, unknown error");
			mUpdateStatus = static_cast<uint8_t>(AppUpdater::EResult::Failed);
		}
	}
}
