/*
 * Reads or copies a file under a size bound. openRegularFile opens it without blocking, refuses
 * links when asked, and checks on the open descriptor that it is a regular file no larger than the
 * bound. The callers then read it in 64 KiB chunks through readChunk. checkGrowth re-checks the
 * running total after each chunk, since the file may grow after fstat. readAt works apart from
 * these, on a descriptor the caller already owns.
 */
#include "platform/core/boundedfile.h"

#include "module/framework/stringutils.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skev::utility
{
	namespace
	{
		// Closes the descriptor it holds on every return path; code that closes by hand resets fd
		// to -1 first.
		struct Descriptor
		{
			int fd = -1;
			~Descriptor() { if (fd >= 0) close(fd); }
		};


		// Opens the file for reading when it is a regular file of at most maxSize bytes.
		bool openRegularFile(const std::string& path, uint64_t maxSize, ELinks links, Descriptor& file, ErrorState& errorState)
		{
			// Non-blocking: opening a FIFO without a writer returns at once; the
			// flag means nothing to the regular files that pass the check.
			int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
			// O_NOFOLLOW makes open fail with ELOOP on a link in the last component, so a refused
			// link is never opened and is told apart from other open errors below.
			if (links == ELinks::Refuse)
				flags |= O_NOFOLLOW;
			file.fd = open(path.c_str(), flags);
			if (file.fd < 0)
			{
				const int error = errno;
				if (error == ELOOP && links == ELinks::Refuse)
					errorState.addError("Unable to open file: %s (a symbolic link, refused)", path.c_str());
				else
					errorState.addError("Unable to open file: %s (%s)", path.c_str(), errorText(error).c_str());
				return false;
			}

			// Checked on the descriptor rather than the path, so the checks cover the very file
			// that is then read.
			struct stat info;
			if (fstat(file.fd, &info) != 0)
			{
				errorState.addError("Unable to read file: %s (%s)", path.c_str(), errorText(errno).c_str());
				return false;
			}
			if (!S_ISREG(info.st_mode))
			{
				errorState.addError("Unable to read file: %s (not a regular file)", path.c_str());
				return false;
			}
			if (static_cast<uint64_t>(info.st_size) > maxSize)
			{
				errorState.addError("Unable to read file: %s (%lld bytes, more than %llu)", path.c_str(),
					static_cast<long long>(info.st_size), static_cast<unsigned long long>(maxSize));
				return false;
			}
			return true;
		}


		// Reads the next chunk; false with a message on a read error.
		bool readChunk(int fd, const std::string& path, char* buffer, size_t size, size_t& got, ErrorState& errorState)
		{
			for (;;)
			{
				const ssize_t n = read(fd, buffer, size);
				if (n >= 0)
				{
					got = static_cast<size_t>(n);
					return true;
				}
				if (errno != EINTR)
				{
					errorState.addError("Unable to read file: %s (%s)", path.c_str(), errorText(errno).c_str());
					return false;
				}
			}
		}


		// The file grew past its bound while it was read.
		bool checkGrowth(uint64_t total, uint64_t maxSize, const std::string& path, ErrorState& errorState)
		{
			// Example: maxSize 100, fstat showed 80 bytes, and the file has grown to 150 by the
			// time it is read; the chunk that takes the total past 100 fails here.
			return errorState.check(total <= maxSize, "Unable to read file: %s (more than %llu bytes)", path.c_str(),
				static_cast<unsigned long long>(maxSize));
		}


		bool writeAll(int fd, const char* data, size_t size, const std::string& path, ErrorState& errorState)
		{
			while (size > 0)
			{
				const ssize_t n = write(fd, data, size);
				if (n < 0 && errno == EINTR)
					continue;
				// A write that takes zero bytes without an error is reported as ENOSPC rather than
				// retried forever.
				if (n <= 0)
				{
					errorState.addError("Unable to write file: %s (%s)", path.c_str(), errorText(n < 0 ? errno : ENOSPC).c_str());
					return false;
				}
				data += n;
				size -= static_cast<size_t>(n);
			}
			return true;
		}
	}


	bool readBoundedFile(const std::string& path, uint64_t maxSize, ELinks links, std::string& output, ErrorState& errorState)
	{
		Descriptor file;
		if (!openRegularFile(path, maxSize, links, file, errorState))
			return false;

		std::string content;
		char buffer[64 * 1024];
		for (;;)
		{
			size_t got = 0;
			if (!readChunk(file.fd, path, buffer, sizeof(buffer), got, errorState))
				return false;
			if (got == 0)
				break;
			content.append(buffer, got);
			if (!checkGrowth(content.size(), maxSize, path, errorState))
				return false;
		}
		// Swapped in only after the whole read succeeds, so output is unchanged on every failure.
		output.swap(content);
		return true;
	}


	bool copyBoundedFile(const std::string& source, const std::string& target, uint64_t maxSize, ELinks links, ErrorState& errorState)
	{
		Descriptor in;
		if (!openRegularFile(source, maxSize, links, in, errorState))
			return false;

		// A link or file at target is removed, not written through; O_EXCL with O_NOFOLLOW below
		// then fails if anything reappears at that path before the create.
		if (unlink(target.c_str()) != 0 && errno != ENOENT)
		{
			errorState.addError("Unable to replace file: %s (%s)", target.c_str(), errorText(errno).c_str());
			return false;
		}
		Descriptor out;
		out.fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (out.fd < 0)
		{
			errorState.addError("Unable to create file: %s (%s)", target.c_str(), errorText(errno).c_str());
			return false;
		}

		bool copied = true;
		uint64_t total = 0;
		char buffer[64 * 1024];
		for (;;)
		{
			size_t got = 0;
			copied = readChunk(in.fd, source, buffer, sizeof(buffer), got, errorState);
			if (!copied || got == 0)
				break;
			total += got;
			// The bound is checked before the chunk is written, so target never receives bytes
			// past maxSize.
			copied = checkGrowth(total, maxSize, source, errorState) && writeAll(out.fd, buffer, got, target, errorState);
			if (!copied)
				break;
		}
		// Closed by hand so that an error reported only at close fails the copy; resetting fd
		// keeps the destructor from closing it again.
		const int closed = close(out.fd);
		out.fd = -1;
		if (copied && closed != 0)
		{
			errorState.addError("Unable to write file: %s (%s)", target.c_str(), errorText(errno).c_str());
			copied = false;
		}
		if (!copied)
			unlink(target.c_str());
		return copied;
	}


	uint64_t readAt(int descriptor, void* data, uint64_t count, int64_t offset, int* readError)
	{
		uint64_t done = 0;
		int failure = 0;
		while (done < count)
		{
			// pread leaves the file offset alone, so each call names offset plus the bytes done.
			// Example: count 10 at offset 100 of a 105-byte file reads 5, then gets 0, and returns
			// 5 with readError 0.
			const ssize_t got = ::pread(descriptor, static_cast<char*>(data) + done, static_cast<std::size_t>(count - done),
				static_cast<off_t>(offset) + static_cast<off_t>(done));
			if (got < 0 && errno == EINTR)
				continue;
			if (got < 0)
				failure = errno;
			if (got <= 0)
				break;
			done += static_cast<uint64_t>(got);
		}
		if (readError != nullptr)
			*readError = failure;
		return done;
	}
}
