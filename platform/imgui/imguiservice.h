#pragma once
// The GUI service: owns the process's one immediate-mode GUI context of the
// touch screen. For now it only takes its place among the services, so that
// services that depend on it (the module's own) start after it; drawing comes
// with the render layer.

#include "platform/core/service.h"

#include <imgui.h>

namespace skev
{
	class IMGuiService;
	class Texture2D;

	class IMGuiServiceConfiguration : public ServiceConfiguration
	{
		RTTR_ENABLE(ServiceConfiguration)
	public:
		rttr::type getServiceType() const override;
	};


	class IMGuiService : public Service
	{
		RTTR_ENABLE(Service)
	public:
		explicit IMGuiService(ServiceConfiguration* configuration);
	};
}

namespace ImGui
{
	// The handle under which Dear ImGui draws a framework texture (widget
	// images, icons). Main thread only.
	ImTextureID GetTextureHandle(skev::Texture2D& texture);
}
