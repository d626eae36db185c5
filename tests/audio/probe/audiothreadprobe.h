#pragma once
// A probe that proves the audio thread neither allocates, frees, locks, waits
// on or wakes another thread, nor calls the system.
//
// The test executable that links audiothreadprobe.cpp interposes these libc
// entry points (operator new and delete, std::mutex, std::condition_variable,
// std::this_thread and everything in the libraries go through them):
// - allocations: malloc, calloc, realloc, memalign, aligned_alloc, posix_memalign;
//   frees: free
// - locks: pthread_mutex_lock, pthread_rwlock_rdlock, pthread_rwlock_wrlock
// - waits and wake-ups: sem_post, sem_wait, sem_timedwait, sem_clockwait,
//   pthread_cond_signal, pthread_cond_broadcast, pthread_cond_wait,
//   pthread_cond_timedwait, pthread_cond_clockwait, pthread_join
// - system calls: syscall (futex waits and wakes made outside libc, such as
//   std::atomic's wait and notify), read, write, readv, writev, fsync, fdatasync
// - sleeps: nanosleep, clock_nanosleep, usleep, sleep, sched_yield, poll,
//   ppoll, select, pselect, epoll_wait
// A call counts when the probe is armed and the calling thread has been
// marked as watched; the first few counted calls other than sleeps keep
// their stack for the report. Everything else is forwarded untouched.
//
// Sleeps are counted apart from the rest (not in total()): a backend without
// a device keeps its clock with one sleep per cycle, so a test compares them
// with the cycles run.
//
// What it does not see: system calls that libc makes inside its own functions
// (the futex inside a contended malloc, stdio's writes behind printf, the
// open behind fopen), raw syscall instructions and the vDSO (clock_gettime
// makes no call at all), the try-lock and try-wait variants (they never
// wait), pread, pwrite, open, close and ioctl, and page faults on memory
// touched for the first time.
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
		std::uint64_t mLocks = 0;		// mutex and read-write locks
		std::uint64_t mWaits = 0;		// semaphores, condition variables, joins
		std::uint64_t mSystemCalls = 0;	// syscall and file reads, writes and syncs
		std::uint64_t mSleeps = 0;		// sleeps, yields and polls (not in total())

		std::uint64_t total() const { return mAllocations + mFrees + mLocks + mWaits + mSystemCalls; }
	};

	// Marks (or unmarks) the calling thread as one whose calls are counted.
	void watchThisThread(bool watched);

	// Starts counting from zero; stops counting.
	void arm();
	void disarm();

	Counts getCounts();

	// The stacks of the first counted calls but sleeps, one symbolised frame per line.
	std::string describeHits();
}
