/*
 * Registers a component that depends on an orthographic camera. Its instance finds that camera on
 * its own entity in init. frameTexture then resizes the plane's transform to the texture's pixels
 * and sets the camera's planes around the plane's centre in view space. init must have succeeded
 * before frameTexture is called, because frameTexture dereferences the camera it found.
 */
#include "platform/cameracontrol/zoompancontroller.h"

#include "platform/core/entity.h"
#include "platform/render/orthocameracomponent.h"
#include "platform/render/texture2d.h"
#include "platform/render/transformcomponent.h"
#include "module/framework/errorstate.h"

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	SKEV_CLASS(skev::ZoomPanController, "skev::ZoomPanController")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr);
	SKEV_CLASS(skev::ZoomPanControllerInstance, "skev::ZoomPanControllerInstance")
		.constructor<skev::EntityInstance&, skev::Component&>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	void ZoomPanController::getDependentComponents(std::vector<rttr::type>& components) const
	{
		components.emplace_back(rttr::type::get<OrthoCameraComponent>());
	}


	ZoomPanControllerInstance::ZoomPanControllerInstance(EntityInstance& entity, Component& resource) :
		ComponentInstance(entity, resource)
	{
	}


	bool ZoomPanControllerInstance::init(utility::ErrorState& errorState)
	{
		mCamera = getEntityInstance()->findComponent<OrthoCameraComponentInstance>();
		return errorState.check(mCamera != nullptr, "Camera controller '%s': its entity has no orthographic camera", getComponent()->mID.c_str());
	}


	void ZoomPanControllerInstance::frameTexture(const Texture2D& texture, TransformComponentInstance& transform, float scale)
	{
		const float zoom = scale > 0.0f ? scale : 1.0f;
		// A texture reporting zero width or height counts as 1 pixel, so the plane and the half
		// extents below stay non-zero.
		const float width = static_cast<float>(texture.getWidth() > 0 ? texture.getWidth() : 1);
		const float height = static_cast<float>(texture.getHeight() > 0 ? texture.getHeight() : 1);
		transform.setScale({ width, height, 1.0f });
		transform.setUniformScale(1.0f);

		// The plane's centre as the camera sees it.
		const glm::vec4 world = transform.getGlobalTransform() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
		const glm::vec4 centre = mCamera->getViewMatrix() * world;
		// Half extents shrink as zoom grows: a 512 by 256 texture at scale 2 gives planes 128
		// either side of the centre horizontally and 64 vertically, showing its middle half.
		const float halfWidth = width * 0.5f / zoom;
		const float halfHeight = height * 0.5f / zoom;
		mCamera->setMode(EOrthoCameraMode::Fit);
		mCamera->setPlanes(centre.x - halfWidth, centre.x + halfWidth, centre.y - halfHeight, centre.y + halfHeight);
	}
}
