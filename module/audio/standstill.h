#pragma once
// When a record, or the deck it steers, stands still: its speed (the decoded
// pitch, or the player's pitch × tempo) is at most a hundredth of normal
// either way. One rule for the steering, which resyncs the position after a
// standstill, and for the places that hand the deck between record and direct
// play, so that they agree on what stood still. The readout's stable pitch
// and the settings page's track meter ask another question (is the record
// turning forwards?) and keep their own signed thresholds.
//
// Threads: any; constant expressions only.

namespace skev::audio
{
	// Speeds of at most this magnitude, forwards or backwards, are standing still.
	constexpr double stillSpeed = 0.01;

	// Whether `speed` is a standstill. A reading that is not a number is not
	// taken as movement.
	constexpr bool standsStill(double speed)
	{
		return !(speed > stillSpeed || speed < -stillSpeed);
	}
}
