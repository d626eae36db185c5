#pragma once
// Hand-over of audio objects between the main thread and the audio thread.
//
// Aims:
// - An object that the audio thread may reach (a node, a sample buffer) is
//   never deleted on another thread while the audio thread runs. Its one
//   owner, SafeOwner<T>, wraps it in a record; letting go marks the record
//   and pushes it onto the node manager's deletion queue, and the audio
//   thread destroys it at the start of a later cycle.
// - Handles (SafePtr<T>) that audio code keeps read null from the moment of
//   the hand-over, before the object is destroyed: one acquire load of the
//   record's enqueued flag per dereference.
// - The deletion queue takes records from several producers (the main
//   thread and the track loader's worker): producers serialise on a mutex,
//   the consumer (the audio thread) never locks and never allocates.
//
// Costs: a hand-over is one release store and one queue push (which may
// allocate a new queue block on the producer side); a dereference is two
// loads and one acquire load.
//
// Refuses: nothing is reported. When the queue cannot allocate, the record
// is destroyed at once on the calling thread.

// The queue orders its element accesses with stand-alone fences, which the
// thread sanitizer does not model; give it the annotations it asks for.
#if defined(__SANITIZE_THREAD__) && !defined(AE_TSAN_ANNOTATE_RELEASE)
extern "C" void AnnotateHappensBefore(const char*, int, void*);
extern "C" void AnnotateHappensAfter(const char*, int, void*);
namespace skev::audio::detail { inline int queueTsanToken; }
#define AE_TSAN_ANNOTATE_RELEASE() AnnotateHappensBefore(__FILE__, __LINE__, (void*)(&::skev::audio::detail::queueTsanToken))
#define AE_TSAN_ANNOTATE_ACQUIRE() AnnotateHappensAfter(__FILE__, __LINE__, (void*)(&::skev::audio::detail::queueTsanToken))
#endif
#include <readerwriterqueue/readerwriterqueue.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace skev::audio
{
	class DeletionQueue;

	// --- Owner base ---

	class SafeOwnerBase
	{
	public:
		// A record: the element type of the deletion queue.
		class Data
		{
		public:
			virtual ~Data() = default;
		};

		SafeOwnerBase() = default;
		SafeOwnerBase(const SafeOwnerBase&) = delete;
		SafeOwnerBase& operator=(const SafeOwnerBase&) = delete;
		virtual ~SafeOwnerBase() = default;

		// Releases the record (as void*) to the caller: the owner holds nothing afterwards.
		virtual void* getData() = 0;
		// Takes the record; a record held before is destroyed at once on the calling thread.
		virtual void setData(void* data) = 0;
		virtual DeletionQueue* getDeletionQueue() = 0;
		virtual void setDeletionQueue(DeletionQueue* queue) = 0;
		// The hand-over: marks the record and pushes it onto the deletion queue.
		virtual void enqueueForDeletion() = 0;

		// Moves record and queue from source into target. A record that target held
		// before is handed over first. Leaves source empty.
		static void assign(SafeOwnerBase& source, SafeOwnerBase& target)
		{
			if (&source == &target)
				return;
			target.enqueueForDeletion();
			DeletionQueue* queue = source.getDeletionQueue();
			void* data = source.getData();
			source.setDeletionQueue(nullptr);
			target.setDeletionQueue(queue);
			target.setData(data);
		}
	};

	// --- Deletion queue ---

	// Records handed over for destruction on the audio thread.
	// Producers: any thread (main thread, track loader worker), serialised by a mutex.
	// Consumer: the audio thread only; it never locks.
	class DeletionQueue
	{
	public:
		using Element = std::unique_ptr<SafeOwnerBase::Data>;

		// any thread: pushes the record, growing the queue when full. On allocation
		// failure returns false and the record stays with the caller.
		bool enqueue(Element& record)
		{
			std::lock_guard<std::mutex> lock(mProducerMutex);
			bool queued = false;
			try
			{
				queued = mQueue.enqueue(std::move(record));
			}
			catch (const std::bad_alloc&)
			{
				queued = false;
			}
			if (queued)
				mPublished.fetch_add(1, std::memory_order_release);
			return queued;
		}

		// audio thread: the number of records that are ready to be destroyed.
		std::size_t getPublishedCount() const
		{
			return mPublished.load(std::memory_order_acquire) - mConsumed;
		}

		// audio thread: destroys at most maxCount records, oldest first; returns how many.
		std::size_t destroy(std::size_t maxCount)
		{
			std::size_t count = 0;
			Element record;
			while (count < maxCount && mQueue.try_dequeue(record))
			{
				record.reset();
				++count;
			}
			mConsumed += count;
			return count;
		}

		// Destroys everything queued; only while no audio thread runs.
		std::size_t destroyAll() { return destroy(static_cast<std::size_t>(-1)); }

		// any thread: approximate number of queued records.
		std::size_t sizeApprox() const { return mQueue.size_approx(); }

	private:
		moodycamel::ReaderWriterQueue<Element, 512> mQueue{512};
		std::mutex mProducerMutex;
		std::atomic<std::size_t> mPublished{0};
		std::size_t mConsumed = 0;	// audio thread
	};

	// --- Owner ---

	template <typename T>
	class SafeOwner : public SafeOwnerBase
	{
	public:
		// The record: the object, the cell that handles share, and the enqueued flag.
		class Data : public SafeOwnerBase::Data
		{
		public:
			explicit Data(T* object) : mObject(object), mCell(std::make_shared<Cell>(this)) {}
			Data(const Data&) = delete;
			Data& operator=(const Data&) = delete;

			~Data() override
			{
				// Every handle's getOwnerData reads null from here on.
				mCell->store(nullptr, std::memory_order_release);
				mCell.reset();
				delete mObject;
			}

			// The cell is atomic so that a handle may be copied on the main thread
			// while the audio thread destroys the record it named.
			using Cell = std::atomic<Data*>;

			T* mObject = nullptr;
			std::shared_ptr<Cell> mCell;
			std::atomic<bool> mEnqueued{false};
		};

		SafeOwner() = default;

		// Takes ownership of object; records go to queue when handed over.
		SafeOwner(DeletionQueue& queue, T* object) : mQueue(&queue)
		{
			if (object != nullptr)
				mData = new Data(object);
		}

		SafeOwner(SafeOwner&& other) noexcept { SafeOwnerBase::assign(other, *this); }

		SafeOwner& operator=(SafeOwner&& other) noexcept
		{
			SafeOwnerBase::assign(other, *this);
			return *this;
		}

		~SafeOwner() override { enqueueForDeletion(); }

		void* getData() override
		{
			Data* data = mData;
			mData = nullptr;
			return data;
		}

		void setData(void* data) override
		{
			Data* previous = mData;
			mData = static_cast<Data*>(data);
			delete previous;
		}

		DeletionQueue* getDeletionQueue() override { return mQueue; }
		void setDeletionQueue(DeletionQueue* queue) override { mQueue = queue; }

		void enqueueForDeletion() override
		{
			if (mData == nullptr)
			{
				mQueue = nullptr;
				return;
			}
			mData->mEnqueued.store(true, std::memory_order_release);
			DeletionQueue::Element record(mData);
			mData = nullptr;
			if (mQueue == nullptr || !mQueue->enqueue(record))
				record.reset();
			mQueue = nullptr;
		}

		// The owned object, null when the owner holds nothing (main thread).
		T* get() const { return mData != nullptr ? mData->mObject : nullptr; }
		T* operator->() const { return get(); }
		T& operator*() const { return *get(); }
		explicit operator bool() const { return get() != nullptr; }

		// The record, for building handles.
		Data* getRecord() const { return mData; }

	private:
		Data* mData = nullptr;
		DeletionQueue* mQueue = nullptr;
	};

	// --- Handle ---

	class SafePtrBase
	{
	public:
		virtual ~SafePtrBase() = default;
		virtual void* getOwnerData() const = 0;
		virtual void setOwnerData(void* data) = 0;
	};

	template <typename T>
	class SafePtr : public SafePtrBase
	{
	public:
		using Data = typename SafeOwner<T>::Data;
		using Cell = typename Data::Cell;

		SafePtr() = default;

		// Shares the cell of the owner's record; empty when the owner holds nothing.
		SafePtr(const SafeOwner<T>& owner)
		{
			if (owner.getRecord() != nullptr)
				mCell = owner.getRecord()->mCell;
		}

		// A copy shares the cell of the record that the source names now; the enqueued
		// flag is not consulted. A source whose record is gone gives an empty copy.
		SafePtr(const SafePtr& other) { setOwnerData(other.getOwnerData()); }

		SafePtr& operator=(const SafePtr& other)
		{
			if (this != &other)
				setOwnerData(other.getOwnerData());
			return *this;
		}

		SafePtr(SafePtr&& other) noexcept = default;
		SafePtr& operator=(SafePtr&& other) noexcept = default;
		~SafePtr() override = default;

		// The record that the cell names now (null once destroyed, or for an empty handle).
		void* getOwnerData() const override { return mCell ? mCell->load(std::memory_order_acquire) : nullptr; }

		void setOwnerData(void* data) override
		{
			if (data == nullptr)
			{
				mCell.reset();
				return;
			}
			Data* record = static_cast<Data*>(data);
			if (mCell != record->mCell)
				mCell = record->mCell;
		}

		// audio thread: the object while its record is live; null from the hand-over on.
		T* get() const
		{
			if (!mCell)
				return nullptr;
			Data* record = mCell->load(std::memory_order_acquire);
			if (record == nullptr || record->mEnqueued.load(std::memory_order_acquire))
				return nullptr;
			return record->mObject;
		}

		T* operator->() const { return get(); }
		T& operator*() const { return *get(); }
		explicit operator bool() const { return get() != nullptr; }

	private:
		std::shared_ptr<Cell> mCell;
	};
}
