#pragma once
// "Latest wins" between a worker and the main thread: a slot for one value,
// where a newer value replaces one that was not taken yet, and the reader
// takes it when it looks (or waits for it). The track loader's requests
// travel through one from the main thread to its worker; the tracks the
// worker brings back to the browser page travel through another.
//
// Aims:
// - At most one value waits. A value that is replaced, refused or dropped is
//   destroyed at once, on the thread whose call replaced, refused or dropped
//   it, outside the lock: its destructor may take locks of its own, and a
//   reader never pays for values it did not take.
// - A reader that looks at an empty slot pays one atomic load and no lock
//   (the main thread looks every frame).
// - The reader can tell whether the value it took last is still the latest:
//   `superseded` is raised by every put, clear, new round and close, and
//   lowered by the take of a value, both under the lock. A put that comes
//   after a take is therefore never missed, and a take never sees the flag
//   of the put it took. The flag is an atomic that lives as long as the
//   slot, so long work on a taken value can poll it to stop early.
// - Rounds: newRound drops the waiting value and refuses, from then on, the
//   values put for an earlier round. An answer to an older request can
//   neither stand in for the newer answer nor push it out of the slot.
// - Closing wins: once closed, the waiting value is dropped, a waiting
//   reader wakes with nothing, and every put is refused.
//
// Threads: every call is safe on any thread. Meant for one reader (take,
// waitAndTake and superseded speak of the reader's last take) and any
// number of writers.
//
// Costs: a put, take, clear or new round is one short lock and one move of
// the value; a look at an empty slot is one acquire load.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace skev
{
	template <typename T>
	class LatestSlot
	{
	public:
		LatestSlot() = default;
		LatestSlot(const LatestSlot&) = delete;
		LatestSlot& operator=(const LatestSlot&) = delete;

		// Leaves a value for the current round; a value not yet taken is destroyed here.
		// Returns false (the value destroyed here) once the slot is closed.
		bool put(T value) { return leave(std::move(value), nullptr); }

		// As put, but only while `round` is the current round: a value for an earlier
		// round is refused and destroyed here.
		bool put(T value, std::uint64_t round) { return leave(std::move(value), &round); }

		// Starts a new round and returns its number (the first is 1; before it, 0 is
		// current): the waiting value is dropped here and the reader's is superseded.
		std::uint64_t newRound()
		{
			std::uint64_t round = 0;
			drop([&] { round = ++mRound; });
			return round;
		}

		// Drops the waiting value here; the reader's value is superseded.
		void clear() { drop([] {}); }

		// Closes the slot for good: the waiting value is dropped here, a waiting reader
		// wakes with nothing, puts are refused.
		void close()
		{
			drop([this] {
				mClosed = true;
				mWake.notify_all();
			});
		}

		// reader: moves the waiting value into `out`; false, with `out` untouched, when
		// none waits.
		bool take(T& out)
		{
			if (!mFull.load(std::memory_order_acquire))
				return false;
			std::optional<T> taken;
			{
				std::lock_guard<std::mutex> lock(mMutex);
				takeLocked(taken);
			}
			if (!taken)
				return false;
			out = std::move(*taken);
			return true;
		}

		// reader: waits for a value and moves it into `out`; false once the slot is
		// closed, even with a value waiting.
		bool waitAndTake(T& out)
		{
			std::optional<T> taken;
			{
				std::unique_lock<std::mutex> lock(mMutex);
				mWake.wait(lock, [this] { return mClosed || mValue.has_value(); });
				if (mClosed)
					return false;
				takeLocked(taken);
			}
			out = std::move(*taken);
			return true;
		}

		// any thread: whether something came after the reader's last take (a put, a
		// clear, a new round or the close).
		const std::atomic<bool>& superseded() const { return mSuperseded; }

	private:
		bool leave(T&& value, const std::uint64_t* round)
		{
			std::optional<T> rest(std::move(value));
			{
				std::lock_guard<std::mutex> lock(mMutex);
				if (mClosed || (round != nullptr && *round != mRound))
					return false;
				mValue.swap(rest);
				mFull.store(true, std::memory_order_release);
				mSuperseded = true;
				mWake.notify_one();
			}
			// `rest` holds the value replaced, if any; it goes here, outside the lock.
			return true;
		}

		template <typename F>
		void drop(F&& alsoLocked)
		{
			std::optional<T> dropped;
			{
				std::lock_guard<std::mutex> lock(mMutex);
				dropped.swap(mValue);
				mFull.store(false, std::memory_order_relaxed);
				mSuperseded = true;
				alsoLocked();
			}
		}

		void takeLocked(std::optional<T>& taken)
		{
			if (!mValue)
				return;
			taken.swap(mValue);
			mFull.store(false, std::memory_order_relaxed);
			mSuperseded = false;
		}

		std::mutex mMutex;
		std::condition_variable mWake;
		std::optional<T> mValue;				// guarded by mMutex
		std::uint64_t mRound = 0;				// guarded by mMutex
		bool mClosed = false;					// guarded by mMutex
		std::atomic<bool> mFull{ false };		// a value waits; written under mMutex
		std::atomic<bool> mSuperseded{ false };	// written under mMutex
	};
}
