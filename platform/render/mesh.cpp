/*
 * Checks that a PlaneMesh's size is positive, then fills its MeshData with one rectangle centred
 * on Position: four corners, four matching UVs and two triangles.
 */
#include "platform/render/mesh.h"

#include "module/framework/errorstate.h"

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::IMesh, "skev::IMesh");
	SKEV_CLASS(skev::PlaneMesh, "skev::PlaneMesh")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Size", &skev::PlaneMesh::mSize)(flags(EPropertyMetaData::Default))
		.property("Position", &skev::PlaneMesh::mPosition)(flags(EPropertyMetaData::Default));
}

namespace skev
{
	bool PlaneMesh::init(utility::ErrorState& errorState)
	{
		if (!errorState.check(mSize.x > 0.0f && mSize.y > 0.0f, "Plane '%s': size %g x %g is not positive", mID.c_str(),
							  static_cast<double>(mSize.x), static_cast<double>(mSize.y)))
			return false;
		// Each corner is the centre plus or minus half the size; Size (2, 1) at Position (0, 0)
		// spans x from -1 to 1 and y from -0.5 to 0.5.
		const glm::vec2 half = mSize * 0.5f;
		// Top-left first, clockwise as seen on screen: SDL's software renderer
		// draws such a quad with its texture the right way up.
		mData.mPositions = {
			{ mPosition.x - half.x, mPosition.y + half.y, 0.0f },
			{ mPosition.x + half.x, mPosition.y + half.y, 0.0f },
			{ mPosition.x + half.x, mPosition.y - half.y, 0.0f },
			{ mPosition.x - half.x, mPosition.y - half.y, 0.0f },
		};
		// The UVs follow the corner order, so the top corners get v = 1 and the bottom-left corner
		// gets (0, 0).
		mData.mUVs = { { 0.0f, 1.0f }, { 1.0f, 1.0f }, { 1.0f, 0.0f }, { 0.0f, 0.0f } };
		// Triangles 0-1-2 and 0-2-3 share the diagonal from top-left to bottom-right.
		mData.mIndices = { 0, 1, 2, 0, 2, 3 };
		return true;
	}
}
