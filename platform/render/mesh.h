#pragma once
// Meshes: triangles with positions, texture coordinates and indices.
// PlaneMesh is a flat rectangle in the x-y plane facing the camera, uv (0, 0)
// at its bottom-left corner and (1, 1) at its top-right corner.

#include "platform/core/resource.h"

#include <glm/glm.hpp>

#include <cstdint>
#include <vector>

namespace skev
{
	struct MeshData
	{
		std::vector<glm::vec3> mPositions;
		std::vector<glm::vec2> mUVs;
		std::vector<uint32_t> mIndices;		// three per triangle
	};

	class IMesh : public Resource
	{
		RTTR_ENABLE(Resource)
	public:
		virtual const MeshData& getMeshData() const = 0;
	};

	class PlaneMesh : public IMesh
	{
		RTTR_ENABLE(IMesh)
	public:
		// Builds the two triangles; a size that is not positive is an error.
		bool init(utility::ErrorState& errorState) override;

		const MeshData& getMeshData() const override { return mData; }

		glm::vec2 mSize = { 1.0f, 1.0f };		///< Property: "Size", width and height
		glm::vec2 mPosition = { 0.0f, 0.0f };	///< Property: "Position", the centre

	private:
		MeshData mData;
	};
}
