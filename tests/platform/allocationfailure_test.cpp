#include "tests/support/allocationfailure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

namespace
{
	// One form of operator new, with the operator delete that matches it.
	struct Form
	{
		const char* mName;
		bool mThrows;
		void* (*mAllocate)();
		void (*mRelease)(void* memory);
	};

	constexpr std::align_val_t wide{ 64 };

	const Form forms[] = {
		{ "new", true, [] { return ::operator new(24); }, [](void* memory) { ::operator delete(memory); } },
		{ "new[]", true, [] { return ::operator new[](24); }, [](void* memory) { ::operator delete[](memory); } },
		{ "nothrow new", false, [] { return ::operator new(24, std::nothrow); }, [](void* memory) { ::operator delete(memory); } },
		{ "nothrow new[]", false, [] { return ::operator new[](24, std::nothrow); }, [](void* memory) { ::operator delete[](memory); } },
		{ "aligned new", true, [] { return ::operator new(24, wide); }, [](void* memory) { ::operator delete(memory, wide); } },
		{ "aligned new[]", true, [] { return ::operator new[](24, wide); }, [](void* memory) { ::operator delete[](memory, wide); } },
		{ "aligned nothrow new", false, [] { return ::operator new(24, wide, std::nothrow); },
			[](void* memory) { ::operator delete(memory, wide); } },
		{ "aligned nothrow new[]", false, [] { return ::operator new[](24, wide, std::nothrow); },
			[](void* memory) { ::operator delete[](memory, wide); } },
	};
}

TEST(AllocationFailure, FailsTheChosenAllocationOfEveryFormAndCountsEachOnce)
{
	for (const Form& form : forms)
	{
		// Counting only: one allocation counts once, however the library makes it.
		skev::test::armAllocationFailure(0);
		void* counted = form.mAllocate();
		const std::uint64_t count = skev::test::disarmAllocationFailure();
		EXPECT_NE(counted, nullptr) << form.mName;
		EXPECT_EQ(count, 1u) << form.mName;
		EXPECT_FALSE(skev::test::allocationFailed()) << form.mName;
		form.mRelease(counted);

		// The second allocation fails, the ones around it do not.
		skev::test::armAllocationFailure(2);
		void* first = form.mAllocate();
		void* second = nullptr;
		bool threw = false;
		try
		{
			second = form.mAllocate();
		}
		catch (const std::bad_alloc&)
		{
			threw = true;
		}
		void* third = form.mAllocate();
		skev::test::disarmAllocationFailure();
		EXPECT_TRUE(skev::test::allocationFailed()) << form.mName;
		EXPECT_EQ(threw, form.mThrows) << form.mName;
		EXPECT_EQ(second, nullptr) << form.mName;
		EXPECT_NE(first, nullptr) << form.mName;
		EXPECT_NE(third, nullptr) << form.mName;
		form.mRelease(first);
		form.mRelease(third);
	}

	// An exempt thread's allocations are neither counted nor failed.
	skev::test::armAllocationFailure(1);
	void* exempted = nullptr;
	{
		skev::test::ExemptThread exempt;
		exempted = ::operator new(24);
	}
	const std::uint64_t exemptCount = skev::test::disarmAllocationFailure();
	EXPECT_NE(exempted, nullptr);
	EXPECT_EQ(exemptCount, 0u);
	EXPECT_FALSE(skev::test::allocationFailed());
	::operator delete(exempted);
}

// The first large allocation of a thread not exempt waits inside operator new
// until released; smaller ones, an exempt thread's and those after it pass.
TEST(AllocationFailure, HoldsTheFirstLargeAllocationUntilReleased)
{
	constexpr std::size_t large = 1 << 20;
	std::atomic<bool> allocated{ false };
	skev::test::holdAllocation(large);
	{
		skev::test::ExemptThread exempt;
		::operator delete(::operator new(large));
	}
	std::thread held([&] {
		::operator delete(::operator new(24));
		::operator delete[](::operator new[](large));
		allocated = true;
	});
	ASSERT_TRUE(skev::test::waitForHeldAllocation());
	// The held thread is inside operator new: nothing after it has run.
	EXPECT_FALSE(allocated.load());
	// Only one is held at a time: this one passes while the other waits.
	::operator delete(::operator new(large));
	skev::test::releaseHeldAllocation();
	held.join();
	EXPECT_TRUE(allocated.load());
}

#if defined(__SANITIZE_ADDRESS__)
// The replaced operator new hides nothing from the address sanitizer: a block
// freed with another form than the one that made it is still reported.
TEST(AllocationFailureDeathTest, TheAddressSanitizerStillReportsABlockFreedWithTheWrongForm)
{
	struct Case
	{
		const char* mName;
		void (*mMisuse)();
		const char* mReport;
	};
	// Through volatile pointers: the compiler must not see, warn about or drop the pair.
	const Case cases[] = {
		{ "new[] freed with delete", [] { void* volatile block = ::operator new[](16); ::operator delete(block); },
			"alloc-dealloc-mismatch \\(operator new \\[\\] vs operator delete\\)" },
		{ "new freed with delete[]", [] { void* volatile block = ::operator new(16); ::operator delete[](block); },
			"alloc-dealloc-mismatch \\(operator new vs operator delete \\[\\]\\)" },
		{ "malloc freed with delete", [] { void* volatile block = std::malloc(16); ::operator delete(block); },
			"alloc-dealloc-mismatch \\(malloc vs operator delete\\)" },
		{ "freed with the wrong size", [] { void* volatile block = ::operator new(16); ::operator delete(block, 32); },
			"new-delete-type-mismatch" },
	};
	for (const Case& c : cases)
		EXPECT_DEATH(c.mMisuse(), c.mReport) << c.mName;
}
#endif
