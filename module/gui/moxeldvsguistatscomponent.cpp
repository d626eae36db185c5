/*
 * Builds a status overlay that fills the width of the render target from its top-left corner.
 * Kernel release, temperature and throttling come from command-line tools queued on mBoardTools.
 * Each answer is turned into display text by a plain reading function and put into a LatestSlot.
 * update copies the slots into the shown strings, and onUpdate draws them with the frame rate and
 * timecode state. onUpdate also re-queues the two board readings each time the refresh timer
 * passes its period.
 */
#include "module/gui/moxeldvsguistatscomponent.h"

#include "module/gui/moxeldvswidgets.h"
#include "module/skevmoxelpreview.h"
#include "platform/core/core.h"
#include "platform/core/entity.h"
#include "platform/core/logger.h"
#include "platform/core/projectinfo.h"
#include "platform/core/syscall.h"
#include "platform/render/irendertarget.h"

#include <imgui.h>

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	SKEV_CLASS(skev::MoxelDVSGuiStatsComponent, "skev::MoxelDVSGuiStatsComponent")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Player", &skev::MoxelDVSGuiStatsComponent::mPlayer)(flags(EPropertyMetaData::Required))
		.property("Controller", &skev::MoxelDVSGuiStatsComponent::mController)(flags(EPropertyMetaData::Required));

	SKEV_CLASS(skev::MoxelDVSGuiStatsComponentInstance, "skev::MoxelDVSGuiStatsComponentInstance")
		.constructor<skev::EntityInstance&, skev::Component&>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev
{
	const RGBAColorFloat validColor({ 0.0f, 1.0f, 0.0f, 1.0f });

	namespace
	{
		constexpr const char* notSupported = "Not Supported";
		// Compared strictly against the timer's elapsed seconds, so a refresh is queued on the
		// first frame after 10 s have passed.
		constexpr float refreshSeconds = 10.0f;
		// No title bar, resize, move, scroll bar or collapse, no saved settings.
		constexpr ImGuiWindowFlags overlayFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
			ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
			ImGuiWindowFlags_NoSavedSettings;

		// The value of the board tool's "name=value" answer; "Not Supported"
		// when the tool fails, is stopped or answers otherwise. The captured
		// output has lost its trailing line break.
		std::string vcGenCmd(const utility::ProgramAnswer& answer)
		{
			if (answer.mStatus != 0)
				return notSupported;
			const std::size_t equals = answer.mOutput.find('=');
			// For example, "a=12" has '=' at 1 and gives "12". "a=" gives "Not Supported" because
			// nothing follows the sign.
			if (equals == std::string::npos || equals + 1 == answer.mOutput.size())
				return notSupported;
			return answer.mOutput.substr(equals + 1);
		}

		std::string throttled(const utility::ProgramAnswer& answer)
		{
			const std::string value = vcGenCmd(answer);
			// Only the exact text "0x0" becomes "Never"; any other value is shown as the tool
			// wrote it.
			return value == "0x0" ? "Never" : value;
		}

		// The whole output, no parsing.
		std::string kernel(const utility::ProgramAnswer& answer)
		{
			return answer.mStatus == 0 ? answer.mOutput : notSupported;
		}

		ImVec4 toImVec4(const RGBAColorFloat& color)
		{
			return ImVec4(color.getRed(), color.getGreen(), color.getBlue(), color.getAlpha());
		}
	}


	MoxelDVSGuiStatsComponentInstance::MoxelDVSGuiStatsComponentInstance(EntityInstance& entity, Component& resource) :
		MoxelDVSGuiComponentInstance(entity, resource),
		mPlayer(this, &MoxelDVSGuiStatsComponent::mPlayer),
		mTimecodeControl(this, &MoxelDVSGuiStatsComponent::mController)
	{
	}


	bool MoxelDVSGuiStatsComponentInstance::init(utility::ErrorState&)
	{
		// These are set before the tools are asked, so the overlay shows "Not Supported" until
		// update takes the first answers.
		mKernel = notSupported;
		mTemperature = notSupported;
		mThrottled = notSupported;
		// The kernel release is asked for only here; onUpdate re-asks only for temperature and
		// throttling.
		ask({ "uname", "-r" }, mKernelAnswer, &kernel);
		measureTemp();
		measureThrottled();
		// Started after the first asks, so the first refresh falls about 10 s after init.
		mRefreshTimer.start();
		return true;
	}


	void MoxelDVSGuiStatsComponentInstance::ask(std::vector<std::string> command, LatestSlot<std::string>& slot,
		std::string (*reading)(const utility::ProgramAnswer&))
	{
		// The callback runs on the worker thread and writes only the slot and mStoppedTools, never
		// the shown strings.
		mBoardTools.run(std::move(command), boardToolLimit, [this, &slot, reading](const utility::ProgramAnswer& answer) {
			// Every answer puts a reading, stopped or not, so a stopped run replaces the earlier
			// value with what the reading function makes of it.
			noteStop(answer);
			slot.put(reading(answer));
		});
	}


	void MoxelDVSGuiStatsComponentInstance::noteStop(const utility::ProgramAnswer& answer)
	{
		// The command text is the key, so the same tool with the same arguments is logged once per
		// run of stops.
		const std::string command = utility::commandToString(answer.mCommand);
		if (!answer.mStopped)
		{
			// Any run that is not stopped clears the entry, so a later stop is logged again.
			mStoppedTools.erase(command);
			return;
		}
		if (!mStoppedTools.insert(command).second)
			return;
		// Only the last line of the output is logged: "a\nb" gives "b", and output without a line
		// break is logged whole.
		const std::size_t lastLine = answer.mOutput.rfind('\n');
		const std::string reason = lastLine == std::string::npos ? answer.mOutput : answer.mOutput.substr(lastLine + 1);
		Logger::warn("Statistics: no answer from '%s': %s", command.c_str(), reason.c_str());
	}


	void MoxelDVSGuiStatsComponentInstance::measureTemp()
	{
		ask({ "vcgencmd", "measure_temp" }, mTemperatureAnswer, &vcGenCmd);
	}


	void MoxelDVSGuiStatsComponentInstance::measureThrottled()
	{
		ask({ "vcgencmd", "get_throttled" }, mThrottledAnswer, &throttled);
	}


	void MoxelDVSGuiStatsComponentInstance::update(double)
	{
		// The slots are moved into the strings only here, on the main thread, so onUpdate draws
		// strings the worker never writes.
		mKernelAnswer.take(mKernel);
		mTemperatureAnswer.take(mTemperature);
		mThrottledAnswer.take(mThrottled);
	}


	void MoxelDVSGuiStatsComponentInstance::onUpdate(const IRenderTarget& target, double)
	{
		if (mRefreshTimer.getElapsedTimeFloat() > refreshSeconds)
		{
			measureTemp();
			measureThrottled();
			mRefreshTimer.restart();
		}

		const glm::ivec2 size = target.getBufferSize();
		// The pivot (0,0) anchors the top-left corner at the origin. The width is held at the
		// buffer width, and the -1 leaves the lower height bound free up to the buffer height.
		ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_None, ImVec2(0.0f, 0.0f));
		ImGui::SetNextWindowSizeConstraints(ImVec2(static_cast<float>(size.x), -1.0f),
			ImVec2(static_cast<float>(size.x), static_cast<float>(size.y)));
		// Pushed before Begin so the window reads it, and popped after End to keep the style stack
		// balanced.
		ImGui::PushStyleColor(ImGuiCol_WindowBg, dvs::clr::uoverla);
		ImGui::Begin("MoxelDVSStats", nullptr, overlayFlags);

		Core& core = *getEntityInstance()->getCore();
		const ProjectInfo* project = core.getProjectInfo();
		ImGui::Text("Zumbrel-Moxel v%s", project != nullptr ? project->mVersion.c_str() : "");
		ImGui::Text("Kernel: %s", mKernel.c_str());
		ImGui::Text("Temperature: %s", mTemperature.c_str());
		ImGui::Text("Throttled: %s", mThrottled.c_str());
		ImGui::Text("Framerate: %.02f", core.getFramerate());
		// The pitch is narrowed to float before being widened to the double that %f expects, so it
		// prints at float precision.
		ImGui::Text("DVS Pitch: %.02f", static_cast<double>(static_cast<float>(mTimecodeControl->getTimecodePitch())));
		const ImVec4 lineColor = toImVec4(mTimecodeControl->isTimecodeValid() ? validColor : dvs::clr::fcritic);
		ImGui::TextColored(lineColor, "DVS Timecode: %.2f", mTimecodeControl->getTimecodeTime());

		ImGui::End();
		ImGui::PopStyleColor();
	}
}
