/*
 * Walks the register once from seed through all cycleCount states, storing each cycle's state and
 * the inverse map from state to cycle, then answers lookups with the cycle wrapped into range.
 */
#include "platform/xwax/timecodesignal.h"

#include <cassert>
#include <cstddef>
#include <vector>

namespace skev::audio::timecode
{
	namespace
	{
		struct Tables
		{
			std::vector<uint32_t> mStates;		// state of each cycle
			std::vector<int32_t> mCycleOfState;	// inverse, −1 where unused
		};

		const Tables& tables()
		{
			// A function-local static is initialised exactly once, even when several threads call
			// this at the same time.
			static const Tables instance = []
			{
				Tables t;
				t.mStates.resize(static_cast<std::size_t>(cycleCount));
				// Sized for every 20-bit value; state 0 is never visited, so it keeps −1.
				t.mCycleOfState.assign(static_cast<std::size_t>(stateMask) + 1, -1);
				uint32_t state = seed;
				for (int64_t cycle = 0; cycle < cycleCount; ++cycle)
				{
					t.mStates[static_cast<std::size_t>(cycle)] = state;
					t.mCycleOfState[state] = static_cast<int32_t>(cycle);
					state = stepForward(state);
				}
				// A maximal-length register returns to its seed after exactly cycleCount steps.
				assert(state == seed);
				return t;
			}();
			return instance;
		}

		int64_t wrap(int64_t cycle)
		{
			// This gives a non-negative remainder: for cycle −1, the C++ remainder is −1, so the
			// result is cycleCount − 1 = 1048574.
			const int64_t c = cycle % cycleCount;
			return c < 0 ? c + cycleCount : c;
		}
	}

	void prepareTables()
	{
		tables();
	}

	bool bitAt(int64_t cycle)
	{
		return (tables().mStates[static_cast<std::size_t>(wrap(cycle))] & 1u) != 0;
	}

	uint32_t stateAt(int64_t cycle)
	{
		return tables().mStates[static_cast<std::size_t>(wrap(cycle))];
	}

	int64_t cycleOfState(uint32_t state)
	{
		// This guard stops a value wider than 20 bits from indexing past the inverse table.
		if (state > stateMask)
			return -1;
		return tables().mCycleOfState[state];
	}
}
