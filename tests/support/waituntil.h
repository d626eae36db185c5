#pragma once
// Polls a condition until it holds or a limit passes. For effects another
// thread brings about (a backend's cycles, a listing, a worker's answer): the
// limit is generous, so that a loaded machine or a sanitizer build still
// sees the effect; a passing test never waits for it.

#include <chrono>
#include <thread>

namespace skev::test
{
	// Whether the condition held before the limit passed; it is asked about
	// every `interval` (longer for conditions that read files).
	template <typename Condition>
	bool waitUntil(Condition&& condition, std::chrono::milliseconds limit = std::chrono::minutes(1),
		std::chrono::milliseconds interval = std::chrono::milliseconds(1))
	{
		const auto end = std::chrono::steady_clock::now() + limit;
		while (!condition())
		{
			if (std::chrono::steady_clock::now() > end)
				return condition();
			std::this_thread::sleep_for(interval);
		}
		return true;
	}
}
