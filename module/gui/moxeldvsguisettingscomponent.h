#pragma once
// The settings page. Being written: the class pair is declared so that the
// other pages can switch to it.

#include "module/gui/moxeldvsguicomponent.h"

namespace skev
{
	class MoxelDVSGuiSettingsComponentInstance;

	class MoxelDVSGuiSettingsComponent : public MoxelDVSGuiComponent
	{
		RTTR_ENABLE(MoxelDVSGuiComponent)
		SKEV_DECLARE_COMPONENT(MoxelDVSGuiSettingsComponentInstance)
	};


	class MoxelDVSGuiSettingsComponentInstance : public MoxelDVSGuiComponentInstance
	{
		RTTR_ENABLE(MoxelDVSGuiComponentInstance)
	public:
		MoxelDVSGuiSettingsComponentInstance(EntityInstance& entity, Component& resource);
	};
}
