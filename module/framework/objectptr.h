#pragma once
// Typed links between reflected objects.
//
// An ObjectPtr<T> aims at an object of type T (or derived). Every non-empty
// pointer stands in the process-wide set of ObjectPtrManager, and every
// object counts the non-empty pointers aimed at it; empty pointers are in no
// set and count nowhere. Reading a pointer costs only the pointer access;
// setting, copying and releasing update the set and the count.
// Main thread only: neither the set nor the counts are guarded.
//
// ObjectPtr<T> is reflected through its base ObjectPtrBase and its template
// argument, so a property of type ObjectPtr<T>, std::vector<ObjectPtr<T>> or
// std::array<ObjectPtr<T>, N> needs no registration of its own: the loader
// fills it from identifiers. (It is deliberately no RTTR wrapper type: RTTR
// dereferences the wrapped pointer of a wrapper, which an empty link lacks.)

#include "platform/rtti/object.h"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace skev::rtti
{
	// The untyped half: target, set membership and counting (framework library).
	class ObjectPtrBase
	{
		RTTR_ENABLE()
	public:
		virtual ~ObjectPtrBase();

		// The target as an untyped object; null when empty.
		Object* getObject() const { return mPtr; }

		// Aims this pointer at `target` (null empties it): the old target loses
		// one count, the new one gains one, set membership follows emptiness.
		// The caller guarantees that `target` is of the pointer's type.
		void assignObject(Object* target);

	protected:
		ObjectPtrBase() = default;
		Object* mPtr = nullptr;
	};

	template<typename T>
	class ObjectPtr : public ObjectPtrBase
	{
		RTTR_ENABLE(ObjectPtrBase)
	public:
		using element_type = T;

		ObjectPtr() = default;
		ObjectPtr(std::nullptr_t) {}
		ObjectPtr(T* target) { assignObject(toObject(target)); }

		ObjectPtr(const ObjectPtr& other) : ObjectPtrBase() { assignObject(other.mPtr); }

		template<typename U, typename = std::enable_if_t<std::is_base_of<T, U>::value>>
		ObjectPtr(const ObjectPtr<U>& other) { assignObject(toObject(other.get())); }

		// Takes over the other's target; the other ends empty. The count does not move.
		ObjectPtr(ObjectPtr&& other) noexcept : ObjectPtrBase() { takeOver(other); }

		ObjectPtr& operator=(const ObjectPtr& other)
		{
			assignObject(other.mPtr);
			return *this;
		}

		template<typename U, typename = std::enable_if_t<std::is_base_of<T, U>::value>>
		ObjectPtr& operator=(const ObjectPtr<U>& other)
		{
			assignObject(toObject(other.get()));
			return *this;
		}

		ObjectPtr& operator=(ObjectPtr&& other) noexcept
		{
			if (this != &other)
			{
				assignObject(nullptr);
				takeOver(other);
			}
			return *this;
		}

		ObjectPtr& operator=(T* target)
		{
			assignObject(toObject(target));
			return *this;
		}

		// Same as the copy assignment.
		template<typename U, typename = std::enable_if_t<std::is_base_of<T, U>::value>>
		void assign(const ObjectPtr<U>& other) { assignObject(toObject(other.get())); }

		T* get() const { return static_cast<T*>(mPtr); }
		T* operator->() const { return get(); }
		T& operator*() const { return *get(); }
		explicit operator bool() const { return mPtr != nullptr; }
		bool operator==(const ObjectPtr& other) const { return mPtr == other.mPtr; }
		bool operator!=(const ObjectPtr& other) const { return mPtr != other.mPtr; }
		bool operator==(std::nullptr_t) const { return mPtr == nullptr; }
		bool operator!=(std::nullptr_t) const { return mPtr != nullptr; }
		bool operator==(const T* other) const { return get() == other; }
		bool operator!=(const T* other) const { return get() != other; }

	private:
		static Object* toObject(T* target) { return target; }

		void takeOver(ObjectPtr& other)
		{
			Object* target = other.mPtr;
			if (target == nullptr)
				return;
			// Net count unchanged: one pointer leaves, one pointer arrives.
			assignObject(target);
			other.assignObject(nullptr);
		}
	};

	// The process-wide set of non-empty object pointers (framework library).
	class ObjectPtrManager
	{
	public:
		static ObjectPtrManager& get();

		bool contains(const ObjectPtrBase* ptr) const;
		std::size_t size() const;

		// Every pointer in the set aimed at `target` (for diagnostics and tests).
		std::size_t countPointersTo(const Object* target) const;

		// Empties every pointer aimed at `target` (called when the target is destroyed).
		void resetPointersTo(Object* target);

	private:
		friend class ObjectPtrBase;
		void add(ObjectPtrBase* ptr);
		void remove(ObjectPtrBase* ptr);
		ObjectPtrManager() = default;
	};
}
