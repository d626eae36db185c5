#include "platform/imgui/imguiservice.h"

#include "platform/core/core.h"
#include "platform/core/logger.h"
#include "platform/input/inputservice.h"
#include "platform/render/renderservice.h"
#include "platform/render/renderwindow.h"
#include "platform/render/texture2d.h"
#include "module/framework/errorstate.h"

#include <imgui_impl_sdlrenderer.h>
#include <stb_truetype.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <vector>

SKEV_MODULE_DESCRIPTION(&skev::skevframework_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::IMGuiServiceConfiguration, "skev::IMGuiServiceConfiguration")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("FontFile", &skev::IMGuiServiceConfiguration::mFontFile)(flags(EPropertyMetaData::FileLink))
		.property("FontSize", &skev::IMGuiServiceConfiguration::mFontSize)(flags(EPropertyMetaData::Default));

	SKEV_CLASS(skev::IMGuiService, "skev::IMGuiService")
		.constructor<skev::ServiceConfiguration*>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	namespace
	{
		// The running services; each has its own context (tests may run two cores at once).
		std::vector<IMGuiService*>& runningServices()
		{
			static std::vector<IMGuiService*> services;
			return services;
		}

		// The GUI's size while it has no window.
		constexpr float headlessSize = 720.0f;

		// The Unicode blocks a TrueType font is loaded with: the scripts that
		// track names and tags are written in and that DejaVu Sans covers, with
		// typographic punctuation and common symbols. Characters the font lacks
		// in these blocks and every character outside them (CJK, emoji) draw as
		// the font's fallback, "?". DejaVu Sans at 24 pixels gives about 1,800
		// glyphs: an atlas of about 1024 x 1240 pixels, built in a few tens of
		// milliseconds.
		const ImWchar textRanges[] = {
			0x0020, 0x024F,		// Basic Latin, Latin-1, Latin Extended-A and -B
			0x02B0, 0x02FF,		// spacing modifier letters (ˆ ˇ ˘ ˜)
			0x0370, 0x03FF,		// Greek and Coptic
			0x0400, 0x052F,		// Cyrillic and its supplement
			0x1E00, 0x1FFF,		// Latin Extended Additional, Greek Extended
			0x2000, 0x206F,		// general punctuation (– — ‘ ’ “ ” … •)
			0x2070, 0x209F,		// superscripts and subscripts
			0x20A0, 0x20CF,		// currency symbols (€)
			0x2100, 0x218F,		// letterlike symbols and number forms (№ ™ ½ Ⅻ)
			0,
		};

		// Reads a font file and checks that it holds a font, so that a bad file
		// is an error here rather than an assertion inside Dear ImGui.
		bool readFont(const std::string& path, std::vector<unsigned char>& data, utility::ErrorState& errorState)
		{
			struct stat info;
			if (!errorState.check(stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode), "Font '%s' is not a readable file", path.c_str()))
				return false;
			std::ifstream stream(path, std::ios::binary);
			data.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
			if (!errorState.check(stream.good() || stream.eof(), "Unable to read font '%s'", path.c_str()))
				return false;
			const int offset = data.size() >= 12 ? stbtt_GetFontOffsetForIndex(data.data(), 0) : -1;
			stbtt_fontinfo font;
			return errorState.check(offset >= 0 && stbtt_InitFont(&font, data.data(), offset) != 0, "Font '%s' is not a TrueType font", path.c_str());
		}
	}


	rttr::type IMGuiServiceConfiguration::getServiceType() const
	{
		return rttr::type::get<IMGuiService>();
	}


	IMGuiService::IMGuiService(ServiceConfiguration* configuration) :
		Service(configuration),
		mInputSlot([this](const InputEvent& event) { onInputEvent(event); }),
		mWindowAddedSlot([this](RenderWindow& window) { bindWindow(window); }),
		mWindowRemovedSlot([this](RenderWindow& window) { unbindWindow(window); })
	{
	}


	IMGuiService::~IMGuiService()
	{
		shutdown();
	}


	IMGuiService* IMGuiService::get()
	{
		ImGuiContext* current = ImGui::GetCurrentContext();
		for (IMGuiService* service : runningServices())
			if (service->mContext == current)
				return service;
		return nullptr;
	}


	void IMGuiService::getDependentServices(std::vector<rttr::type>& dependencies)
	{
		dependencies.emplace_back(rttr::type::get<InputService>());
	}


	bool IMGuiService::init(utility::ErrorState& errorState)
	{
		IMGuiServiceConfiguration defaults;
		const IMGuiServiceConfiguration* config = getConfiguration<IMGuiServiceConfiguration>();
		if (config == nullptr)
			config = &defaults;
		if (!errorState.check(config->mFontSize >= 6.0f && config->mFontSize <= 200.0f, "GUI font size %g is out of range (6 to 200)",
							  static_cast<double>(config->mFontSize)))
			return false;

		std::vector<unsigned char> font;
		if (!config->mFontFile.empty() && !readFont(config->mFontFile, font, errorState))
			return false;

		mContext = ImGui::CreateContext();
		ImGui::SetCurrentContext(mContext);
		ImGuiIO& io = ImGui::GetIO();
		io.IniFilename = nullptr;	// the device keeps no window layout
		io.LogFilename = nullptr;
		io.DisplaySize = ImVec2(headlessSize, headlessSize);
		ImGui::StyleColorsDark();

		if (font.empty())
		{
			ImFontConfig fontConfig;
			fontConfig.SizePixels = config->mFontSize;
			io.Fonts->AddFontDefault(&fontConfig);
		}
		else
		{
			// The atlas takes ownership of memory allocated through ImGui. Its
			// height is what the glyphs need, not the next power of two.
			void* owned = IM_ALLOC(font.size());
			std::copy(font.begin(), font.end(), static_cast<unsigned char*>(owned));
			io.Fonts->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
			io.Fonts->AddFontFromMemoryTTF(owned, static_cast<int>(font.size()), config->mFontSize, nullptr, textRanges);
		}
		unsigned char* pixels = nullptr;
		int width = 0;
		int height = 0;
		io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
		if (!errorState.check(io.Fonts->IsBuilt(), "Unable to build the GUI font"))
		{
			ImGui::DestroyContext(mContext);
			mContext = nullptr;
			return false;
		}
		runningServices().push_back(this);

		getCore().getService<InputService>()->eventAdded.connect(mInputSlot);
		if (auto* render = static_cast<RenderService*>(getCore().findService(rttr::type::get<RenderService>())))
		{
			render->windowAdded.connect(mWindowAddedSlot);
			render->windowRemoved.connect(mWindowRemovedSlot);
			if (!render->getWindows().empty())
				bindWindow(*render->getWindows().front());
		}
		Logger::info("GUI font: %s, %g pixels, %d glyphs in an atlas of %d x %d",
					 config->mFontFile.empty() ? "built-in" : config->mFontFile.c_str(), static_cast<double>(config->mFontSize),
					 io.Fonts->Fonts[0]->Glyphs.Size, width, height);
		return true;
	}


	void IMGuiService::shutdown()
	{
		if (mContext == nullptr)
			return;
		ImGui::SetCurrentContext(mContext);
		endOpenFrame();
		if (mWindow != nullptr)
			unbindWindow(*mWindow);
		mInputSlot.disconnect();
		mWindowAddedSlot.disconnect();
		mWindowRemovedSlot.disconnect();
		ImGui::DestroyContext(mContext);
		mContext = nullptr;
		std::vector<IMGuiService*>& services = runningServices();
		services.erase(std::remove(services.begin(), services.end(), this), services.end());
	}


	void IMGuiService::bindWindow(RenderWindow& window)
	{
		if (mWindow != nullptr || mContext == nullptr || window.getRenderer() == nullptr)
			return;
		// The backend is switched between frames only.
		ImGui::SetCurrentContext(mContext);
		endOpenFrame();
		ImGui_ImplSDLRenderer_Init(window.getRenderer());
		mWindow = &window;
		mRenderer = window.getRenderer();
	}


	void IMGuiService::unbindWindow(RenderWindow& window)
	{
		if (mWindow != &window)
			return;
		ImGui::SetCurrentContext(mContext);
		endOpenFrame();
		ImGui_ImplSDLRenderer_Shutdown();
		mWindow = nullptr;
		mRenderer = nullptr;
	}


	void IMGuiService::endOpenFrame()
	{
		if (!mFrameOpen)
			return;
		ImGui::EndFrame();
		mFrameOpen = false;
	}


	void IMGuiService::onInputEvent(const InputEvent& event)
	{
		const rttr::type type = event.get_type();
		if (!type.is_derived_from<PointerEvent>())
			return;
		const auto& pointer = static_cast<const PointerEvent&>(event);
		if (mWindow != nullptr && pointer.mWindow != 0 && pointer.mWindow != mWindow->getNumber())
			return;
		mPointer = ImVec2(static_cast<float>(pointer.mX), static_cast<float>(pointer.mY));
		if (type.is_derived_from<PointerClickEvent>() && static_cast<const PointerClickEvent&>(event).mButton != EPointerButton::Left)
			return;
		if (type.is_derived_from<PointerPressEvent>())
		{
			mPointerDown = true;
			mPressSeen = true;
		}
		else if (type.is_derived_from<PointerReleaseEvent>())
		{
			mPointerDown = false;
		}
	}


	void IMGuiService::update(double deltaTime)
	{
		if (mContext == nullptr)
			return;
		ImGui::SetCurrentContext(mContext);
		endOpenFrame();

		ImGuiIO& io = ImGui::GetIO();
		io.DeltaTime = deltaTime > 1e-6 ? static_cast<float>(deltaTime) : 1e-6f;
		if (mWindow != nullptr)
		{
			const glm::ivec2 size = mWindow->getBufferSize();
			io.DisplaySize = ImVec2(static_cast<float>(size.x), static_cast<float>(size.y));
			ImGui_ImplSDLRenderer_NewFrame();
		}
		else
		{
			io.DisplaySize = ImVec2(headlessSize, headlessSize);
		}
		io.MousePos = mPointer;
		io.MouseDown[0] = mPointerDown || mPressSeen;
		mPressSeen = false;

		ImGui::NewFrame();
		mFrameOpen = true;
	}


	void IMGuiService::draw()
	{
		if (mContext == nullptr || !mFrameOpen)
			return;
		ImGui::SetCurrentContext(mContext);
		ImGui::Render();
		mFrameOpen = false;
		if (mRenderer != nullptr)
			ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
	}


	ImTextureID IMGuiService::getTextureHandle(Texture2D& texture)
	{
		if (mRenderer == nullptr)
			return static_cast<ImTextureID>(&texture);
		return static_cast<ImTextureID>(texture.getSDLTexture(mRenderer));
	}
}


namespace ImGui
{
	ImTextureID GetTextureHandle(skev::Texture2D& texture)
	{
		skev::IMGuiService* service = skev::IMGuiService::get();
		return service != nullptr ? service->getTextureHandle(texture) : static_cast<ImTextureID>(&texture);
	}
}
