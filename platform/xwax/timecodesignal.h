#pragma once
// The timecode signal of our control records (see README.md beside this file).
//
// A quadrature carrier of 1 kHz at nominal speed: left = A·sin(2πφ),
// right = −A·cos(2πφ), φ the position in carrier cycles. Every cycle carries one
// bit by its amplitude (full for 1, half for 0), taken from a 20-bit maximal-length
// LFSR, so any 20 consecutive bits name their place on the record. The tables
// that map a 20-bit window to its cycle are built once per process (4 MB) and are
// read-only afterwards, so any thread may read them.

#include <cstdint>

namespace skev::audio::timecode
{
	// Carrier frequency in Hz at speed 1.0 (33⅓ rpm).
	constexpr double carrierFrequency = 1000.0;

	// Window length: bits needed to identify a position.
	constexpr int windowBits = 20;
	constexpr uint32_t stateMask = (1u << windowBits) - 1u;

	// Cycles on the record before the sequence repeats: 2^20 − 1 (17 min 28.575 s).
	constexpr int64_t cycleCount = stateMask;

	// Window state of cycle 0.
	constexpr uint32_t seed = 0x5A5A5u;

	// Feedback taps: b[k+20] = b[k] ^ b[k+3] ^ b[k+7] ^ b[k+10] ^ b[k+14] ^ b[k+17].
	// Taps are at most four apart, so a misread bit anywhere in a window takes
	// part in a prediction within four further bits.
	constexpr uint32_t forwardTaps = (1u << 0) | (1u << 3) | (1u << 7) | (1u << 10) | (1u << 14) | (1u << 17);

	// The same recurrence solved for the bit before the window:
	// b[k−1] = b[k+19] ^ b[k+2] ^ b[k+6] ^ b[k+9] ^ b[k+13] ^ b[k+16].
	constexpr uint32_t backwardTaps = (1u << 19) | (1u << 2) | (1u << 6) | (1u << 9) | (1u << 13) | (1u << 16);

	// Amplitude of a 0 bit relative to a 1 bit.
	constexpr float zeroBitLevel = 0.5f;

	// The window state of cycle k holds bit b[k+i] in bit i.
	inline uint32_t stepForward(uint32_t state)
	{
		const uint32_t bit = static_cast<uint32_t>(__builtin_parity(state & forwardTaps));
		return (state >> 1) | (bit << (windowBits - 1));
	}

	inline uint32_t stepBackward(uint32_t state)
	{
		const uint32_t bit = static_cast<uint32_t>(__builtin_parity(state & backwardTaps));
		return ((state << 1) | bit) & stateMask;
	}

	// Builds the tables if they are not built yet. Call it off the audio thread
	// (the decoder and generator do so in their constructors).
	void prepareTables();

	// Bit of a cycle; the sequence repeats every cycleCount cycles.
	bool bitAt(int64_t cycle);

	// Window state that starts at a cycle.
	uint32_t stateAt(int64_t cycle);

	// Cycle whose window is this state, or −1 for a state outside the sequence (0).
	int64_t cycleOfState(uint32_t state);
}
