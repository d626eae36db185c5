// A medium that is slow to flush, for a program started with this library
// preloaded: fsync and fdatasync of a file or folder whose path contains
// MOXEL_SLOW_FLUSH_PATH take MOXEL_SLOW_FLUSH_MS milliseconds longer, then
// flush for real. Every other call, and every call while either variable is
// unset, goes straight through.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef int (*FlushCall)(int);

static void delayFor(int descriptor)
{
	const char* part = getenv("MOXEL_SLOW_FLUSH_PATH");
	const char* milliseconds = getenv("MOXEL_SLOW_FLUSH_MS");
	if (part == NULL || *part == '\0' || milliseconds == NULL)
		return;
	char link[64];
	char target[4096];
	snprintf(link, sizeof(link), "/proc/self/fd/%d", descriptor);
	const ssize_t length = readlink(link, target, sizeof(target) - 1);
	if (length <= 0)
		return;
	target[length] = '\0';
	if (strstr(target, part) == NULL)
		return;
	const long delay = strtol(milliseconds, NULL, 10);
	struct timespec left = { delay / 1000, (delay % 1000) * 1000000L };
	while (nanosleep(&left, &left) != 0 && errno == EINTR)
	{
	}
}

int fsync(int descriptor)
{
	FlushCall real = (FlushCall)dlsym(RTLD_NEXT, "fsync");
	delayFor(descriptor);
	return real(descriptor);
}

int fdatasync(int descriptor)
{
	FlushCall real = (FlushCall)dlsym(RTLD_NEXT, "fdatasync");
	delayFor(descriptor);
	return real(descriptor);
}
