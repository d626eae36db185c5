// Latest-wins requests from a writer thread to the audio thread: what the
// audio thread takes, what the getters answer, and that values live and die
// on the writer's side only.

#include "platform/audio/latestrequest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

using skev::audio::LatestRequest;

namespace
{
	// Set on the thread that plays the audio thread.
	thread_local bool tReader = false;
	std::atomic<int> sReaderWrites{0};

	// A request of two halves that must never be mixed, which complains when the
	// reader's thread assigns or destroys it.
	struct Pair
	{
		Pair() = default;
		Pair(std::int64_t value) : mValue(value), mNegated(-value) {}
		Pair(const Pair&) = default;
		Pair& operator=(const Pair& other)
		{
			if (tReader)
				sReaderWrites++;
			mValue = other.mValue;
			mNegated = other.mNegated;
			return *this;
		}
		~Pair()
		{
			if (tReader)
				sReaderWrites++;
		}
		std::int64_t mValue = 0;
		std::int64_t mNegated = 0;
	};
}

TEST(LatestRequest, TheAudioThreadTakesOnlyTheNewestRequest)
{
	LatestRequest<int> request(7);
	EXPECT_FALSE(request.isPending());
	EXPECT_EQ(request.getRequested(), 7);
	EXPECT_EQ(request.current(), 7);
	EXPECT_FALSE(request.take());

	request.request(1);
	EXPECT_TRUE(request.isPending());
	EXPECT_EQ(request.getRequested(), 1);
	EXPECT_EQ(request.current(), 7) << "nothing taken yet";

	request.request(2);
	request.request(3);
	std::vector<int> applied;
	EXPECT_TRUE(request.take([&](int value) {
		applied.push_back(value);
		EXPECT_TRUE(request.isPending()) << "pending until applied";
	}));
	EXPECT_EQ(applied, std::vector<int>{3});
	EXPECT_FALSE(request.isPending());
	EXPECT_EQ(request.current(), 3);
	EXPECT_FALSE(request.take());

	// The current value stays put until the next take, whatever the writer does.
	request.request(4);
	EXPECT_EQ(request.current(), 3);
	EXPECT_EQ(request.getRequested(), 4);
	EXPECT_TRUE(request.take());
	EXPECT_EQ(request.current(), 4);
}

TEST(LatestRequestThreads, WholeValuesInOrderAndNoneReleasedByTheAudioThread)
{
	constexpr std::int64_t count = 20000;
	LatestRequest<Pair> request;
	std::atomic<bool> done{false};
	std::atomic<int> torn{0};
	std::atomic<int> backwards{0};
	std::atomic<std::int64_t> last{0};

	std::thread audio([&]() {
		tReader = true;
		std::int64_t previous = 0;
		while (!done.load() || request.isPending())
		{
			request.take([&](const Pair& value) {
				if (value.mNegated != -value.mValue)
					torn++;
				if (value.mValue <= previous)
					backwards++;
				previous = value.mValue;
			});
			const Pair& current = request.current();
			if (current.mNegated != -current.mValue)
				torn++;
			last.store(current.mValue);
		}
		tReader = false;
	});

	for (std::int64_t i = 1; i <= count; ++i)
	{
		request.request(Pair(i));
		// While the request is pending the writer's getter answers with it.
		EXPECT_EQ(request.getRequested().mValue, i);
		if (i % 1000 == 0)
			std::this_thread::sleep_for(std::chrono::microseconds(100));
	}
	done = true;
	audio.join();

	EXPECT_EQ(torn.load(), 0) << "a value mixed two requests";
	EXPECT_EQ(backwards.load(), 0) << "an older request was taken after a newer one";
	EXPECT_EQ(last.load(), count) << "the last request was not taken";
	EXPECT_FALSE(request.isPending());
	EXPECT_EQ(sReaderWrites.load(), 0) << "the audio thread assigned or destroyed a value";
}
