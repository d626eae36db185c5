#pragma once
// The player page (the deck). Being written: the class pair is declared so that the
// other pages can switch to it.

#include "module/gui/moxeldvsguicomponent.h"

#include <cstdint>
#include <string>
#include <vector>

namespace skev
{
	class MoxelDVSGuiPlayComponentInstance;

	class MoxelDVSGuiPlayComponent : public MoxelDVSGuiComponent
	{
		RTTR_ENABLE(MoxelDVSGuiComponent)
		SKEV_DECLARE_COMPONENT(MoxelDVSGuiPlayComponentInstance)
	public:
		// How the BPM readout is rounded.
		enum class EQuantizeMode : uint8_t
		{
			Beat = 0,
			LowPrecision = 1,
			HighPrecision = 2,
			Disabled = 3
		};

		// The quantize mode names in order, so that a name's index is its value.
		static const std::vector<std::string>& quantizeOptions();
	};


	class MoxelDVSGuiPlayComponentInstance : public MoxelDVSGuiComponentInstance
	{
		RTTR_ENABLE(MoxelDVSGuiComponentInstance)
	public:
		MoxelDVSGuiPlayComponentInstance(EntityInstance& entity, Component& resource);

		using EQuantizeMode = MoxelDVSGuiPlayComponent::EQuantizeMode;

		// Restarts the BPM readout's averaging and stores the mode (the settings page sets it).
		void setQuantizeMode(EQuantizeMode mode);
		EQuantizeMode getQuantizeMode() const;
	};
}
