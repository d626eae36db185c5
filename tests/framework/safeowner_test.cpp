// Hand-over of audio objects: owners, handles and the deletion queue. The
// tests play the audio thread's part with beginCycle and endCycle.

#include "platform/audio/multisamplebuffer.h"
#include "module/framework/safeowner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

using namespace skev::audio;

namespace
{
	// Counts its destructions, so a test sees exactly when and how often it goes.
	struct Tracked
	{
		explicit Tracked(int* destroyed) : mDestroyed(destroyed) {}
		~Tracked() { ++*mDestroyed; }
		int* mDestroyed;
		int mValue = 7;
	};

	// The record itself is reachable only through a move: taken out of its owner
	// any other way, it could be destroyed without its hand-over.
	template <typename T, typename = void>
	struct ReleasesItsRecord : std::false_type {};
	template <typename T>
	struct ReleasesItsRecord<T, std::void_t<decltype(std::declval<T&>().getData())>> : std::true_type {};
	template <typename T, typename = void>
	struct AdoptsARecord : std::false_type {};
	template <typename T>
	struct AdoptsARecord<T, std::void_t<decltype(std::declval<T&>().setData(nullptr))>> : std::true_type {};
	template <typename T, typename = void>
	struct AssignsFromOutside : std::false_type {};
	template <typename T>
	struct AssignsFromOutside<T, std::void_t<decltype(T::assign(std::declval<T&>(), std::declval<T&>()))>> : std::true_type {};
	static_assert(!ReleasesItsRecord<SafeOwner<Tracked>>::value && !ReleasesItsRecord<SafeOwnerBase>::value);
	static_assert(!AdoptsARecord<SafeOwner<Tracked>>::value && !AdoptsARecord<SafeOwnerBase>::value);
	static_assert(!AssignsFromOutside<SafeOwner<Tracked>>::value && !AssignsFromOutside<SafeOwnerBase>::value);

	// One audio cycle from its beginning to its end.
	void passCycle(DeletionQueue& queue)
	{
		queue.beginCycle();
		queue.endCycle();
	}
}

TEST(SafeOwner, HandOverMarksAtOnceAndDestroysWhenConsumed)
{
	DeletionQueue queue;
	int destroyed = 0;
	SafeOwner<Tracked> owner(queue, new Tracked(&destroyed));
	SafePtr<Tracked> handle(owner);
	ASSERT_EQ(handle.get(), owner.get());
	EXPECT_EQ(handle->mValue, 7);

	owner.enqueueForDeletion();
	EXPECT_EQ(handle.get(), nullptr) << "a handed-over record must read null before it is destroyed";
	EXPECT_NE(handle.getOwnerData(), nullptr) << "the record still exists in the queue";
	EXPECT_EQ(destroyed, 0);
	EXPECT_EQ(owner.get(), nullptr);
	EXPECT_EQ(owner.getDeletionQueue(), nullptr);

	owner.enqueueForDeletion();	// second call: nothing
	EXPECT_EQ(queue.sizeApprox(), 1u);

	EXPECT_EQ(queue.reclaim(), 0u) << "no cycle has passed since the hand-over";
	passCycle(queue);
	EXPECT_EQ(queue.reclaim(), 1u);
	EXPECT_EQ(destroyed, 1);
	EXPECT_EQ(handle.getOwnerData(), nullptr);
	SafePtr<Tracked> copy(handle);
	EXPECT_EQ(copy.getOwnerData(), nullptr);
	EXPECT_EQ(copy.get(), nullptr);
}

TEST(SafeOwner, EmptyAndMovedFromOwnersPushNothing)
{
	DeletionQueue queue;
	{
		SafeOwner<Tracked> empty;
		empty.enqueueForDeletion();
	}
	EXPECT_EQ(queue.sizeApprox(), 0u);

	int destroyed = 0;
	{
		SafeOwner<Tracked> adopter;
		{
			SafeOwner<Tracked> owner(queue, new Tracked(&destroyed));
			SafePtr<Tracked> handle(owner);
			adopter = std::move(owner);
			EXPECT_EQ(owner.get(), nullptr);
			EXPECT_EQ(owner.getDeletionQueue(), nullptr);
			EXPECT_EQ(handle.get(), adopter.get()) << "a move keeps the record: handles follow it";
		}
		EXPECT_EQ(queue.sizeApprox(), 0u) << "an owner that was moved from pushes nothing";
		EXPECT_EQ(destroyed, 0);
		EXPECT_EQ(adopter->mValue, 7);
		EXPECT_EQ(adopter.getDeletionQueue(), &queue);
	}
	EXPECT_EQ(queue.destroyAll(), 1u) << "the adopter hands the record over";
	EXPECT_EQ(destroyed, 1);
}

TEST(SafePtr, SetOwnerDataSharesOrEmpties)
{
	DeletionQueue queue;
	int destroyed = 0;
	SafeOwner<Tracked> owner(queue, new Tracked(&destroyed));
	SafePtr<Tracked> handle(owner);
	void* record = handle.getOwnerData();

	handle.setOwnerData(record);	// the cell it already shares: nothing changes
	EXPECT_EQ(handle.getOwnerData(), record);
	EXPECT_EQ(handle.get(), owner.get());

	SafePtr<Tracked> empty;
	EXPECT_EQ(empty.get(), nullptr);
	empty.setOwnerData(record);
	EXPECT_EQ(empty.get(), owner.get());

	handle.setOwnerData(nullptr);
	EXPECT_EQ(handle.get(), nullptr);
	EXPECT_EQ(handle.getOwnerData(), nullptr);
	EXPECT_EQ(destroyed, 0);
}

TEST(SafePtr, CopyOfHandedOverRecordSharesItsCell)
{
	DeletionQueue queue;
	int destroyed = 0;
	SafeOwner<Tracked> owner(queue, new Tracked(&destroyed));
	SafePtr<Tracked> handle(owner);
	owner.enqueueForDeletion();

	// The enqueued flag is not consulted when copying: the copy names the same record
	// and reads null like the source.
	SafePtr<Tracked> copy(handle);
	EXPECT_EQ(copy.getOwnerData(), handle.getOwnerData());
	EXPECT_EQ(copy.get(), nullptr);
	queue.destroyAll();
	EXPECT_EQ(copy.getOwnerData(), nullptr);
	EXPECT_EQ(destroyed, 1);
}

TEST(SafeOwner, MoveAssignmentHandsOverTheReplacedRecord)
{
	DeletionQueue queue;
	int first = 0;
	int second = 0;
	SafeOwner<Tracked> owner(queue, new Tracked(&first));
	SafePtr<Tracked> firstHandle(owner);
	SafeOwner<Tracked> next(queue, new Tracked(&second));
	Tracked* nextObject = next.get();

	owner = std::move(next);
	EXPECT_EQ(owner.get(), nextObject);
	EXPECT_EQ(next.get(), nullptr);
	EXPECT_EQ(next.getDeletionQueue(), nullptr);
	EXPECT_EQ(owner.getDeletionQueue(), &queue);
	EXPECT_EQ(firstHandle.get(), nullptr) << "the replaced record goes through the queue";
	EXPECT_EQ(first, 0);
	EXPECT_EQ(queue.destroyAll(), 1u);
	EXPECT_EQ(first, 1);

	SafeOwner<Tracked> moved(std::move(owner));
	EXPECT_EQ(moved.get(), nextObject);
	moved.enqueueForDeletion();
	queue.destroyAll();
	EXPECT_EQ(second, 1);
}

TEST(SafeOwner, SampleBufferIsFreedByTheConsumer)
{
	DeletionQueue queue;
	SafePtr<MultiSampleBuffer> handle;
	{
		SafeOwner<MultiSampleBuffer> owner(queue, new MultiSampleBuffer(2, 1000));
		handle = SafePtr<MultiSampleBuffer>(owner);
		ASSERT_EQ(handle->getChannelCount(), 2);
		EXPECT_EQ(handle->getSize(), 1000u);
	}
	EXPECT_EQ(handle.get(), nullptr);
	EXPECT_NE(handle.getOwnerData(), nullptr);
	passCycle(queue);
	EXPECT_EQ(queue.reclaim(), 1u);
	EXPECT_EQ(handle.getOwnerData(), nullptr);
}

TEST(DeletionQueue, ARecordWaitsForTheCycleThatBeganAfterItsHandOver)
{
	DeletionQueue queue;
	int before = 0;
	int during = 0;
	SafeOwner<Tracked> early(queue, new Tracked(&before));
	SafeOwner<Tracked> late(queue, new Tracked(&during));

	early.enqueueForDeletion();
	queue.beginCycle();
	// Handed over while a cycle runs: that cycle may still be using the object.
	late.enqueueForDeletion();
	queue.endCycle();
	EXPECT_EQ(queue.reclaim(), 1u);
	EXPECT_EQ(before, 1);
	EXPECT_EQ(during, 0);

	passCycle(queue);
	EXPECT_EQ(queue.reclaim(), 1u);
	EXPECT_EQ(during, 1);
}

TEST(SafePtr, CopiesAndDereferencesNeverReadTheRecord)
{
	// The flag and the address live in the cell: once the record is gone, a copy of a
	// handle that shared it is empty, and a dereference reads null without touching it.
	DeletionQueue queue;
	int destroyed = 0;
	SafeOwner<Tracked> owner(queue, new Tracked(&destroyed));
	SafePtr<Tracked> handle(owner);
	owner.enqueueForDeletion();
	EXPECT_EQ(queue.destroyAll(), 1u);
	EXPECT_EQ(destroyed, 1);
	EXPECT_EQ(handle.get(), nullptr);
	SafePtr<Tracked> copy(handle);
	EXPECT_EQ(copy.getOwnerData(), nullptr);
	SafePtr<Tracked> assigned;
	assigned = handle;
	EXPECT_EQ(assigned.getOwnerData(), nullptr);
}

TEST(SafePtrThreads, HandlesAreCopiedWhileAnotherThreadDestroysTheRecord)
{
	// The main thread copies handles of a record while the reclaimer destroys it; under
	// the sanitizers a copy that read the record would show as a race or a use after free.
	DeletionQueue queue;
	for (int round = 0; round < 200; ++round)
	{
		int destroyed = 0;
		SafeOwner<Tracked> owner(queue, new Tracked(&destroyed));
		SafePtr<Tracked> handle(owner);
		owner.enqueueForDeletion();
		passCycle(queue);

		std::atomic<bool> start{false};
		std::thread reclaimer([&]() {
			while (!start.load())
				std::this_thread::yield();
			queue.reclaim();
		});
		start = true;
		for (int i = 0; i < 200; ++i)
		{
			SafePtr<Tracked> copy(handle);
			SafePtr<Tracked> second;
			second = copy;
			EXPECT_EQ(second.get(), nullptr);
		}
		reclaimer.join();
		EXPECT_EQ(destroyed, 1);
		EXPECT_EQ(handle.getOwnerData(), nullptr);
		SafePtr<Tracked> after(handle);
		EXPECT_EQ(after.getOwnerData(), nullptr);
	}
}
