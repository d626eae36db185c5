#pragma once
// The orthographic camera. Its view rectangle (left, right, bottom, top, in
// camera space, y up) is read in one of three modes:
// - PixelSpace: one unit is one pixel of the target, (0, 0) at its bottom-left;
//   the planes are not used.
// - Fit: the rectangle is shown whole, centred, and widened along one axis
//   to the target's aspect ratio, so nothing is stretched.
// - Custom: the rectangle fills the target exactly.

#include "platform/render/cameracomponent.h"

namespace skev
{
	class OrthoCameraComponentInstance;

	enum class EOrthoCameraMode : int { PixelSpace = 0, Fit = 1, Custom = 2 };

	class OrthoCameraComponent : public Component
	{
		RTTR_ENABLE(Component)
		SKEV_DECLARE_COMPONENT(OrthoCameraComponentInstance)
	public:
		EOrthoCameraMode mMode = EOrthoCameraMode::PixelSpace;	///< Property: "Mode"
		float mLeft = -1.0f;		///< Property: "Left"
		float mRight = 1.0f;		///< Property: "Right"
		float mBottom = -1.0f;		///< Property: "Bottom"
		float mTop = 1.0f;			///< Property: "Top"
	};

	class OrthoCameraComponentInstance : public CameraComponentInstance
	{
		RTTR_ENABLE(CameraComponentInstance)
	public:
		OrthoCameraComponentInstance(EntityInstance& entity, Component& resource);

		// An empty rectangle (left = right or bottom = top) outside PixelSpace is an error.
		bool init(utility::ErrorState& errorState) override;

		glm::mat4 getProjectionMatrix(const glm::ivec2& targetSize) const override;

		EOrthoCameraMode getMode() const { return mMode; }
		void setMode(EOrthoCameraMode mode) { mMode = mode; }

		// The view rectangle, in camera space.
		void setPlanes(float left, float right, float bottom, float top);
		glm::vec4 getPlanes() const { return { mLeft, mRight, mBottom, mTop }; }

	private:
		EOrthoCameraMode mMode;
		float mLeft, mRight, mBottom, mTop;
	};
}
