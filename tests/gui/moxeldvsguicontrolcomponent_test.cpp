// The page controller with stand-in pages on the deck's audio road: the page
// at "Index" held to the last one, every page given its controller, the
// switch by exact type (and the warning when there is none), a switch taking
// effect the next frame, every page's own update running every frame, the
// statistics overlay built over the page while its flag is set, and a
// controller that is not active building and drawing no page.

#include "tests/gui/browserfixtures.h"
#include "tests/support/deckfixtures.h"

#include "module/gui/moxeldvsguicontrolcomponent.h"
#include "module/gui/moxeldvsguisettingscomponent.h"
#include "platform/imgui/imguiservice.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <functional>

namespace ptest
{
	class StandInPageInstance;
	class DerivedPageInstance;

	// A page that counts what the controller and the framework ask of it.
	class StandInPage : public skev::MoxelDVSGuiComponent
	{
		RTTR_ENABLE(skev::MoxelDVSGuiComponent)
		SKEV_DECLARE_COMPONENT(StandInPageInstance)
	};

	class StandInPageInstance : public skev::MoxelDVSGuiComponentInstance
	{
		RTTR_ENABLE(skev::MoxelDVSGuiComponentInstance)
	public:
		using MoxelDVSGuiComponentInstance::MoxelDVSGuiComponentInstance;

		void update(double) override { ++mUpdates; }

		void onUpdate(const skev::IRenderTarget&, double) override
		{
			++mBuilt;
			ImGui::Begin(getComponent()->mID.c_str());
			ImGui::TextUnformatted("page");
			ImGui::End();
			if (mOnBuild)
				mOnBuild(*this);
		}

		void onDraw3D(const skev::IRenderTarget&) override { ++mDrawn; }

		int mUpdates = 0;
		int mBuilt = 0;
		int mDrawn = 0;
		std::function<void(StandInPageInstance&)> mOnBuild;
	};

	// A page whose type derives from the stand-in's.
	class DerivedPage : public StandInPage
	{
		RTTR_ENABLE(StandInPage)
		SKEV_DECLARE_COMPONENT(DerivedPageInstance)
	};

	class DerivedPageInstance : public StandInPageInstance
	{
		RTTR_ENABLE(StandInPageInstance)
	public:
		using StandInPageInstance::StandInPageInstance;
	};
}

SKEV_MODULE_DESCRIPTION(nullptr)

RTTR_REGISTRATION
{
	SKEV_CLASS(ptest::StandInPage, "ptest::StandInPage").constructor<>()(rttr::policy::ctor::as_raw_ptr);
	SKEV_CLASS(ptest::StandInPageInstance, "ptest::StandInPageInstance")
		.constructor<skev::EntityInstance&, skev::Component&>()(rttr::policy::ctor::as_raw_ptr);
	SKEV_CLASS(ptest::DerivedPage, "ptest::DerivedPage").constructor<>()(rttr::policy::ctor::as_raw_ptr);
	SKEV_CLASS(ptest::DerivedPageInstance, "ptest::DerivedPageInstance")
		.constructor<skev::EntityInstance&, skev::Component&>()(rttr::policy::ctor::as_raw_ptr);
}

using namespace skev;
using namespace skev::test;
using ptest::StandInPageInstance;

namespace
{
	// The stand-in pages A, B (both plain) and D (derived), the statistics page
	// and the controller over `windows`.
	class PageController : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			utility::ErrorState error;
			mTrack = writeDeckTrack(mScratch, "click", 5.0, error);
			ASSERT_FALSE(error.hasErrors()) << error.toString();
		}

		bool start(const std::string& windows, const std::string& properties, utility::ErrorState& error)
		{
			if (!mDeck.start(deckAudio(mTrack, false) + R"(,
				{ "Type": "skev::Entity", "mID": "GuiEntity", "Components": [
					{ "Type": "ptest::StandInPage", "mID": "A" },
					{ "Type": "ptest::StandInPage", "mID": "B" },
					{ "Type": "ptest::DerivedPage", "mID": "D" },
					)" + deckStatsPage() + ",\n" + deckController(windows, properties) + " ] }", error))
				return false;
			for (ComponentInstance* instance : mDeck.mProject.resources().findEntity("GuiEntity")->getComponents())
				if (instance->get_type().is_derived_from<StandInPageInstance>())
					mPage[instance->getComponent()->mID] = static_cast<StandInPageInstance*>(instance);
			return true;
		}

		void start(const std::string& windows, const std::string& properties = "")
		{
			utility::ErrorState error;
			ASSERT_TRUE(start(windows, properties, error)) << error.toString();
		}

		// Whether the window was built in the last frame.
		static bool built(const char* name)
		{
			const ImGuiWindow* window = ImGui::FindWindowByName(name);
			return window != nullptr && window->Active;
		}

		MoxelDVSGuiControlComponentInstance& pages() { return *mDeck.mPages; }

		LogRecorder mLog;
		ScratchDir mScratch;
		std::string mTrack;
		Deck mDeck;
		std::map<std::string, StandInPageInstance*> mPage;
	};
}


TEST_F(PageController, TheIndexIsHeldToTheLastPageAndEveryPageKnowsItsController)
{
	start(R"([ "A", "B", "D" ])", R"("Index": 7)");
	EXPECT_EQ(pages().getCurrentIndex(), 2u);
	EXPECT_EQ(pages().getCurrentWindow(), mPage["D"]);
	for (const char* id : { "A", "B", "D" })
		EXPECT_EQ(mPage[id]->getController(), &pages()) << id;

	pages().selectWindow(1);
	EXPECT_EQ(pages().getCurrentWindow(), mPage["B"]);
	pages().selectWindow(0xFFFFFFFFu);
	EXPECT_EQ(pages().getCurrentIndex(), 2u);
}


TEST_F(PageController, SwitchesByExactTypeOrWarnsAndStays)
{
	start(R"([ "D", "A", "B" ])");
	ASSERT_EQ(pages().getCurrentWindow(), mPage["D"]);

	// A page of a derived type is no match: the first plain one is.
	pages().selectWindow<StandInPageInstance>();
	EXPECT_EQ(pages().getCurrentIndex(), 1u);
	pages().selectWindow<ptest::DerivedPageInstance>();
	EXPECT_EQ(pages().getCurrentIndex(), 0u);

	pages().selectWindow<MoxelDVSGuiSettingsComponentInstance>();
	EXPECT_EQ(pages().getCurrentIndex(), 0u);
	EXPECT_EQ(mLog.count(Logger::warnLevel(), "Gui 'skev::MoxelDVSGuiSettingsComponentInstance' not available"), 1);
}


TEST_F(PageController, BuildsTheCurrentPageAndSwitchesFromTheNextFrame)
{
	start(R"([ "A", "B" ])");
	mPage["A"]->mOnBuild = [](StandInPageInstance& page) { page.getController()->selectWindow<ptest::DerivedPageInstance>(); };
	const int updatesBefore = mPage["B"]->mUpdates;

	// A asks for a page the controller lacks, then for B: its frame is still its own.
	mDeck.frame();
	EXPECT_EQ(mLog.count(Logger::warnLevel(), "Gui 'ptest::DerivedPageInstance' not available"), 1);
	mPage["A"]->mOnBuild = [](StandInPageInstance& page) { page.getController()->selectWindow(1); };
	const int builtA = mPage["A"]->mBuilt;
	mDeck.frame();
	EXPECT_EQ(mPage["A"]->mBuilt, builtA + 1);
	EXPECT_EQ(mPage["B"]->mBuilt, 0);
	EXPECT_TRUE(built("A"));
	EXPECT_FALSE(mDeck.mProject.core().getService<IMGuiService>()->isFrameOpen());

	mDeck.frame();
	EXPECT_EQ(mPage["A"]->mBuilt, builtA + 1);
	EXPECT_EQ(mPage["B"]->mBuilt, 1);
	EXPECT_TRUE(built("B"));
	EXPECT_FALSE(built("A"));

	// Hidden or shown, every page's own update runs each frame.
	EXPECT_EQ(mPage["B"]->mUpdates, updatesBefore + 3);
	EXPECT_EQ(mPage["A"]->mUpdates, mPage["B"]->mUpdates);
	EXPECT_GT(mPage["A"]->mDrawn, 0);
	EXPECT_GT(mPage["B"]->mDrawn, 0);
}


TEST_F(PageController, TheOverlayIsBuiltOverThePageWhileItsFlagIsSet)
{
	start(R"([ "A" ])");
	mDeck.frame();
	EXPECT_FALSE(built("MoxelDVSStats"));

	pages().mShowStats = !pages().mShowStats;
	mDeck.frame();
	EXPECT_TRUE(built("A"));
	EXPECT_TRUE(built("MoxelDVSStats"));
	// Built after the page: it lies on top.
	const ImGuiContext& context = *ImGui::GetCurrentContext();
	EXPECT_EQ(context.Windows.back()->Name, std::string("MoxelDVSStats"));

	pages().mShowStats = !pages().mShowStats;
	mDeck.frame();
	EXPECT_TRUE(built("A"));
	EXPECT_FALSE(built("MoxelDVSStats"));
}


TEST_F(PageController, InactiveItBuildsNoPageAndDrawsNothing)
{
	start(R"([ "A" ])", R"("Active": false)");
	IMGuiService& gui = *mDeck.mProject.core().getService<IMGuiService>();
	mDeck.frame();
	EXPECT_EQ(mPage["A"]->mBuilt, 0);
	EXPECT_EQ(mPage["A"]->mDrawn, 0);
	// The frame nothing drew stays open for the GUI service to end.
	EXPECT_TRUE(gui.isFrameOpen());

	// The overlay is still built, though never drawn.
	pages().mShowStats = true;
	mDeck.frame();
	EXPECT_TRUE(built("MoxelDVSStats"));
	EXPECT_EQ(mPage["A"]->mBuilt, 0);
	EXPECT_TRUE(gui.isFrameOpen());
	mDeck.frame();
	EXPECT_TRUE(gui.isFrameOpen());
	EXPECT_EQ(mPage["A"]->mDrawn, 0);
}


TEST_F(PageController, RefusesToStartWithoutPages)
{
	utility::ErrorState error;
	EXPECT_FALSE(start("[]", "", error));
	EXPECT_NE(error.toString().find("Missing GUI windows"), std::string::npos) << error.toString();
}
