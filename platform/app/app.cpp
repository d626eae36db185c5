/*
 * Registers BaseApp and App with the reflection system and gives App its default event routing,
 * where each event goes to the service of the matching type, looked up in the core on every call.
 */
#include "platform/app/app.h"

#include "platform/core/core.h"
#include "platform/input/inputservice.h"
#include "platform/render/renderservice.h"

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	SKEV_CLASS(skev::BaseApp, "skev::BaseApp");
	SKEV_CLASS(skev::App, "skev::App");
}

namespace skev
{
	void App::inputMessageReceived(InputEventPtr inputEvent)
	{
		// When the core has no InputService, the event is dropped.
		if (auto* input = static_cast<InputService*>(getCore().findService(rttr::type::get<InputService>())))
			input->addEvent(std::move(inputEvent));
	}


	void App::windowMessageReceived(WindowEventPtr windowEvent)
	{
		if (auto* render = static_cast<RenderService*>(getCore().findService(rttr::type::get<RenderService>())))
			render->addEvent(std::move(windowEvent));
	}
}
