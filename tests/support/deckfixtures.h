#pragma once
// Fixtures of the page and application tests: the deck's audio road (input, timecode
// control, player, loader) on the manual audio backend with a generated
// track, the shipped icons, and the pages under a page controller, run frame
// by frame as the application runs them: one audio block, the core's frame
// (the GUI service opens the ImGui frame, every component updates), the page
// controller's update and draw. Touches travel as pointer events through the
// input service into the GUI service, as on the device.

#include "tests/support/audiofixtures.h"
#include "tests/support/displayfixtures.h"

#include "module/audio/loadaudiofilecomponent.h"
#include "module/audio/xwaxcontrolcomponent.h"
#include "module/audio/xwaxplaycomponent.h"
#include "module/gui/moxeldvsguicontrolcomponent.h"
#include "platform/render/irendertarget.h"

#include <imgui.h>

#include <functional>

#include <string>
#include <vector>

namespace skev::test
{
	// A render target without a screen, 720 × 720 logical pixels.
	class HeadlessTarget : public IRenderTarget
	{
	public:
		glm::ivec2 getBufferSize() const override { return { 720, 720 }; }
		const RGBAColorFloat& getClearColor() const override { return mClearColor; }
		void setClearColor(const RGBAColorFloat& color) override { mClearColor = color; }
		void beginRendering() override {}
		void endRendering() override {}
		SDL_Renderer* getRenderer() const override { return nullptr; }

	private:
		RGBAColorFloat mClearColor;
	};

	// Writes a 120 BPM click track with a title, an artist and a key.
	std::string writeDeckTrack(const ScratchDir& scratch, const std::string& name, double seconds, utility::ErrorState& error);

	// The audio road below the entity "AudioTrackEntity": "AudioInput", "TimecodeControl"
	// (steering on or off), "Player" and "TrackLoader" with the default track.
	std::string deckAudio(const std::string& trackDefault, bool controlEnabled);

	// The seven icons of the player page, read from the shipped data folder
	// ("LockIcon", "ReleaseIcon", "PassIcon", "PlayIcon", "PauseIcon", "ControlIcon", "ZeroIcon").
	std::string deckIcons();

	// The player page "PlayPage" (loader "TrackLoader") with extra properties, as a component.
	std::string deckPlayPage(const std::string& properties = "", const std::string& player = "Player");

	// The statistics page "StatsPage" as a component.
	std::string deckStatsPage();

	// The page controller "Pages" as a component, with the statistics page "StatsPage".
	std::string deckController(const std::string& windows, const std::string& properties = "");

	// The entity "GuiEntity" with the player page, the statistics page and the
	// page controller showing `windows`.
	std::string deckGui(const std::string& windows, const std::string& playProperties = "", const std::string& player = "Player");

	// The characters of the glyphs drawn in a colour, in drawing order (spaces draw nothing).
	std::string glyphText(const std::vector<ImDrawVert>& vertices, ImU32 colour);

	class Deck
	{
	public:
		Deck();

		// Starts the services and loads the objects (JSON, comma separated).
		bool start(const std::string& objects, utility::ErrorState& error);

		// One frame: an audio block of silence, the core's frame with the page
		// controller's update, then its draw.
		void frame();
		void frames(int count);

		// Pointer events for the next frame, in logical pixels.
		void move(const ImVec2& p);
		void press(const ImVec2& p);
		void release(const ImVec2& p);

		// A short touch: hover, down for one frame, up.
		void tap(const ImVec2& p);

		// A touch held for `seconds` (steady clock) before it lifts at `end`.
		void hold(const ImVec2& p, double seconds);
		void hold(const ImVec2& p, double seconds, const ImVec2& end);

		// A touch that goes down at each point in turn, one frame each, and lifts at the last.
		void drag(const std::vector<ImVec2>& path);

		// Audio blocks of silence, without frames.
		void process(int blocks);

		// What the window named `name` drew in the last frame: its vertices and textures.
		std::vector<ImDrawVert> vertices(const char* name) const;
		std::vector<ImTextureID> textures(const char* name) const;

		// The glyphs the window drew in a colour, as text.
		std::string text(const char* name, ImU32 colour) const;

		Project mProject;
		HeadlessTarget mTarget;
		MoxelDVSGuiControlComponentInstance* mPages = nullptr;
		audio::XwaxPlayComponentInstance* mPlayer = nullptr;
		audio::XwaxControlComponentInstance* mControl = nullptr;
		LoadAudioFileComponentInstance* mLoader = nullptr;

		// Fills each block's input (left, right, frames); silence when empty.
		std::function<void(float*, float*, int)> mSignal;

		static constexpr int rate = 44100;
		static constexpr int block = 256;

	private:
		std::vector<std::vector<float>> mInput;
		std::vector<std::vector<float>> mOutput;
	};
}
