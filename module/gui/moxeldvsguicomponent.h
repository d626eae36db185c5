#pragma once
// The page base: every full-screen page of the device (browser, player,
// settings) and the statistics overlay is a component pair derived from
// these two classes. The page controller builds the current page's ImGui
// window once per frame through onUpdate; every page also gets the
// framework's per-frame update(double), shown or not. Main thread only.

#include "platform/core/component.h"

#include <imgui.h>

namespace skev
{
	class IMGuiService;
	class IRenderTarget;
	class MoxelDVSGuiControlComponentInstance;

	class MoxelDVSGuiComponentInstance;

	// Abstract page resource: no properties of its own.
	class MoxelDVSGuiComponent : public Component
	{
		RTTR_ENABLE(Component)
	public:
		// What links to pages receive: every page's instance is a page instance.
		using InstanceType = MoxelDVSGuiComponentInstance;
	};


	// Abstract page instance.
	class MoxelDVSGuiComponentInstance : public ComponentInstance
	{
		RTTR_ENABLE(ComponentInstance)
	public:
		MoxelDVSGuiComponentInstance(EntityInstance& entity, Component& resource);

		// Builds the page's ImGui window for this frame; called by the page
		// controller only while this page is current (or, for the overlay,
		// while it is shown).
		virtual void onUpdate(const IRenderTarget& target, double deltaTime) = 0;

		// Called by the controller just before the GUI is drawn; nothing by default.
		virtual void onDraw3D(const IRenderTarget& target);

		// The controller that owns this page; null until the controller's init.
		MoxelDVSGuiControlComponentInstance* getController() { return mController; }
		const MoxelDVSGuiControlComponentInstance* getController() const { return mController; }

	protected:
		// A page's window fills the screen: no title bar, resize, move, scroll
		// bar, mouse scrolling, collapse, background or saved settings; never
		// brought to the front on focus.
		static constexpr ImGuiWindowFlags pageFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
			ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
			ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
			ImGuiWindowFlags_NoBringToFrontOnFocus;

		// Opens the page's window `name` for this frame: at the origin, as large
		// as the target, with the page flags. The page ends it with ImGui::End.
		static void beginPageWindow(const char* name, const IRenderTarget& target);

		IMGuiService* mGuiService = nullptr;	// not owned

	private:
		friend class MoxelDVSGuiControlComponentInstance;
		MoxelDVSGuiControlComponentInstance* mController = nullptr;
	};
}
