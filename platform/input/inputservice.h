#pragma once
// The input service queues the input events of a frame and routes them to
// the scene's input components when the application asks for it, in the
// order they arrived. Everything runs on the main thread:
//   1. the event handler hands SDL's events to the application, which hands
//      each input event to addEvent (eventAdded fires at once, so the GUI
//      service can follow the pointer);
//   2. in its update the application calls processWindowEvents, which routes
//      and removes the queued events of that window;
//   3. events nobody routed are dropped in postUpdate, so the queue never
//      outlives its frame.

#include "platform/core/service.h"
#include "platform/input/inputevent.h"
#include "platform/input/inputrouter.h"
#include "module/framework/signalslot.h"

#include <vector>

namespace skev
{
	class InputService;
	class RenderWindow;

	class InputServiceConfiguration : public ServiceConfiguration
	{
		RTTR_ENABLE(ServiceConfiguration)
	public:
		rttr::type getServiceType() const override;
	};

	class InputService : public Service
	{
		RTTR_ENABLE(Service)
	public:
		explicit InputService(ServiceConfiguration* configuration);

		// Queues one event and raises eventAdded with it.
		void addEvent(InputEventPtr event);

		// Routes the queued events of `window` (and those that name no window)
		// through the router to `entities`, in arrival order, and removes them
		// from the queue.
		void processWindowEvents(const RenderWindow& window, InputRouter& router, const EntityInstanceList& entities);

		// Routes every queued event, whatever its window, and empties the queue.
		void processAllEvents(InputRouter& router, const EntityInstanceList& entities);

		// Drops the events of this frame that nobody routed.
		void postUpdate(double deltaTime) override;

		// Number of queued events.
		std::size_t getQueueSize() const { return mEvents.size(); }

		// Raised by addEvent, before the event is routed.
		Signal<const InputEvent&> eventAdded;

	private:
		void process(int window, bool allWindows, InputRouter& router, const EntityInstanceList& entities);
		std::vector<InputEventPtr> mEvents;
	};
}
