#pragma once
// A task for the audio thread's queues: a callable held inside the task
// itself, never on the heap.
//
// Aims: making, moving, running and destroying a task never allocates, so
// the audio thread may queue tasks for itself. What a task can hold is
// checked when it is made, at compile time: the callable must fit the fixed
// capacity, be aligned no more strictly than max_align_t and move without
// throwing. A capture list that is too large does not compile; hold the state
// elsewhere and capture a pointer to it.
//
// Costs: 64 bytes of storage plus one pointer per task, used or not.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace skev::audio
{
	class FixedTask
	{
	public:
		// Bytes a callable may take.
		static constexpr std::size_t capacity = 64;

		// Whether a task can hold a callable of type F.
		template <typename F>
		static constexpr bool holds = sizeof(F) <= capacity && alignof(F) <= alignof(std::max_align_t) &&
			std::is_nothrow_move_constructible_v<F> && std::is_invocable_r_v<void, F&>;

		FixedTask() noexcept = default;

		template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FixedTask>>>
		FixedTask(F&& callable) noexcept(std::is_nothrow_constructible_v<std::decay_t<F>, F&&>)
		{
			using Callable = std::decay_t<F>;
			static_assert(std::is_invocable_r_v<void, Callable&>, "a task is called without arguments");
			static_assert(sizeof(Callable) <= capacity, "the task's captures exceed FixedTask::capacity: capture a pointer to the state instead");
			static_assert(alignof(Callable) <= alignof(std::max_align_t), "the task's captures are over-aligned");
			static_assert(std::is_nothrow_move_constructible_v<Callable>, "a task must move without throwing");
			::new (static_cast<void*>(mStorage)) Callable(std::forward<F>(callable));
			mOperations = &operationsOf<Callable>;
		}

		FixedTask(FixedTask&& other) noexcept { take(other); }

		FixedTask& operator=(FixedTask&& other) noexcept
		{
			if (this != &other)
			{
				reset();
				take(other);
			}
			return *this;
		}

		FixedTask(const FixedTask&) = delete;
		FixedTask& operator=(const FixedTask&) = delete;

		~FixedTask() { reset(); }

		// Runs the callable; a task without one does nothing.
		void operator()()
		{
			if (mOperations != nullptr)
				mOperations->mInvoke(mStorage);
		}

		explicit operator bool() const { return mOperations != nullptr; }

		// Destroys the callable; the task is empty afterwards.
		void reset() noexcept
		{
			if (mOperations != nullptr)
			{
				mOperations->mDestroy(mStorage);
				mOperations = nullptr;
			}
		}

	private:
		struct Operations
		{
			void (*mInvoke)(void* storage);
			void (*mMove)(void* target, void* source) noexcept;
			void (*mDestroy)(void* storage) noexcept;
		};

		template <typename Callable>
		static constexpr Operations operationsOf = {
			[](void* storage) { (*static_cast<Callable*>(storage))(); },
			[](void* target, void* source) noexcept {
				::new (target) Callable(std::move(*static_cast<Callable*>(source)));
				static_cast<Callable*>(source)->~Callable();
			},
			[](void* storage) noexcept { static_cast<Callable*>(storage)->~Callable(); }
		};

		void take(FixedTask& other) noexcept
		{
			if (other.mOperations == nullptr)
				return;
			other.mOperations->mMove(mStorage, other.mStorage);
			mOperations = other.mOperations;
			other.mOperations = nullptr;
		}

		alignas(std::max_align_t) unsigned char mStorage[capacity];
		const Operations* mOperations = nullptr;
	};
}
