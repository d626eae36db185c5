#include "tests/support/allocationfailure.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <type_traits>
#include <unistd.h>

namespace
{
	std::atomic<bool> armed{ false };
	std::atomic<std::uint64_t> counted{ 0 };
	std::atomic<std::uint64_t> failAt{ 0 };
	std::atomic<bool> failed{ false };
	thread_local bool exempt = false;

	// Set while an allocation is passed on: the C++ library's array and
	// nothrow forms call its plain form, which is ours again, and one
	// allocation must count once.
	thread_local bool passingOn = false;

	// True when this allocation is the one to fail.
	bool failsNow()
	{
		if (!armed.load(std::memory_order_relaxed) || exempt || passingOn)
			return false;
		const std::uint64_t number = counted.fetch_add(1, std::memory_order_relaxed) + 1;
		if (number != failAt.load(std::memory_order_relaxed))
			return false;
		failed.store(true, std::memory_order_relaxed);
		return true;
	}

	// The size from which an allocation is held (0: none is).
	std::atomic<std::size_t> holdFrom{ 0 };
	std::mutex holdMutex;
	std::condition_variable holdChanged;
	bool holding = false;		// guarded by holdMutex
	bool holdReleased = false;	// guarded by holdMutex

	// Waits here when this allocation is the one to hold. Allocates nothing.
	void holdIfChosen(std::size_t size)
	{
		std::size_t from = holdFrom.load(std::memory_order_relaxed);
		if (from == 0 || size < from || exempt || passingOn)
			return;
		// Only the first thread to get here is held.
		if (!holdFrom.compare_exchange_strong(from, 0))
			return;
		std::unique_lock<std::mutex> lock(holdMutex);
		holding = true;
		holdChanged.notify_all();
		holdChanged.wait(lock, [] { return holdReleased; });
		holding = false;
	}

	// The mangled names of the forms we stand in front of (std::size_t is "m"
	// where it is unsigned long, "j" where it is unsigned int).
	constexpr bool sizeIsLong = std::is_same<std::size_t, unsigned long>::value;
	constexpr const char* plainName = sizeIsLong ? "_Znwm" : "_Znwj";
	constexpr const char* arrayName = sizeIsLong ? "_Znam" : "_Znaj";
	constexpr const char* plainNothrowName = sizeIsLong ? "_ZnwmRKSt9nothrow_t" : "_ZnwjRKSt9nothrow_t";
	constexpr const char* arrayNothrowName = sizeIsLong ? "_ZnamRKSt9nothrow_t" : "_ZnajRKSt9nothrow_t";
	constexpr const char* plainAlignedName = sizeIsLong ? "_ZnwmSt11align_val_t" : "_ZnwjSt11align_val_t";
	constexpr const char* arrayAlignedName = sizeIsLong ? "_ZnamSt11align_val_t" : "_ZnajSt11align_val_t";
	constexpr const char* plainAlignedNothrowName = sizeIsLong ? "_ZnwmSt11align_val_tRKSt9nothrow_t" : "_ZnwjSt11align_val_tRKSt9nothrow_t";
	constexpr const char* arrayAlignedNothrowName = sizeIsLong ? "_ZnamSt11align_val_tRKSt9nothrow_t" : "_ZnajSt11align_val_tRKSt9nothrow_t";

	using Sized = void* (*)(std::size_t);
	using SizedNothrow = void* (*)(std::size_t, const std::nothrow_t&);
	using Aligned = void* (*)(std::size_t, std::align_val_t);
	using AlignedNothrow = void* (*)(std::size_t, std::align_val_t, const std::nothrow_t&);

	// The definition this executable's one hides: the sanitizer's where one is
	// linked, the C++ library's otherwise. Looked up at first use, as
	// allocations begin before any initialiser of ours has run; two threads
	// that look it up at once find the same.
	template<typename Function>
	Function following(std::atomic<Function>& slot, const char* name)
	{
		Function function = slot.load(std::memory_order_acquire);
		if (function != nullptr)
			return function;
		function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
		if (function == nullptr)
		{
			// No allocation here: the failing one may be the first.
			static const char message[] = "allocationfailure: no operator new to pass allocations on to\n";
			[[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, message, sizeof(message) - 1);
			std::abort();
		}
		slot.store(function, std::memory_order_release);
		return function;
	}

	// Calls the hidden definition, with the allocations it makes itself uncounted.
	template<typename Function, typename... Arguments>
	void* passOn(std::atomic<Function>& slot, const char* name, Arguments... arguments)
	{
		const Function function = following(slot, name);
		struct Passing
		{
			bool mOuter = !passingOn;
			Passing() { passingOn = true; }
			~Passing() { if (mOuter) passingOn = false; }
		} passing;
		return function(arguments...);
	}

	std::atomic<Sized> plainNew{ nullptr };
	std::atomic<Sized> arrayNew{ nullptr };
	std::atomic<SizedNothrow> plainNothrowNew{ nullptr };
	std::atomic<SizedNothrow> arrayNothrowNew{ nullptr };
	std::atomic<Aligned> plainAlignedNew{ nullptr };
	std::atomic<Aligned> arrayAlignedNew{ nullptr };
	std::atomic<AlignedNothrow> plainAlignedNothrowNew{ nullptr };
	std::atomic<AlignedNothrow> arrayAlignedNothrowNew{ nullptr };
}

namespace skev::test
{
	void armAllocationFailure(std::uint64_t at)
	{
		counted.store(0, std::memory_order_relaxed);
		failed.store(false, std::memory_order_relaxed);
		failAt.store(at, std::memory_order_relaxed);
		armed.store(true, std::memory_order_seq_cst);
	}

	std::uint64_t disarmAllocationFailure()
	{
		armed.store(false, std::memory_order_seq_cst);
		return counted.load(std::memory_order_relaxed);
	}

	bool allocationFailed()
	{
		return failed.load(std::memory_order_relaxed);
	}

	void holdAllocation(std::size_t bytes)
	{
		{
			std::lock_guard<std::mutex> lock(holdMutex);
			holdReleased = false;
		}
		holdFrom.store(bytes, std::memory_order_seq_cst);
	}

	bool waitForHeldAllocation()
	{
		std::unique_lock<std::mutex> lock(holdMutex);
		return holdChanged.wait_for(lock, std::chrono::minutes(1), [] { return holding; });
	}

	void releaseHeldAllocation()
	{
		holdFrom.store(0, std::memory_order_seq_cst);
		std::lock_guard<std::mutex> lock(holdMutex);
		holdReleased = true;
		holdChanged.notify_all();
	}

	ExemptThread::ExemptThread() : mWasExempt(exempt)
	{
		exempt = true;
	}

	ExemptThread::~ExemptThread()
	{
		exempt = mWasExempt;
	}
}

// --- Replaced global allocation functions ---
// Only the allocating forms: every block comes from the definition behind
// ours, so the library's (or the sanitizer's) operator delete frees it, and
// the sanitizer still knows which form allocated it.

void* operator new(std::size_t size)
{
	holdIfChosen(size);
	if (failsNow())
		throw std::bad_alloc();
	return passOn(plainNew, plainName, size);
}

void* operator new[](std::size_t size)
{
	holdIfChosen(size);
	if (failsNow())
		throw std::bad_alloc();
	return passOn(arrayNew, arrayName, size);
}

void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept
{
	holdIfChosen(size);
	return failsNow() ? nullptr : passOn(plainNothrowNew, plainNothrowName, size, tag);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
	holdIfChosen(size);
	return failsNow() ? nullptr : passOn(arrayNothrowNew, arrayNothrowName, size, tag);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
	holdIfChosen(size);
	if (failsNow())
		throw std::bad_alloc();
	return passOn(plainAlignedNew, plainAlignedName, size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
	holdIfChosen(size);
	if (failsNow())
		throw std::bad_alloc();
	return passOn(arrayAlignedNew, arrayAlignedName, size, alignment);
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept
{
	holdIfChosen(size);
	return failsNow() ? nullptr : passOn(plainAlignedNothrowNew, plainAlignedNothrowName, size, alignment, tag);
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept
{
	holdIfChosen(size);
	return failsNow() ? nullptr : passOn(arrayAlignedNothrowNew, arrayAlignedNothrowName, size, alignment, tag);
}
