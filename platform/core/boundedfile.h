#pragma once
// Reading and copying files that come from outside (drives, data files) so
// that nothing found there can block or exhaust the reader:
// - only regular files are read: FIFOs, devices, sockets and directories are
//   refused before a byte is read, without blocking (the file is opened
//   non-blocking and checked on the open descriptor);
// - links are followed or refused as the caller asks; a refused link is
//   never opened;
// - at most `maxSize` bytes are taken, whatever the file claims or turns
//   into while it is read;
// - the file is read once, so what the caller checks is what it uses.
// No state of its own: any thread.

#include "module/framework/errorstate.h"

#include <cstdint>
#include <string>

namespace skev::utility
{
	// Whether a link in the last component of the path is followed.
	enum class ELinks { Follow, Refuse };

	// Reads the whole file into output (unchanged on failure). Fails with a
	// message naming the path when it cannot be opened, is no regular file, is
	// a link that is refused, or holds more than maxSize bytes.
	bool readBoundedFile(const std::string& path, uint64_t maxSize, ELinks links, std::string& output, ErrorState& errorState);

	// Copies the file, under the same conditions, to target. Whatever stood at
	// target is replaced, never written through (a link there is removed, not
	// followed); the copy is made with mode 0600. A refused source leaves the
	// target as it was; a copy that fails once begun leaves no target.
	bool copyBoundedFile(const std::string& source, const std::string& target, uint64_t maxSize, ELinks links, ErrorState& errorState);

	// Reads up to count bytes at offset of an open file, going on after
	// interrupted and short reads. Returns the bytes read: fewer than count only
	// at the end of the file or on an error. When readError is given, it is set
	// to the errno of a read that failed (EIO for a bad sector, say), and to 0
	// when the reads ended at the end of the file or got all they asked for.
	uint64_t readAt(int descriptor, void* data, uint64_t count, int64_t offset, int* readError = nullptr);
}
