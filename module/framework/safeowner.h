#pragma once
// Hand-over of audio objects between the main thread and the audio thread.
//
// Aims:
// - An object that the audio thread may reach (a node, a sample buffer) is
//   never deleted while the audio thread may still use it, and never on the
//   audio thread. Its one owner, SafeOwner<T>, wraps it in a record; letting
//   go marks the record and pushes it onto the deletion queue, stamped with
//   the audio cycle that had begun by then. The audio thread only marks the
//   cycles it has passed; a reclaimer off the audio thread (the main loop, or
//   the node manager's low-priority reaper thread) destroys a record once a
//   cycle that began after its hand-over has passed. Everything the audio
//   thread was doing with the object then is over, and a task enqueued
//   before the hand-over has run.
// - Handles (SafePtr<T>) that audio code keeps read null from the moment of
//   the hand-over, before the object is destroyed. The enqueued flag lives in
//   the cell that handles share, not in the record, so neither a dereference
//   nor a copy of a handle ever reads a record that is being destroyed.
// - An object may prepare for its hand-over: when T has a member
//   `void beforeHandOver()`, the owner calls it on the releasing thread just
//   before it marks the record (audio nodes take themselves out of the graph
//   there, through a task that therefore runs before their destruction).
// - The deletion queue takes records from several producers (the main thread
//   and the track loader's worker): producers serialise on a mutex, the
//   audio thread never touches the queue.
//
// Costs: a hand-over is one release store, one full fence and one queue push
// (which may allocate a new queue block on the producer side); a
// dereference is two loads and one acquire load; the audio thread pays one
// atomic increment and one full fence per cycle.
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
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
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

		// The queue that the record goes to at the hand-over; null for a default-made
		// owner and once the owner has handed over or was moved from.
		virtual DeletionQueue* getDeletionQueue() = 0;
		// The hand-over: marks the record and pushes it onto the deletion queue.
		virtual void enqueueForDeletion() = 0;

	protected:
		// Moves record and queue from source into target. A record that target held
		// before is handed over first. Leaves source empty. Owners of one type only:
		// the record is passed untyped.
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

	private:
		// Raw access for assign alone: outside a move, a record taken from its owner
		// could be destroyed without its hand-over while the audio thread reads it.
		// Releases the record (as void*) to the caller: the owner holds nothing afterwards.
		virtual void* getData() = 0;
		// Takes the record; a record held before is destroyed at once on the calling thread.
		virtual void setData(void* data) = 0;
		virtual void setDeletionQueue(DeletionQueue* queue) = 0;
	};

	// --- Deletion queue ---

	// Records handed over, each destroyed once the audio cycle after its hand-over
	// has passed.
	// Producers: any thread but the audio thread (main thread, track loader worker),
	// serialised by a mutex. The audio thread: beginCycle and endCycle only.
	// Reclaimers: any thread but the audio thread, serialised by a mutex.
	class DeletionQueue
	{
	public:
		using Element = std::unique_ptr<SafeOwnerBase::Data>;

		DeletionQueue() = default;
		DeletionQueue(const DeletionQueue&) = delete;
		DeletionQueue& operator=(const DeletionQueue&) = delete;
		~DeletionQueue() { destroyAll(); }

		// producer: pushes the record, growing the queue when full. The caller has marked
		// the record first. On allocation failure returns false and the record stays with
		// the caller.
		bool enqueue(Element& record)
		{
			std::lock_guard<std::mutex> lock(mProducerMutex);
			// Pairs with the fence in beginCycle: either this stamp counts the cycle that
			// begins next, or that cycle sees the record's mark and leaves the object alone.
			std::atomic_thread_fence(std::memory_order_seq_cst);
			const std::uint64_t stamp = mCyclesBegun.load(std::memory_order_relaxed);
			bool queued = false;
			try
			{
				queued = mQueue.enqueue(Entry{ std::move(record), stamp });
			}
			catch (const std::bad_alloc&)
			{
				queued = false;
			}
			return queued;
		}

		// audio thread: a cycle begins; everything it reads of a handle comes after this.
		void beginCycle()
		{
			mCyclesBegun.fetch_add(1, std::memory_order_relaxed);
			std::atomic_thread_fence(std::memory_order_seq_cst);
		}

		// audio thread: the cycle that began last is over.
		void endCycle()
		{
			mCyclesPassed.store(mCyclesBegun.load(std::memory_order_relaxed), std::memory_order_release);
		}

		// reclaimer: destroys the records whose cycle has passed, oldest first; returns how many.
		std::size_t reclaim()
		{
			std::lock_guard<std::mutex> lock(mReclaimMutex);
			const std::uint64_t passed = mCyclesPassed.load(std::memory_order_acquire);
			std::size_t count = 0;
			// Stamps grow along the queue: the producers stamp under their mutex.
			for (Entry* front = mQueue.peek(); front != nullptr && front->mStamp < passed; front = mQueue.peek())
			{
				mQueue.pop();
				++count;
			}
			return count;
		}

		// Destroys everything queued; only while no audio thread runs.
		std::size_t destroyAll()
		{
			std::lock_guard<std::mutex> lock(mReclaimMutex);
			std::size_t count = 0;
			while (mQueue.pop())
				++count;
			return count;
		}

		// any thread: approximate number of records waiting.
		std::size_t sizeApprox() const { return mQueue.size_approx(); }

	private:
		struct Entry
		{
			Element mRecord;
			std::uint64_t mStamp;	// cycles begun at the hand-over
		};

		moodycamel::ReaderWriterQueue<Entry, 512> mQueue{512};
		std::mutex mProducerMutex;
		std::mutex mReclaimMutex;
		std::atomic<std::uint64_t> mCyclesBegun{0};
		std::atomic<std::uint64_t> mCyclesPassed{0};
	};

	namespace detail
	{
		template <typename T, typename = void>
		struct HasBeforeHandOver : std::false_type {};

		template <typename T>
		struct HasBeforeHandOver<T, std::void_t<decltype(std::declval<T&>().beforeHandOver())>> : std::true_type {};
	}

	// --- Owner ---

	template <typename T>
	class SafeOwner : public SafeOwnerBase
	{
	public:
		class Data;

		// What handles share: the record's address (null once it is destroyed) and the
		// enqueued flag (set at the hand-over). It outlives the record while handles hold it.
		struct Cell
		{
			explicit Cell(Data* record) : mRecord(record) {}
			std::atomic<Data*> mRecord;
			std::atomic<bool> mEnqueued{false};
		};

		// The record: the object and its cell.
		class Data : public SafeOwnerBase::Data
		{
		public:
			explicit Data(T* object) : mObject(object), mCell(std::make_shared<Cell>(this)) {}
			Data(const Data&) = delete;
			Data& operator=(const Data&) = delete;

			~Data() override
			{
				// Every handle's getOwnerData reads null from here on.
				mCell->mRecord.store(nullptr, std::memory_order_release);
				mCell.reset();
				delete mObject;
			}

			T* mObject = nullptr;
			std::shared_ptr<Cell> mCell;
		};

		SafeOwner() = default;

		// Takes ownership of object, even when making its record throws (the object is
		// then destroyed); records go to queue when handed over.
		SafeOwner(DeletionQueue& queue, T* object) : mQueue(&queue)
		{
			std::unique_ptr<T> owned(object);
			if (owned != nullptr)
			{
				mData = new Data(owned.get());
				owned.release();
			}
		}

		SafeOwner(SafeOwner&& other) noexcept { SafeOwnerBase::assign(other, *this); }

		SafeOwner& operator=(SafeOwner&& other) noexcept
		{
			SafeOwnerBase::assign(other, *this);
			return *this;
		}

		~SafeOwner() override { enqueueForDeletion(); }

		DeletionQueue* getDeletionQueue() override { return mQueue; }

		void enqueueForDeletion() override
		{
			if (mData == nullptr)
			{
				mQueue = nullptr;
				return;
			}
			if constexpr (detail::HasBeforeHandOver<T>::value)
			{
				// Without a queue the object goes at once and prepares nothing.
				if (mQueue != nullptr)
					mData->mObject->beforeHandOver();
			}
			mData->mCell->mEnqueued.store(true, std::memory_order_release);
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

		// The record's cell, for building handles; null when the owner holds nothing.
		const std::shared_ptr<Cell>* getCell() const { return mData != nullptr ? &mData->mCell : nullptr; }

	private:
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

		void setDeletionQueue(DeletionQueue* queue) override { mQueue = queue; }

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

	// A handle to an object of a SafeOwner. Any thread may copy, assign and destroy
	// handles; the audio thread dereferences them. Dropping the last share of a cell
	// frees it, so the audio thread never lets go of a handle itself (tasks carry
	// handles back to be destroyed off the audio thread).
	template <typename T>
	class SafePtr : public SafePtrBase
	{
	public:
		using Data = typename SafeOwner<T>::Data;
		using Cell = typename SafeOwner<T>::Cell;

		SafePtr() = default;

		// Shares the cell of the owner's record; empty when the owner holds nothing.
		SafePtr(const SafeOwner<T>& owner)
		{
			if (const std::shared_ptr<Cell>* cell = owner.getCell())
				mCell = *cell;
		}

		// A copy shares the source's cell while that cell still names a record, handed
		// over or not; a source whose record is gone gives an empty copy. Only the cell
		// is read, never the record.
		SafePtr(const SafePtr& other) : mCell(liveCell(other)) {}

		SafePtr& operator=(const SafePtr& other)
		{
			if (this != &other)
				mCell = liveCell(other);
			return *this;
		}

		SafePtr(SafePtr&& other) noexcept = default;
		SafePtr& operator=(SafePtr&& other) noexcept = default;
		~SafePtr() override = default;

		// The record that the cell names now (null once destroyed, or for an empty handle).
		void* getOwnerData() const override { return mCell ? mCell->mRecord.load(std::memory_order_acquire) : nullptr; }

		// Shares the cell of a live record (the caller keeps it alive); null empties the handle.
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

		// audio thread: the object until the hand-over; null from then on.
		T* get() const
		{
			if (!mCell || mCell->mEnqueued.load(std::memory_order_acquire))
				return nullptr;
			Data* record = mCell->mRecord.load(std::memory_order_acquire);
			return record != nullptr ? record->mObject : nullptr;
		}

		T* operator->() const { return get(); }
		T& operator*() const { return *get(); }
		explicit operator bool() const { return get() != nullptr; }

	private:
		static std::shared_ptr<Cell> liveCell(const SafePtr& other)
		{
			if (other.mCell && other.mCell->mRecord.load(std::memory_order_acquire) != nullptr)
				return other.mCell;
			return nullptr;
		}

		std::shared_ptr<Cell> mCell;
	};
}
