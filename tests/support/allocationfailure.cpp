#include "tests/support/allocationfailure.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace
{
	std::atomic<bool> armed{ false };
	std::atomic<std::uint64_t> counted{ 0 };
	std::atomic<std::uint64_t> failAt{ 0 };
	std::atomic<bool> failed{ false };
	thread_local bool exempt = false;

	// True when this allocation is the one to fail.
	bool failsNow()
	{
		if (!armed.load(std::memory_order_relaxed) || exempt)
			return false;
		const std::uint64_t number = counted.fetch_add(1, std::memory_order_relaxed) + 1;
		if (number != failAt.load(std::memory_order_relaxed))
			return false;
		failed.store(true, std::memory_order_relaxed);
		return true;
	}

	// malloc with the standard's retry through the new-handler; null when there is none left.
	void* allocate(std::size_t size, std::size_t alignment)
	{
		if (size == 0)
			size = 1;
		while (true)
		{
			void* memory = nullptr;
			if (alignment <= alignof(std::max_align_t))
				memory = std::malloc(size);
			else if (::posix_memalign(&memory, alignment, size) != 0)
				memory = nullptr;
			if (memory != nullptr)
				return memory;
			std::new_handler handler = std::get_new_handler();
			if (handler == nullptr)
				return nullptr;
			handler();
		}
	}

	void* allocateOrThrow(std::size_t size, std::size_t alignment)
	{
		if (failsNow())
			throw std::bad_alloc();
		void* memory = allocate(size, alignment);
		if (memory == nullptr)
			throw std::bad_alloc();
		return memory;
	}

	void* allocateOrNull(std::size_t size, std::size_t alignment) noexcept
	{
		if (failsNow())
			return nullptr;
		try
		{
			return allocate(size, alignment);
		}
		catch (const std::bad_alloc&)
		{
			return nullptr;
		}
	}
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

void* operator new(std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateOrThrow(size, static_cast<std::size_t>(alignment)); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateOrThrow(size, static_cast<std::size_t>(alignment)); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
	return allocateOrNull(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
	return allocateOrNull(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
