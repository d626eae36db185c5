#pragma once
// A sequence lock: one writer publishes a small record, any thread reads a
// consistent copy of it.
//
// Aims: the writer (the audio thread) never waits and never allocates: it
// bumps a sequence number, stores the record's words and bumps the number
// again. A reader copies the words between two reads of the number and tries
// again when a store overlapped, so it never sees half of one record and half
// of the next. A reader on the writer's own thread never retries.
//
// T must be trivially copyable. The words are atomics, so concurrent reading
// and writing is well defined (and clean under the thread sanitizer).

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace skev::audio
{
	template <typename T>
	class SeqLock
	{
		static_assert(std::is_trivially_copyable_v<T>, "a sequence lock copies its record word by word");

	public:
		explicit SeqLock(const T& initial = T()) { store(initial); }

		SeqLock(const SeqLock&) = delete;
		SeqLock& operator=(const SeqLock&) = delete;

		// writer thread only
		void store(const T& value)
		{
			Words words{};
			std::memcpy(words, &value, sizeof(T));
			const std::uint64_t sequence = mSequence.load(std::memory_order_relaxed);
			mSequence.store(sequence + 1, std::memory_order_relaxed);
			std::atomic_thread_fence(std::memory_order_release);
			for (std::size_t i = 0; i < wordCount; ++i)
				mWords[i].store(words[i], std::memory_order_relaxed);
			mSequence.store(sequence + 2, std::memory_order_release);
		}

		// any thread: the last whole record stored.
		T load() const
		{
			Words words{};
			std::uint64_t before = 0;
			std::uint64_t after = 0;
			do
			{
				before = mSequence.load(std::memory_order_acquire);
				for (std::size_t i = 0; i < wordCount; ++i)
					words[i] = mWords[i].load(std::memory_order_relaxed);
				std::atomic_thread_fence(std::memory_order_acquire);
				after = mSequence.load(std::memory_order_relaxed);
			} while ((before & 1) != 0 || before != after);
			T value;
			std::memcpy(&value, words, sizeof(T));
			return value;
		}

	private:
		static constexpr std::size_t wordCount = (sizeof(T) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
		using Words = std::uint64_t[wordCount];

		std::atomic<std::uint64_t> mSequence{0};
		std::atomic<std::uint64_t> mWords[wordCount];
	};
}
