#pragma once
// "Latest request wins": carries a value from one writer thread to the audio
// thread, which takes the newest one at its own pace; requests it never saw
// are simply replaced.
//
// Aims:
// - Neither side waits: the writer never blocks on the audio thread and the
//   audio thread never blocks on the writer (three slots: one the writer
//   fills, one in between, one the audio thread reads).
// - The audio thread sees a whole value, never half of one request and half
//   of another, and the value stays unchanged while it uses it (until its
//   next take).
// - Values are assigned and destroyed on the writer's side only, so a value
//   that owns something (a handle) is never released on the audio thread.
// - A request counts as pending until the audio thread has applied it, so a
//   getter can answer with the requested value until then.
//
// Threads: request() and getRequested() belong to one writer thread (the
// main thread); take() and current() to the audio thread; isPending() to any
// thread.
//
// Costs: three copies of T; a request is one copy assignment and one atomic
// exchange; a take is one load when nothing is new, one exchange otherwise.

#include <atomic>
#include <cstdint>
#include <utility>

namespace skev::audio
{
	template <typename T>
	class LatestRequest
	{
	public:
		explicit LatestRequest(const T& initial = T()) :
			mSlots{ { initial, 0 }, { initial, 0 }, { initial, 0 } }
		{
		}

		LatestRequest(const LatestRequest&) = delete;
		LatestRequest& operator=(const LatestRequest&) = delete;

		// writer: the value the audio thread takes next; replaces a request it has not taken.
		void request(const T& value)
		{
			Slot& slot = mSlots[mBack];
			slot.mValue = value;
			slot.mSequence = ++mWritten;
			mLastWritten = mBack;
			// Raised before the value is published, so that a getter never sees the request
			// applied before it sees it requested.
			mRequested.store(mWritten, std::memory_order_release);
			mBack = mMiddle.exchange(mBack | freshBit, std::memory_order_acq_rel) & indexMask;
		}

		// writer: the value last requested (the initial value before any request).
		const T& getRequested() const { return mSlots[mLastWritten].mValue; }

		// any thread: whether the last request has not been applied yet.
		bool isPending() const
		{
			return mRequested.load(std::memory_order_acquire) != mApplied.load(std::memory_order_acquire);
		}

		// audio thread: when a request is new, makes it current, calls apply with it and then
		// marks it applied; returns whether there was one.
		template <typename F>
		bool take(F&& apply)
		{
			if ((mMiddle.load(std::memory_order_relaxed) & freshBit) == 0)
				return false;
			mFront = mMiddle.exchange(mFront, std::memory_order_acq_rel) & indexMask;
			const Slot& slot = mSlots[mFront];
			apply(slot.mValue);
			mApplied.store(slot.mSequence, std::memory_order_release);
			return true;
		}

		// audio thread: takes a new request without doing anything else with it.
		bool take() { return take([](const T&) {}); }

		// audio thread: the value last taken (the initial value before any take).
		const T& current() const { return mSlots[mFront].mValue; }

	private:
		struct Slot
		{
			T mValue;
			std::uint64_t mSequence;
		};

		static constexpr std::uint8_t indexMask = 0x3;
		static constexpr std::uint8_t freshBit = 0x4;

		Slot mSlots[3];
		std::atomic<std::uint8_t> mMiddle{1};		// slot index in between, with freshBit while unseen
		std::uint8_t mBack = 2;						// writer
		std::uint8_t mLastWritten = 0;				// writer
		std::uint64_t mWritten = 0;					// writer
		std::uint8_t mFront = 0;					// audio thread
		std::atomic<std::uint64_t> mRequested{0};
		std::atomic<std::uint64_t> mApplied{0};
	};
}
