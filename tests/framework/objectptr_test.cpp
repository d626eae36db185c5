/*
 * Tests the framework's object-pointer bookkeeping. rtti::ObjectPtr keeps a pointer count on its
 * target and stays in the global ObjectPtrManager set only while it points at something.
 * ComponentPtr links a component by path and keeps the target only if it has its own component
 * type. Component instance slots register in their instance's link map, keyed by target. Group
 * finds members by mID only after init and can be read from a JSON data file.
 */
#include "tests/platform/objectmodel_fixtures.h"

#include "module/framework/componentptr.h"
#include "module/framework/errorstate.h"
#include "module/framework/group.h"
#include "module/framework/objectptr.h"

#include <gtest/gtest.h>

using namespace skev;
using namespace dtest;

namespace
{
	// Asks the process-wide manager whether this particular pointer object is registered. An empty
	// pointer is expected to be absent.
	bool inSet(const rtti::ObjectPtrBase& ptr)
	{
		return rtti::ObjectPtrManager::get().contains(&ptr);
	}

	// Allocated on the heap so a test can destroy the target with reset while pointers to it still
	// live. mID is what Group::findObject matches on.
	std::unique_ptr<Plain> makePlain(const std::string& id)
	{
		auto plain = std::make_unique<Plain>();
		plain->mID = id;
		return plain;
	}
}

TEST(ObjectPtr, CountsAndSetMembershipFollowTheTarget)
{
	auto a = makePlain("A");
	auto b = makePlain("B");
	{
		rtti::ObjectPtr<Plain> empty;
		EXPECT_FALSE(inSet(empty));
		rtti::ObjectPtr<Plain> otherEmpty;
		empty = otherEmpty;							// empty to empty: stays out
		EXPECT_FALSE(inSet(empty));

		rtti::ObjectPtr<Plain> p(a.get());
		EXPECT_TRUE(inSet(p));
		EXPECT_EQ(a->getPointerCount(), 1);

		p = p;										// own target: nothing moves
		// After the self-assignment the count is still 1. The second pointer raises it to 2, and
		// assigning it to p, which already targets A, leaves it at 2.
		rtti::ObjectPtr<Plain> same(a.get());
		p = same;									// same target through another pointer
		EXPECT_EQ(a->getPointerCount(), 2);

		rtti::ObjectPtr<Plain> copy(p);				// copying raises the count
		EXPECT_TRUE(inSet(copy));
		EXPECT_EQ(a->getPointerCount(), 3);

		p = rtti::ObjectPtr<Plain>(b.get());		// reassigned: A down, B up
		EXPECT_EQ(a->getPointerCount(), 2);
		EXPECT_EQ(b->getPointerCount(), 1);
		EXPECT_TRUE(inSet(p));

		p = rtti::ObjectPtr<Plain>();				// emptied: leaves the set
		EXPECT_EQ(b->getPointerCount(), 0);
		EXPECT_FALSE(inSet(p));

		rtti::ObjectPtr<Plain> moved(std::move(copy));	// moving keeps the count
		EXPECT_EQ(a->getPointerCount(), 2);
		// The moved-from pointer is left empty and out of the set, and moved takes its place, so A
		// still counts 2.
		EXPECT_FALSE(inSet(copy));
		EXPECT_FALSE(copy);
		EXPECT_TRUE(inSet(moved));

		rtti::ObjectPtr<rtti::Object> base(moved);		// from a derived pointer
		EXPECT_EQ(base.get(), a.get());
		// The base-class pointer counts on the same target, which raises A to 3.
		EXPECT_EQ(a->getPointerCount(), 3);
	}
	// Destruction released everything.
	EXPECT_EQ(a->getPointerCount(), 0);
	EXPECT_EQ(b->getPointerCount(), 0);
	// The set is global, so it reads zero only when no other pointer in the process is still
	// registered.
	EXPECT_EQ(rtti::ObjectPtrManager::get().size(), 0u);
}

TEST(ObjectPtr, DestroyedTargetEmptiesItsPointers)
{
	auto a = makePlain("A");
	rtti::ObjectPtr<Plain> first(a.get());
	// The vector's fill constructor copies first three times, so A counts four pointers.
	std::vector<rtti::ObjectPtr<Plain>> more(3, first);
	EXPECT_EQ(a->getPointerCount(), 4);
	// Destroying the target empties every pointer to it, including the vector's copies, and
	// removes each of them from the set.
	a.reset();
	EXPECT_FALSE(first);
	EXPECT_FALSE(inSet(first));
	for (auto& ptr : more)
		EXPECT_EQ(ptr.get(), nullptr);
	EXPECT_EQ(rtti::ObjectPtrManager::get().size(), 0u);
}

TEST(ComponentPtr, AssignTakesOnlyItsOwnComponentType)
{
	ControlComponent control;
	control.mID = "Control";
	PlayComponent play;
	play.mID = "Play";

	ComponentPtr<ControlComponent> link;
	EXPECT_EQ(link.toObject(), nullptr);

	link.assign("Control", &control);
	EXPECT_EQ(link.get(), &control);
	EXPECT_EQ(link.toObject(), &control);
	EXPECT_EQ(link.toString(), "Control");
	EXPECT_EQ(control.getPointerCount(), 1);

	{
		ComponentPtr<ControlComponent> copy(link);	// lists of links copy their entries
		EXPECT_EQ(copy.get(), &control);
		EXPECT_EQ(copy.toString(), "Control");
		EXPECT_EQ(control.getPointerCount(), 2);
	}

	// A component of another type: the path stays, the link empties and releases its count.
	link.assign("Play", &play);
	// The path is still kept as text even though the target was rejected. Play's count never rose,
	// and Control's count was released.
	EXPECT_EQ(link.toString(), "Play");
	EXPECT_EQ(link.toObject(), nullptr);
	EXPECT_EQ(control.getPointerCount(), 0);
	EXPECT_EQ(play.getPointerCount(), 0);

	link.assign("Control", &control);
	link.assign("", nullptr);
	EXPECT_EQ(link.get(), nullptr);
	EXPECT_EQ(control.getPointerCount(), 0);
	// The manager tracks the address of the inner object getResource returns. Once the link is
	// emptied, that address is out of the set.
	EXPECT_FALSE(rtti::ObjectPtrManager::get().contains(&link.getResource()));
}

TEST(ComponentInstancePtr, SlotsRegisterWithTheirInstance)
{
	Core core;
	Entity entity;
	entity.mID = "Entity";
	EntityInstance entityInstance(core, &entity);
	ControlComponent control;
	control.mID = "Control";

	PlayComponent withLinks;
	withLinks.mID = "Play";
	withLinks.mController.assign("Control", &control);
	withLinks.mOthers.resize(2);
	withLinks.mOthers[0].assign("Control", &control);
	withLinks.mOthers[1].assign("Control", &control);
	// Building the instance registers each slot under its target's address. The controller comes
	// first, then the two list entries, which gives one key with three slots.
	PlayInstance instance(entityInstance, withLinks);
	const auto& map = instance.getComponentLinkMap();
	ASSERT_EQ(map.size(), 1u);
	const auto& slots = map.at(&control);
	ASSERT_EQ(slots.size(), 3u);
	EXPECT_EQ(slots[0].mSlot, instance.mController.getSlot());
	EXPECT_EQ(slots[1].mSlot, instance.mOthers[0].getSlot());
	EXPECT_EQ(slots[2].mSlot, instance.mOthers[1].getSlot());
	EXPECT_EQ(slots[1].mPath, "Control");

	PlayComponent empty;
	empty.mID = "Empty";
	// A component with no links has an empty list but still one controller slot, and that slot is
	// registered under a null key.
	PlayInstance emptyInstance(entityInstance, empty);
	EXPECT_TRUE(emptyInstance.mOthers.empty());
	// Only the single (empty) controller link is registered, under a null target.
	ASSERT_EQ(emptyInstance.getComponentLinkMap().size(), 1u);
	EXPECT_EQ(emptyInstance.getComponentLinkMap().count(nullptr), 1u);
	EXPECT_FALSE(emptyInstance.mController);
}

TEST(Group, FindsOnlyItsOwnMembersAfterInit)
{
	auto first = makePlain("Same");
	auto second = makePlain("Same");
	auto other = makePlain("Other");
	auto nested = makePlain("Nested");

	Group<Plain> child;
	child.mMembers.emplace_back(nested.get());
	Group<Plain> group;
	group.mMembers.emplace_back(first.get());
	group.mMembers.emplace_back(second.get());
	group.mMembers.emplace_back(other.get());
	group.mChildren.emplace_back(&child);

	EXPECT_FALSE(group.findObject("Other"));	// before init
	utility::ErrorState error;
	// Each group is initialised on its own. The lookups below show that the parent never searches
	// its children.
	ASSERT_TRUE(child.init(error));
	ASSERT_TRUE(group.init(error));

	EXPECT_EQ(group.findObject("Same").get(), first.get());		// the earlier member wins
	EXPECT_EQ(group.findObject("Other").get(), other.get());
	EXPECT_FALSE(group.findObject("other"));						// case-sensitive
	EXPECT_FALSE(group.findObject("Nested"));						// children are not searched
	EXPECT_EQ(child.findObject("Nested").get(), nested.get());

	rtti::ObjectPtr<Plain> found = group.findObject("Other");
	// The member entry already counts 1, and the found pointer raises it to 2.
	EXPECT_EQ(other->getPointerCount(), 2);
	EXPECT_EQ(group.getMemberType(), rttr::type::get<Plain>());
	// These names are the keys the data file in the next test uses.
	EXPECT_EQ(group.getMembersPropertyName(), "Members");
	EXPECT_EQ(group.getChildrenPropertyName(), "Children");
}

TEST(Group, LoadsFromADataFile)
{
	// A registered group type, read like any resource.
	const char* text = R"({ "Objects": [
		{ "Type": "dtest::PlainGroup", "mID": "Tracks",
		  "Members": [ { "Type": "dtest::Plain", "mID": "One", "Path": "1" }, "Two" ],
		  "Children": [ { "Type": "dtest::PlainGroup", "mID": "More", "Members": [ "Two" ] } ] },
		{ "Type": "dtest::Plain", "mID": "Two", "Path": "2" } ] })";
	rtti::DeserializeResult result;
	utility::ErrorState error;
	// Members mixes an embedded object with the ID of a root object declared after the group. The
	// child group names Two again, and any missing property fails the read.
	ASSERT_TRUE(rtti::deserializeJSON(text, "groups.json", rtti::EPropertyValidationMode::DisallowMissingProperties,
									  rtti::Factory(), result, error)) << error.toString();
	// The first root object is the PlainGroup, handled here as Group<Plain>.
	auto* group = static_cast<Group<Plain>*>(result.mRootObjects[0]);
	ASSERT_TRUE(group->init(error));
	EXPECT_EQ(group->findObject("One")->mPath, "1");
	EXPECT_EQ(group->findObject("Two")->mPath, "2");
	ASSERT_EQ(group->mChildren.size(), 1u);
	// The child's member resolved by ID to the same Two object.
	EXPECT_EQ(group->mChildren[0]->mMembers[0]->mID, "Two");
	EXPECT_STREQ(rttr::type::get_by_name("dtest::PlainGroup").get_method("description").invoke({}).get_value<const char*>(),
				 "Groups together a set of 'dtest::Plain' objects");
}
