#pragma once
// The base of every object the data files create: an identifier (its name
// in the data file, property "mID") and the number of object links aimed at
// it. Objects are created, initialised and destroyed on the main thread.
//
// The one exception is an object that stays out of everything shared while it
// is off the main thread: the track loader's worker makes, initialises and
// destroys tracks (MoxelDVSAudioFile and the audio resource inside it). Such
// an object
// - is no loaded object: the resource manager never holds it;
// - holds no object link (ObjectPtr) and has none aimed at it, so neither the
//   process-wide set of links nor its own count is touched, and its
//   destructor only reads a count of 0 (a lock on the set would not make
//   links across threads safe: the counts and the links are plain values);
// - reads the reflection registry, which is complete once static
//   initialisation and module loading are over and is only read afterwards;
// - may look up services and log (platform/core/core.h and logger.h say why
//   that is safe on any thread) and hand audio buffers over (the deletion
//   queue takes them from any thread but the audio thread).
// It reaches the main thread by a transfer of ownership through a lock, and
// is an ordinary main-thread object from then on: only then may links aim at
// it, and it never goes back.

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

		// Number of non-empty ObjectPtr aimed at this object (main thread; always 0
		// for an object off the main thread).
		int32_t getPointerCount() const { return mPointerCount; }

		std::string mID;	///< Property: "mID", the identifier in the data file

	private:
		friend class ObjectPtrBase;
		int32_t mPointerCount = 0;
	};
}
