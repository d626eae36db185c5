#pragma once
// Links from a component to another component of the scene, and the slots
// that receive the linked component's instance.
//
// ComponentPtr<T> is a component property: the data file names the target
// component, the loader calls assign with that text and the object found.
// Register it like any property; std::vector<ComponentPtr<T>> too.
//
// ComponentInstancePtr<T> is the matching member of the owning instance: it
// is registered with its instance while that instance is constructed and
// written by the resource manager before the instance's init. A slot never
// moves after registration: it can be neither copied nor moved, and slot
// vectors are built once by initComponentInstancePtr.

#include "platform/core/component.h"
#include "module/framework/objectptr.h"

#include <cassert>
#include <string>
#include <type_traits>
#include <vector>

namespace skev
{
	class ComponentPtrBase
	{
		RTTR_ENABLE()
	public:
		virtual ~ComponentPtrBase() = default;

		// The link as written in the data file.
		virtual std::string toString() const = 0;

		// The linked component, or null when empty.
		virtual rtti::Object* toObject() const = 0;

		// Stores the path; links `object` when it is a component of the link's type, else empties the link.
		virtual void assign(const std::string& path, rtti::Object* object) = 0;

		// The reflected component type the link accepts.
		virtual rttr::type getComponentType() const = 0;
	};

	template<typename T>
	class ComponentPtr : public ComponentPtrBase
	{
		RTTR_ENABLE(ComponentPtrBase)
	public:
		ComponentPtr() = default;
		ComponentPtr(T* component) : mResource(component) {}
		ComponentPtr(const ComponentPtr&) = default;
		ComponentPtr& operator=(const ComponentPtr&) = default;

		std::string toString() const override { return mPath; }

		rtti::Object* toObject() const override
		{
			rtti::Object* object = mResource.getObject();
			if (object == nullptr || !object->get_type().is_derived_from(rttr::type::get<Component>()))
				return nullptr;
			return object;
		}

		void assign(const std::string& path, rtti::Object* object) override
		{
			mPath = path;
			if (object != nullptr && object->get_type().is_derived_from(rttr::type::get<T>()))
				mResource = rtti::ObjectPtr<T>(static_cast<T*>(object));
			else
				mResource = rtti::ObjectPtr<T>();
		}

		rttr::type getComponentType() const override { return rttr::type::get<T>(); }

		T* get() const { return mResource.get(); }
		T* operator->() const { return get(); }
		T& operator*() const { return *get(); }
		explicit operator bool() const { return mResource.get() != nullptr; }
		const std::string& getInstancePath() const { return mPath; }
		const rtti::ObjectPtr<T>& getResource() const { return mResource; }

	private:
		rtti::ObjectPtr<T> mResource;
		std::string mPath;
	};

	namespace detail
	{
		template<typename T, typename = void>
		struct InstanceTypeOf { using type = ComponentInstance; };

		template<typename T>
		struct InstanceTypeOf<T, std::void_t<typename T::InstanceType>> { using type = typename T::InstanceType; };
	}

	template<typename T>
	class ComponentInstancePtr
	{
	public:
		// T's InstanceType when the component declares one (SKEV_DECLARE_COMPONENT), else ComponentInstance.
		using InstanceType = typename detail::InstanceTypeOf<T>::type;

		ComponentInstancePtr() = default;

		// Registers this slot with `owner` for the link `member` of the owner's component (a class S).
		template<typename S>
		ComponentInstancePtr(ComponentInstance* owner, ComponentPtr<T> S::*member)
		{
			const ComponentPtr<T>& link = owner->getComponent<S>()->*member;
			owner->addToComponentLinkMap(link.getResource().getObject(), link.getInstancePath(), &mInstance);
		}

		ComponentInstancePtr(const ComponentInstancePtr&) = delete;
		ComponentInstancePtr& operator=(const ComponentInstancePtr&) = delete;

		InstanceType* get() const { return static_cast<InstanceType*>(mInstance); }
		InstanceType* operator->() const { return get(); }
		InstanceType& operator*() const { return *get(); }
		explicit operator bool() const { return mInstance != nullptr; }

		// The address the resource manager writes (for addToComponentLinkMap).
		ComponentInstance** getSlot() { return &mInstance; }

	private:
		ComponentInstance* mInstance = nullptr;
	};

	// One registered slot per link of `member`, in list order. The owner's
	// component must be an S. Keep the result where it is built: never copy or resize it.
	template<typename T, typename S>
	std::vector<ComponentInstancePtr<T>> initComponentInstancePtr(ComponentInstance* owner, std::vector<ComponentPtr<T>> S::*member)
	{
		const std::vector<ComponentPtr<T>>& links = owner->getComponent<S>()->*member;
		std::vector<ComponentInstancePtr<T>> slots(links.size());
		for (std::size_t i = 0; i < links.size(); ++i)
			owner->addToComponentLinkMap(links[i].getResource().getObject(), links[i].getInstancePath(), slots[i].getSlot());
		return slots;
	}
}
