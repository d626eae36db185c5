#pragma once
// Shows one image of an image group on a mesh and frames it with the
// zoom-and-pan camera controller: the device's mock-up picture, drawn
// before the GUI. The image is chosen once, at start ("MockupIndex", held
// to the last image). Main thread only.

#include "module/audio/imagegroup.h"

#include "platform/cameracontrol/zoompancontroller.h"
#include "platform/core/component.h"
#include "platform/render/renderablemeshcomponent.h"
#include "platform/render/transformcomponent.h"
#include "module/framework/componentptr.h"
#include "module/framework/objectptr.h"

#include <cstdint>
#include <vector>

namespace skev
{
	class PreviewControllerInstance;

	class PreviewController : public Component
	{
		RTTR_ENABLE(Component)
		SKEV_DECLARE_COMPONENT(PreviewControllerInstance)
	public:
		rtti::ObjectPtr<ImageGroup> mImages;							///< Property: "MockupImages"
		uint32_t mIndex = 0;											///< Property: "MockupIndex"
		ComponentPtr<RenderableMeshComponent> mRenderer;				///< Property: "MockupRenderer"
		ComponentPtr<ZoomPanController> mCameraController;				///< Property: "CameraController"
		ComponentPtr<TransformComponent> mTextureTransform;				///< Property: "TextureTransform"
	};

	class PreviewControllerInstance : public ComponentInstance
	{
		RTTR_ENABLE(ComponentInstance)
	public:
		PreviewControllerInstance(EntityInstance& entity, Component& resource);

		// Takes the group's members and the mesh's "colorTexture" sampler, then
		// shows the image at "MockupIndex". Fails without images or without the sampler.
		bool init(utility::ErrorState& errorState) override;

		// Shows the image at `index` (held to the last one) and frames it.
		void select(uint32_t index);

		// Frames the shown image again.
		void frame();

		uint32_t getSelectedIndex() const { return mSelected; }

	private:
		std::vector<Image*> mImages;
		Sampler2DInstance* mSampler = nullptr;
		uint32_t mSelected = 0;
		ComponentInstancePtr<RenderableMeshComponent> mRenderer;
		ComponentInstancePtr<ZoomPanController> mCameraController;
		ComponentInstancePtr<TransformComponent> mTextureTransform;
	};
}
