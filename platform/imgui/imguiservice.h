#pragma once
// The GUI service: the process's one Dear ImGui context, made in init, so
// ImGui::GetIO() is valid before any data file loads.
//
// A frame, on the main thread:
//   - update (the core's service update, before the application's update)
//     ends a frame that nothing drew, feeds the pointer and opens a new frame;
//   - the application builds its windows;
//   - draw() renders the frame into the window being drawn (inside its render pass).
// Without a window (headless runs and tests) frames are opened and ended the
// same way at 720 × 720; nothing is drawn.
//
// Each service makes its own context and makes it current; ImGui calls go
// to the current context (ImGui::SetCurrentContext switches between the
// services of two cores in one process, as tests have).
//
// The pointer is fed from the input service's events as they arrive, and
// ImGui reads it when the next frame opens, before the application routes
// the same events to the scene: a pointer release reaches the pointer input
// components (in the application's update) before any widget acts on it. A
// press and a release within one frame still make ImGui see the button down
// for a frame, so short taps are not lost.
//
// The first render window that is created draws the GUI; its logical size is
// the GUI's display size. Textures are drawn through ImGui::GetTextureHandle.
//
// A TrueType font is loaded with the glyphs of Latin and its extensions,
// Greek, Cyrillic, general punctuation and common symbols, as far as the font
// has them; any other character (CJK, emoji) draws as "?".

#include "platform/core/service.h"
#include "platform/input/inputevent.h"
#include "module/framework/signalslot.h"

#include <imgui.h>

#include <string>

struct SDL_Renderer;

namespace skev
{
	class IMGuiService;
	class RenderWindow;
	class Texture2D;

	class IMGuiServiceConfiguration : public ServiceConfiguration
	{
		RTTR_ENABLE(ServiceConfiguration)
	public:
		rttr::type getServiceType() const override;

		// TrueType font of the GUI; empty for Dear ImGui's built-in font.
		std::string mFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";	///< Property: "FontFile"
		float mFontSize = 24.0f;													///< Property: "FontSize", in pixels
	};


	class IMGuiService : public Service
	{
		RTTR_ENABLE(Service)
	public:
		explicit IMGuiService(ServiceConfiguration* configuration);
		~IMGuiService() override;

		// The input service feeds the pointer.
		void getDependentServices(std::vector<rttr::type>& dependencies) override;

		// Makes the context and loads the font; a configured font that cannot be read fails.
		bool init(utility::ErrorState& errorState) override;

		// Ends a frame nothing drew and opens the next one.
		void update(double deltaTime) override;

		void shutdown() override;

		// Renders the open frame into the GUI's window; without a window it only
		// ends the frame. Does nothing when no frame is open.
		void draw();

		// Whether a frame is open (between update and draw).
		bool isFrameOpen() const { return mFrameOpen; }

		ImGuiContext* getContext() const { return mContext; }

		// The window the GUI draws into, or null.
		RenderWindow* getWindow() const { return mWindow; }

		// The handle under which ImGui draws `texture` in the GUI's window.
		ImTextureID getTextureHandle(Texture2D& texture);

		// The running service whose context is ImGui's current one, or null.
		static IMGuiService* get();

	private:
		void onInputEvent(const InputEvent& event);
		void bindWindow(RenderWindow& window);
		void unbindWindow(RenderWindow& window);
		void endOpenFrame();

		ImGuiContext* mContext = nullptr;
		RenderWindow* mWindow = nullptr;
		SDL_Renderer* mRenderer = nullptr;
		bool mFrameOpen = false;

		// Pointer state gathered from the events, read when a frame opens.
		ImVec2 mPointer = { -FLT_MAX, -FLT_MAX };
		bool mPointerDown = false;
		bool mPressSeen = false;

		Slot<const InputEvent&> mInputSlot;
		Slot<RenderWindow&> mWindowAddedSlot;
		Slot<RenderWindow&> mWindowRemovedSlot;
	};
}

namespace ImGui
{
	// The handle under which Dear ImGui draws a framework texture (widget
	// images, icons): the texture uploaded to the GUI's window, on first use.
	// Without a window nothing is drawn and the handle is the texture's address.
	// Main thread only.
	ImTextureID GetTextureHandle(skev::Texture2D& texture);
}
