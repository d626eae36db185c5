/*
 * Keeps the count of left threads in one atomic integer with no destructor, asserted lock-free, so
 * any thread may change or read it at any point.
 */
#include "platform/core/leftthreads.h"

#include <atomic>

namespace skev::utility
{
	namespace
	{
		// Trivially destructible: usable until the process is gone.
		std::atomic<int> left{ 0 };
		static_assert(std::atomic<int>::is_always_lock_free, "the count must not need a lock");
	}

	void countLeftThread() { left.fetch_add(1, std::memory_order_acq_rel); }

	void uncountLeftThread() { left.fetch_sub(1, std::memory_order_acq_rel); }

	int leftThreads() { return left.load(std::memory_order_acquire); }
}
