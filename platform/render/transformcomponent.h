#pragma once
// Position and size of an entity: translate × scale × uniform scale, below
// the transform of the nearest parent entity that has one. Main thread only.

#include "platform/core/component.h"

#include <glm/glm.hpp>

namespace skev
{
	class TransformComponentInstance;

	class TransformComponent : public Component
	{
		RTTR_ENABLE(Component)
		SKEV_DECLARE_COMPONENT(TransformComponentInstance)
	public:
		glm::vec3 mTranslate = { 0.0f, 0.0f, 0.0f };	///< Property: "Translate"
		glm::vec3 mScale = { 1.0f, 1.0f, 1.0f };		///< Property: "Scale"
		float mUniformScale = 1.0f;						///< Property: "UniformScale"
	};

	class TransformComponentInstance : public ComponentInstance
	{
		RTTR_ENABLE(ComponentInstance)
	public:
		TransformComponentInstance(EntityInstance& entity, Component& resource);

		bool init(utility::ErrorState& errorState) override;

		const glm::vec3& getScale() const { return mScale; }
		void setScale(const glm::vec3& scale) { mScale = scale; }
		void setUniformScale(float scale) { mUniformScale = scale; }

		// This entity's own transform.
		glm::mat4 getLocalTransform() const;

		// The local transform below the parents' transforms.
		glm::mat4 getGlobalTransform() const;

	private:
		glm::vec3 mTranslate = { 0.0f, 0.0f, 0.0f };
		glm::vec3 mScale = { 1.0f, 1.0f, 1.0f };
		float mUniformScale = 1.0f;
	};

	// The transform of `entity`, or null when it has none.
	TransformComponentInstance* findTransform(const EntityInstance& entity);
}
