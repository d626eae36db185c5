#pragma once
// A restartable stopwatch over any std::chrono clock, read in seconds. A new
// timer starts at the clock's zero (its epoch), not at construction: callers
// that want "now" call start(). Not shared between threads.

#include <chrono>
#include <cstdint>

namespace skev
{
	template <typename Clock>
	class Timer
	{
	public:
		using TimePoint = typename Clock::time_point;

		Timer() = default;
		virtual ~Timer() = default;

		// Makes now the start; restart is the same, named for readers of a running timer.
		void start() { mStart = Clock::now(); }
		void restart() { start(); }

		// Time since the start in nanoseconds.
		int64_t getNanos() const { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - mStart).count(); }

		// Time since the start in milliseconds.
		int64_t getMillis() const { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - mStart).count(); }

		// Seconds since the start: nanoseconds as double divided by 1e9.
		double getElapsedTime() const { return static_cast<double>(getNanos()) / 1e9; }

		// Seconds since the start: nanoseconds as float divided by 1e9.
		float getElapsedTimeFloat() const { return static_cast<float>(getNanos()) / 1e9f; }

		TimePoint getStartTime() const { return mStart; }
		void setStartTime(TimePoint start) { mStart = start; }

	private:
		TimePoint mStart{};
	};

	using SteadyTimer = Timer<std::chrono::steady_clock>;
}
