/*
 * Draws a mesh through SDL's geometry call. init copies the mesh, visibility and render mask from
 * the component resource and builds the material instance. Each draw then takes every vertex
 * through the camera's view-projection and the entity's transform, maps it to the target's pixels,
 * and hands the vertices, the indices, the surface texture and a colour tint to
 * SDL_RenderGeometry.
 */
#include "platform/render/renderablemeshcomponent.h"
#include "platform/render/irendertarget.h"
#include "platform/render/transformcomponent.h"

#include "platform/core/entity.h"
#include "module/framework/errorstate.h"

#include <SDL.h>

#include <cmath>

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::RenderableComponentInstance, "skev::RenderableComponentInstance");
	SKEV_CLASS(skev::RenderableMeshComponent, "skev::RenderableMeshComponent")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Mesh", &skev::RenderableMeshComponent::mMesh)(flags(EPropertyMetaData::Required))
		.property("Material", &skev::RenderableMeshComponent::mMaterial)(flags(EPropertyMetaData::Required))
		.property("Samplers", &skev::RenderableMeshComponent::mSamplers)(flags(EPropertyMetaData::Embedded))
		.property("Visible", &skev::RenderableMeshComponent::mVisible)(flags(EPropertyMetaData::Default))
		.property("RenderMask", &skev::RenderableMeshComponent::mRenderMask)(flags(EPropertyMetaData::Default));
	SKEV_CLASS(skev::RenderableMeshComponentInstance, "skev::RenderableMeshComponentInstance")
		.constructor<skev::EntityInstance&, skev::Component&>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	namespace
	{
		// Clamps to [0, 1] and rounds to the nearest of 0..255; 0.5 gives lround(127.5) = 128. NaN
		// fails the first test and becomes 0.
		Uint8 toByte(float value)
		{
			const float clamped = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
			return static_cast<Uint8>(std::lround(clamped * 255.0f));
		}
	}


	RenderableMeshComponentInstance::RenderableMeshComponentInstance(EntityInstance& entity, Component& resource) :
		RenderableComponentInstance(entity, resource)
	{
	}


	bool RenderableMeshComponentInstance::init(utility::ErrorState& errorState)
	{
		// The instance keeps its own copies, so later changes to the resource's Visible or
		// RenderMask do not reach an instance that is already initialised.
		RenderableMeshComponent* resource = getComponent<RenderableMeshComponent>();
		mMesh = resource->mMesh.get();
		mVisible = resource->mVisible;
		mRenderMask = resource->mRenderMask;
		// A failure here leaves the material instance's own error in errorState, and this mesh's
		// name is added after it.
		if (!mMaterialInstance.init(*resource->mMaterial, resource->mSamplers, errorState))
		{
			errorState.addError("Mesh '%s': unable to make its material instance", resource->mID.c_str());
			return false;
		}
		return true;
	}


	void RenderableMeshComponentInstance::draw(IRenderTarget& target, const glm::mat4& viewProjection)
	{
		SDL_Renderer* renderer = target.getRenderer();
		// A target without a renderer, or a mesh without vertices or indices, draws nothing and
		// reports no error.
		if (renderer == nullptr || mMesh == nullptr)
			return;
		const MeshData& mesh = mMesh->getMeshData();
		if (mesh.mPositions.empty() || mesh.mIndices.empty())
			return;

		const TransformComponentInstance* transform = findTransform(*getEntityInstance());
		// The model transform is applied first and the camera second; without a transform the
		// mesh's positions are treated as world positions.
		const glm::mat4 matrix = transform != nullptr ? viewProjection * transform->getGlobalTransform() : viewProjection;
		const glm::vec2 size = target.getBufferSize();

		Texture2D* texture = mMaterialInstance.getSurfaceTexture();
		SDL_Texture* sdlTexture = texture != nullptr ? texture->getSDLTexture(renderer) : nullptr;
		const RGBAColorFloat& color = mMaterialInstance.getColor();
		// SDL multiplies the texture by the vertex colour, so the material colour tints every
		// vertex the same way; with no texture the mesh is filled with the tint alone.
		const SDL_Color tint = { toByte(color.getRed()), toByte(color.getGreen()), toByte(color.getBlue()), toByte(color.getAlpha()) };

		// Device coordinates (y up) to the target's pixels (y down).
		std::vector<SDL_Vertex> vertices(mesh.mPositions.size());
		for (std::size_t i = 0; i < mesh.mPositions.size(); ++i)
		{
			const glm::vec4 clip = matrix * glm::vec4(mesh.mPositions[i], 1.0f);
			// A w of zero is treated as 1, so the division cannot be by zero.
			const float w = clip.w != 0.0f ? clip.w : 1.0f;
			// For an 800 x 600 target, device (-1, 1) lands on pixel (0, 0) and device (0, 0)
			// lands on (400, 300).
			vertices[i].position = { (clip.x / w + 1.0f) * 0.5f * size.x, (1.0f - clip.y / w) * 0.5f * size.y };
			vertices[i].color = tint;
			// Vertices beyond the end of the UV list are given uv (0, 0).
			const glm::vec2 uv = i < mesh.mUVs.size() ? mesh.mUVs[i] : glm::vec2(0.0f);
			vertices[i].tex_coord = { uv.x, uv.y };
		}
		// SDL_RenderGeometry takes int indices, so the mesh's uint32 indices are copied into an
		// int vector.
		std::vector<int> indices(mesh.mIndices.begin(), mesh.mIndices.end());
		SDL_RenderGeometry(renderer, sdlTexture, vertices.data(), static_cast<int>(vertices.size()), indices.data(), static_cast<int>(indices.size()));
	}
}
