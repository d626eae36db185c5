#pragma once
// A probe that proves the audio thread neither allocates, frees nor locks.
//
// The test executable that links audiothreadprobe.cpp interposes malloc,
// calloc, realloc, free, the aligned allocators and pthread_mutex_lock
// (operator new and delete, std::mutex and everything in the libraries go
// through them). A call counts when the probe is armed and the calling thread
// has been marked as watched; the first few counted calls keep their stack
// for the report. Everything else is forwarded untouched.
//
// Only built without sanitizers (MOXEL_AUDIO_THREAD_PROBE): address and thread
// sanitizers interpose the same functions themselves.

#include <cstdint>
#include <string>

namespace skev::test::probe
{
	struct Counts
	{
		std::uint64_t mAllocations = 0;	// malloc, calloc, realloc, aligned allocations
		std::uint64_t mFrees = 0;		// free of a non-null pointer (realloc counts as an allocation)
		std::uint64_t mLocks = 0;		// pthread_mutex_lock

		std::uint64_t total() const { return mAllocations + mFrees + mLocks; }
	};

	// Marks (or unmarks) the calling thread as one whose calls are counted.
	void watchThisThread(bool watched);

	// Starts counting from zero; stops counting.
	void arm();
	void disarm();

	Counts getCounts();

	// The stacks of the first counted calls, one symbolised frame per line.
	std::string describeHits();
}
