/*
 * Registers the input service and its configuration with RTTR and implements its event queue.
 * addEvent appends, process routes the events of one window or of all windows and puts the others
 * back, and postUpdate drops whatever is still queued at the end of the frame.
 */
#include "platform/input/inputservice.h"

#include "platform/render/renderwindow.h"

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	SKEV_CLASS(skev::InputServiceConfiguration, "skev::InputServiceConfiguration")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr);
	SKEV_CLASS(skev::InputService, "skev::InputService")
		.constructor<skev::ServiceConfiguration*>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	rttr::type InputServiceConfiguration::getServiceType() const
	{
		return rttr::type::get<InputService>();
	}


	InputService::InputService(ServiceConfiguration* configuration) : Service(configuration)
	{
	}


	void InputService::addEvent(InputEventPtr event)
	{
		// A null event, which the SDL converter returns for events it does not map, is dropped
		// without raising eventAdded.
		if (event == nullptr)
			return;
		eventAdded.trigger(*event);
		mEvents.emplace_back(std::move(event));
	}


	void InputService::processWindowEvents(const RenderWindow& window, InputRouter& router, const EntityInstanceList& entities)
	{
		process(window.getNumber(), false, router, entities);
	}


	void InputService::processAllEvents(InputRouter& router, const EntityInstanceList& entities)
	{
		process(0, true, router, entities);
	}


	void InputService::process(int window, bool allWindows, InputRouter& router, const EntityInstanceList& entities)
	{
		// Take the events first: a receiver may queue new ones (they wait for the next call).
		std::vector<InputEventPtr> events;
		events.swap(mEvents);
		for (InputEventPtr& event : events)
		{
			int eventWindow = 0;
			if (event->get_type().is_derived_from<WindowInputEvent>())
				eventWindow = static_cast<const WindowInputEvent&>(*event).mWindow;
			// Events without a window (id 0, or not a WindowInputEvent) are routed on every call.
			// Events of another window go back into the queue for a later call or for postUpdate;
			// for example, when processing window 2, an event of window 3 stays queued.
			if (allWindows || eventWindow == 0 || eventWindow == window)
				router.routeEvent(*event, entities);
			else
				mEvents.emplace_back(std::move(event));
		}
	}


	void InputService::postUpdate(double)
	{
		mEvents.clear();
	}
}
