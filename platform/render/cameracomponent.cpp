/*
 * Implements the camera instances: a view from the camera entity's transform and an orthographic
 * projection with three modes. The instance copies mode and planes from its resource when it is
 * built, so setPlanes changes only that instance. Init rejects an empty view rectangle except in
 * PixelSpace, which ignores the planes. Each projection call reads the target size: PixelSpace
 * maps one unit to one pixel from the bottom-left, Fit widens the rectangle to the target's
 * aspect, and Custom uses the planes as they stand.
 */
#include "platform/render/cameracomponent.h"
#include "platform/render/orthocameracomponent.h"
#include "platform/render/transformcomponent.h"

#include "platform/core/entity.h"
#include "module/framework/errorstate.h"

#include <glm/gtc/matrix_transform.hpp>

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	rttr::registration::enumeration<skev::EOrthoCameraMode>("skev::EOrthoCameraMode")(
		rttr::value("PixelSpace", skev::EOrthoCameraMode::PixelSpace),
		rttr::value("Fit", skev::EOrthoCameraMode::Fit),
		rttr::value("Custom", skev::EOrthoCameraMode::Custom));

	SKEV_CLASS(skev::CameraComponentInstance, "skev::CameraComponentInstance");
	SKEV_CLASS(skev::OrthoCameraComponent, "skev::OrthoCameraComponent")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Mode", &skev::OrthoCameraComponent::mMode)(flags(EPropertyMetaData::Default))
		.property("Left", &skev::OrthoCameraComponent::mLeft)(flags(EPropertyMetaData::Default))
		.property("Right", &skev::OrthoCameraComponent::mRight)(flags(EPropertyMetaData::Default))
		.property("Bottom", &skev::OrthoCameraComponent::mBottom)(flags(EPropertyMetaData::Default))
		.property("Top", &skev::OrthoCameraComponent::mTop)(flags(EPropertyMetaData::Default));
	SKEV_CLASS(skev::OrthoCameraComponentInstance, "skev::OrthoCameraComponentInstance")
		.constructor<skev::EntityInstance&, skev::Component&>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	// --- Camera ---

	glm::mat4 CameraComponentInstance::getViewMatrix() const
	{
		const TransformComponentInstance* transform = findTransform(*getEntityInstance());
		return transform != nullptr ? glm::inverse(transform->getGlobalTransform()) : glm::mat4(1.0f);
	}


	// --- Orthographic camera ---

	OrthoCameraComponentInstance::OrthoCameraComponentInstance(EntityInstance& entity, Component& resource) :
		CameraComponentInstance(entity, resource)
	{
		const OrthoCameraComponent* camera = getComponent<OrthoCameraComponent>();
		mMode = camera->mMode;
		mLeft = camera->mLeft;
		mRight = camera->mRight;
		mBottom = camera->mBottom;
		mTop = camera->mTop;
	}


	bool OrthoCameraComponentInstance::init(utility::ErrorState& errorState)
	{
		// PixelSpace needs no planes; in any other mode, equal left and right or equal bottom and
		// top would make glm::ortho divide by zero.
		return errorState.check(mMode == EOrthoCameraMode::PixelSpace || (mLeft != mRight && mBottom != mTop),
								"Camera '%s': the view rectangle is empty", getComponent()->mID.c_str());
	}


	void OrthoCameraComponentInstance::setPlanes(float left, float right, float bottom, float top)
	{
		mLeft = left;
		mRight = right;
		mBottom = bottom;
		mTop = top;
	}


	glm::mat4 OrthoCameraComponentInstance::getProjectionMatrix(const glm::ivec2& targetSize) const
	{
		// A zero or negative size counts as one pixel, which keeps the aspect ratio finite and
		// PixelSpace's planes apart.
		const float width = static_cast<float>(targetSize.x > 0 ? targetSize.x : 1);
		const float height = static_cast<float>(targetSize.y > 0 ? targetSize.y : 1);
		switch (mMode)
		{
		case EOrthoCameraMode::PixelSpace:
			return glm::ortho(0.0f, width, 0.0f, height);
		case EOrthoCameraMode::Fit:
		{
			const float centreX = (mLeft + mRight) * 0.5f;
			const float centreY = (mBottom + mTop) * 0.5f;
			float halfWidth = (mRight - mLeft) * 0.5f;
			float halfHeight = (mTop - mBottom) * 0.5f;
			const float targetAspect = width / height;
			// Grows the shorter half-extent to the target's aspect around the same centre: planes
			// -1..1 both ways on an 800 × 400 target (aspect 2) give halfWidth 2, so ortho(-2, 2,
			// -1, 1); copysign keeps a flipped axis flipped.
			if (std::abs(halfWidth) > std::abs(halfHeight) * targetAspect)
				halfHeight = std::copysign(std::abs(halfWidth) / targetAspect, halfHeight);
			else
				halfWidth = std::copysign(std::abs(halfHeight) * targetAspect, halfWidth);
			return glm::ortho(centreX - halfWidth, centreX + halfWidth, centreY - halfHeight, centreY + halfHeight);
		}
		case EOrthoCameraMode::Custom:
		default:
			// Also taken for an out-of-range mode value; the planes are not adapted to the target,
			// so a differing aspect stretches the picture.
			return glm::ortho(mLeft, mRight, mBottom, mTop);
		}
	}
}
