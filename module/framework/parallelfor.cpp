/*
 * Spreads indices over the calling thread and helpers drawn from a shared ThreadBudget. Each
 * thread claims the next index from one atomic counter until the range ends, the stop test answers
 * true or a task throws. Helpers are joined and given back to the budget before the first
 * exception is rethrown.
 */
#include "module/framework/parallelfor.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace skev::utility
{
	ThreadBudget::ThreadBudget(int threads) :
		mFree(std::max(threads, 0))
	{
	}


	int ThreadBudget::take(int wanted)
	{
		int free = mFree.load(std::memory_order_relaxed);
		while (true)
		{
			// Clamps the wish to what is free: wanted 3 with 2 free takes 2. A failed exchange
			// reloads free and retries.
			const int taken = std::min(std::max(wanted, 0), free);
			if (taken == 0)
				return 0;
			if (mFree.compare_exchange_weak(free, free - taken, std::memory_order_relaxed))
				return taken;
		}
	}


	void ThreadBudget::give(int threads)
	{
		if (threads > 0)
			mFree.fetch_add(threads, std::memory_order_relaxed);
	}


	void parallelFor(std::size_t count, int threads, ThreadBudget& budget,
		const std::function<bool()>& stopped, const std::function<void(std::size_t)>& task)
	{
		if (count == 0)
			return;

		std::atomic<std::size_t> next { 0 };
		std::atomic<bool> failed { false };
		std::mutex failureMutex;
		std::exception_ptr failure;		// the first exception; guarded by failureMutex

		// Never throws: whatever a task throws is kept for the calling thread.
		auto work = [&]() noexcept {
			while (!failed.load(std::memory_order_relaxed))
			{
				try
				{
					if (stopped())
						return;
					const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
					if (index >= count)
						return;
					task(index);
				}
				catch (...)
				{
					std::lock_guard<std::mutex> lock(failureMutex);
					if (!failure)
						failure = std::current_exception();
					// The other threads see this before their next index and stop.
					failed.store(true, std::memory_order_relaxed);
				}
			}
		};

		const std::size_t spare = count - 1;
		// The first index is left for the calling thread: count 2 with threads 8 wants min(7, 1) =
		// 1 helper.
		const int wanted = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(threads - 1, 0)), spare));
		const int granted = budget.take(wanted);
		std::vector<std::thread> helpers;
		try
		{
			helpers.reserve(static_cast<std::size_t>(granted));
			for (int i = 0; i < granted; ++i)
				helpers.emplace_back(work);
		}
		catch (const std::exception&)
		{
			// No thread to be had (or no memory to note one): the threads started go on.
		}
		// Helpers granted but not started go back at once.
		budget.give(granted - static_cast<int>(helpers.size()));

		work();
		for (std::thread& helper : helpers)
			helper.join();
		budget.give(static_cast<int>(helpers.size()));

		if (failure)
			std::rethrow_exception(failure);
	}
}
