#pragma once
// Resources are the objects a data file declares; devices are resources
// that are started after every object of their file is initialised and
// stopped before any of them is destroyed.

#include "platform/rtti/object.h"

namespace skev
{
	namespace utility { class ErrorState; }

	class Resource : public rtti::Object
	{
		RTTR_ENABLE(rtti::Object)
	public:
		Resource() = default;
		~Resource() override;
	};

	class Device : public Resource
	{
		RTTR_ENABLE(Resource)
	public:
		// Starts the device after initialisation; false with a message stops the load.
		virtual bool start(utility::ErrorState& errorState);

		// Stops a started device (before destruction).
		virtual void stop() {}
	};
}
