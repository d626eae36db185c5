// Interposed allocator and mutex entry points of the audio-thread probe (see
// audiothreadprobe.h). Defined in the executable, they take precedence over
// libc's for the executable and every shared library it loads.

#include "tests/audio/probe/audiothreadprobe.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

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
	enum class Kind { Allocation, Free, Lock };

	constexpr int maxHits = 6;
	constexpr int maxFrames = 24;

	struct Hit
	{
		Kind mKind;
		int mFrames;
		void* mStack[maxFrames];
	};

	std::atomic<bool> sArmed{false};
	std::atomic<std::uint64_t> sAllocations{0};
	std::atomic<std::uint64_t> sFrees{0};
	std::atomic<std::uint64_t> sLocks{0};
	std::atomic<int> sHitCount{0};
	Hit sHits[maxHits];

	// Static TLS of the executable: reading these never allocates.
	thread_local bool tWatched = false;
	thread_local bool tInside = false;	// the probe's own calls (backtrace) are not counted

	using LockFunction = int (*)(pthread_mutex_t*);
	std::atomic<LockFunction> sRealLock{nullptr};

	LockFunction realLock()
	{
		LockFunction function = sRealLock.load(std::memory_order_acquire);
		if (function == nullptr)
		{
			function = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
			sRealLock.store(function, std::memory_order_release);
		}
		return function;
	}

	void record(Kind kind)
	{
		if (!sArmed.load(std::memory_order_relaxed) || !tWatched || tInside)
			return;
		tInside = true;
		switch (kind)
		{
			case Kind::Allocation: sAllocations.fetch_add(1, std::memory_order_relaxed); break;
			case Kind::Free: sFrees.fetch_add(1, std::memory_order_relaxed); break;
			case Kind::Lock: sLocks.fetch_add(1, std::memory_order_relaxed); break;
		}
		const int index = sHitCount.fetch_add(1, std::memory_order_relaxed);
		if (index < maxHits)
		{
			sHits[index].mKind = kind;
			sHits[index].mFrames = backtrace(sHits[index].mStack, maxFrames);
		}
		tInside = false;
	}

	// Resolved before main, and backtrace's unwinder loaded, so that neither
	// happens inside a counted call.
	__attribute__((constructor)) void prepare()
	{
		realLock();
		void* frames[2];
		backtrace(frames, 2);
	}
}

extern "C"
{
	void* malloc(std::size_t size)
	{
		record(Kind::Allocation);
		return __libc_malloc(size);
	}

	void* calloc(std::size_t count, std::size_t size)
	{
		record(Kind::Allocation);
		return __libc_calloc(count, size);
	}

	void* realloc(void* pointer, std::size_t size)
	{
		record(Kind::Allocation);
		return __libc_realloc(pointer, size);
	}

	void free(void* pointer)
	{
		if (pointer != nullptr)
			record(Kind::Free);
		__libc_free(pointer);
	}

	void* memalign(std::size_t alignment, std::size_t size)
	{
		record(Kind::Allocation);
		return __libc_memalign(alignment, size);
	}

	void* aligned_alloc(std::size_t alignment, std::size_t size)
	{
		record(Kind::Allocation);
		return __libc_memalign(alignment, size);
	}

	int posix_memalign(void** result, std::size_t alignment, std::size_t size)
	{
		record(Kind::Allocation);
		if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
			return EINVAL;
		void* pointer = __libc_memalign(alignment, size);
		if (pointer == nullptr)
			return ENOMEM;
		*result = pointer;
		return 0;
	}

	int pthread_mutex_lock(pthread_mutex_t* mutex)
	{
		record(Kind::Lock);
		return realLock()(mutex);
	}
}

namespace skev::test::probe
{
	void watchThisThread(bool watched)
	{
		tWatched = watched;
	}

	void arm()
	{
		sAllocations.store(0);
		sFrees.store(0);
		sLocks.store(0);
		sHitCount.store(0);
		sArmed.store(true);
	}

	void disarm()
	{
		sArmed.store(false);
	}

	Counts getCounts()
	{
		Counts counts;
		counts.mAllocations = sAllocations.load();
		counts.mFrees = sFrees.load();
		counts.mLocks = sLocks.load();
		return counts;
	}

	std::string describeHits()
	{
		static const char* const kinds[] = { "allocation", "free", "lock" };
		std::string text;
		const int count = std::min(sHitCount.load(), maxHits);
		for (int i = 0; i < count; ++i)
		{
			const Hit& hit = sHits[i];
			text += std::string(kinds[static_cast<int>(hit.mKind)]) + " on the audio thread:\n";
			for (int f = 1; f < hit.mFrames; ++f)
			{
				Dl_info info{};
				std::string symbol = "?";
				if (dladdr(hit.mStack[f], &info) != 0 && info.dli_sname != nullptr)
				{
					int status = 0;
					char* readable = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
					symbol = status == 0 && readable != nullptr ? readable : info.dli_sname;
					std::free(readable);
				}
				const char* object = info.dli_fname != nullptr ? info.dli_fname : "?";
				text += "    " + symbol + " (" + object + ")\n";
			}
		}
		return text;
	}
}
