// Interposed allocator, lock, wait, system-call and sleep entry points of the
// audio-thread probe (see audiothreadprobe.h). Defined in the executable, they
// take precedence over libc's for the executable and every shared library it
// loads.

// Fortified builds wrap read and friends inline; the probe defines the real names.
#undef _FORTIFY_SOURCE

#include "tests/audio/probe/audiothreadprobe.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>

// The time-taking calls are forwarded by their plain names, which 64-bit time
// on a 32-bit system gives to other functions.
static_assert(sizeof(time_t) == sizeof(long), "the probe needs the native time_t");

// glibc's own allocator entry points are called directly, so the interposed allocator needs no
// dlsym lookup; dlsym can itself allocate, and resolving malloc through it would call back into
// this malloc.
extern "C"
{
	void* __libc_malloc(std::size_t size);
	void* __libc_calloc(std::size_t count, std::size_t size);
	void* __libc_realloc(void* pointer, std::size_t size);
	void* __libc_memalign(std::size_t alignment, std::size_t size);
	void __libc_free(void* pointer);
}

namespace
{
	// Each enumerator indexes sCounts, and the first five also index the names in describeHits, so
	// the order must stay as it is.
	enum class Kind { Allocation, Free, Lock, Wait, SystemCall, Sleep };

	// Only the first six non-sleep hits keep a stack, each of up to 24 return addresses.
	constexpr int maxHits = 6;
	constexpr int maxFrames = 24;

	// Fixed-size arrays mean recording a stack writes into static storage and allocates nothing.
	struct Hit
	{
		Kind mKind;
		const char* mName;
		int mFrames;
		void* mStack[maxFrames];
	};

	std::atomic<bool> sArmed{false};
	// One counter per Kind, six in all, incremented for every counted call, whether or not its
	// stack is kept.
	std::atomic<std::uint64_t> sCounts[6];
	// Keeps growing past maxHits; fetch_add gives concurrent threads distinct slots, and readers
	// clamp it.
	std::atomic<int> sHitCount{0};
	Hit sHits[maxHits];

	// Static TLS of the executable: reading these never allocates.
	thread_local bool tWatched = false;
	thread_local bool tInside = false;	// the probe's own calls (backtrace) are not counted

	// The libc function an interposer forwards to, looked up once.
	struct Next
	{
		const char* mName;
		// Null until the first lookup, then holds libc's address for the named function.
		std::atomic<void*> mFunction{nullptr};
	};

	Next nMutexLock{"pthread_mutex_lock"};
	Next nRwlockRead{"pthread_rwlock_rdlock"};
	Next nRwlockWrite{"pthread_rwlock_wrlock"};
	Next nSemPost{"sem_post"};
	Next nSemWait{"sem_wait"};
	Next nSemTimedWait{"sem_timedwait"};
	Next nSemClockWait{"sem_clockwait"};
	Next nCondSignal{"pthread_cond_signal"};
	Next nCondBroadcast{"pthread_cond_broadcast"};
	Next nCondWait{"pthread_cond_wait"};
	Next nCondTimedWait{"pthread_cond_timedwait"};
	Next nCondClockWait{"pthread_cond_clockwait"};
	Next nJoin{"pthread_join"};
	Next nSyscall{"syscall"};
	Next nRead{"read"};
	Next nWrite{"write"};
	Next nReadv{"readv"};
	Next nWritev{"writev"};
	Next nFsync{"fsync"};
	Next nFdatasync{"fdatasync"};
	Next nNanosleep{"nanosleep"};
	Next nClockNanosleep{"clock_nanosleep"};
	Next nUsleep{"usleep"};
	Next nSleep{"sleep"};
	Next nYield{"sched_yield"};
	Next nPoll{"poll"};
	Next nPpoll{"ppoll"};
	Next nSelect{"select"};
	Next nPselect{"pselect"};
	Next nEpollWait{"epoll_wait"};

	// The list prepare walks before main; a Next left out of it is looked up on its first call
	// instead, possibly inside a counted call.
	Next* const sNext[] = { &nMutexLock, &nRwlockRead, &nRwlockWrite, &nSemPost, &nSemWait, &nSemTimedWait, &nSemClockWait,
		&nCondSignal, &nCondBroadcast, &nCondWait, &nCondTimedWait, &nCondClockWait, &nJoin, &nSyscall, &nRead, &nWrite,
		&nReadv, &nWritev, &nFsync, &nFdatasync, &nNanosleep, &nClockNanosleep, &nUsleep, &nSleep, &nYield, &nPoll, &nPpoll,
		&nSelect, &nPselect, &nEpollWait };

	// Two threads may both miss and both call dlsym; the only cost is a repeated lookup.
	void* resolve(Next& next)
	{
		void* function = next.mFunction.load(std::memory_order_acquire);
		if (function == nullptr)
		{
			// RTLD_NEXT skips this executable's definition and finds the next one in search order,
			// libc's, so the interposer never calls itself.
			function = dlsym(RTLD_NEXT, next.mName);
			next.mFunction.store(function, std::memory_order_release);
		}
		return function;
	}

	// The caller names the function type, which must match libc's signature for the forwarded call
	// to be correct.
	template<typename F>
	F real(Next& next)
	{
		return reinterpret_cast<F>(resolve(next));
	}

	void record(Kind kind, const char* name)
	{
		// Unwatched threads, disarmed periods and the probe's own nested calls cost one check and
		// are never counted; tInside also stops backtrace's allocations from re-entering here.
		if (!sArmed.load(std::memory_order_relaxed) || !tWatched || tInside)
			return;
		tInside = true;
		sCounts[static_cast<int>(kind)].fetch_add(1, std::memory_order_relaxed);
		// A backend's clock sleeps every cycle: those stacks would push out the ones that matter.
		const int index = kind == Kind::Sleep ? maxHits : sHitCount.fetch_add(1, std::memory_order_relaxed);
		if (index < maxHits)
		{
			sHits[index].mKind = kind;
			sHits[index].mName = name;
			// backtrace returns how many frames it stored, at most maxFrames.
			sHits[index].mFrames = backtrace(sHits[index].mStack, maxFrames);
		}
		tInside = false;
	}

	// Resolved before main, and backtrace's unwinder loaded, so that neither
	// happens inside a counted call.
	__attribute__((constructor)) void prepare()
	{
		for (Next* next : sNext)
			resolve(*next);
		void* frames[2];
		backtrace(frames, 2);
	}
}

extern "C"
{
	// --- Allocations ---

	void* malloc(std::size_t size)
	{
		// The call is recorded before forwarding, so it counts even if the allocation fails.
		record(Kind::Allocation, "malloc");
		return __libc_malloc(size);
	}

	void* calloc(std::size_t count, std::size_t size)
	{
		record(Kind::Allocation, "calloc");
		return __libc_calloc(count, size);
	}

	void* realloc(void* pointer, std::size_t size)
	{
		record(Kind::Allocation, "realloc");
		return __libc_realloc(pointer, size);
	}

	void free(void* pointer)
	{
		// Freeing null releases nothing, so it is not counted as a free.
		if (pointer != nullptr)
			record(Kind::Free, "free");
		__libc_free(pointer);
	}

	void* memalign(std::size_t alignment, std::size_t size)
	{
		record(Kind::Allocation, "memalign");
		return __libc_memalign(alignment, size);
	}

	void* aligned_alloc(std::size_t alignment, std::size_t size)
	{
		record(Kind::Allocation, "aligned_alloc");
		return __libc_memalign(alignment, size);
	}

	int posix_memalign(void** result, std::size_t alignment, std::size_t size)
	{
		record(Kind::Allocation, "posix_memalign");
		// POSIX requires a power of two no smaller than a pointer. Example: 24 & 23 is 16, so 24
		// is rejected; on a 64-bit system 4 is rejected as below 8. The call is recorded even when
		// rejected.
		if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
			return EINVAL;
		void* pointer = __libc_memalign(alignment, size);
		if (pointer == nullptr)
			return ENOMEM;
		*result = pointer;
		return 0;
	}

	// --- Locks ---

	int pthread_mutex_lock(pthread_mutex_t* mutex)
	{
		record(Kind::Lock, "pthread_mutex_lock");
		return real<int (*)(pthread_mutex_t*)>(nMutexLock)(mutex);
	}

	int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
	{
		record(Kind::Lock, "pthread_rwlock_rdlock");
		return real<int (*)(pthread_rwlock_t*)>(nRwlockRead)(lock);
	}

	int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
	{
		record(Kind::Lock, "pthread_rwlock_wrlock");
		return real<int (*)(pthread_rwlock_t*)>(nRwlockWrite)(lock);
	}

	// --- Waits and wake-ups ---

	int sem_post(sem_t* semaphore)
	{
		record(Kind::Wait, "sem_post");
		return real<int (*)(sem_t*)>(nSemPost)(semaphore);
	}

	int sem_wait(sem_t* semaphore)
	{
		record(Kind::Wait, "sem_wait");
		return real<int (*)(sem_t*)>(nSemWait)(semaphore);
	}

	int sem_timedwait(sem_t* semaphore, const timespec* deadline)
	{
		record(Kind::Wait, "sem_timedwait");
		return real<int (*)(sem_t*, const timespec*)>(nSemTimedWait)(semaphore, deadline);
	}

	int sem_clockwait(sem_t* semaphore, clockid_t clock, const timespec* deadline)
	{
		record(Kind::Wait, "sem_clockwait");
		return real<int (*)(sem_t*, clockid_t, const timespec*)>(nSemClockWait)(semaphore, clock, deadline);
	}

	int pthread_cond_signal(pthread_cond_t* condition)
	{
		record(Kind::Wait, "pthread_cond_signal");
		return real<int (*)(pthread_cond_t*)>(nCondSignal)(condition);
	}

	int pthread_cond_broadcast(pthread_cond_t* condition)
	{
		record(Kind::Wait, "pthread_cond_broadcast");
		return real<int (*)(pthread_cond_t*)>(nCondBroadcast)(condition);
	}

	int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex)
	{
		record(Kind::Wait, "pthread_cond_wait");
		return real<int (*)(pthread_cond_t*, pthread_mutex_t*)>(nCondWait)(condition, mutex);
	}

	int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* deadline)
	{
		record(Kind::Wait, "pthread_cond_timedwait");
		return real<int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*)>(nCondTimedWait)(condition, mutex, deadline);
	}

	int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock, const timespec* deadline)
	{
		record(Kind::Wait, "pthread_cond_clockwait");
		return real<int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*)>(nCondClockWait)(condition, mutex,
			clock, deadline);
	}

	int pthread_join(pthread_t thread, void** result)
	{
		record(Kind::Wait, "pthread_join");
		return real<int (*)(pthread_t, void**)>(nJoin)(thread, result);
	}

	// --- System calls ---

	// Forwards the six argument registers every system call may use, as libc's own does.
	long syscall(long number, ...)
	{
		// Every system call made through this entry counts the same, whatever its number.
		record(Kind::SystemCall, "syscall");
		va_list arguments;
		va_start(arguments, number);
		long a[6];
		for (long& argument : a)
			argument = va_arg(arguments, long);
		va_end(arguments);
		// All six values are passed on, and the real syscall reads only as many as the call number
		// uses.
		return real<long (*)(long, ...)>(nSyscall)(number, a[0], a[1], a[2], a[3], a[4], a[5]);
	}

	ssize_t read(int file, void* buffer, std::size_t size)
	{
		record(Kind::SystemCall, "read");
		return real<ssize_t (*)(int, void*, std::size_t)>(nRead)(file, buffer, size);
	}

	ssize_t write(int file, const void* buffer, std::size_t size)
	{
		record(Kind::SystemCall, "write");
		return real<ssize_t (*)(int, const void*, std::size_t)>(nWrite)(file, buffer, size);
	}

	ssize_t readv(int file, const iovec* vectors, int count)
	{
		record(Kind::SystemCall, "readv");
		return real<ssize_t (*)(int, const iovec*, int)>(nReadv)(file, vectors, count);
	}

	ssize_t writev(int file, const iovec* vectors, int count)
	{
		record(Kind::SystemCall, "writev");
		return real<ssize_t (*)(int, const iovec*, int)>(nWritev)(file, vectors, count);
	}

	int fsync(int file)
	{
		record(Kind::SystemCall, "fsync");
		return real<int (*)(int)>(nFsync)(file);
	}

	int fdatasync(int file)
	{
		record(Kind::SystemCall, "fdatasync");
		return real<int (*)(int)>(nFdatasync)(file);
	}

	// --- Sleeps ---

	int nanosleep(const timespec* duration, timespec* remaining)
	{
		// Sleeps are counted, but record never keeps their stacks.
		record(Kind::Sleep, "nanosleep");
		return real<int (*)(const timespec*, timespec*)>(nNanosleep)(duration, remaining);
	}

	int clock_nanosleep(clockid_t clock, int flags, const timespec* duration, timespec* remaining)
	{
		record(Kind::Sleep, "clock_nanosleep");
		return real<int (*)(clockid_t, int, const timespec*, timespec*)>(nClockNanosleep)(clock, flags, duration, remaining);
	}

	int usleep(useconds_t microseconds)
	{
		record(Kind::Sleep, "usleep");
		return real<int (*)(useconds_t)>(nUsleep)(microseconds);
	}

	unsigned int sleep(unsigned int seconds)
	{
		record(Kind::Sleep, "sleep");
		return real<unsigned int (*)(unsigned int)>(nSleep)(seconds);
	}

	// A yield gives up the processor, so it is counted with the sleeps.
	int sched_yield()
	{
		record(Kind::Sleep, "sched_yield");
		return real<int (*)()>(nYield)();
	}

	int poll(pollfd* files, nfds_t count, int timeout)
	{
		record(Kind::Sleep, "poll");
		return real<int (*)(pollfd*, nfds_t, int)>(nPoll)(files, count, timeout);
	}

	int ppoll(pollfd* files, nfds_t count, const timespec* timeout, const sigset_t* mask)
	{
		record(Kind::Sleep, "ppoll");
		return real<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>(nPpoll)(files, count, timeout, mask);
	}

	int select(int count, fd_set* reads, fd_set* writes, fd_set* errors, timeval* timeout)
	{
		record(Kind::Sleep, "select");
		return real<int (*)(int, fd_set*, fd_set*, fd_set*, timeval*)>(nSelect)(count, reads, writes, errors, timeout);
	}

	int pselect(int count, fd_set* reads, fd_set* writes, fd_set* errors, const timespec* timeout, const sigset_t* mask)
	{
		record(Kind::Sleep, "pselect");
		return real<int (*)(int, fd_set*, fd_set*, fd_set*, const timespec*, const sigset_t*)>(nPselect)(count, reads, writes,
			errors, timeout, mask);
	}

	int epoll_wait(int poller, epoll_event* events, int count, int timeout)
	{
		record(Kind::Sleep, "epoll_wait");
		return real<int (*)(int, epoll_event*, int, int)>(nEpollWait)(poller, events, count, timeout);
	}
}

namespace skev::test::probe
{
	void watchThisThread(bool watched)
	{
		// Thread-local, so each thread opts itself in; calls on other threads stay uncounted even
		// while armed.
		tWatched = watched;
	}

	void arm()
	{
		// Zeroing happens before arming, so no hit recorded after arming can be wiped by the
		// reset.
		for (auto& count : sCounts)
			count.store(0);
		sHitCount.store(0);
		sArmed.store(true);
	}

	void disarm()
	{
		// Counts and stored hits are left in place so they can be read after disarming.
		sArmed.store(false);
	}

	Counts getCounts()
	{
		Counts counts;
		// Each counter is loaded on its own, so while the probe is armed the six values need not
		// come from a single instant.
		counts.mAllocations = sCounts[static_cast<int>(Kind::Allocation)].load();
		counts.mFrees = sCounts[static_cast<int>(Kind::Free)].load();
		counts.mLocks = sCounts[static_cast<int>(Kind::Lock)].load();
		counts.mWaits = sCounts[static_cast<int>(Kind::Wait)].load();
		counts.mSystemCalls = sCounts[static_cast<int>(Kind::SystemCall)].load();
		counts.mSleeps = sCounts[static_cast<int>(Kind::Sleep)].load();
		return counts;
	}

	std::string describeHits()
	{
		// Only five names are needed because sleep hits are never stored.
		static const char* const kinds[] = { "allocation", "free", "lock", "wait", "system call" };
		std::string text;
		// sHitCount can exceed the number of stored slots; only the filled ones are read.
		const int count = std::min(sHitCount.load(), maxHits);
		for (int i = 0; i < count; ++i)
		{
			const Hit& hit = sHits[i];
			text += std::string(kinds[static_cast<int>(hit.mKind)]) + " (" + hit.mName + ") on the audio thread:\n";
			// Frame 0 lies in record itself, so the listing starts at the interposed call.
			for (int f = 1; f < hit.mFrames; ++f)
			{
				Dl_info info{};
				std::string symbol = "?";
				// dladdr returns zero on failure, and dli_sname is null when no symbol covers the
				// address; either case prints "?".
				if (dladdr(hit.mStack[f], &info) != 0 && info.dli_sname != nullptr)
				{
					int status = 0;
					// Falls back to the raw symbol name when demangling fails (nonzero status).
					char* readable = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
					symbol = status == 0 && readable != nullptr ? readable : info.dli_sname;
					// The demangled name comes from malloc and is released here; passing null is
					// harmless.
					std::free(readable);
				}
				const char* object = info.dli_fname != nullptr ? info.dli_fname : "?";
				text += "    " + symbol + " (" + object + ")\n";
			}
		}
		return text;
	}
}
