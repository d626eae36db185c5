#pragma once
// Creating a 32-bit float WAV file to write through libsndfile, with the
// reason of a failure found on the calling thread. libsndfile keeps the
// reason of a failed open in one process-wide slot, which another thread's
// failed open may overwrite before it is read; the file is therefore opened
// here, and libsndfile only writes into it.
//
// Threads: any; each file belongs to the thread that writes it.

#include <sndfile.h>

#include <string>

namespace skev::audio
{
	// Creates (or empties) the file at path for `channels` channels at `sampleRate`
	// Hz; null with the reason in `reason` when it cannot. Close it with sf_close.
	SNDFILE* createFloatWav(const std::string& path, int channels, int sampleRate, std::string& reason);
}
