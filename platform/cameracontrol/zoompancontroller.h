#pragma once
// Frames a texture in the orthographic camera of its own entity (which must
// have one): the textured plane is sized to the texture's pixels, and the
// camera is set to show it whole, centred, at its own aspect ratio, zoomed
// by `scale` (1 fits it exactly, 2 shows its middle half). No gestures.
// Main thread only.

#include "platform/core/component.h"

namespace skev
{
	class OrthoCameraComponentInstance;
	class Texture2D;
	class TransformComponentInstance;
	class ZoomPanControllerInstance;

	class ZoomPanController : public Component
	{
		RTTR_ENABLE(Component)
		SKEV_DECLARE_COMPONENT(ZoomPanControllerInstance)
	public:
		void getDependentComponents(std::vector<rttr::type>& components) const override;
	};

	class ZoomPanControllerInstance : public ComponentInstance
	{
		RTTR_ENABLE(ComponentInstance)
	public:
		ZoomPanControllerInstance(EntityInstance& entity, Component& resource);

		bool init(utility::ErrorState& errorState) override;

		// Scales `transform` (the textured plane's, a unit plane) to the
		// texture's size and points the camera at it. A scale that is not
		// positive counts as 1.
		void frameTexture(const Texture2D& texture, TransformComponentInstance& transform, float scale);

	private:
		OrthoCameraComponentInstance* mCamera = nullptr;
	};
}
