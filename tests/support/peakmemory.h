#pragma once
// How far the process's peak resident memory rose over a stretch of work, as
// the kernel counts it: the peak is reset when the object is made, after
// memory that is free but still resident has been handed back to the system
// (so that work which reuses it still shows). Counts every thread of the
// process, and the allocator's overhead too (under AddressSanitizer, its
// shadow memory and its quarantine of freed blocks), so bounds should be
// generous. Not available under ThreadSanitizer, whose shadow memory counts
// every byte touched several times over.

#include <cstdint>

namespace skev::test
{
	class PeakMemory
	{
	public:
		PeakMemory();

		// False where the peak can't be reset or read (no /proc/self/clear_refs),
		// and under ThreadSanitizer.
		bool available() const { return mBaseline >= 0; }

		// Bytes the peak rose by since the object was made.
		std::int64_t growth() const;

	private:
		std::int64_t mBaseline = -1;
	};
}
