/*
 * Registers both page classes, looks up the GUI service once when a page is built, and gives every
 * page a helper that opens its window over the whole target; onDraw3D does nothing unless a page
 * overrides it.
 */
#include "module/gui/moxeldvsguicomponent.h"

#include "module/skevmoxelpreview.h"
#include "platform/core/core.h"
#include "platform/core/entity.h"
#include "platform/imgui/imguiservice.h"
#include "platform/render/irendertarget.h"

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	SKEV_CLASS(skev::MoxelDVSGuiComponent, "skev::MoxelDVSGuiComponent");
	SKEV_CLASS(skev::MoxelDVSGuiComponentInstance, "skev::MoxelDVSGuiComponentInstance");
}

namespace skev
{
	// mGuiService is filled here, before init, so a page can use it from its own init onward.
	MoxelDVSGuiComponentInstance::MoxelDVSGuiComponentInstance(EntityInstance& entity, Component& resource) :
		ComponentInstance(entity, resource),
		mGuiService(entity.getCore()->getService<IMGuiService>())
	{
	}


	void MoxelDVSGuiComponentInstance::onDraw3D(const IRenderTarget&)
	{
	}


	void MoxelDVSGuiComponentInstance::beginPageWindow(const char* name, const IRenderTarget& target)
	{
		const glm::ivec2 size = target.getBufferSize();
		// The (0, 0) pivot pins the window's top-left corner to the origin, and ImGuiCond_Always
		// reapplies it every frame.
		ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
		// The size is read from the target's buffer each frame, so a resized target is covered
		// from the next frame on.
		ImGui::SetNextWindowSize(ImVec2(static_cast<float>(size.x), static_cast<float>(size.y)));
		ImGui::Begin(name, nullptr, pageFlags);
	}
}
