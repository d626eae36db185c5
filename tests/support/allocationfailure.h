#pragma once
// Injected allocation failures for the tests: every test executable replaces
// the global operator new and delete (all forms) with ones that go straight
// to malloc and free, and that can be told to throw std::bad_alloc for one
// chosen allocation, as if memory ran out there.
//
// Disarmed (the default), an allocation costs one relaxed atomic load more.
// Armed, allocations on every thread that is not exempt are counted, and the
// one with the chosen number fails; the others succeed. The sanitizers see
// the malloc and free behind them, so they still check every access.
//
// Threads: any thread; arm and disarm from the test's own thread while no
// other test runs.

#include <cstdint>

namespace skev::test
{
	// Counts allocations from now on and fails the `failAt`-th (1 = the next one);
	// 0 only counts.
	void armAllocationFailure(std::uint64_t failAt);

	// Stops counting; returns the number of allocations counted since arming.
	std::uint64_t disarmAllocationFailure();

	// Whether the chosen allocation has failed since arming.
	bool allocationFailed();

	// While it lives, the calling thread's allocations are neither counted nor failed
	// (a test's own reader or waiting thread).
	class ExemptThread
	{
	public:
		ExemptThread();
		~ExemptThread();
		ExemptThread(const ExemptThread&) = delete;
		ExemptThread& operator=(const ExemptThread&) = delete;

	private:
		bool mWasExempt;
	};
}
