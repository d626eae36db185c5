/*
 * Runs the page controller. The constructor resolves the links to the pages, the overlay and the
 * loader. init clamps the starting index, makes that page current and gives each page and the
 * overlay a back pointer. Each frame, update builds the current page's window and then the
 * overlay's, and draw gives the current page its onDraw3D before the GUI service draws.
 * selectWindow only moves mCurrent, so a switch made while a page is being built is first seen at
 * the next update.
 */
#include "module/gui/moxeldvsguicontrolcomponent.h"

#include "module/framework/errorstate.h"
#include "module/skevmoxelpreview.h"
#include "platform/core/core.h"
#include "platform/core/entity.h"
#include "platform/imgui/imguiservice.h"

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::MoxelDVSGuiControlComponent, "skev::MoxelDVSGuiControlComponent")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Active", &skev::MoxelDVSGuiControlComponent::mActive)(flags(EPropertyMetaData::Default))
		.property("Windows", &skev::MoxelDVSGuiControlComponent::mWindows)(flags(EPropertyMetaData::Required))
		.property("Stats", &skev::MoxelDVSGuiControlComponent::mStats)(flags(EPropertyMetaData::Required))
		.property("Loader", &skev::MoxelDVSGuiControlComponent::mLoader)(flags(EPropertyMetaData::Required))
		.property("Index", &skev::MoxelDVSGuiControlComponent::mIndex)(flags(EPropertyMetaData::Default));

	SKEV_CLASS(skev::MoxelDVSGuiControlComponentInstance, "skev::MoxelDVSGuiControlComponentInstance")
		.constructor<skev::EntityInstance&, skev::Component&>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	MoxelDVSGuiControlComponentInstance::MoxelDVSGuiControlComponentInstance(EntityInstance& entity, Component& resource) :
		ComponentInstance(entity, resource),
		mPages(initComponentInstancePtr(this, &MoxelDVSGuiControlComponent::mWindows)),
		mStatsPage(this, &MoxelDVSGuiControlComponent::mStats),
		mLoader(this, &MoxelDVSGuiControlComponent::mLoader)
	{
	}


	bool MoxelDVSGuiControlComponentInstance::init(utility::ErrorState& errorState)
	{
		mGuiService = getEntityInstance()->getCore()->getService<IMGuiService>();
		// update and draw call through mCurrent without checking it, so an empty page list must
		// fail here.
		if (!errorState.check(!mPages.empty(), "Missing GUI windows"))
			return false;

		auto* resource = getComponent<MoxelDVSGuiControlComponent>();
		mActive = resource->mActive;
		// An Index past the end is clamped: with three pages and Index 7, page 2 is shown.
		selectWindow(resource->mIndex);
		// The back pointer is what lets a page switch pages through getController().
		for (auto& page : mPages)
			page->mController = this;
		if (mStatsPage)
			mStatsPage->mController = this;
		return true;
	}


	void MoxelDVSGuiControlComponentInstance::selectWindow(unsigned int index)
	{
		if (mPages.empty())
			return;
		// The clamp: with 4 pages, last is 3, so index 9 gives 3 and index 1 stays 1.
		const auto last = static_cast<unsigned int>(mPages.size() - 1);
		mCurrentIndex = index > last ? last : index;
		mCurrent = mPages[mCurrentIndex].get();
	}


	void MoxelDVSGuiControlComponentInstance::update(const IRenderTarget& target, double deltaTime)
	{
		// When inactive, no page is built, but a shown overlay still is; draw then returns before
		// the GUI service draws it.
		if (mActive)
			mCurrent->onUpdate(target, deltaTime);
		if (mShowStats)
			mStatsPage->onUpdate(target, deltaTime);
	}


	void MoxelDVSGuiControlComponentInstance::draw(const IRenderTarget& target)
	{
		if (!mActive)
			return;
		mCurrent->onDraw3D(target);
		mGuiService->draw();
	}
}
