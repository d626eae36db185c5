#pragma once
// Fixtures of the browser page tests: a project in a scratch folder with the
// device's audio road on the manual backend (one block of silence processed
// per frame, as the audio thread would), the mount service over the test's
// drive folders, and a GUI entity with the page controller, the browser page
// and the statistics overlay. Frames run as the application runs them; the
// pointer reaches the GUI as input events through the input service. With a
// window (under Xvfb) the GUI is drawn into it and can be saved as a picture.

#include "module/audio/loadaudiofilecomponent.h"
#include "module/audio/xwaxplaycomponent.h"
#include "module/gui/moxeldvsguibrowsercomponent.h"
#include "module/gui/moxeldvsguicontrolcomponent.h"
#include "platform/mount/mountservice.h"
#include "tests/support/displayfixtures.h"

#include <imgui.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace skev
{
	class IRenderTarget;
	class RenderWindow;
}

namespace skev::test
{
	struct BrowserRigOptions
	{
		bool mManageDrives = true;
		std::vector<std::string> mDrives;	// the mount service's configured folders
		std::string mRoot;					// the module service's "Root"
		std::string mTrackDefault;			// the loader's first track
		bool mWindow = false;				// draw into a real window (needs an X server)
	};

	class BrowserRig
	{
	public:
		explicit BrowserRig(const BrowserRigOptions& options);
		~BrowserRig();
		BrowserRig(const BrowserRig&) = delete;
		BrowserRig& operator=(const BrowserRig&) = delete;

		// Starts the services and loads the data; false with the message.
		bool start(utility::ErrorState& error);

		// One frame: services, component updates (the page's update), the page
		// controller's update, the GUI drawn, one audio block.
		void frame();

		// Frames until the condition holds, at most `seconds` of real time; whether it held.
		bool frameUntil(const std::function<bool()>& condition, double seconds = 30.0);

		// Frames for `seconds` of real time, the last one begun after they have passed.
		void frameFor(double seconds);

		// Pointer events; each is seen from the next frame on.
		void move(const ImVec2& p);
		void press(const ImVec2& p);
		void release(const ImVec2& p);

		// Moves there, presses, releases: three frames.
		void tap(const ImVec2& p);

		// Draws one frame into the window and saves it as PNG; needs mWindow.
		bool screenshot(const std::string& path, utility::ErrorState& error);

		// Tears the loaded objects down (the services stay).
		void clear();

		Core& core() { return mProject.core(); }
		const ScratchDir& scratch() const { return mProject.scratch(); }
		MoxelDVSGuiBrowserComponentInstance& page() { return *mPage; }
		MoxelDVSGuiControlComponentInstance& controller() { return *mController; }
		LoadAudioFileComponentInstance& loader() { return *mLoader; }
		audio::XwaxPlayComponentInstance& player() { return *mPlayer; }
		MountService& mount();

		// The textures of the page's icons, by property name ("FailIcon", …).
		Texture2D& icon(const std::string& property);

		// Whether the last frame drew the texture.
		bool drew(Texture2D& texture) const;

		// The texts the last frame drew in a colour (glyphs only, spaces not seen).
		std::string drawnText(ImU32 colour) const;

	private:
		BrowserRigOptions mOptions;
		ScratchDir mUpdateFolder;
		Project mProject;
		std::unique_ptr<IRenderTarget> mHeadless;
		RenderWindow* mWindow = nullptr;
		MoxelDVSGuiBrowserComponentInstance* mPage = nullptr;
		MoxelDVSGuiControlComponentInstance* mController = nullptr;
		LoadAudioFileComponentInstance* mLoader = nullptr;
		audio::XwaxPlayComponentInstance* mPlayer = nullptr;
		std::vector<std::vector<float>> mAudioIn;
		std::vector<std::vector<float>> mAudioOut;
		std::vector<ImDrawVert> mLastVertices;
		std::vector<ImTextureID> mLastTextures;
	};

	// --- Places on the page (720 × 720) ---

	// The centre of a row of the track list (0: the first shown).
	ImVec2 listRow(int row);

	// The centre of a crumb's area: the left edge of the breadcrumb plus x.
	ImVec2 crumbAt(float x);

	// The centre of a key of the search keyboard (column, row from the top left).
	ImVec2 keyAt(int column, int row);

	// Keys of the test layout: digits, "qwertyuiop", "asdfghjkl" and backspace,
	// "zxcvbnm", space, "." and return. The cell of a character's key.
	ImVec2 keyOf(char character);

	const ImVec2 searchField(243.5f, 142.5f);
	const ImVec2 sortSelector(548.0f, 142.5f);
	const ImVec2 settingsButton(664.0f, 55.0f);
	const ImVec2 scrollUpButton(664.0f, 142.5f);
	const ImVec2 nowPlayingWaveform(358.5f, 655.0f);

	// A short tagged track: a click track at `bpm` (0: silence) of `seconds`,
	// in the format of the path's extension.
	void makeTaggedTrack(const std::string& path, const std::string& title, const std::string& artist,
		double bpm = 120.0, double seconds = 2.0);
}
