#pragma once
// Injected allocation failures for the tests: every test executable replaces
// the global operator new (all its forms) with one that can be told to throw
// std::bad_alloc (or, in the nothrow forms, return null) for one chosen
// allocation, as if memory ran out there, and that otherwise passes the
// allocation on to the operator new it replaces: the sanitizer's in a
// sanitizer build, the C++ library's otherwise. operator delete is not
// replaced. So the sanitizers see every allocation as the form that made it,
// and still report a block freed with the wrong form (new[] freed with
// delete, malloc freed with delete) as well as every bad access.
//
// An allocation can also be held instead (holdAllocation): the thread that
// makes it waits inside operator new until the test lets it go, as if the
// allocator took that long. So a test stops work at a step of its own (a
// decode between its reads, say) without a window of time.
//
// Disarmed (the default), an allocation costs a few loads more.
// Armed, allocations on every thread that is not exempt are counted, each
// once (the library's forms that call its plain form count once), and the
// one with the chosen number fails; the others succeed.
//
// Threads: any thread; arm and disarm from the test's own thread while no
// other test runs.

#include <cstddef>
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

	// Holds the first allocation of at least `bytes` bytes that a thread not exempt
	// makes from now on: it waits until releaseHeldAllocation. One at a time.
	void holdAllocation(std::size_t bytes);

	// Waits until an allocation is held; false when a minute passed first.
	bool waitForHeldAllocation();

	// Lets a held allocation go on; one not caught yet is never held.
	void releaseHeldAllocation();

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
