#pragma once
// The page controller: holds the device's pages, knows which one is shown,
// builds it (and the statistics overlay while that is on) once per frame and
// hands the frame's GUI to the GUI service for drawing. The application
// calls update and draw every frame; pages switch with selectWindow<T>().
// A switch takes effect from the next frame on. Main thread only.

#include "module/gui/moxeldvsguicomponent.h"
#include "module/gui/moxeldvsguistatscomponent.h"
#include "module/audio/loadaudiofilecomponent.h"
#include "module/framework/componentptr.h"
#include "platform/core/logger.h"

#include <vector>

namespace skev
{
	class MoxelDVSGuiControlComponentInstance;

	class MoxelDVSGuiControlComponent : public Component
	{
		RTTR_ENABLE(Component)
		SKEV_DECLARE_COMPONENT(MoxelDVSGuiControlComponentInstance)
	public:
		std::vector<ComponentPtr<MoxelDVSGuiComponent>> mWindows;	///< Property: "Windows": the pages, in order
		ComponentPtr<MoxelDVSGuiStatsComponent> mStats;				///< Property: "Stats": the statistics overlay
		ComponentPtr<LoadAudioFileComponent> mLoader;				///< Property: "Loader": the track loader
		uint32_t mIndex = 0;										///< Property: "Index": the page shown first
		bool mActive = true;										///< Property: "Active": builds and draws pages
	};


	class MoxelDVSGuiControlComponentInstance : public ComponentInstance
	{
		RTTR_ENABLE(ComponentInstance)
	public:
		MoxelDVSGuiControlComponentInstance(EntityInstance& entity, Component& resource);

		// Fails with "Missing GUI windows" when there are no pages; selects
		// the page at "Index" and hands every page this controller.
		bool init(utility::ErrorState& errorState) override;

		// Makes the page at index current (the last page when index is past the end).
		void selectWindow(unsigned int index);

		// Makes the first page whose type is exactly T current; warns and keeps
		// the current page when there is none.
		template<typename T>
		void selectWindow();

		// Builds the current page (when active), then the overlay when shown.
		void update(const IRenderTarget& target, double deltaTime);
		using ComponentInstance::update;

		// Draws the frame's GUI into the target's render pass (when active).
		void draw(const IRenderTarget& target);

		// The page shown, and its index.
		MoxelDVSGuiComponentInstance* getCurrentWindow() const { return mCurrent; }
		unsigned int getCurrentIndex() const { return mCurrentIndex; }

		bool mShowStats = false;	// the statistics overlay is shown; flipped by the settings page and the application

	private:
		std::vector<ComponentInstancePtr<MoxelDVSGuiComponent>> mPages;
		ComponentInstancePtr<MoxelDVSGuiStatsComponent> mStatsPage;
		ComponentInstancePtr<LoadAudioFileComponent> mLoader;
		MoxelDVSGuiComponentInstance* mCurrent = nullptr;
		unsigned int mCurrentIndex = 0;
		IMGuiService* mGuiService = nullptr;	// not owned
		bool mActive = true;
	};


	template<typename T>
	void MoxelDVSGuiControlComponentInstance::selectWindow()
	{
		const rttr::type wanted = rttr::type::get<T>();
		for (std::size_t i = 0; i < mPages.size(); ++i)
		{
			if (mPages[i] && mPages[i]->get_type() == wanted)
			{
				selectWindow(static_cast<unsigned int>(i));
				return;
			}
		}
		Logger::warn("Gui '%s' not available", wanted.get_name().to_string().c_str());
	}
}
