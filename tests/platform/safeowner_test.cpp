// Hand-over of audio objects: owners, handles and the deletion queue.

#include "platform/audio/multisamplebuffer.h"
#include "module/framework/safeowner.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace skev::audio;

namespace
{
	// Counts its destructions, so a test sees exactly when and how often it goes.
	struct Tracked
	{
		// The counter belongs to the test, which reads it to see when and how often the object was
		// destroyed.
		explicit Tracked(int* destroyed) : mDestroyed(destroyed) {}
		~Tracked() { ++*mDestroyed; }
		int* mDestroyed;
		// A known value lets a test check that a handle still reaches the live object.
		int mValue = 7;
	};
}

// Hand-over has two stages. enqueueForDeletion makes every handle read null at once, while the
// object itself is destroyed only when the queue is consumed.
TEST(SafeOwner, HandOverMarksAtOnceAndDestroysWhenConsumed)
{
	DeletionQueue queue;
	int destroyed = 0;
	SafeOwner<Tracked> owner(queue, new Tracked(&destroyed));
	SafePtr<Tracked> handle(owner);
	ASSERT_EQ(handle.get(), owner.get());
	EXPECT_EQ(handle->mValue, 7);

	// After hand-over the handle reads null but still points at the queued record, and the owner
	// has dropped both its object and its queue.
	owner.enqueueForDeletion();
	EXPECT_EQ(handle.get(), nullptr) << "a handed-over record must read null before it is destroyed";
	EXPECT_NE(handle.getOwnerData(), nullptr) << "the record still exists in the queue";
	EXPECT_EQ(destroyed, 0);
	EXPECT_EQ(owner.get(), nullptr);
	EXPECT_EQ(owner.getDeletionQueue(), nullptr);

	// The owner no longer has a queue, so the second call publishes nothing and the count stays at
	// 1.
	owner.enqueueForDeletion();	// second call: nothing
	EXPECT_EQ(queue.getPublishedCount(), 1u);

	// Consuming the one published entry destroys the object and clears the handle's record
	// pointer, and a copy made afterwards is empty too.
	EXPECT_EQ(queue.destroy(queue.getPublishedCount()), 1u);
	EXPECT_EQ(destroyed, 1);
	EXPECT_EQ(handle.getOwnerData(), nullptr);
	SafePtr<Tracked> copy(handle);
	EXPECT_EQ(copy.getOwnerData(), nullptr);
	EXPECT_EQ(copy.get(), nullptr);
}

// An owner with no queue does nothing on hand-over. An owner whose record was taken with getData
// publishes nothing when it goes out of scope.
TEST(SafeOwner, EmptyOwnerAndGetDataPushNothing)
{
	DeletionQueue queue;
	{
		SafeOwner<Tracked> empty;
		empty.enqueueForDeletion();
	}
	int destroyed = 0;
	void* record = nullptr;
	{
		SafeOwner<Tracked> owner(queue, new Tracked(&destroyed));
		// getData gives up the record: the owner reads null and will not destroy or publish it.
		record = owner.getData();
		EXPECT_EQ(owner.get(), nullptr);
	}
	EXPECT_EQ(queue.getPublishedCount(), 0u) << "an owner that released its record pushes nothing";
	EXPECT_EQ(destroyed, 0);

	// The released record can be adopted by another owner, which hands it over.
	{
		SafeOwner<Tracked> adopter;
		// The adopter gets a queue before the record, so when it leaves scope it publishes the
		// record rather than dropping it, and destroyAll then reports 1.
		adopter.setDeletionQueue(&queue);
		adopter.setData(record);
		EXPECT_EQ(adopter->mValue, 7);
	}
	EXPECT_EQ(queue.destroyAll(), 1u);
	EXPECT_EQ(destroyed, 1);
}

// Replacing a record with setData destroys the old one directly instead of publishing it.
TEST(SafeOwner, SetDataDestroysThePreviousRecordAtOnce)
{
	DeletionQueue queue;
	int first = 0;
	int second = 0;
	SafeOwner<Tracked> owner(queue, new Tracked(&first));
	SafePtr<Tracked> handle(owner);
	SafeOwner<Tracked> other(queue, new Tracked(&second));

	// other gives up its record through getData, so owner becomes its sole holder and other will
	// not publish it later.
	owner.setData(other.getData());
	EXPECT_EQ(first, 1) << "a replaced record is destroyed on the calling thread";
	EXPECT_EQ(handle.getOwnerData(), nullptr);
	EXPECT_EQ(queue.getPublishedCount(), 0u);

	// Setting null destroys the current record at once, again without touching the queue.
	owner.setData(nullptr);
	EXPECT_EQ(second, 1);
	EXPECT_EQ(owner.get(), nullptr);
	EXPECT_EQ(queue.getPublishedCount(), 0u);
}

// Pointing a handle at a record changes what it reads but never destroys anything. Only the
// owner's queue path destroys.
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

	// A default handle has no record and reads null until it is given one.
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
	// Both handles share one cell, so consuming the queue empties the copy as well.
	queue.destroyAll();
	EXPECT_EQ(copy.getOwnerData(), nullptr);
	EXPECT_EQ(destroyed, 1);
}

// Move-assignment differs from setData: the record being replaced is published to the queue and
// not destroyed on the spot.
TEST(SafeOwner, MoveAssignmentHandsOverTheReplacedRecord)
{
	DeletionQueue queue;
	int first = 0;
	int second = 0;
	SafeOwner<Tracked> owner(queue, new Tracked(&first));
	SafePtr<Tracked> firstHandle(owner);
	SafeOwner<Tracked> next(queue, new Tracked(&second));
	Tracked* nextObject = next.get();

	// The moved-from owner loses both its object and its queue, and owner takes over the queue.
	owner = std::move(next);
	EXPECT_EQ(owner.get(), nextObject);
	EXPECT_EQ(next.get(), nullptr);
	EXPECT_EQ(next.getDeletionQueue(), nullptr);
	EXPECT_EQ(owner.getDeletionQueue(), &queue);
	EXPECT_EQ(firstHandle.get(), nullptr) << "the replaced record goes through the queue";
	EXPECT_EQ(first, 0);
	EXPECT_EQ(queue.destroyAll(), 1u);
	EXPECT_EQ(first, 1);

	// Move construction keeps the same object, which still goes through the queue when handed
	// over.
	SafeOwner<Tracked> moved(std::move(owner));
	EXPECT_EQ(moved.get(), nextObject);
	moved.enqueueForDeletion();
	queue.destroyAll();
	EXPECT_EQ(second, 1);
}

// A real buffer type follows the same path: the owner's destructor hands it over, and the consumer
// frees it by draining the queue.
TEST(SafeOwner, SampleBufferIsFreedByTheConsumer)
{
	DeletionQueue queue;
	SafePtr<MultiSampleBuffer> handle;
	{
		// Two channels of 1000 samples, as the next two checks read back.
		SafeOwner<MultiSampleBuffer> owner(queue, new MultiSampleBuffer(2, 1000));
		handle = SafePtr<MultiSampleBuffer>(owner);
		ASSERT_EQ(handle->getChannelCount(), 2);
		EXPECT_EQ(handle->getSize(), 1000u);
	}
	// Once the owner is gone, the handle reads null while its record waits in the queue.
	EXPECT_EQ(handle.get(), nullptr);
	EXPECT_NE(handle.getOwnerData(), nullptr);
	EXPECT_EQ(queue.destroy(queue.getPublishedCount()), 1u);
	EXPECT_EQ(handle.getOwnerData(), nullptr);
}
