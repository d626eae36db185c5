/*
 * Builds the deck test harness: functions return JSON object fragments (audio road, icons, pages)
 * that a test joins with commas and hands to Deck::start, and Deck then drives a Project on the
 * manual audio backend one frame at a time. A test constructs a Deck, calls start, then queues
 * pointer events with move, press and release, which take effect only in the next frame. After
 * frames run, vertices, textures and text read back what a named ImGui window drew in the last
 * frame.
 */
#include "tests/support/deckfixtures.h"

#include "platform/audio/audioservice.h"
#include "platform/input/inputservice.h"

#include <imgui_internal.h>

#include <chrono>
#include <functional>

namespace skev::test
{
	std::string writeDeckTrack(const ScratchDir& scratch, const std::string& name, double seconds, utility::ErrorState& error)
	{
		// On a failed write the path is still returned and only `error` tells the caller; tags are
		// written only once the audio file exists, and their result also reaches the caller only
		// through `error`.
		const std::string path = scratch.file(name + ".flac");
		if (!writeAudioFile(path, makeClickTrack(120.0, Deck::rate, seconds), 1, Deck::rate, error))
			return path;
		writeTags(path, { { "TITLE", { "Click" } }, { "ARTIST", { "Metronome" } }, { "INITIALKEY", { "8A" } } }, error);
		return path;
	}


	std::string deckAudio(const std::string& trackDefault, bool controlEnabled)
	{
		// Both arguments are pasted into the JSON as they are: `controlEnabled` becomes a bare
		// true or false, and `trackDefault` goes between quotes unescaped, so it must hold no
		// quote or backslash.
		return R"(
			{ "Type": "skev::BiquadFilterChain", "mID": "RIAAFilter", "BiquadFilterDefinitions": [
				{ "SampleRate": 44100, "BiquadFilters": [ { "B0": 0.13422364872745332, "B1": 0.009241634333125855,
				  "B2": -0.12498201439432746, "A1": -1.7302550712249087, "A2": 0.7321212305226736 } ] } ] },
			{ "Type": "skev::Entity", "mID": "AudioTrackEntity", "Components": [
				{ "Type": "skev::audio::AudioInputComponent", "mID": "AudioInput", "Channels": [ 0, 1 ] },
				{ "Type": "skev::audio::XwaxControlComponent", "mID": "TimecodeControl", "Enabled": )" +
			std::string(controlEnabled ? "true" : "false") + R"(, "Input": "AudioInput", "RIAAFilter": "RIAAFilter" },
				{ "Type": "skev::audio::XwaxPlayComponent", "mID": "Player", "Controller": "TimecodeControl" },
				{ "Type": "skev::LoadAudioFileComponent", "mID": "TrackLoader", "TrackDefault": ")" + trackDefault + R"(", "Playback": "Player" } ] })";
	}


	std::string deckIcons()
	{
		// MOXEL_SOURCE_DIR is a build-time macro, so the icons come from the source tree rather
		// than an installed copy.
		const std::string icons = std::string(MOXEL_SOURCE_DIR) + "/data/icons/";
		const std::vector<std::pair<const char*, const char*>> names = {
			{ "LockIcon", "lock" }, { "ReleaseIcon", "release" }, { "PassIcon", "pass" }, { "PlayIcon", "play" },
			{ "PauseIcon", "pause" }, { "ControlIcon", "control" }, { "ZeroIcon", "zero" } };
		std::string text;
		// A comma and newline go only between objects, so the result joins other fragments with
		// one more comma.
		for (const auto& name : names)
			text += std::string(text.empty() ? "" : ",\n") + R"({ "Type": "skev::ImageFromFile", "mID": ")" + name.first +
				R"(", "ImagePath": ")" + icons + name.second + ".png\" }";
		return text;
	}


	std::string deckPlayPage(const std::string& properties, const std::string& player)
	{
		// `properties` must be bare JSON members such as "\"Key\": 1"; it is appended after a
		// comma only when non-empty.
		return R"({ "Type": "skev::MoxelDVSGuiPlayComponent", "mID": "PlayPage", "LockIcon": "LockIcon", "ReleaseIcon": "ReleaseIcon",
			  "PassIcon": "PassIcon", "PlayIcon": "PlayIcon", "PauseIcon": "PauseIcon", "ControlIcon": "ControlIcon",
			  "ZeroIcon": "ZeroIcon", "Player": ")" + player + R"(", "Loader": "TrackLoader")" +
			std::string(properties.empty() ? "" : ", " + properties) + " }";
	}


	std::string deckStatsPage()
	{
		return R"({ "Type": "skev::MoxelDVSGuiStatsComponent", "mID": "StatsPage", "Player": "Player", "Controller": "TimecodeControl" })";
	}


	std::string deckController(const std::string& windows, const std::string& properties)
	{
		// `windows` is inserted as a raw JSON value, for example an array of page IDs.
		return R"({ "Type": "skev::MoxelDVSGuiControlComponent", "mID": "Pages", "Windows": )" + windows +
			R"(, "Stats": "StatsPage", "Loader": "TrackLoader")" + (properties.empty() ? "" : ", " + properties) + " }";
	}


	std::string deckGui(const std::string& windows, const std::string& playProperties, const std::string& player)
	{
		return R"({ "Type": "skev::Entity", "mID": "GuiEntity", "Components": [ )" + deckPlayPage(playProperties, player) + ",\n" +
			deckStatsPage() + ",\n" + deckController(windows) + " ] }";
	}


	// The service configuration's SampleRate 44100 and BufferSize 256 match Deck::rate and
	// Deck::block; both buffer sets hold two channels of one block of zeros.
	Deck::Deck() :
		mProject(R"(["skevaudio", "skevxwax", "skevmount", "skevinput", "skevimgui", "skevmoxelpreview"])",
			R"({ "Type": "skev::audio::AudioServiceConfiguration", "mID": "Audio", "Backend": "manual", "SampleRate": 44100,
				 "BufferSize": 256, "InputChannelCount": 2, "OutputChannelCount": 2 },
			   { "Type": "skev::MountServiceConfiguration", "mID": "Mount", "MountTable": "", "Directories": [] })"),
		mInput(2, std::vector<float>(block, 0.0f)),
		mOutput(2, std::vector<float>(block, 0.0f))
	{
	}


	bool Deck::start(const std::string& objects, utility::ErrorState& error)
	{
		// load runs only after start succeeds; the short-circuit keeps resources from loading into
		// an uninitialised core.
		if (!mProject.start(error) || !mProject.load(objects, error))
			return false;
		// The lookups need entities "GuiEntity" and "AudioTrackEntity" in the loaded objects, for
		// example deckIcons, deckAudio and deckGui together.
		mPages = mProject.component<MoxelDVSGuiControlComponentInstance>("GuiEntity");
		mPlayer = mProject.component<audio::XwaxPlayComponentInstance>("AudioTrackEntity");
		mControl = mProject.component<audio::XwaxControlComponentInstance>("AudioTrackEntity");
		mLoader = mProject.component<LoadAudioFileComponentInstance>("AudioTrackEntity");
		if (!error.check(mPages != nullptr && mPlayer != nullptr && mControl != nullptr && mLoader != nullptr,
			"the deck's components are missing"))
			return false;
		// ImGui finds the hovered window among the windows of the frame before.
		frame();
		return true;
	}


	void Deck::frame()
	{
		// Audio runs before the GUI, so each frame advances the player by one block: 256 frames,
		// about 5.8 ms at 44100 Hz.
		process(1);
		std::function<void(double)> update = [this](double deltaTime) { mPages->update(mTarget, deltaTime); };
		mProject.core().update(update);
		mPages->draw(mTarget);
	}


	void Deck::frames(int count)
	{
		for (int i = 0; i < count; ++i)
			frame();
	}


	void Deck::process(int blocks)
	{
		audio::NodeManager& nodes = mProject.core().getService<audio::AudioService>()->getNodeManager();
		for (int i = 0; i < blocks; ++i)
		{
			// Only mSignal writes the input buffers; without it they keep their last contents,
			// which are zero from construction.
			if (mSignal)
				mSignal(mInput[0].data(), mInput[1].data(), block);
			nodes.process(mInput, mOutput);
		}
	}


	void Deck::move(const ImVec2& p)
	{
		// The event is queued and consumed by the next frame's input processing; coordinates are
		// truncated to whole pixels.
		mProject.core().getService<InputService>()->addEvent(
			std::make_unique<PointerMoveEvent>(0, 0, static_cast<int>(p.x), static_cast<int>(p.y)));
	}


	void Deck::press(const ImVec2& p)
	{
		mProject.core().getService<InputService>()->addEvent(
			std::make_unique<PointerPressEvent>(static_cast<int>(p.x), static_cast<int>(p.y), EPointerButton::Left));
	}


	void Deck::release(const ImVec2& p)
	{
		mProject.core().getService<InputService>()->addEvent(
			std::make_unique<PointerReleaseEvent>(static_cast<int>(p.x), static_cast<int>(p.y), EPointerButton::Left));
	}


	void Deck::tap(const ImVec2& p)
	{
		// Hover, press and release each get their own frame, so ImGui sees the pointer over the
		// item before the button goes down and sees down and up in separate frames.
		move(p);
		frame();
		press(p);
		frame();
		release(p);
		frame();
	}


	void Deck::hold(const ImVec2& p, double seconds)
	{
		hold(p, seconds, p);
	}


	void Deck::hold(const ImVec2& p, double seconds, const ImVec2& end)
	{
		move(p);
		frame();
		press(p);
		// The do-while gives at least one pressed frame even for zero seconds; the frame count
		// depends on machine speed, not on `seconds` alone.
		const auto start = std::chrono::steady_clock::now();
		do
			frame();
		while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds);
		// Moving to `end` first makes the release land there, so a hold can end off the item it
		// started on.
		move(end);
		frame();
		release(end);
		frame();
	}


	void Deck::drag(const std::vector<ImVec2>& path)
	{
		// `path` must not be empty; its first point is visited twice, before the press and again
		// in the loop.
		move(path.front());
		frame();
		press(path.front());
		frame();
		for (const ImVec2& p : path)
		{
			move(p);
			frame();
		}
		release(path.back());
		frame();
	}


	namespace
	{
		const ImDrawList* drawListOf(const char* name)
		{
			// A window not submitted in the last frame is inactive, so its stale draw list is
			// never read.
			const ImGuiWindow* window = ImGui::FindWindowByName(name);
			return window != nullptr && window->Active ? window->DrawList : nullptr;
		}
	}


	std::vector<ImDrawVert> Deck::vertices(const char* name) const
	{
		const ImDrawList* list = drawListOf(name);
		if (list == nullptr)
			return {};
		return std::vector<ImDrawVert>(list->VtxBuffer.Data, list->VtxBuffer.Data + list->VtxBuffer.Size);
	}


	std::vector<ImTextureID> Deck::textures(const char* name) const
	{
		std::vector<ImTextureID> result;
		// Commands with no elements draw nothing, so they add no texture.
		if (const ImDrawList* list = drawListOf(name))
			for (const ImDrawCmd& command : list->CmdBuffer)
				if (command.ElemCount > 0)
					result.push_back(command.TextureId);
		return result;
	}


	std::string Deck::text(const char* name, ImU32 colour) const
	{
		return glyphText(vertices(name), colour);
	}


	std::string glyphText(const std::vector<ImDrawVert>& vertices, ImU32 colour)
	{
		// Glyph quads: four vertices each, the first carrying the glyph's
		// (U0, V0); plain shapes use the atlas' white pixel instead.
		const ImVec2 white = ImGui::GetDrawListSharedData()->TexUvWhitePixel;
		std::vector<ImDrawVert> glyphs;
		for (const ImDrawVert& v : vertices)
			if (v.col == colour && !(v.uv.x == white.x && v.uv.y == white.y))
				glyphs.push_back(v);
		const ImFont* font = ImGui::GetFont();
		std::string result;
		// Takes the filtered vertices four at a time and matches each quad's first UV to a glyph's
		// (U0, V0) by exact equality; a trailing group of fewer than four is ignored.
		for (std::size_t i = 0; i + 3 < glyphs.size(); i += 4)
			for (const ImFontGlyph& glyph : font->Glyphs)
				if (glyph.Visible && glyph.U0 == glyphs[i].uv.x && glyph.V0 == glyphs[i].uv.y)
				{
					// Five bytes hold the longest UTF-8 sequence of four bytes plus the terminator
					// the zero fill supplies.
					char utf8[5] = {};
					ImTextCharToUtf8(utf8, glyph.Codepoint);
					result += utf8;
					break;
				}
		return result;
	}
}
