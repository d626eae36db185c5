#pragma once
// Threads left running: an owner that cannot join a thread stuck in a call
// that does not return (a read on a stalled drive, the wait for a program
// the kernel holds in uninterruptible I/O) lets it go on alone, counts it
// here, and the thread counts itself out as the last thing it does.
//
// The process's end asks: while a thread is left, main ends the process
// without running static destructors (_exit), since a left thread that
// wakes up may be inside a library whose statics are gone by then. When
// none is left, the end is the ordinary one.
//
// Any thread; a counter of static storage with nothing to destroy, so it is
// safe at any point of the process's end.

namespace skev::utility
{
	// An owner has let a thread go on alone.
	void countLeftThread();

	// A thread that was left has ended (its last act: it touches nothing after).
	void uncountLeftThread();

	// Threads left and not yet ended.
	int leftThreads();
}
