#pragma once
// Draws a mesh with a material instance, placed by the entity's transform
// (none: as the mesh is). Meshes are drawn by the render service's
// renderObjects through a camera.

#include "platform/core/component.h"
#include "platform/render/material.h"
#include "platform/render/mesh.h"
#include "platform/render/renderservice.h"

#include <glm/glm.hpp>

namespace skev
{
	class IRenderTarget;
	class RenderableMeshComponentInstance;

	// The base of everything renderObjects draws.
	class RenderableComponentInstance : public ComponentInstance
	{
		RTTR_ENABLE(ComponentInstance)
	public:
		using ComponentInstance::ComponentInstance;

		// Draws into `target` (inside its render pass) with world-to-device `viewProjection`.
		virtual void draw(IRenderTarget& target, const glm::mat4& viewProjection) = 0;

		virtual RenderMask getRenderMask() const = 0;

		bool isVisible() const { return mVisible; }

	protected:
		bool mVisible = true;
	};

	class RenderableMeshComponent : public Component
	{
		RTTR_ENABLE(Component)
		SKEV_DECLARE_COMPONENT(RenderableMeshComponentInstance)
	public:
		rtti::ObjectPtr<IMesh> mMesh;							///< Property: "Mesh"
		rtti::ObjectPtr<Material> mMaterial;					///< Property: "Material"
		std::vector<rtti::ObjectPtr<Sampler>> mSamplers;		///< Property: "Samplers", the instance's own textures
		bool mVisible = true;									///< Property: "Visible"
		RenderMask mRenderMask = 1;								///< Property: "RenderMask"
	};

	class RenderableMeshComponentInstance : public RenderableComponentInstance
	{
		RTTR_ENABLE(RenderableComponentInstance)
	public:
		RenderableMeshComponentInstance(EntityInstance& entity, Component& resource);

		bool init(utility::ErrorState& errorState) override;

		void draw(IRenderTarget& target, const glm::mat4& viewProjection) override;
		RenderMask getRenderMask() const override { return mRenderMask; }

		MaterialInstance& getMaterialInstance() { return mMaterialInstance; }

	private:
		IMesh* mMesh = nullptr;
		RenderMask mRenderMask = 1;
		MaterialInstance mMaterialInstance;
	};
}
