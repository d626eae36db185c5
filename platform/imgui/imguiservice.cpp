#include "platform/imgui/imguiservice.h"
#include "platform/render/texture2d.h"

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	SKEV_CLASS(skev::IMGuiServiceConfiguration, "skev::IMGuiServiceConfiguration")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr);

	SKEV_CLASS(skev::IMGuiService, "skev::IMGuiService")
		.constructor<skev::ServiceConfiguration*>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	rttr::type IMGuiServiceConfiguration::getServiceType() const
	{
		return rttr::type::get<IMGuiService>();
	}


	IMGuiService::IMGuiService(ServiceConfiguration* configuration) :
		Service(configuration)
	{
	}
}


namespace ImGui
{
	// Until the render layer uploads textures, the texture itself names it:
	// nothing draws the handle without a renderer.
	ImTextureID GetTextureHandle(skev::Texture2D& texture)
	{
		return static_cast<ImTextureID>(&texture);
	}
}
