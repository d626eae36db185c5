#pragma once
// Cameras: a projection into the render target and a view from the camera
// entity's transform (none: at the origin, looking along -z).

#include "platform/core/component.h"

#include <glm/glm.hpp>

namespace skev
{
	class CameraComponentInstance : public ComponentInstance
	{
		RTTR_ENABLE(ComponentInstance)
	public:
		using ComponentInstance::ComponentInstance;

		// World to normalised device coordinates (-1..1, y up) for a target of `targetSize` pixels.
		virtual glm::mat4 getProjectionMatrix(const glm::ivec2& targetSize) const = 0;

		// World to camera: the inverse of the camera entity's global transform.
		glm::mat4 getViewMatrix() const;
	};
}
