/*
 * Keeps a process-wide set of object links that currently aim at an object, and keeps each
 * target's mPointerCount in step with them. assignObject adds a link to the set when it becomes
 * non-empty and removes it when it empties. The ObjectPtrBase destructor also removes it.
 * resetPointersTo lets a dying Object empty every link still aimed at it.
 */
#include "module/framework/objectptr.h"

#include <unordered_set>
#include <vector>

namespace skev::rtti
{
	namespace
	{
		std::unordered_set<ObjectPtrBase*>& pointerSet()
		{
			// Never destroyed: pointers in static objects may be released after this unit's statics.
			static auto* set = new std::unordered_set<ObjectPtrBase*>();
			return *set;
		}
	}

	// --- ObjectPtrBase ---

	ObjectPtrBase::~ObjectPtrBase()
	{
		if (mPtr != nullptr)
			mPtr->mPointerCount--;
		mPtr = nullptr;
		ObjectPtrManager::get().remove(this);
	}

	void ObjectPtrBase::assignObject(Object* target)
	{
		ObjectPtrManager& manager = ObjectPtrManager::get();
		// A link that stays empty is kept out of the set.
		if (mPtr == nullptr && target == nullptr)
		{
			manager.remove(this);
			return;
		}
		if (mPtr == nullptr)
			manager.add(this);
		// Reassigning the same target leaves the count unchanged.
		if (mPtr == target)
			return;
		if (mPtr != nullptr)
			mPtr->mPointerCount--;
		mPtr = target;
		if (mPtr != nullptr)
			mPtr->mPointerCount++;
		else
			manager.remove(this);
	}

	// --- ObjectPtrManager ---

	ObjectPtrManager& ObjectPtrManager::get()
	{
		static ObjectPtrManager manager;
		return manager;
	}

	bool ObjectPtrManager::contains(const ObjectPtrBase* ptr) const
	{
		return pointerSet().count(const_cast<ObjectPtrBase*>(ptr)) != 0;
	}

	std::size_t ObjectPtrManager::size() const
	{
		return pointerSet().size();
	}

	// Scans every tracked link, so the cost grows with the number of live links.
	std::size_t ObjectPtrManager::countPointersTo(const Object* target) const
	{
		std::size_t count = 0;
		for (ObjectPtrBase* ptr : pointerSet())
			if (ptr->getObject() == target)
				count++;
		return count;
	}

	void ObjectPtrManager::resetPointersTo(Object* target)
	{
		// Collected first because assignObject(nullptr) erases from the set, which would break
		// iteration over it.
		std::vector<ObjectPtrBase*> aimed;
		for (ObjectPtrBase* ptr : pointerSet())
			if (ptr->getObject() == target)
				aimed.push_back(ptr);
		for (ObjectPtrBase* ptr : aimed)
			ptr->assignObject(nullptr);
	}

	void ObjectPtrManager::add(ObjectPtrBase* ptr)
	{
		pointerSet().insert(ptr);
	}

	void ObjectPtrManager::remove(ObjectPtrBase* ptr)
	{
		pointerSet().erase(ptr);
	}
}
