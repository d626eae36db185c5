// The module's service as the framework core creates it: the module is
// loaded through its exported descriptor, the service from the service
// configuration file, after the GUI and mount services.

#include "tests/device/updaterfixtures.h"

#include "module/device/moxelpreviewservice.h"

#include "platform/core/core.h"
#include "module/framework/errorstate.h"
#include "platform/imgui/imguiservice.h"
#include "platform/mount/mountservice.h"
#include "tests/support/audiofixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace skev::test;

namespace
{
	const std::string kTitle = "moxelpreview";

	// A project in a scratch folder that loads the module, with the given
	// objects in its service configuration file.
	class ModuleCore
	{
	public:
		explicit ModuleCore(const ScratchDir& scratch, const std::string& serviceObjects) : mDataFile(scratch.file("app/data.json"))
		{
			const std::string project = scratch.file("app/app.json");
			writeFile(project, "{ \"Objects\": [ { \"Type\": \"skev::ProjectInfo\", \"mID\": \"ProjectInfo\", "
				"\"Title\": \"" + kTitle + "\", \"ServiceConfig\": \"services.json\", \"Modules\": [\"skevmoxelpreview\"] } ] }\n");
			writeFile(scratch.file("app/services.json"), "{ \"Objects\": [ " + serviceObjects + " ] }\n");
			skev::utility::ErrorState error;
			EXPECT_TRUE(mCore.initializeEngine(project, skev::ProjectInfo::EContext::Application, error)) << error.toString();
		}

		// The runner's start: the services, then a data file.
		bool start() { return startServices() && loadData(); }

		bool startServices()
		{
			skev::utility::ErrorState error;
			mServices = mCore.initializeServices(error);
			EXPECT_NE(mServices, nullptr) << error.toString();
			return mServices != nullptr;
		}

		// Loads a data file without objects, as the runner loads the project's.
		bool loadData()
		{
			writeFile(mDataFile, "{ \"Objects\": [] }\n");
			skev::utility::ErrorState error;
			const bool loaded = mCore.getResourceManager()->loadFile(mDataFile, error);
			EXPECT_TRUE(loaded) << error.toString();
			return loaded;
		}

		void stop() { mServices.reset(); }

		skev::MoxelPreviewService& service() { return *mCore.getService<skev::MoxelPreviewService>(); }

		std::string mDataFile;
		skev::Core mCore;
		std::unique_ptr<skev::Core::Services> mServices;
	};


	// The mount service with only the given folders as drives.
	std::string mountObject(const std::vector<std::string>& drives)
	{
		std::string list;
		for (const std::string& drive : drives)
			list += (list.empty() ? "\"" : ", \"") + drive + "\"";
		return "{ \"Type\": \"skev::MountServiceConfiguration\", \"mID\": \"Mount\", \"MountTable\": \"\", "
			"\"Directories\": [" + list + "] }";
	}


	std::string moduleObject(const std::string& properties)
	{
		return "{ \"Type\": \"skev::MoxelPreviewServiceConfiguration\", \"mID\": \"Module\"" +
			(properties.empty() ? std::string() : ", " + properties) + " }";
	}


	// --- Descriptor ---
	//
	// The tests never name the descriptor itself: a reference from the test
	// binary would give it a copy of its own (a copy relocation), apart from
	// the one the library exports.

	TEST(ModuleDescriptor, IsExportedWithItsLayout)
	{
		void* library = dlopen((std::string(MOXEL_BIN_DIR) + "/lib/libskevmoxelpreview.so").c_str(), RTLD_NOW);
		ASSERT_NE(library, nullptr) << dlerror();
		const void* symbol = dlsym(library, "skevmoxelpreview_mod_descriptor");
		ASSERT_NE(symbol, nullptr) << dlerror();

		// Read by offset, as a core that knows only the layout would.
		const unsigned char* bytes = static_cast<const unsigned char*>(symbol);
		int32_t version = 0;
		int32_t padding = -1;
		const char* texts[3] = {};
		std::memcpy(&version, bytes, 4);
		std::memcpy(&padding, bytes + 4, 4);
		std::memcpy(texts, bytes + 8, sizeof(texts));
		EXPECT_EQ(version, 1);
		EXPECT_EQ(padding, 0);
		EXPECT_STREQ(texts[0], "skevmoxelpreview");
		EXPECT_STREQ(texts[1], "0.1.0");
		EXPECT_STREQ(texts[2], "skev::MoxelPreviewService");

		// Every reflected class of the module answers this descriptor.
		for (const char* name : { "skev::MoxelPreviewService", "skev::MoxelPreviewServiceConfiguration" })
		{
			rttr::type type = rttr::type::get_by_name(name);
			ASSERT_TRUE(type.is_valid()) << name;
			EXPECT_EQ(static_cast<const void*>(skev::rtti::getModuleDescription(type)), symbol) << name;
		}
		dlclose(library);
	}


	// --- Service ---

	TEST(MoxelPreviewService, LoadsThroughTheDescriptorAfterItsDependencies)
	{
		ScratchDir scratch;
		ModuleCore core(scratch, mountObject({}) + ", " + moduleObject("\"UpdateStoragePath\": \"" + scratch.file("update") + "\""));
		const auto& modules = core.mCore.getModules();
		ASSERT_EQ(modules.size(), 1u);
		EXPECT_STREQ(modules[0]->mID, "skevmoxelpreview");
		EXPECT_EQ(modules[0], skev::rtti::getModuleDescription(rttr::type::get<skev::MoxelPreviewService>()));
		ASSERT_TRUE(core.start());

		const std::vector<skev::Service*>& order = core.mCore.getServices();
		auto position = [&](const rttr::type& type)
		{
			for (size_t i = 0; i < order.size(); ++i)
				if (order[i]->get_type() == type)
					return static_cast<int>(i);
			return -1;
		};
		const int gui = position(rttr::type::get<skev::IMGuiService>());
		const int mount = position(rttr::type::get<skev::MountService>());
		const int module = position(rttr::type::get<skev::MoxelPreviewService>());
		ASSERT_GE(gui, 0);
		ASSERT_GE(mount, 0);
		EXPECT_LT(gui, module);
		EXPECT_LT(mount, module);
	}


	TEST(MoxelPreviewService, CopiesTheSettingsOnInit)
	{
		// Before init the service holds its own starting values.
		skev::MoxelPreviewServiceConfiguration unused;
		skev::MoxelPreviewService fresh(&unused);
		EXPECT_EQ(fresh.getRoot(), "");
		EXPECT_EQ(fresh.getUpdateStatus(), 0);
		EXPECT_FLOAT_EQ(fresh.getPhonoBoostLevel(), 1.0f);

		struct Case
		{
			const char* name;
			std::string properties;
			std::string root;
			bool limit;
			float framerate;
			float inputGain;
			int32_t phonoGain;
			bool flip;
			bool center;
			float boost;
		};
		const std::vector<Case> cases = {
			{ "none named: the defaults", "", "/mnt", false, 60.0f, 1.0f, 36, false, true, 1.0f },
			{ "every one named",
				"\"Root\": \"/media\", \"LimitFramerate\": true, \"Framerate\": 30.0, \"InputGain\": 2.5, "
				"\"PhonoGain\": 12, \"BoostPhono\": true, \"FlipInput\": true, \"CenterBPM\": false",
				"/media", true, 30.0f, 2.5f, 12, true, false, 52.666668f },
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ScratchDir scratch;
			const std::string storage = "\"UpdateStoragePath\": \"" + scratch.file("update") + "\"";
			ModuleCore core(scratch, mountObject({}) + ", " +
				moduleObject(c.properties.empty() ? storage : c.properties + ", " + storage));
			ASSERT_TRUE(core.start());
			skev::MoxelPreviewService& service = core.service();
			EXPECT_EQ(service.getRoot(), c.root);
			EXPECT_EQ(service.getLimitFramerate(), c.limit);
			EXPECT_FLOAT_EQ(service.getFramerate(), c.framerate);
			EXPECT_FLOAT_EQ(service.getInputGain(), c.inputGain);
			EXPECT_EQ(service.getPhonoGain(), c.phonoGain);
			EXPECT_EQ(service.getFlipInput(), c.flip);
			EXPECT_EQ(service.getCenterBPM(), c.center);
			EXPECT_EQ(service.getPhonoBoostLevel(), c.boost);
		}
	}


	TEST(MoxelPreviewService, BoostLevelIsTheNearestFloatToAThirdOf158)
	{
		ScratchDir scratch;
		ModuleCore core(scratch, mountObject({}) + ", " + moduleObject("\"BoostPhono\": true, \"UpdateStoragePath\": \"" +
			scratch.file("update") + "\""));
		ASSERT_TRUE(core.start());
		const float level = core.service().getPhonoBoostLevel();
		uint32_t bits = 0;
		std::memcpy(&bits, &level, sizeof(bits));
		EXPECT_EQ(bits, 0x4252AAABu);
		EXPECT_EQ(level, static_cast<float>(158.0 / 3.0));
	}


	TEST(MoxelPreviewService, ReportsNothingFoundWithoutAnArchive)
	{
		ScratchDir scratch;
		fs::create_directories(scratch.file("drive/zumbrel-moxel"));
		ModuleCore core(scratch, mountObject({ scratch.file("drive") }) + ", " +
			moduleObject("\"UpdateStoragePath\": \"" + scratch.file("update") + "\""));
		LogRecorder log;
		ASSERT_TRUE(core.start());
		EXPECT_TRUE(log.contains("Found 1 drive(s) to look for application update"));
		for (int poll = 0; poll < 3; ++poll)
			EXPECT_EQ(core.service().getUpdateStatus(), 0) << poll;
		EXPECT_FALSE(fs::exists(scratch.file("update")));
	}


	// --- Update worker ---

	// A drive with an update archive, and a stand-in "tar" that holds the
	// worker until the test opens its gate.
	class MoxelPreviewServiceThreads : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			const std::string work = mScratch.file("work");
			makeBuild(work, "moxelpreview-2.0", kTitle, "2.0");
			fs::create_directories(mScratch.file("drive/zumbrel-moxel"));
			packArchive(mScratch.file("drive/zumbrel-moxel/moxelpreview-2.0.tar.bz2"), work, { "moxelpreview-2.0" });
			mGate = mScratch.file("gate");
			mStandIns = std::make_unique<StandIns>(mScratch.file("bin"));
			mStandIns->add("tar", "while [ ! -e \"" + mGate + "\" ]; do sleep 0.02; done\nexec /usr/bin/tar \"$@\"");
			makeCore("");
		}

		// The project with these properties (besides the work directory) in the module's configuration.
		void makeCore(const std::string& properties)
		{
			mCore.reset();
			mCore = std::make_unique<ModuleCore>(mScratch, mountObject({ mScratch.file("drive") }) + ", " +
				moduleObject((properties.empty() ? "" : properties + ", ") + "\"UpdateStoragePath\": \"" + mScratch.file("update") + "\""));
		}

		// A test that stops early must not leave the worker waiting for ever.
		void TearDown() override { openGate(); }

		void openGate() { writeFile(mGate, ""); }

		// Polls like the frame loop until the run reports; bounded so a hung worker fails the test.
		uint8_t pollUntilReported()
		{
			uint8_t status = MoxelPreviewServiceThreadsInProgress;
			for (int i = 0; i < 12000 && status == MoxelPreviewServiceThreadsInProgress; ++i)
			{
				status = mCore->service().getUpdateStatus();
				if (status == MoxelPreviewServiceThreadsInProgress)
					std::this_thread::sleep_for(std::chrono::milliseconds(10));
			}
			return status;
		}

		static constexpr uint8_t MoxelPreviewServiceThreadsInProgress = skev::MoxelPreviewService::updateInProgress;

		ScratchDir mScratch;
		std::unique_ptr<StandIns> mStandIns;
		std::string mGate;
		std::unique_ptr<ModuleCore> mCore;
	};


	TEST_F(MoxelPreviewServiceThreads, ReportsProgressThenTheResult)
	{
		LogRecorder log;
		ASSERT_TRUE(mCore->start());
		EXPECT_TRUE(log.contains("Installing 'moxelpreview-2.0.tar.bz2' a-sync"));
		EXPECT_EQ(mCore->service().getUpdateStatus(), 3);
		EXPECT_EQ(mCore->service().getUpdateStatus(), 3);

		openGate();
		// Prepared, then refused: the test binary is no release installation.
		EXPECT_EQ(pollUntilReported(), 2);
		EXPECT_EQ(mCore->service().getUpdateStatus(), 2);
		EXPECT_EQ(mCore->service().getUpdateStatus(), 2);
		EXPECT_TRUE(fs::exists(mScratch.file("update/moxelpreview-2.0/" + kTitle)));
		mCore->stop();
	}


	TEST_F(MoxelPreviewServiceThreads, ShutdownWaitsForTheWorker)
	{
		LogRecorder log;
		ASSERT_TRUE(mCore->start());
		ASSERT_EQ(mCore->service().getUpdateStatus(), 3);

		std::thread opener([this]()
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(200));
			openGate();
		});
		mCore->stop();
		// The worker ran to its end before the services went.
		EXPECT_TRUE(log.contains("Can't move application into place, invalid context (not release)")) << log.all();
		opener.join();
	}


	// The install step's first act (here: refusing this test binary, which is
	// no release installation) waits until the running build has read its
	// data file, however far the worker got before.
	TEST_F(MoxelPreviewServiceThreads, InstallsOnlyOnceTheDataFileHasLoaded)
	{
		const std::string installStep = "Can't move application into place";
		LogRecorder log;
		ASSERT_TRUE(mCore->startServices());
		openGate();
		for (int i = 0; i < 6000 && !log.contains("Successfully extracted application archive"); ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		ASSERT_TRUE(log.contains("Successfully extracted application archive")) << log.all();

		// Prepared long ago by the worker's measure: without the data file it goes no further.
		std::this_thread::sleep_for(std::chrono::seconds(1));
		EXPECT_FALSE(log.contains(installStep)) << log.all();
		EXPECT_EQ(mCore->service().getUpdateStatus(), 3);

		ASSERT_TRUE(mCore->loadData());
		EXPECT_EQ(pollUntilReported(), 2);
		EXPECT_EQ(log.count(installStep), 1) << log.all();
		mCore->stop();
	}


	TEST_F(MoxelPreviewServiceThreads, AStopBeforeAnyDataFileLetsAWaitingUpdateGoOn)
	{
		LogRecorder log;
		ASSERT_TRUE(mCore->startServices());
		openGate();
		mCore->stop();
		EXPECT_EQ(log.count("Can't move application into place"), 1) << log.all();
	}


	TEST_F(MoxelPreviewServiceThreads, ASecondRunWaitsForTheFirst)
	{
		LogRecorder log;
		ASSERT_TRUE(mCore->start());
		ASSERT_EQ(mCore->service().getUpdateStatus(), 3);

		std::thread opener([this]()
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(200));
			openGate();
		});
		mCore->service().updateApp("zumbrel-moxel", mScratch.file("update"));
		EXPECT_EQ(log.count("Can't move application into place"), 1) << log.all();
		opener.join();

		EXPECT_EQ(pollUntilReported(), 2);
		EXPECT_EQ(log.count("Can't move application into place"), 2) << log.all();
		mCore->stop();
	}


	TEST_F(MoxelPreviewServiceThreads, UpdatesWithinTheConfiguredBounds)
	{
		struct Case
		{
			const char* name;
			std::string properties;
			bool gateOpen;						// else the stand-in tar never ends by itself
			std::vector<std::string> logged;
		};
		const std::vector<Case> cases = {
			{ "archive size", "\"UpdateMaxArchiveSize\": 16", true, { "Unable to extract", "bytes, more than 16)" } },
			{ "configuration size", "\"UpdateMaxConfigSize\": 4", true, { "Unable to copy", "bytes, more than 4)" } },
			{ "member count", "\"UpdateMaxMembers\": 3", true, { "Incompatible archive, refused member", ": more than 3 members" } },
			{ "unpacked size", "\"UpdateMaxUnpackedSize\": 10", true, { "Incompatible archive, refused member", ": more than 10 bytes unpacked" } },
			// Shutdown cannot wait for ever on a stuck program.
			{ "program time limit", "\"UpdateProgramTimeout\": 0.5", false, { "Stopped 'tar': no exit within 0.5 s" } },
			{ "no positive time limit", "\"UpdateProgramTimeout\": -1", true,
			  { "Invalid update program time limit '-1.00', using 600 seconds", "Can't move application into place" } },
		};
		writeFile(mScratch.file("drive/zumbrel-moxel/custom.json"), "{ \"Objects\": [] }\n");
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			std::error_code ignored;
			fs::remove(mGate, ignored);
			if (c.gateOpen)
				openGate();
			makeCore(c.properties);
			LogRecorder log;
			ASSERT_TRUE(mCore->start());
			EXPECT_EQ(pollUntilReported(), 2);
			mCore->stop();
			for (const std::string& line : c.logged)
				EXPECT_TRUE(log.contains(line)) << line << "\n" << log.all();
		}
	}
}
