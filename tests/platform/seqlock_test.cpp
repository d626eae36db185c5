// The sequence lock: a reader on another thread gets whole records only.

#include "platform/audio/seqlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using skev::audio::SeqLock;

namespace
{
	// Three fields that one writer keeps in step, like a decoder's reading.
	struct Reading
	{
		double mPosition = 0.0;
		double mPitch = 0.0;
		bool mValid = false;
	};
}

TEST(SeqLock, ReadsWhatWasStored)
{
	// The lock starts with the given record, so a load before any store returns it.
	SeqLock<Reading> lock(Reading{ 1.5, -1.0, true });
	EXPECT_EQ(lock.load().mPosition, 1.5);
	lock.store(Reading{ 2.5, 0.5, false });
	const Reading reading = lock.load();
	EXPECT_EQ(reading.mPosition, 2.5);
	EXPECT_EQ(reading.mPitch, 0.5);
	EXPECT_FALSE(reading.mValid);
}

// One writer stores a million records whose fields all derive from i. Record i has pitch -i and is
// valid exactly when i is even, so any torn read breaks one of these relations.
TEST(SeqLockThreads, AReaderNeverMixesTwoRecords)
{
	SeqLock<Reading> lock;
	std::atomic<bool> done{false};
	std::thread writer([&]() {
		for (int i = 1; i <= 1000000; ++i)
			lock.store(Reading{ static_cast<double>(i), -static_cast<double>(i), (i % 2) == 0 });
		done = true;
	});
	int mixed = 0;
	double previous = 0.0;
	int backwards = 0;
	while (!done.load())
	{
		const Reading reading = lock.load();
		// Position 0 is the default record, which is not valid although 0 is even, so the parity
		// check skips it.
		const bool even = static_cast<long long>(reading.mPosition) % 2 == 0;
		if (reading.mPitch != -reading.mPosition || (reading.mPosition != 0.0 && reading.mValid != even))
			++mixed;
		// With one writer counting up, a position lower than the last one read would mean a stale
		// record was returned.
		if (reading.mPosition < previous)
			++backwards;
		previous = reading.mPosition;
	}
	writer.join();
	EXPECT_EQ(mixed, 0);
	EXPECT_EQ(backwards, 0);
	// After join, the final load must see the writer's last store.
	EXPECT_EQ(lock.load().mPosition, 1000000.0);
}
