#pragma once
// The base of every object the data files create: an identifier (its name
// in the data file, property "mID") and the number of object links aimed at
// it. Objects are created, initialised and destroyed on the main thread.

#include "platform/rtti/rtti.h"

#include <cstdint>
#include <string>

namespace skev::utility { class ErrorState; }

namespace skev::rtti
{
	class ObjectPtrBase;

	class Object
	{
		RTTR_ENABLE()
	public:
		Object() = default;
		// Empties every object link still aimed at this object.
		virtual ~Object();
		Object(const Object&) = delete;
		Object& operator=(const Object&) = delete;

		// Called once after every object it links to is initialised; false with a message stops the load.
		virtual bool init(utility::ErrorState& errorState);

		// Called once before destruction of an initialised object.
		virtual void onDestroy() {}

		// Number of non-empty ObjectPtr aimed at this object (main thread).
		int32_t getPointerCount() const { return mPointerCount; }

		std::string mID;	///< Property: "mID", the identifier in the data file

	private:
		friend class ObjectPtrBase;
		int32_t mPointerCount = 0;
	};
}
