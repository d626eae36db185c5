/*
 * Tests that ResourceManager loads JSON scene files in the order links demand and undoes that work
 * on teardown or failure. The expected event strings are read from the fixtures' shared events()
 * log, and liveObjects() counts fixture objects still alive. Each test clears events() just before
 * the phase it checks, so only that phase's entries are compared. Resources are initialised after
 * whatever they link to, then devices are started, then component instances are initialised. A
 * per-frame update and the teardown follow the recorded init order, forward and reversed. Failed
 * loads must leave no objects, pointers or entities, and later files may link into earlier ones.
 */
#include "tests/platform/objectmodel_fixtures.h"

#include "module/framework/errorstate.h"

#include <gtest/gtest.h>

using namespace skev;
using namespace dtest;

namespace
{
	// Resources in an order the links contradict; two entities whose
	// components link across entities.
	const char* sceneFile = R"({ "Objects": [
		{ "Type": "dtest::Node", "mID": "A", "Required": "P", "Next": "B" },
		{ "Type": "dtest::Node", "mID": "B", "Required": "P" },
		{ "Type": "dtest::Plain", "mID": "P", "Path": "p" },
		{ "Type": "dtest::Gadget", "mID": "G" },
		{ "Type": "skev::Entity", "mID": "Deck",
		  "Components": [ { "Type": "dtest::PlayComponent", "mID": "Play", "Controller": "Ctl", "Others": [ "Ctl", "Aux" ] } ],
		  "Children": [ "Input" ] },
		{ "Type": "skev::Entity", "mID": "Input",
		  "Components": [ { "Type": "dtest::ControlComponent", "mID": "Ctl" }, { "Type": "dtest::ControlComponent", "mID": "Aux" } ] }
	] })";

}

// Expected init order traced from the scene: P links to nothing, B needs P, and A needs both P and
// B through Next. That gives P, B, A even though the file lists A first. G is then initialised and
// started. Ctl and Aux come before Play because Play links to both of them.
TEST(ResourceManager, InitialisesAfterLinksAndTearsDownInReverse)
{
	TempDir dir;
	std::string path = dir.write("scene.json", sceneFile);
	// The log is shared with other tests, so it is emptied here to make the first entry belong to
	// this load.
	events().clear();
	{
		// Core and manager live in an inner scope so that their destruction, and every teardown
		// event it logs, happens before the checks after the closing brace.
		Core core;
		ResourceManager manager(core);
		utility::ErrorState error;
		ASSERT_TRUE(manager.loadFile(path, error)) << error.toString();

		const std::vector<std::string> loaded = {
			"init:P", "init:B", "init:A", "init:G", "start:G",
			"init-instance:Ctl", "init-instance:Aux", "init-instance:Play"
		};
		EXPECT_EQ(events(), loaded);

		// Slots were written before init, in list order.
		auto deck = manager.findEntity("Deck");
		ASSERT_TRUE(deck);
		auto* play = deck->findComponent<PlayInstance>();
		ASSERT_NE(play, nullptr);
		// Play recorded the controller's ID during its own init, which shows its links were
		// written before init ran.
		EXPECT_EQ(play->mSeenAtInit, "Ctl");
		auto input = manager.findEntity("Input");
		ASSERT_EQ(play->mOthers.size(), 2u);
		// mOthers keeps the order of the "Others" list, so index 0 is Ctl and index 1 is Aux,
		// matching the order of Input's components.
		EXPECT_EQ(play->mOthers[0].get(), input->getComponents()[0]);
		EXPECT_EQ(play->mOthers[1].get(), input->getComponents()[1]);
		// The link crosses entities: Play sits on Deck but its controller's instance belongs to
		// Input.
		EXPECT_EQ(play->mController.get()->getEntityInstance(), input.get());
		EXPECT_EQ(play->getComponent<PlayComponent>()->getEntity()->mID, "Deck");

		// Entity look-ups and hierarchy.
		EXPECT_EQ(input->getParent(), deck.get());
		ASSERT_EQ(deck->getChildren().size(), 1u);
		EXPECT_EQ(deck->getCore(), &core);
		// Asking for the base instance type returns Play, the only component on Deck.
		EXPECT_EQ(deck->getComponent(rttr::type::get<ComponentInstance>()), play);
		// The controls live on the child entity Input, so a search on Deck alone finds none.
		EXPECT_EQ(deck->findComponent<ControlInstance>(), nullptr);
		EXPECT_FALSE(manager.findEntity("Nowhere"));

		// Object look-ups.
		EXPECT_EQ(manager.findObject("A")->mID, "A");
		// The typed look-up yields nothing when the object exists under a different type, as with
		// A, which is a Node and not a Plain.
		EXPECT_TRUE(manager.findObject<Node>("A"));
		EXPECT_FALSE(manager.findObject<Plain>("A"));
		EXPECT_FALSE(manager.findObject("Nowhere"));

		// Every frame: instances in init order.
		events().clear();
		// The update reaches instances in the same order they were initialised, not in file order.
		manager.update(0.016);
		EXPECT_EQ(events(), (std::vector<std::string> { "update:Ctl", "update:Aux", "update:Play" }));
		events().clear();
	}
	// Teardown mirrors loading. Instances are destroyed in reverse init order and only then
	// deleted. Next the device is stopped, and resources are destroyed in reverse init order (G,
	// A, B, P) before any of them is deleted.
	const std::vector<std::string> destroyed = {
		"destroy-instance:Play", "destroy-instance:Aux", "destroy-instance:Ctl",
		"delete-instance:Play", "delete-instance:Aux", "delete-instance:Ctl",
		"stop:G", "destroy:G", "destroy:A", "destroy:B", "destroy:P",
		"delete:G", "delete:A", "delete:B", "delete:P"
	};
	EXPECT_EQ(events(), destroyed);
	// Besides the event order, nothing from the fixtures stays alive and the pointer registry is
	// empty.
	EXPECT_EQ(liveObjects(), 0);
	EXPECT_EQ(rtti::ObjectPtrManager::get().size(), 0u);
}

// One scene that must fail to load: a trace label, the JSON, a text the error must contain, and
// the expected teardown events.
struct BadScene
{
	const char* mName;
	const char* mJSON;
	const char* mMessage;
	std::vector<std::string> mDestroyed;	// onDestroy and stop calls expected during teardown
};

TEST(ResourceManager, FailedLoadTearsDownEverythingItMade)
{
	// Only objects that were initialised get torn down. In "failing init", N and P precede Bad and
	// are destroyed in reverse, while Bad, whose init failed, is not. In "failing device", G2 is
	// destroyed but never stopped because its start failed. The cases with an empty list fail
	// before any init.
	const std::vector<BadScene> cases = {
		{ "failing init",
		  R"({ "Objects": [ { "Type": "dtest::Plain", "mID": "P", "Path": "p" },
							{ "Type": "dtest::Node", "mID": "N", "Required": "P" },
							{ "Type": "dtest::Tracked", "mID": "Bad", "FailInit": true } ] })",
		  "failed to initialise 'Bad' (dtest::Tracked)", { "destroy:N", "destroy:P" } },
		{ "failing device",
		  R"({ "Objects": [ { "Type": "dtest::Plain", "mID": "P", "Path": "p" },
							{ "Type": "dtest::Gadget", "mID": "G1" },
							{ "Type": "dtest::Gadget", "mID": "G2", "FailStart": true } ] })",
		  "failed to start device 'G2' (dtest::Gadget)", { "stop:G1", "destroy:G2", "destroy:G1", "destroy:P" } },
		{ "failing component instance",
		  R"({ "Objects": [ { "Type": "dtest::Gadget", "mID": "G" },
							{ "Type": "skev::Entity", "mID": "E", "Components": [
								{ "Type": "dtest::ControlComponent", "mID": "Good" },
								{ "Type": "dtest::ControlComponent", "mID": "Broken", "FailInit": true } ] } ] })",
		  "failed to initialise the instance of component 'Broken'", { "destroy-instance:Good", "stop:G", "destroy:G" } },
		{ "missing dependent component",
		  R"({ "Objects": [ { "Type": "skev::Entity", "mID": "E", "Components": [
								{ "Type": "dtest::PlayComponent", "mID": "Play", "Controller": "Ctl", "NeedsControl": true } ] },
							{ "Type": "skev::Entity", "mID": "F", "Components": [ { "Type": "dtest::ControlComponent", "mID": "Ctl" } ] } ] })",
		  "entity 'E': component 'Play' needs a component of type dtest::ControlComponent", {} },
		{ "linked component in no entity",
		  R"({ "Objects": [ { "Type": "dtest::ControlComponent", "mID": "Loose" },
							{ "Type": "skev::Entity", "mID": "E", "Components": [
								{ "Type": "dtest::PlayComponent", "mID": "Play", "Controller": "Loose" } ] } ] })",
		  "component 'Play' links to component 'Loose', which no entity lists", {} },
		{ "component in two entities",
		  R"({ "Objects": [ { "Type": "skev::Entity", "mID": "E", "Components": [ { "Type": "dtest::ControlComponent", "mID": "Ctl" } ] },
							{ "Type": "skev::Entity", "mID": "F", "Components": [ "Ctl" ] } ] })",
		  "component 'Ctl' is listed by entities 'E' and 'F'", {} },
		{ "component link to the wrong component type",
		  R"({ "Objects": [ { "Type": "skev::Entity", "mID": "E", "Components": [
								{ "Type": "dtest::PlayComponent", "mID": "Play", "Controller": "Play" } ] } ] })",
		  "object 'Play' (dtest::PlayComponent): property 'Controller': link 'Play' is a dtest::PlayComponent, expected dtest::ControlComponent", {} },
		{ "empty required component link",
		  R"({ "Objects": [ { "Type": "skev::Entity", "mID": "E", "Components": [
								{ "Type": "dtest::PlayComponent", "mID": "Play", "Controller": "" } ] } ] })",
		  "property 'Controller': required link is empty", {} },
		{ "unresolved link",
		  R"({ "Objects": [ { "Type": "dtest::Node", "mID": "N", "Required": "Gone" } ] })",
		  "property 'Required': unresolved link 'Gone'", {} },
	};

	// One directory serves every case, and each case overwrites bad.json, so the path in the error
	// is checked as well as the message.
	TempDir dir;
	for (const BadScene& bad : cases)
	{
		SCOPED_TRACE(bad.mName);
		std::string path = dir.write("bad.json", bad.mJSON);
		// A fresh Core and manager per case keep objects from an earlier case out of the next one.
		Core core;
		ResourceManager manager(core);
		events().clear();
		utility::ErrorState error;
		EXPECT_FALSE(manager.loadFile(path, error));
		EXPECT_NE(error.toString().find(bad.mMessage), std::string::npos) << error.toString();
		EXPECT_NE(error.toString().find(path), std::string::npos) << error.toString();
		// rfind(prefix, 0) == 0 is a prefix test. "destroy" also matches "destroy-instance", while
		// delete events are left out of the comparison.
		std::vector<std::string> teardown;
		for (const std::string& event : events())
			if (event.rfind("destroy", 0) == 0 || event.rfind("stop", 0) == 0)
				teardown.push_back(event);
		EXPECT_EQ(teardown, bad.mDestroyed);
		EXPECT_EQ(liveObjects(), 0);
		EXPECT_EQ(rtti::ObjectPtrManager::get().size(), 0u);
		// After a failure the load has added nothing: no entity, and not even the P that parsed
		// without error.
		EXPECT_TRUE(manager.getEntities().empty());
		EXPECT_FALSE(manager.findObject("P"));
	}
}

TEST(ResourceManager, LaterFilesLinkToEarlierOnes)
{
	TempDir dir;
	std::string first = dir.write("first.json", R"({ "Objects": [
		{ "Type": "dtest::Plain", "mID": "P", "Path": "p" },
		{ "Type": "skev::Entity", "mID": "Input", "Components": [ { "Type": "dtest::ControlComponent", "mID": "Ctl" } ] } ] })");
	std::string second = dir.write("second.json", R"({ "Objects": [
		{ "Type": "dtest::Node", "mID": "N", "Required": "P" },
		{ "Type": "skev::Entity", "mID": "Deck", "Components": [ { "Type": "dtest::PlayComponent", "mID": "Play", "Controller": "Ctl" } ] } ] })");
	std::string clash = dir.write("clash.json", R"({ "Objects": [ { "Type": "dtest::Plain", "mID": "P", "Path": "q" } ] })");

	Core core;
	ResourceManager manager(core);
	utility::ErrorState error;
	ASSERT_TRUE(manager.loadFile(first, error)) << error.toString();
	ASSERT_TRUE(manager.loadFile(second, error)) << error.toString();
	// N in the second file resolves "P" to the very object loaded by the first file.
	EXPECT_EQ(manager.findObject<Node>("N")->mRequired.get(), manager.findObject("P").get());
	EXPECT_EQ(manager.findEntity("Deck")->findComponent<PlayInstance>()->mSeenAtInit, "Ctl");

	utility::ErrorState clashError;
	// Reusing the identifier P is refused, and the earlier object is kept with its "p" path.
	EXPECT_FALSE(manager.loadFile(clash, clashError));
	EXPECT_NE(clashError.toString().find("duplicate identifier 'P'"), std::string::npos);
	EXPECT_EQ(manager.findObject<Plain>("P")->mPath, "p");	// the first stays

	// Watching the same directory twice lists it once.
	manager.watchDirectory(dir.path());
	manager.watchDirectory(dir.path());
	EXPECT_EQ(manager.getWatchedDirectories(), std::vector<std::string> { dir.path() });
}
