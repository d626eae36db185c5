#pragma once
// Work the stop lets finish. Some work must not be cut half-way by the end
// of the process: the installation of an update (cut between its moves, it
// leaves the device no application to start), the save of the settings at
// the stop (cut, it loses the change and leaves a temporary file). Such work
// holds the gate while it runs, and the stop's watchdog
// (platform/app/stopwatchdog.h) ends the process at its bound only once no
// hold is left: past the bound it waits for the work, which keeps its own
// time limits (every program it runs has one), and the log says what it
// waits for.
//
// Work that may be left undone but must not begin once the stop has begun
// (an update that has not yet touched the installation) asks with
// enterBeforeStop: from beginStop on it is refused, and the work is not
// done. Work that belongs to the stop itself (its save) enters with enter
// and is always held.
//
// Any thread. process() is the process's own gate: the watchdog waits on it
// and it is never destroyed, so that waiting stays possible during the static
// destructors. Tests make gates of their own.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace skev
{
	class StopGate
	{
	public:
		// One piece of work held; released when destroyed. An empty hold (the
		// work was refused) is false.
		class Hold
		{
		public:
			Hold() = default;
			Hold(Hold&& other) noexcept;
			Hold& operator=(Hold&& other) noexcept;
			~Hold() { release(); }
			Hold(const Hold&) = delete;
			Hold& operator=(const Hold&) = delete;

			explicit operator bool() const { return mGate != nullptr; }

			// Lets the work go before the hold's end; nothing when empty.
			void release();

		private:
			friend class StopGate;
			Hold(StopGate& gate, const char* what) : mGate(&gate), mWhat(what) {}

			StopGate* mGate = nullptr;
			const char* mWhat = nullptr;
		};

		StopGate() = default;
		StopGate(const StopGate&) = delete;
		StopGate& operator=(const StopGate&) = delete;

		// The process's gate, the one the stop's watchdog waits on.
		static StopGate& process();

		// Holds the gate for work that belongs to the stop: always held.
		// `what` names the work in the log ("saving the settings"); it must
		// live as long as the process (a literal).
		Hold enter(const char* what);

		// Holds the gate for work that must not begin once the stop has begun:
		// an empty hold from beginStop on.
		Hold enterBeforeStop(const char* what);

		// The stop has begun: no work asking with enterBeforeStop begins from
		// now on. Returns what is held at this moment (see describeHeld).
		std::string beginStop();

		bool isStopping() const;

		// What is held, joined with ", "; "" when nothing is.
		std::string describeHeld() const;

		// Returns once nothing is held (at once when nothing is).
		void waitUntilFree();

	private:
		void release(const char* what);
		std::string describe() const;		// under mMutex

		mutable std::mutex mMutex;
		std::condition_variable mFree;
		std::vector<const char*> mHeld;		// guarded; one entry per hold
		bool mStopping = false;				// guarded
	};
}
