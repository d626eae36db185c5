/*
 * Registers the transform component's properties for reflection and, per entity instance, copies
 * them at init into runtime fields that setters may change later. The local transform is translate
 * × scale, with the uniform scale folded into the per-axis scale. getGlobalTransform walks up the
 * parent chain to the nearest ancestor that has a transform and multiplies that ancestor's global
 * transform on the left, recursing upward the same way.
 */
#include "platform/render/transformcomponent.h"

#include "platform/core/entity.h"

#include <glm/gtc/matrix_transform.hpp>

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::TransformComponent, "skev::TransformComponent")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Translate", &skev::TransformComponent::mTranslate)(flags(EPropertyMetaData::Default))
		.property("Scale", &skev::TransformComponent::mScale)(flags(EPropertyMetaData::Default))
		.property("UniformScale", &skev::TransformComponent::mUniformScale)(flags(EPropertyMetaData::Default));
	SKEV_CLASS(skev::TransformComponentInstance, "skev::TransformComponentInstance")
		.constructor<skev::EntityInstance&, skev::Component&>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	TransformComponentInstance::TransformComponentInstance(EntityInstance& entity, Component& resource) :
		ComponentInstance(entity, resource)
	{
	}


	bool TransformComponentInstance::init(utility::ErrorState&)
	{
		const TransformComponent* resource = getComponent<TransformComponent>();
		mTranslate = resource->mTranslate;
		mScale = resource->mScale;
		mUniformScale = resource->mUniformScale;
		return true;
	}


	glm::mat4 TransformComponentInstance::getLocalTransform() const
	{
		glm::mat4 transform = glm::translate(glm::mat4(1.0f), mTranslate);
		// Points are scaled first, then moved: with Translate (1,0,0), Scale (2,2,2) and
		// UniformScale 0.5, point (1,0,0) is scaled by (1,1,1) and lands at (2,0,0).
		return glm::scale(transform, mScale * mUniformScale);
	}


	glm::mat4 TransformComponentInstance::getGlobalTransform() const
	{
		glm::mat4 transform = getLocalTransform();
		// Parents without a transform are skipped; only the first ancestor found is used, and its
		// own getGlobalTransform covers the rest of the chain, so each level is multiplied once.
		for (EntityInstance* parent = getEntityInstance()->getParent(); parent != nullptr; parent = parent->getParent())
		{
			if (TransformComponentInstance* above = findTransform(*parent))
				return above->getGlobalTransform() * transform;
		}
		// No ancestor has a transform, so the local transform is already the global one.
		return transform;
	}


	TransformComponentInstance* findTransform(const EntityInstance& entity)
	{
		return entity.findComponent<TransformComponentInstance>();
	}
}
