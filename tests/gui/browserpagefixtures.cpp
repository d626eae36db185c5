/*
 * Builds and drives a whole browser page project for tests. JSON for the services, icons, key
 * layout and the audio and GUI entities is generated here and loaded into a Project, and the
 * page's components are looked up by entity. frame runs one application step: core update with the
 * controller's update, drawing into a real window or a fixed 720 × 720 headless target, copying
 * that frame's ImGui draw data, then processing one audio block by hand. Pointer input goes in as
 * input-service events and takes effect on later frames. Free functions turn places on the page
 * into pointer coordinates.
 */
#include "tests/gui/browserpagefixtures.h"
#include "tests/gui/headlessgui.h"

#include "module/framework/stringutils.h"
#include "platform/audio/audioservice.h"
#include "platform/imgui/imguiservice.h"
#include "platform/input/inputservice.h"
#include "platform/render/image.h"
#include "platform/render/irendertarget.h"
#include "platform/render/renderservice.h"
#include "platform/render/renderwindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace skev::test
{
	namespace
	{
		// One audio block in sample frames; both the audio service's BufferSize and BrowserRig's
		// per-frame buffers use it, so the two stay equal.
		constexpr int audioBlock = 256;

		// The GUI's target when there is no window: the device's 720 × 720.
		class HeadlessTarget : public IRenderTarget
		{
		public:
			// The same size as the window made in data(), so the layout is the same with and
			// without a window.
			glm::ivec2 getBufferSize() const override { return glm::ivec2(720, 720); }
			const RGBAColorFloat& getClearColor() const override { return mClear; }
			void setClearColor(const RGBAColorFloat& color) override { mClear = color; }
			void beginRendering() override {}
			void endRendering() override {}
			SDL_Renderer* getRenderer() const override { return nullptr; }

		private:
			RGBAColorFloat mClear;
		};

		// Four rows of ten characters that keyLayout and keyOf share. "\b", "\r" and the space are
		// the backspace, return and space keys, the only keys that keyLayout gives an image.
		const char* keyRows[] = { "1234567890", "qwertyuiop", "asdfghjkl\b", "zxcvbnm .\r" };

		std::string icons()
		{
			// Each pair is a resource mID and the base name of its PNG under the source tree's
			// data/icons.
			const std::pair<const char*, const char*> files[] = {
				{ "UpIcon", "up" }, { "DownIcon", "down" }, { "BackIcon", "back" }, { "FolderIcon", "folder" },
				{ "SearchIcon", "search" }, { "SettingsIcon", "settings" }, { "PlayIcon", "play" }, { "FailIcon", "fail" },
				{ "KeyBackspace", "key_backspace" }, { "KeyReturn", "key_return" }, { "KeySpace", "key_space" } };
			std::string json;
			// Every entry ends with a comma and a newline, because data() appends more objects
			// after the icons.
			for (const auto& file : files)
				json += utility::stringFormat(R"({ "Type": "skev::ImageFromFile", "mID": "%s", "ImagePath": "%s/data/icons/%s.png" },)",
					file.first, MOXEL_SOURCE_DIR, file.second) + "\n";
			return json;
		}

		std::string keyLayout()
		{
			std::string json = R"({ "Type": "skev::dvs::KeyLayout", "mID": "KeyLayout", "Layout": [)";
			for (int r = 0; r < 4; ++r)
			{
				// The separating comma is left off the first row, and below off the first key, so
				// no list starts with a comma.
				json += utility::stringFormat(R"(%s{ "Type": "skev::dvs::KeyRow", "mID": "Row%d", "Keys": [)", r == 0 ? "" : ", ", r);
				for (int c = 0; c < 10; ++c)
				{
					// The cast through unsigned char keeps the key index in 0..255: 'q' gives 113
					// and "\b" gives 8.
					const int code = static_cast<unsigned char>(keyRows[r][c]);
					const char* image = code == 8 ? "KeyBackspace" : code == 13 ? "KeyReturn" : code == 32 ? "KeySpace" : nullptr;
					json += utility::stringFormat(R"(%s{ "Type": "skev::dvs::KeyBinding", "mID": "Key%d_%d", "KeyIndex": %d%s })",
						c == 0 ? "" : ", ", r, c, code, image != nullptr ? utility::stringFormat(R"(, "Image": "%s")", image).c_str() : "");
				}
				json += "] }";
			}
			// This closes the Layout list and the object, and the trailing comma lets the window
			// or filter objects follow.
			return json + "] },\n";
		}

		std::string jsonList(const std::vector<std::string>& texts)
		{
			std::string json = "[";
			for (std::size_t i = 0; i < texts.size(); ++i)
				json += (i == 0 ? "\"" : ", \"") + texts[i] + "\"";
			return json + "]";
		}

		std::string services(const BrowserRigOptions& options, const ScratchDir& updateFolder)
		{
			std::string json = utility::stringFormat(R"(
				{ "Type": "skev::audio::AudioServiceConfiguration", "mID": "Audio", "Backend": "manual", "SampleRate": 44100,
				  "BufferSize": %d, "InputChannelCount": 2, "OutputChannelCount": 2 },
				{ "Type": "skev::MountServiceConfiguration", "mID": "Mount", "MountTable": "", "ManageDrives": %s,
				  "Directories": %s, "CheckInterval": 100000.0 },
				{ "Type": "skev::MoxelPreviewServiceConfiguration", "mID": "Module", "Root": "%s", "UpdateStoragePath": "%s" })",
				audioBlock, options.mManageDrives ? "true" : "false", jsonList(options.mDrives).c_str(), options.mRoot.c_str(),
				updateFolder.path().c_str());
			// The render service is added only with a window, matching the module list in
			// modules().
			if (options.mWindow)
				json += R"(, { "Type": "skev::RenderServiceConfiguration", "mID": "Render", "VideoDriver": "X11" })";
			return json;
		}

		std::string data(const BrowserRigOptions& options)
		{
			// Every icon and the key layout end with a comma, and so does the window object, so
			// the filter and the two entities close the list.
			std::string json = icons() + keyLayout();
			if (options.mWindow)
				json += R"({ "Type": "skev::RenderWindow", "mID": "Window", "Width": 720, "Height": 720, "Title": "browser",
					"ClearColor": { "Red": 0.1647, "Green": 0.1647, "Blue": 0.1647, "Alpha": 1.0 } },)";
			json += R"(
				{ "Type": "skev::BiquadFilterChain", "mID": "RIAA", "BiquadFilterDefinitions": [ { "SampleRate": 44100, "BiquadFilters": [
					{ "B0": 0.13422364872745332, "B1": 0.009241634333125855, "B2": -0.12498201439432746,
					  "A1": -1.7302550712249087, "A2": 0.7321212305226736 } ] } ] },
				{ "Type": "skev::Entity", "mID": "AudioEntity", "Components": [
					{ "Type": "skev::audio::AudioInputComponent", "mID": "AudioInput" },
					{ "Type": "skev::audio::XwaxControlComponent", "mID": "TimecodeControl", "Input": "AudioInput", "RIAAFilter": "RIAA",
					  "Enabled": false },
					{ "Type": "skev::audio::XwaxPlayComponent", "mID": "Player", "Controller": "TimecodeControl" },
					{ "Type": "skev::LoadAudioFileComponent", "mID": "TrackLoader", "Playback": "Player", "TrackDefault": ")" +
					options.mTrackDefault + R"(" } ] },
				{ "Type": "skev::Entity", "mID": "GuiEntity", "Components": [
					{ "Type": "skev::MoxelDVSGuiBrowserComponent", "mID": "Browser", "UpIcon": "UpIcon", "DownIcon": "DownIcon",
					  "BackIcon": "BackIcon", "FolderIcon": "FolderIcon", "SearchIcon": "SearchIcon", "SettingsIcon": "SettingsIcon",
					  "PlayIcon": "PlayIcon", "FailIcon": "FailIcon", "KeyLayout": "KeyLayout", "Loader": "TrackLoader" },
					{ "Type": "skev::MoxelDVSGuiStatsComponent", "mID": "Stats", "Player": "Player", "Controller": "TimecodeControl" },
					{ "Type": "skev::MoxelDVSGuiControlComponent", "mID": "Pages", "Windows": [ "Browser" ], "Stats": "Stats",
					  "Loader": "TrackLoader" } ] })";
			return json;
		}

		std::string modules(const BrowserRigOptions& options)
		{
			// skevrender is loaded only with a window; headless runs draw without it.
			return options.mWindow ? R"(["skevrender", "skevinput", "skevimgui", "skevmount", "skevaudio", "skevmoxelpreview"])"
								   : R"(["skevinput", "skevimgui", "skevmount", "skevaudio", "skevmoxelpreview"])";
		}
	}


	// mUpdateFolder is declared before mProject, so it is already built when services() reads its
	// path here.
	BrowserRig::BrowserRig(const BrowserRigOptions& options) :
		mOptions(options),
		mProject(modules(options), services(options, mUpdateFolder)),
		mHeadless(std::make_unique<HeadlessTarget>()),
		mAudioIn(2, std::vector<float>(audioBlock, 0.0f)),
		mAudioOut(2, std::vector<float>(audioBlock, 0.0f))
	{
	}


	BrowserRig::~BrowserRig()
	{
		// Resources are cleared in the body, while mProject and its services still exist, before
		// the members themselves are destroyed.
		clear();
	}


	bool BrowserRig::start(utility::ErrorState& error)
	{
		// load runs only if start succeeded, and either failure leaves every component pointer
		// null.
		if (!mProject.start(error) || !mProject.load(data(mOptions), error))
			return false;
		mPage = mProject.component<MoxelDVSGuiBrowserComponentInstance>("GuiEntity");
		mController = mProject.component<MoxelDVSGuiControlComponentInstance>("GuiEntity");
		mLoader = mProject.component<LoadAudioFileComponentInstance>("AudioEntity");
		mPlayer = mProject.component<audio::XwaxPlayComponentInstance>("AudioEntity");
		if (mOptions.mWindow)
			mWindow = mProject.find<RenderWindow>("Window");
		// One check covers all four lookups, setting the message and returning false if any is
		// missing.
		return error.check(mPage != nullptr && mController != nullptr && mLoader != nullptr && mPlayer != nullptr,
			"the browser's objects are missing");
	}


	void BrowserRig::frame()
	{
		// The window is used when there is one, otherwise the fixed-size headless target, for both
		// update and draw.
		IRenderTarget& target = mWindow != nullptr ? static_cast<IRenderTarget&>(*mWindow) : *mHeadless;
		// The lambda captures target by reference and is only called inside core().update below,
		// while target is still live.
		std::function<void(double)> application = [&](double deltaTime) { mController->update(target, deltaTime); };
		core().update(application);

		if (mWindow != nullptr)
		{
			RenderService& render = *core().getService<RenderService>();
			render.beginFrame();
			// If the window does not record, drawing is skipped for this frame, but the render
			// frame is still begun and ended.
			if (render.beginRecording(*mWindow))
			{
				mWindow->beginRendering();
				mController->draw(*mWindow);
				mWindow->endRendering();
				render.endRecording();
			}
			render.endFrame();
		}
		else
		{
			// Headless, the controller draws straight into the target, with no render-service
			// frame around it.
			mController->draw(*mHeadless);
		}

		// This frame's vertices and textures replace the last frame's; drew and drawnText read
		// them.
		mLastVertices.clear();
		mLastTextures.clear();
		if (const ImDrawData* drawn = ImGui::GetDrawData())
		{
			for (int i = 0; i < drawn->CmdListsCount; ++i)
			{
				const ImDrawList& list = *drawn->CmdLists[i];
				mLastVertices.insert(mLastVertices.end(), list.VtxBuffer.Data, list.VtxBuffer.Data + list.VtxBuffer.Size);
				// Only commands that draw elements are counted, so an empty trailing command
				// reports no texture.
				for (const ImDrawCmd& command : list.CmdBuffer)
					if (command.ElemCount > 0)
						mLastTextures.push_back(command.TextureId);
			}
		}

		// mAudioIn starts as 256 zeroed samples per channel, and one such block is processed per
		// frame into mAudioOut.
		core().getService<audio::AudioService>()->getNodeManager().process(mAudioIn, mAudioOut);
	}


	bool BrowserRig::frameUntil(const std::function<bool()>& condition, double seconds)
	{
		const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
		// The condition is checked before each frame, so a condition that already holds takes no
		// frame at all.
		while (!condition())
		{
			if (std::chrono::steady_clock::now() > end)
				return false;
			frame();
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		return true;
	}


	void BrowserRig::frameFor(double seconds)
	{
		const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
		while (std::chrono::steady_clock::now() < end)
		{
			frame();
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		// One frame after the time has surely passed: on a loaded machine the last
		// frame of the loop may have begun well before it.
		frame();
	}


	void BrowserRig::move(const ImVec2& p)
	{
		// Coordinates are truncated toward zero, so listRow(0)'s 318.75 becomes 318.
		core().getService<InputService>()->addEvent(std::make_unique<PointerMoveEvent>(0, 0, static_cast<int>(p.x), static_cast<int>(p.y)));
	}


	void BrowserRig::press(const ImVec2& p)
	{
		core().getService<InputService>()->addEvent(
			std::make_unique<PointerPressEvent>(static_cast<int>(p.x), static_cast<int>(p.y), EPointerButton::Left));
	}


	void BrowserRig::release(const ImVec2& p)
	{
		core().getService<InputService>()->addEvent(
			std::make_unique<PointerReleaseEvent>(static_cast<int>(p.x), static_cast<int>(p.y), EPointerButton::Left));
	}


	void BrowserRig::tap(const ImVec2& p)
	{
		// A frame between the events lets the GUI see the pointer over the spot before the press,
		// and the press before the release.
		move(p);
		frame();
		press(p);
		frame();
		release(p);
		frame();
	}


	bool BrowserRig::screenshot(const std::string& path, utility::ErrorState& error)
	{
		// Only possible with a window; a headless rig fails here with the message.
		if (!error.check(mWindow != nullptr, "no window to draw into"))
			return false;
		std::function<void(double)> application = [&](double deltaTime) { mController->update(*mWindow, deltaTime); };
		core().update(application);
		RenderService& render = *core().getService<RenderService>();
		render.beginFrame();
		if (!error.check(render.beginRecording(*mWindow), "the window does not record"))
			return false;
		mWindow->beginRendering();
		mController->draw(*mWindow);
		mWindow->endRendering();
		render.endRecording();
		// The result of savePNG is kept and returned after endFrame, so the frame is closed
		// whether or not saving worked.
		const bool saved = mWindow->savePNG(path, error);
		render.endFrame();
		return saved;
	}


	void BrowserRig::clear()
	{
		// Checked for null because clear also runs from the destructor, whether or not start got
		// as far as loading.
		if (core().getResourceManager() != nullptr)
			core().getResourceManager()->clear();
		// The pointers would refer to cleared objects; after this, page(), controller(), loader()
		// and player() must not be called until start runs again.
		mPage = nullptr;
		mController = nullptr;
		mLoader = nullptr;
		mPlayer = nullptr;
		mWindow = nullptr;
	}


	MountService& BrowserRig::mount()
	{
		return *core().getService<MountService>();
	}


	Texture2D& BrowserRig::icon(const std::string& property)
	{
		// Looked up by the mID given in icons(), such as "FailIcon".
		return *mProject.find<ImageFromFile>(property);
	}


	bool BrowserRig::drew(Texture2D& texture) const
	{
		// ImGui's handle for this texture is compared with the texture ids recorded by the last
		// frame.
		const ImTextureID handle = ImGui::GetTextureHandle(texture);
		return std::find(mLastTextures.begin(), mLastTextures.end(), handle) != mLastTextures.end();
	}


	std::string BrowserRig::drawnText(ImU32 colour) const
	{
		DrawSpan span;
		// The white-pixel UV is what DrawSpan::text uses to tell glyph vertices from shape
		// vertices.
		span.mWhiteUV = ImGui::GetDrawListSharedData()->TexUvWhitePixel;
		span.mVertices = mLastVertices;
		return span.text(colour);
	}


	// --- Places on the page ---

	ImVec2 listRow(int row)
	{
		// The list's child window starts on a whole pixel: (18, 184), its rows 1.75 further.
		return ImVec2(19.75f + 299.0f, 185.75f + 70.0f * static_cast<float>(row) + 35.0f);
	}


	ImVec2 crumbAt(float x)
	{
		// For example, crumbAt(100) gives (119.75, 54.75).
		return ImVec2(19.75f + x, 19.75f + 35.0f);
	}


	ImVec2 keyAt(int column, int row)
	{
		// Keys are 70-pixel cells starting at (10, 430), so keyAt(3, 1) gives (255, 535).
		return ImVec2(10.0f + 70.0f * static_cast<float>(column) + 35.0f, 430.0f + 70.0f * static_cast<float>(row) + 35.0f);
	}


	ImVec2 keyOf(char character)
	{
		// Rows are searched from the top, so a character that appears twice maps to its first key.
		for (int r = 0; r < 4; ++r)
			for (int c = 0; c < 10; ++c)
				if (keyRows[r][c] == character)
					return keyAt(c, r);
		// An unknown character fails the test and returns a point off the 720 × 720 page.
		ADD_FAILURE() << "no key for " << static_cast<int>(character);
		return ImVec2(-100.0f, -100.0f);
	}


	void makeTaggedTrack(const std::string& path, const std::string& title, const std::string& artist, double bpm, double seconds)
	{
		utility::ErrorState error;
		// A bpm of 0 or less gives silence instead of clicks; either way the audio is mono at
		// 44100 Hz and is then copied to two channels.
		const std::vector<float> mono = bpm > 0.0 ? makeClickTrack(bpm, 44100, seconds) : makeSilence(44100, seconds);
		// ASSERT returns from this void function on failure, so no tags are written after a failed
		// write.
		ASSERT_TRUE(writeAudioFile(path, toChannels(mono, 2), 2, 44100, error)) << error.toString();
		ASSERT_TRUE(writeTags(path, { { "TITLE", { title } }, { "ARTIST", { artist } } }, error)) << error.toString();
	}
}
