/*
 * Tests how Core reads a project file, loads its modules, starts and stops services, loads data,
 * and refuses bad or hostile input. Each test builds a project in a TempDir. projectFile writes
 * app.json, and the service configuration and data file are written beside it. Order is checked
 * through the shared events() log, which tests clear just before the phase they inspect. Leaks are
 * checked through liveObjects() and the ObjectPtrManager size, both of which must be zero once
 * each Core is gone. The calls go in a fixed order: initializeEngine, then initializeServices,
 * then loadFile on the resource manager.
 */
#include "tests/platform/objectmodel_fixtures.h"

#include "module/framework/errorstate.h"

#include <gtest/gtest.h>

#include "platform/rtti/jsonreader.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace skev;
using namespace dtest;

namespace
{
	// Writes app.json holding one skev::ProjectInfo and returns its path. Its Data and
	// ServiceConfig entries are relative to the project directory. modules is spliced in as raw
	// JSON, so callers pass array text such as "[]". The module tests pass an empty serviceConfig
	// and write no config.json, and services still initialise.
	std::string projectFile(const TempDir& dir, const std::string& modules, const std::string& serviceConfig = "config.json")
	{
		// The raw string is closed and reopened around each inserted value, so the quotes around
		// serviceConfig belong to the literal and modules goes in unquoted.
		return dir.write("app.json", R"({ "Objects": [ { "Type": "skev::ProjectInfo", "mID": "Project", "Title": "demo",
			"Version": "1.2.3", "Data": "data/scene.json", "ServiceConfig": ")" + serviceConfig + R"(", "Modules": )" + modules + " } ] }");
	}
}

TEST(Core, ReadsTheProjectFile)
{
	TempDir dir;
	std::string path = projectFile(dir, "[]");
	Core core;
	utility::ErrorState error;
	// initializeEngine reads the project file. The relative entries resolve against its directory:
	// Data "data/scene.json" becomes dir/data/scene.json, and the data directory is that file's
	// parent, dir/data.
	ASSERT_TRUE(core.initializeEngine(error, path)) << error.toString();
	const ProjectInfo* info = core.getProjectInfo();
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->mTitle, "demo");
	EXPECT_EQ(info->mVersion, "1.2.3");
	EXPECT_EQ(info->getProjectDir(), dir.path());
	EXPECT_EQ(info->getDataFile(), dir.path() + "/data/scene.json");
	EXPECT_EQ(info->getDataDirectory(), dir.path() + "/data");
	EXPECT_EQ(info->getServiceConfigFile(), dir.path() + "/config.json");
	// Both sides are made canonical so that two spellings of the same directory, relative or
	// through links, still compare equal.
	EXPECT_EQ(std::filesystem::canonical(info->getSKEVRootDir()), std::filesystem::canonical(MOXEL_BIN_DIR));
	EXPECT_NE(core.getResourceManager(), nullptr);

	// A fresh Core is used for the missing file so that the state of the first one plays no part.
	Core missing;
	utility::ErrorState missingError;
	// The error quotes the exact path given, which lets the test find it by substring.
	EXPECT_FALSE(missing.initializeEngine(missingError, dir.path() + "/nothing.json"));
	EXPECT_NE(missingError.toString().find("Unable to read project file: " + dir.path() + "/nothing.json"), std::string::npos);
}

TEST(Core, ServicesStartDependenciesFirstAndStopAfterResources)
{
	TempDir dir;
	std::string path = projectFile(dir, "[]");
	// Only B is configured; A, which B depends on, gets its default configuration.
	dir.write("config.json", R"({ "Objects": [ { "Type": "dtest::ServiceBConfiguration", "mID": "B" } ] })");
	std::filesystem::create_directories(dir.path() + "/data");
	std::string data = dir.write("data/scene.json", R"({ "Objects": [
		{ "Type": "dtest::Plain", "mID": "P", "Path": "p" },
		{ "Type": "dtest::Made", "mID": "M" },
		{ "Type": "dtest::CoreBound", "mID": "C" },
		{ "Type": "skev::Entity", "mID": "E", "Components": [ { "Type": "dtest::ControlComponent", "mID": "Ctl" } ] } ] })");

	// The log is cleared so that it starts with what initializeServices does.
	events().clear();
	{
		Core core;
		utility::ErrorState error;
		ASSERT_TRUE(core.initializeEngine(error, path)) << error.toString();
		// The returned handle keeps the services running; resetting it at the end is what drives
		// shutdown.
		std::unique_ptr<Core::Services> services = core.initializeServices(error);
		ASSERT_NE(services, nullptr) << error.toString();
		// A registers its creators and initialises before B, which depends on it, even though only
		// B is configured.
		EXPECT_EQ(events(), (std::vector<std::string> { "creators:A", "init:A", "init:B" }));
		// With no configuration given, A sees 7 when it initialises.
		EXPECT_EQ(core.getService<ServiceA>()->mValueAtInit, 7);
		EXPECT_EQ(core.getService<ServiceB>()->getConfiguration<ServiceBConfiguration>()->mID, "B");
		// B holds only its own configuration type, so asking it for an A configuration gives null.
		EXPECT_EQ(core.getService<ServiceB>()->getConfiguration<ServiceAConfiguration>(), nullptr);
		EXPECT_EQ(&core.getService<ServiceA>()->getCore(), &core);
		EXPECT_EQ(core.getService(rttr::type::get<Service>()), core.getService<ServiceA>());	// a base type finds the first initialised
		// A type that no service has yields null rather than an error.
		EXPECT_EQ(core.findService(rttr::type::get<Tracked>()), nullptr);

		// Objects made by a service's creator and by the constructor taking the core.
		ASSERT_TRUE(core.getResourceManager()->loadFile(data, error)) << error.toString();
		// The marker 42 shows that M was built by the creator A registered, not by plain
		// construction.
		EXPECT_EQ(core.getResourceManager()->findObject<Made>("M")->mMarker, 42);
		EXPECT_EQ(core.getResourceManager()->findObject<CoreBound>("C")->mCore, &core);

		// One frame.
		events().clear();
		core.start();
		std::function<void(double)> frame = [](double) { events().push_back("app"); };
		// The log shows one frame's order: preUpdate on services, update on services in
		// initialisation order, then the component, then the application callback, and postUpdate
		// last.
		EXPECT_GE(core.update(frame), 0.0);
		EXPECT_EQ(events(), (std::vector<std::string> { "preUpdate:A", "update:A", "update:B", "update:Ctl", "app", "postUpdate:A" }));
		core.update(frame);
		// After a second frame the framerate must be positive.
		EXPECT_GT(core.getFramerate(), 0.0f);

		events().clear();
		// Shutdown order: preShutdown on services, then the entity's instance is destroyed and
		// deleted. Resources follow, destroyed and then deleted in reverse load order: loaded P,
		// M, C, so C, M, P. All destroys come before any delete. Services shut down last, in
		// reverse initialisation order, B before A.
		services.reset();
		EXPECT_EQ(events(), (std::vector<std::string> { "preShutdown:A", "destroy-instance:Ctl", "delete-instance:Ctl",
														 "destroy:C", "destroy:M", "destroy:P", "delete:C", "delete:M", "delete:P",
														 "shutdown:B", "shutdown:A" }));
	}
	// Once the Core leaves scope, no tracked object may remain alive.
	EXPECT_EQ(liveObjects(), 0);
}

TEST(Core, FailedServiceInitReportsAndShutsDownTheOthers)
{
	TempDir dir;
	std::string path = projectFile(dir, "[]");
	// FailInit makes A's init fail; B is configured as well, to see what happens to it.
	dir.write("config.json", R"({ "Objects": [ { "Type": "dtest::ServiceAConfiguration", "mID": "A", "Value": 3, "FailInit": true },
												{ "Type": "dtest::ServiceBConfiguration", "mID": "B" } ] })");
	events().clear();
	Core core;
	utility::ErrorState error;
	ASSERT_TRUE(core.initializeEngine(error, path));
	EXPECT_EQ(core.initializeServices(error), nullptr);
	EXPECT_NE(error.toString().find("Failed to initialize service: dtest::ServiceA"), std::string::npos) << error.toString();
	EXPECT_NE(error.toString().find("service A refuses to initialise"), std::string::npos);
	// Initialisation stops at A, so init:B never appears.
	EXPECT_EQ(events(), (std::vector<std::string> { "creators:A", "init:A" }));
}

TEST(Core, BadServiceConfigurationsAreReported)
{
	struct Case { const char* mName; const char* mJSON; const char* mMessage; };
	// Each case breaks the configuration file in its own way. initializeEngine still succeeds,
	// because the file is read only by initializeServices.
	const std::vector<Case> cases = {
		{ "not a configuration", R"({ "Objects": [ { "Type": "dtest::Plain", "mID": "P", "Path": "p" } ] })", "is not a service configuration" },
		{ "two for one service", R"({ "Objects": [ { "Type": "dtest::ServiceAConfiguration", "mID": "A1" },
											   { "Type": "dtest::ServiceAConfiguration", "mID": "A2" } ] })", "second configuration for service dtest::ServiceA" },
		{ "unreadable", "{", "Unable to read service configuration file" },
	};
	for (const Case& bad : cases)
	{
		SCOPED_TRACE(bad.mName);
		TempDir dir;
		std::string path = projectFile(dir, "[]");
		dir.write("config.json", bad.mJSON);
		Core core;
		utility::ErrorState error;
		ASSERT_TRUE(core.initializeEngine(error, path));
		EXPECT_EQ(core.initializeServices(error), nullptr);
		EXPECT_NE(error.toString().find(bad.mMessage), std::string::npos) << error.toString();
		// Objects read from a rejected configuration must all be freed.
		EXPECT_EQ(liveObjects(), 0);
	}
}

TEST(Core, LoadsModulesThroughTheirDescriptors)
{
	{
		// The framework library itself answers as a module from lib/ beside the executable.
		TempDir dir;
		Core core;
		utility::ErrorState error;
		// An empty service configuration is allowed here, and modules appear in getModules in the
		// listed order.
		ASSERT_TRUE(core.initializeEngine(error, projectFile(dir, R"(["skevframework", "skevcore"])", ""))) << error.toString();
		ASSERT_EQ(core.getModules().size(), 2u);
		EXPECT_STREQ(core.getModules()[0]->mID, "skevframework");
		EXPECT_STREQ(core.getModules()[0]->mVersion, skevframework_mod_descriptor.mVersion);
		// The framework answers with API version 1.
		EXPECT_EQ(core.getModules()[0]->mAPIVersion, 1);
		EXPECT_STREQ(core.getModules()[1]->mID, "skevcore");
		EXPECT_NE(core.initializeServices(error), nullptr) << error.toString();
	}
	struct Case { const char* mModules; const char* mMessage; };
	// A name that is not found fails to load, while a path with a directory part or an empty name
	// is refused as invalid.
	const std::vector<Case> cases = {
		{ R"(["nosuchmodule"])", "Unable to load module 'nosuchmodule' from '" },
		{ R"(["../lib/skevframework"])", "Invalid module name: '../lib/skevframework'" },
		{ R"([""])", "Invalid module name: ''" },
	};
	for (const Case& bad : cases)
	{
		SCOPED_TRACE(bad.mModules);
		TempDir dir;
		Core core;
		utility::ErrorState error;
		// Modules load during initializeEngine, so that is where each bad name fails.
		EXPECT_FALSE(core.initializeEngine(error, projectFile(dir, bad.mModules, "")));
		EXPECT_NE(error.toString().find(bad.mMessage), std::string::npos) << error.toString();
	}
}

// Data files are outside input too: a project copied from a drive, its
// service configuration, the data file. None of them may block, exhaust or
// stop the device, and each refusal names the file and the object.
TEST(Core, RefusesHostileDataFiles)
{
	enum class EFile { Project, Services, Data };
	struct Case
	{
		const char* mName;
		EFile mFile;											// which file of the project is hostile
		std::function<void(const std::string& path)> mMake;		// makes it at the path
		std::vector<std::string> mMessages;						// in the error, besides the file's path
	};
	// The helpers each make the hostile file at the given path: text writes JSON, fifo makes a
	// named pipe, and linkTo makes a symbolic link to the target.
	auto text = [](const std::string& json) { return [json](const std::string& path) { std::ofstream(path, std::ios::binary) << json; }; };
	auto fifo = [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); };
	auto linkTo = [](const std::string& target) { return [target](const std::string& path) { std::filesystem::create_symlink(target, path); }; };
	// Sparse: as large as it claims without filling the disk.
	auto oversized = [](const std::string& path)
	{
		std::ofstream(path).close();
		// One byte past rtti::maxDataFileSize, the bound the messages quote as 16777216, so the
		// size check alone must refuse the file.
		ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(rtti::maxDataFileSize + 1)), 0);
	};
	const std::string nul("\0", 1);

	const std::vector<Case> cases = {
		{ "project file is a FIFO", EFile::Project, fifo, { "not a regular file" } },
		{ "project file links to /dev/urandom", EFile::Project, linkTo("/dev/urandom"), { "not a regular file" } },
		{ "service configuration is a FIFO", EFile::Services, fifo, { "Unable to read service configuration file", "not a regular file" } },
		{ "service configuration links to /dev/zero", EFile::Services, linkTo("/dev/zero"), { "not a regular file" } },
		{ "service configuration too large", EFile::Services, oversized, { "more than 16777216" } },
		{ "data file is a FIFO", EFile::Data, fifo, { "not a regular file" } },
		{ "data file links to /dev/urandom", EFile::Data, linkTo("/dev/urandom"), { "not a regular file" } },
		{ "data file too large", EFile::Data, oversized, { "more than 16777216" } },
		{ "second \"Type\"", EFile::Data,
		  text(R"({ "Objects": [ { "Type": "skev::Entity", "mID": "E", "Type": "dtest::Plain", "Path": "p" } ] })"),
		  { "object 'E': \"Type\" given twice" } },
		{ "second \"Type\" inline", EFile::Data,
		  text(R"({ "Objects": [ { "Type": "dtest::Node", "mID": "N", "Required": { "Type": "dtest::Plain", "mID": "P", "Path": "p", "Type": "dtest::Node" } } ] })"),
		  { "object 'P': \"Type\" given twice" } },
		{ "second \"mID\"", EFile::Data,
		  text(R"({ "Objects": [ { "Type": "dtest::Plain", "mID": "P", "Path": "p", "mID": "Q" } ] })"), { "\"mID\" given twice" } },
		{ "property given twice in a structure", EFile::Data,
		  text(R"({ "Objects": [ { "Type": "dtest::Plain", "mID": "P", "Path": "p", "Band": { "Gain": 1, "Gain": 2 } } ] })"),
		  { "object 'P' (dtest::Plain): property 'Band.Gain': given twice" } },
		{ "second object list", EFile::Data,
		  text(R"({ "Objects": [ { "Type": "dtest::Plain", "mID": "P", "Path": "p" } ], "Objects": [] })"), { "\"Objects\" given twice" } },
		{ "type name cut at a NUL byte", EFile::Data,
		  text("{ \"Objects\": [ { \"Type\": \"dtest::Plain\\u0000Evil\", \"mID\": \"P\", \"Path\": \"p\" } ] }"),
		  { "object 'P': type name 'dtest::Plain\\0Evil' holds a NUL byte" } },
		{ "identifier with a NUL byte", EFile::Data,
		  text("{ \"Objects\": [ { \"Type\": \"dtest::Plain\", \"mID\": \"P\\u0000Q\", \"Path\": \"p\" } ] }"),
		  { "identifier 'P\\0Q' holds a NUL byte" } },
		{ "property name with a NUL byte", EFile::Data,
		  text("{ \"Objects\": [ { \"Type\": \"dtest::Plain\", \"mID\": \"P\", \"Path\": \"p\", \"Count\\u0000x\": 1 } ] }"),
		  { "object 'P' (dtest::Plain): property 'Count\\0x': name holds a NUL byte" } },
		{ "link with a NUL byte", EFile::Data,
		  text("{ \"Objects\": [ { \"Type\": \"dtest::Plain\", \"mID\": \"P\", \"Path\": \"p\" }, "
			   "{ \"Type\": \"dtest::Node\", \"mID\": \"N\", \"Required\": \"P\\u0000Q\" } ] }"),
		  { "object 'N' (dtest::Node): property 'Required': link 'P\\0Q' holds a NUL byte" } },
		{ "enum value with a NUL byte", EFile::Data,
		  text("{ \"Objects\": [ { \"Type\": \"dtest::Plain\", \"mID\": \"P\", \"Path\": \"p\", \"Color\": \"Red\\u0000\" } ] }"),
		  { "property 'Color': enum value name 'Red\\0' holds a NUL byte" } },
		{ "entity is its own child", EFile::Data,
		  text(R"({ "Objects": [ { "Type": "skev::Entity", "mID": "E", "Children": [ "E" ] } ] })"), { "entity 'E' is its own child" } },
		{ "entity is an ancestor of its parent", EFile::Data,
		  text(R"({ "Objects": [ { "Type": "skev::Entity", "mID": "A", "Children": [ "B" ] },
							   { "Type": "skev::Entity", "mID": "B", "Children": [ "C" ] },
							   { "Type": "skev::Entity", "mID": "C", "Children": [ "A" ] } ] })"),
		  { "is a child of", "and one of its ancestors" } },
		{ "audio file without the audio service", EFile::Data,
		  text(R"({ "Objects": [ { "Type": "skev::audio::AudioFileResource", "mID": "Track", "AudioFilePath": "track.wav" } ] })"),
		  { "unable to create object 'Track' of type 'skev::audio::AudioFileResource'",
			"needs the service skev::audio::AudioService, which the project lacks" } },
		{ "component without the service its instance needs", EFile::Data,
		  text(R"({ "Objects": [ { "Type": "dtest::Plain", "mID": "P", "Path": "p" },
							   { "Type": "skev::Entity", "mID": "E", "Components": [ { "Type": "dtest::ServedComponent", "mID": "Served" } ] } ] })"),
		  { "component 'Served' (dtest::ServedComponent) needs the service dtest::ServiceA, which the project lacks" } },
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.mName);
		TempDir dir;
		std::filesystem::create_directories(dir.path() + "/data");
		const std::string project = dir.path() + "/app.json";
		const std::string services = dir.path() + "/config.json";
		const std::string data = dir.path() + "/data/scene.json";
		// Only the hostile file is made by mMake, and the other files get valid content. In the
		// Data cases nothing but mMake writes scene.json.
		if (c.mFile != EFile::Project)
			projectFile(dir, "[]");
		if (c.mFile != EFile::Services)
			dir.write("config.json", R"({ "Objects": [] })");
		// The hostile path is kept so that the error can be checked for it after the Core is gone.
		const std::string& hostile = c.mFile == EFile::Project ? project : c.mFile == EFile::Services ? services : data;
		c.mMake(hostile);

		events().clear();
		utility::ErrorState error;
		{
			Core core;
			// Each stage runs only if the one before succeeded. A hostile project file therefore
			// stops at initializeEngine, a hostile configuration at initializeServices, and a
			// hostile data file at loadFile. Either way, loaded must end false.
			bool loaded = core.initializeEngine(error, project);
			std::unique_ptr<Core::Services> running;
			if (loaded)
			{
				running = core.initializeServices(error);
				loaded = running != nullptr;
			}
			if (loaded)
				loaded = core.getResourceManager()->loadFile(data, error);
			EXPECT_FALSE(loaded);
			// A refused data file must leave no entities behind, whatever it held before the
			// error.
			if (c.mFile == EFile::Data && running != nullptr)
			{
				EXPECT_TRUE(core.getResourceManager()->getEntities().empty());
			}
		}
		// The checks run after the Core's scope, so shutdown must neither clear nor break the
		// error.
		EXPECT_NE(error.toString().find(hostile), std::string::npos) << error.toString();
		for (const std::string& message : c.mMessages)
			EXPECT_NE(error.toString().find(message), std::string::npos) << message << "\n" << error.toString();
		EXPECT_EQ(liveObjects(), 0);
		// No object pointer may remain registered with the manager after a refusal.
		EXPECT_EQ(rtti::ObjectPtrManager::get().size(), 0u);
	}

	// With the service present, the component that needs it loads.
	TempDir dir;
	std::filesystem::create_directories(dir.path() + "/data");
	const std::string project = projectFile(dir, "[]");
	// With A configured, the service the component's instance needs exists.
	dir.write("config.json", R"({ "Objects": [ { "Type": "dtest::ServiceAConfiguration", "mID": "A" } ] })");
	const std::string data = dir.write("data/scene.json",
		R"({ "Objects": [ { "Type": "skev::Entity", "mID": "E", "Components": [ { "Type": "dtest::ServedComponent", "mID": "Served" } ] } ] })");
	Core core;
	utility::ErrorState error;
	ASSERT_TRUE(core.initializeEngine(error, project)) << error.toString();
	auto running = core.initializeServices(error);
	ASSERT_NE(running, nullptr) << error.toString();
	ASSERT_TRUE(core.getResourceManager()->loadFile(data, error)) << error.toString();
	// The instance is bound to the running ServiceA, which shows the dependency was met rather
	// than skipped.
	EXPECT_EQ(core.getResourceManager()->findEntity("E")->findComponent<ServedInstance>()->mService, core.getService<ServiceA>());
}

TEST(Registration, ClassesAnswerTheirModuleDescription)
{
	// Types registered by the framework library answer with its descriptor, and every such type
	// shares the same one.
	const ModuleDescriptor* framework = rtti::getModuleDescription(rttr::type::get<ProjectInfo>());
	ASSERT_NE(framework, nullptr);
	EXPECT_STREQ(framework->mID, "skevframework");
	EXPECT_EQ(rtti::getModuleDescription(rttr::type::get<Entity>()), framework);
	// The test binary registers its own types with a null descriptor, as the executable does.
	EXPECT_TRUE(rttr::type::get<Plain>().get_method("moduleDescription").is_valid());
	EXPECT_EQ(rtti::getModuleDescription(rttr::type::get<Plain>()), nullptr);
	// Path carries flags 3, mID carries 1, and Count carries none; the values are compared as raw
	// numbers.
	EXPECT_EQ(rtti::getPropertyFlags(rttr::type::get<Plain>().get_property("Path")), 3u);
	EXPECT_EQ(rtti::getPropertyFlags(rttr::type::get<Plain>().get_property("Count")), 0u);
	EXPECT_EQ(rtti::getPropertyFlags(rttr::type::get<rtti::Object>().get_property("mID")), 1u);
}
