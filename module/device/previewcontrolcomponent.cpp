/*
 * Shows one image of a reflected image group on a mesh and frames it. init copies the group's
 * members into a plain pointer list, finds the "colorTexture" sampler of the renderer's material
 * and selects the configured index. select clamps the index, binds that image to the sampler and
 * calls frame, which hands the image and the texture transform to the camera controller.
 */
#include "module/device/previewcontrolcomponent.h"

#include "module/skevmoxelpreview.h"

#include "platform/core/entity.h"
#include "module/framework/errorstate.h"

#include <algorithm>

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::PreviewController, "skev::PreviewController")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("MockupImages", &skev::PreviewController::mImages)(flags(1u))
		.property("MockupIndex", &skev::PreviewController::mIndex)(flags(0u))
		.property("MockupRenderer", &skev::PreviewController::mRenderer)(flags(1u))
		.property("CameraController", &skev::PreviewController::mCameraController)(flags(1u))
		.property("TextureTransform", &skev::PreviewController::mTextureTransform)(flags(1u));
	SKEV_CLASS(skev::PreviewControllerInstance, "skev::PreviewControllerInstance")
		.constructor<skev::EntityInstance&, skev::Component&>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	namespace
	{
		const char* const samplerName = "colorTexture";
	}


	PreviewControllerInstance::PreviewControllerInstance(EntityInstance& entity, Component& resource) :
		ComponentInstance(entity, resource),
		mRenderer(this, &PreviewController::mRenderer),
		mCameraController(this, &PreviewController::mCameraController),
		mTextureTransform(this, &PreviewController::mTextureTransform)
	{
	}


	bool PreviewControllerInstance::init(utility::ErrorState& errorState)
	{
		PreviewController* resource = getComponent<PreviewController>();
		// Refusing an empty group here keeps select's clamp at size minus one from underflowing.
		if (!errorState.check(!resource->mImages->mMembers.empty(), "No images to select"))
			return false;
		mImages.clear();
		for (const rtti::ObjectPtr<Image>& image : resource->mImages->mMembers)
			mImages.push_back(image.get());

		SamplerInstance* sampler = mRenderer->getMaterialInstance().getOrCreateSamplerInternal(samplerName, nullptr);
		// The type test makes the static_cast below sound, and a sampler of any other kind fails
		// init.
		if (!errorState.check(sampler != nullptr && sampler->get_type().is_derived_from<Sampler2DInstance>(), "Unable to find '%s' sampler input", samplerName))
			return false;
		mSampler = static_cast<Sampler2DInstance*>(sampler);

		// Runs last because select writes to mSampler.
		select(resource->mIndex);
		return true;
	}


	void PreviewControllerInstance::select(uint32_t index)
	{
		// Clamps to the last image: with three images, index 7 gives min(7, 2) = 2.
		mSelected = std::min(index, static_cast<uint32_t>(mImages.size() - 1));
		mSampler->setTexture(*mImages[mSelected]);
		frame();
	}


	void PreviewControllerInstance::frame()
	{
		mCameraController->frameTexture(*mImages[mSelected], *mTextureTransform, 1.0f);
	}
}
