#include "module/gui/moxeldvsguicomponent.h"

#include "module/skevmoxelpreview.h"
#include "platform/core/core.h"
#include "platform/core/entity.h"
#include "platform/imgui/imguiservice.h"

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	SKEV_CLASS(skev::MoxelDVSGuiComponent, "skev::MoxelDVSGuiComponent");
	SKEV_CLASS(skev::MoxelDVSGuiComponentInstance, "skev::MoxelDVSGuiComponentInstance");
}

namespace skev
{
	MoxelDVSGuiComponentInstance::MoxelDVSGuiComponentInstance(EntityInstance& entity, Component& resource) :
		ComponentInstance(entity, resource),
		mGuiService(entity.getCore()->getService<IMGuiService>())
	{
	}


	void MoxelDVSGuiComponentInstance::onDraw3D(const IRenderTarget&)
	{
	}
}
