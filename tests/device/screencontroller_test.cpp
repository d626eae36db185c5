// Screen power controllers: the software controller's state and signal, and
// the DPMS controller switching a real X server (Xvfb, which has no DPMS:
// xset prints an error there and exits 0) through a recording stand-in of
// xset first on PATH, which logs its arguments and exit code and runs the
// real program, or fails or hangs on purpose.

#include "tests/device/updaterfixtures.h"
#include "tests/support/displayfixtures.h"
#include "tests/support/hangingprograms.h"

#include "module/device/dpmscontroller.h"
#include "module/device/screencontroller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace skev;
using namespace skev::test;

namespace
{
	// Counts the states stateChanged announces.
	struct StateLog
	{
		// Connects in the constructor, so only changes made after the log exists are recorded, not
		// the controller's starting state.
		explicit StateLog(ScreenController& controller) { controller.stateChanged.connect(mSlot); }
		std::vector<bool> mStates;
		// The slot captures this, so the log is used where it was built and is not copied.
		Slot<bool> mSlot { [this](bool on) { mStates.push_back(on); } };
	};

	// The recording xset: "<arguments> -> <exit code>" per run.
	class RecordingXset
	{
	public:
		// The log, the fail marker and the bin folder all live in the scratch folder, so they go
		// away with it.
		explicit RecordingXset(const ScratchDir& scratch) :
			mLog(scratch.file("xset.log")), mFail(scratch.file("xset.fail")), mStandIns(scratch.file("bin"))
		{
			// When the fail marker exists, the script skips the real program and exits with the
			// code written in the marker. Otherwise it runs /usr/bin/xset with the same arguments
			// and discards its output. Either way it appends "arguments -> code" to the log before
			// exiting with that code.
			mStandIns.add("xset",
				"if [ -f '" + mFail + "' ]; then code=$(cat '" + mFail + "'); else /usr/bin/xset \"$@\" >/dev/null 2>&1; code=$?; fi\n"
				"echo \"$* -> $code\" >> '" + mLog + "'\n"
				"exit $code");
		}

		// Reads the log afresh on each call, one run per line. A log that was never written gives
		// an empty list, and the disabled and driver tests rely on that.
		std::vector<std::string> runs() const
		{
			std::vector<std::string> lines;
			std::ifstream stream(mLog);
			for (std::string line; std::getline(stream, line);)
				lines.push_back(line);
			return lines;
		}

		// Opening the file with trunc empties the log; the temporary stream closes at the end of
		// the statement.
		void clear() const { std::ofstream(mLog, std::ios::trunc); }
		// Writes the code as text, which the script reads back with cat.
		void failWith(int code) const { std::ofstream(mFail) << code; }
		// Removing the marker sends later runs back to the real xset.
		void succeed() const { std::remove(mFail.c_str()); }

	private:
		std::string mLog;
		std::string mFail;
		StandIns mStandIns;
	};

	// In the switching test below, Recovery is 0.3, and after a switch-on the state reads off for
	// at least 250 ms of it.
	std::string dpmsController(int display, float recovery, bool enabled = true)
	{
		std::ostringstream text;
		text << R"({ "Type": "skev::DPMSController", "mID": "ScreenController", "Display": )" << display << R"(, "Recovery": )" << recovery
			 << R"(, "Enabled": )" << (enabled ? "true" : "false") << " }";
		return text.str();
	}

	// Only this driver lets the DPMS controller load; with Dummy or with no render service the
	// load fails.
	const char* x11Render = R"({ "Type": "skev::RenderServiceConfiguration", "mID": "Render", "VideoDriver": "X11" })";
}

TEST(ScreenController, SoftwareControllerKeepsTheStateAndSignalsChanges)
{
	Project project("[]");
	utility::ErrorState error;
	ASSERT_TRUE(project.start(error)) << error.toString();
	// Two controllers of one type: On starts on, and Off is loaded with Enabled false.
	ASSERT_TRUE(project.load(R"({ "Type": "skev::SoftwareScreenController", "mID": "On" },
		{ "Type": "skev::SoftwareScreenController", "mID": "Off", "Enabled": false })", error)) << error.toString();

	ScreenController& controller = *project.find<ScreenController>("On");
	StateLog log(controller);
	EXPECT_TRUE(controller.getState());
	// A request for the state already held signals nothing, so the log ends with only the two real
	// changes.
	controller.requestState(true);		// already on
	controller.requestState(false);
	// A repeated off is ignored in the same way.
	controller.requestState(false);
	EXPECT_FALSE(controller.getState());
	controller.requestState(true);
	EXPECT_TRUE(controller.getState());
	EXPECT_EQ(log.mStates, (std::vector<bool> { false, true }));

	// Disabled: started without a word, deaf to every request.
	ScreenController& disabled = *project.find<ScreenController>("Off");
	StateLog silent(disabled);
	// A disabled controller keeps reporting on and never signals.
	disabled.requestState(false);
	EXPECT_TRUE(disabled.getState());
	EXPECT_TRUE(silent.mStates.empty());
}

TEST(DPMSController, PreparesTheDisplayAndSwitchesItThroughXset)
{
	XServer server;
	ASSERT_TRUE(server.isRunning()) << server.error();
	Project project(R"(["skevrender"])", x11Render);
	// The script has to exist before the load, because loading runs xset to prepare the display.
	RecordingXset xset(project.scratch());
	utility::ErrorState error;
	ASSERT_TRUE(project.start(error)) << error.toString();
	ASSERT_TRUE(project.load(dpmsController(server.display(), 0.3f), error)) << error.toString();

	const std::string display = "-display :" + std::to_string(server.display());
	// Loading prepares the display with three commands in this order: screensaver off, no
	// blanking, then DPMS timeouts of 0 0 0.
	EXPECT_EQ(xset.runs(), (std::vector<std::string> { display + " s off -> 0", display + " s noblank -> 0", display + " dpms 0 0 0 -> 0" }));

	ScreenController& controller = *project.find<ScreenController>("ScreenController");
	StateLog states(controller);
	// Clearing the log leaves only the commands of the switch that follows.
	xset.clear();
	controller.requestState(false);
	// The second off runs no xset, so the log holds a single line.
	controller.requestState(false);
	EXPECT_FALSE(controller.getState());
	EXPECT_EQ(xset.runs(), std::vector<std::string> { display + " dpms force off -> 0" });

	// After a switch-on the display reads off while it recovers, then on.
	xset.clear();
	controller.requestState(true);
	EXPECT_EQ(xset.runs(), std::vector<std::string> { display + " dpms force on -> 0" });
	// Right after a switch-on, the state still reads off while the requested state is already on.
	EXPECT_FALSE(controller.getState());
	EXPECT_TRUE(controller.getRequestedState());
	const auto start = std::chrono::steady_clock::now();
	// Polls every 10 ms for at most 5 s; the elapsed time must reach 250 ms, a little under the
	// 0.3 s recovery.
	while (!controller.getState() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_TRUE(controller.getState());
	EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
	EXPECT_EQ(states.mStates, (std::vector<bool> { false, true }));

	// A failing switch is logged; the state and the signal follow the request all the same.
	LogRecorder log;
	// From here on the script exits 3 without running xset.
	xset.failWith(3);
	controller.requestState(false);
	EXPECT_FALSE(controller.getState());
	// The logged code is the exit code 3 times 256, that is 768; the 512 in the start failures
	// below is exit code 2 times 256 in the same way.
	EXPECT_TRUE(log.contains("Failed to turn screen Off, error code: 768")) << log.all();
	controller.requestState(true);
	EXPECT_TRUE(log.contains("Failed to turn screen On, error code: 768")) << log.all();
	// A failed switch-on still starts the recovery, so the state reads off right away.
	EXPECT_FALSE(controller.getState());	// recovering, even after a failed switch-on
	// Both failed switches still signal, adding false and then true.
	EXPECT_EQ(states.mStates, (std::vector<bool> { false, true, false, true }));
}

TEST(DPMSController, StartFailuresStopTheLoad)
{
	XServer server;
	ASSERT_TRUE(server.isRunning()) << server.error();

	// Each preparing command in turn fails.
	struct Case { int mFailingRun; const char* mMessage; };
	// Case n fails the n-th preparing command, and the expected message names the command that
	// failed.
	for (const Case& c : { Case { 1, "Unable to turn off screensaver, error code: 512" },
						   Case { 2, "Unable to disable screen blanking, error code: 512" },
						   Case { 3, "Unable to turn on digital power management (dpms), error code: 512" } })
	{
		Project project(R"(["skevrender"])", x11Render);
		StandIns standIns(project.scratch().file("bin"));
		// Counts its runs and fails the one asked for.
		const std::string counter = project.scratch().file("runs");
		// Each run appends a line to the counter file; the run whose line count equals the case
		// number exits 2 and every other run exits 0, so the commands before the failing one
		// succeed.
		standIns.add("xset", "echo x >> '" + counter + "'\n[ $(wc -l < '" + counter + "') -eq " + std::to_string(c.mFailingRun) + " ] && exit 2\nexit 0");
		utility::ErrorState error;
		ASSERT_TRUE(project.start(error)) << error.toString();
		EXPECT_FALSE(project.load(dpmsController(server.display(), 1.0f), error));
		EXPECT_NE(error.toString().find(c.mMessage), std::string::npos) << error.toString();
		// A failed load leaves no controller under its mID.
		EXPECT_EQ(project.find<ScreenController>("ScreenController"), nullptr);
	}

	// Disabled: nothing runs, nothing switches.
	Project project(R"(["skevrender"])", x11Render);
	RecordingXset xset(project.scratch());
	utility::ErrorState error;
	ASSERT_TRUE(project.start(error)) << error.toString();
	// With Enabled false the load runs no xset and requests are ignored, so the log file is never
	// written and runs() stays empty.
	ASSERT_TRUE(project.load(dpmsController(server.display(), 0.0f, false), error)) << error.toString();
	ScreenController& controller = *project.find<ScreenController>("ScreenController");
	controller.requestState(false);
	EXPECT_TRUE(controller.getState());
	EXPECT_TRUE(xset.runs().empty());
}

TEST(DPMSController, AnXsetThatHangsIsStoppedAtItsLimitAndCountsAsFailed)
{
	XServer server;
	ASSERT_TRUE(server.isRunning()) << server.error();
	const std::string display = "-display :" + std::to_string(server.display());
	LogRecorder log;

	// At a switch: stopped with the helper that holds its output, logged; the state follows the request.
	{
		Project project(R"(["skevrender"])", x11Render);
		const std::string hang = project.scratch().file("hang");
		const std::string pids = project.scratch().file("pids");
		StandIns standIns(project.scratch().file("bin"));
		// While the hang marker exists, the script runs hangingScript, which records its process
		// IDs in pids. Without the marker it exits 0, so the load's preparing commands pass.
		standIns.add("xset", "if [ -e '" + hang + "' ]; then\n" + hangingScript(pids) + "fi\nexit 0");
		utility::ErrorState error;
		ASSERT_TRUE(project.start(error)) << error.toString();
		ASSERT_TRUE(project.load(dpmsController(server.display(), 0.0f), error)) << error.toString();
		ScreenController& controller = *project.find<ScreenController>("ScreenController");
		// The marker is created only after the load, so only the switch hangs.
		std::ofstream(hang) << "hang";
		controller.requestState(false);
		EXPECT_FALSE(controller.getState());
		// The hung command is stopped after 2 s and the failure is logged with code 9; the state
		// still follows the request.
		EXPECT_TRUE(log.contains("Stopped 'xset " + display + " dpms force off': no exit within 2.0 s")) << log.all();
		EXPECT_TRUE(log.contains("Failed to turn screen Off, error code: 9")) << log.all();
		// Both recorded processes must end within 30 s, showing that the stop reached the process
		// that holds the output too.
		EXPECT_EQ(pidsIn(pids).size(), 2u);
		EXPECT_TRUE(allEnded(pidsIn(pids), std::chrono::seconds(30)));
	}

	// At the start: the load fails with the first command's message.
	Project project(R"(["skevrender"])", x11Render);
	StandIns standIns(project.scratch().file("bin"));
	// exec turns the xset process into sleep itself, so the very first preparing command hangs.
	standIns.add("xset", "exec sleep 100000");
	utility::ErrorState error;
	ASSERT_TRUE(project.start(error)) << error.toString();
	EXPECT_FALSE(project.load(dpmsController(server.display(), 1.0f), error));
	EXPECT_NE(error.toString().find("Unable to turn off screensaver, error code: 9"), std::string::npos) << error.toString();
	EXPECT_TRUE(log.contains("Stopped 'xset " + display + " s off': no exit within 2.0 s")) << log.all();
}

TEST(DPMSController, NeedsTheX11VideoDriver)
{
	// Dummy driver: the load fails before any xset runs.
	Project project(R"(["skevrender"])", R"({ "Type": "skev::RenderServiceConfiguration", "mID": "Render", "VideoDriver": "Dummy" })");
	RecordingXset xset(project.scratch());
	utility::ErrorState error;
	ASSERT_TRUE(project.start(error)) << error.toString();
	EXPECT_FALSE(project.load(dpmsController(0, 1.0f), error));
	EXPECT_NE(error.toString().find("Detected incompatible 'Dummy' video driver, requires 'X11'"), std::string::npos) << error.toString();
	EXPECT_TRUE(xset.runs().empty());

	// Without a render service at all.
	Project bare("[]");
	utility::ErrorState bareError;
	ASSERT_TRUE(bare.start(bareError)) << bareError.toString();
	EXPECT_FALSE(bare.load(dpmsController(0, 1.0f), bareError));
	EXPECT_NE(bareError.toString().find("Detected incompatible 'none' video driver, requires 'X11'"), std::string::npos) << bareError.toString();
}
