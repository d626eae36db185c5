#pragma once
// The browser page. Being written: the class pair is declared so that the
// other pages can switch to it.

#include "module/gui/moxeldvsguicomponent.h"

namespace skev
{
	class MoxelDVSGuiBrowserComponentInstance;

	class MoxelDVSGuiBrowserComponent : public MoxelDVSGuiComponent
	{
		RTTR_ENABLE(MoxelDVSGuiComponent)
		SKEV_DECLARE_COMPONENT(MoxelDVSGuiBrowserComponentInstance)
	};


	class MoxelDVSGuiBrowserComponentInstance : public MoxelDVSGuiComponentInstance
	{
		RTTR_ENABLE(MoxelDVSGuiComponentInstance)
	public:
		MoxelDVSGuiBrowserComponentInstance(EntityInstance& entity, Component& resource);
	};
}
