// stallfs: a drive with bad sectors, for tests. Serves a folder read-only
// through FUSE, with reads that hang or fail the way a worn USB stick's do.
//
//   stallfs <folder> <mount point> [FUSE options...]
//
// Which entries misbehave is told by their names:
// - a file whose name holds "stall": reads of bytes at or past the bad offset
//   hang (for STALLFS_SECONDS, default an hour), as a sector the drive retries
//   for the kernel's timeout;
// - a file whose name holds "eio": those reads fail with EIO, as a sector that
//   cannot be read;
// - a folder whose name holds "stall": listing it hangs, as a hung mount.
// The bad offset is STALLFS_BAD_OFFSET (bytes, default 0: the whole file).
// Every read and listing is appended to the file STALLFS_LOG when it is set,
// one line each ("read <path> <offset> <size>", "list <path>"), before it
// hangs or fails, so a test can count what was read.
//
// A hanging request ends when the program ends: killing it (the test's
// teardown) fails every pending read at once with an error and, with
// "-o auto_unmount", unmounts the folder.
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static char sourceFolder[PATH_MAX];
static unsigned stallSeconds = 3600;
static long long badOffset = 0;
static FILE* logFile = NULL;
static pthread_mutex_t logMutex = PTHREAD_MUTEX_INITIALIZER;

static int sourcePath(const char* path, char* out)
{
	if (snprintf(out, PATH_MAX, "%s%s", sourceFolder, path) >= PATH_MAX)
		return -ENAMETOOLONG;
	return 0;
}

static const char* lastComponent(const char* path)
{
	const char* slash = strrchr(path, '/');
	return slash != NULL ? slash + 1 : path;
}

static void note(const char* format, const char* path, long long offset, unsigned long long size)
{
	if (logFile == NULL)
		return;
	pthread_mutex_lock(&logMutex);
	fprintf(logFile, format, path, offset, size);
	fflush(logFile);
	pthread_mutex_unlock(&logMutex);
}

static void hang(void)
{
	struct timespec left = { (time_t)stallSeconds, 0 };
	while (nanosleep(&left, &left) != 0 && errno == EINTR)
	{
	}
}

static int fsGetattr(const char* path, struct stat* st, struct fuse_file_info* fi)
{
	(void)fi;
	char full[PATH_MAX];
	int result = sourcePath(path, full);
	if (result != 0)
		return result;
	if (lstat(full, st) != 0)
		return -errno;
	st->st_mode &= ~(mode_t)0222;
	return 0;
}

static int fsReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
	enum fuse_readdir_flags flags)
{
	(void)offset;
	(void)fi;
	(void)flags;
	char full[PATH_MAX];
	int result = sourcePath(path, full);
	if (result != 0)
		return result;
	note("list %s\n", path, 0, 0);
	if (strstr(lastComponent(path), "stall") != NULL)
	{
		hang();
		return -EIO;
	}
	DIR* folder = opendir(full);
	if (folder == NULL)
		return -errno;
	struct dirent* entry;
	while ((entry = readdir(folder)) != NULL)
	{
		if (fill(buffer, entry->d_name, NULL, 0, 0) != 0)
			break;
	}
	closedir(folder);
	return 0;
}

static int fsOpen(const char* path, struct fuse_file_info* fi)
{
	if ((fi->flags & O_ACCMODE) != O_RDONLY)
		return -EROFS;
	char full[PATH_MAX];
	int result = sourcePath(path, full);
	if (result != 0)
		return result;
	int descriptor = open(full, O_RDONLY);
	if (descriptor < 0)
		return -errno;
	fi->fh = (uint64_t)descriptor;
	// Every read of the program reaches us, none answered from the page cache.
	fi->direct_io = 1;
	return 0;
}

static int fsRead(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
	note("read %s %lld %llu\n", path, (long long)offset, (unsigned long long)size);
	const char* name = lastComponent(path);
	const int bad = (long long)offset + (long long)size > badOffset;
	if (bad && strstr(name, "stall") != NULL)
	{
		hang();
		return -EIO;
	}
	if (bad && strstr(name, "eio") != NULL)
	{
		// The good bytes before the bad offset are still given, as a drive does.
		if (offset >= badOffset)
			return -EIO;
		size = (size_t)(badOffset - offset);
	}
	ssize_t got = pread((int)fi->fh, buffer, size, offset);
	return got < 0 ? -errno : (int)got;
}

static int fsRelease(const char* path, struct fuse_file_info* fi)
{
	(void)path;
	close((int)fi->fh);
	return 0;
}

static const struct fuse_operations operations = {
	.getattr = fsGetattr,
	.open = fsOpen,
	.read = fsRead,
	.release = fsRelease,
	.readdir = fsReaddir,
};

int main(int argc, char* argv[])
{
	if (argc < 3)
	{
		fprintf(stderr, "usage: stallfs <folder> <mount point> [FUSE options...]\n");
		return 2;
	}
	if (realpath(argv[1], sourceFolder) == NULL)
	{
		fprintf(stderr, "stallfs: no folder '%s'\n", argv[1]);
		return 2;
	}
	const char* seconds = getenv("STALLFS_SECONDS");
	if (seconds != NULL)
		stallSeconds = (unsigned)strtoul(seconds, NULL, 10);
	const char* offset = getenv("STALLFS_BAD_OFFSET");
	if (offset != NULL)
		badOffset = strtoll(offset, NULL, 10);
	const char* log = getenv("STALLFS_LOG");
	if (log != NULL && (logFile = fopen(log, "a")) == NULL)
	{
		fprintf(stderr, "stallfs: cannot write '%s'\n", log);
		return 2;
	}
	// FUSE takes the mount point and its options; the folder is ours.
	argv[1] = argv[0];
	return fuse_main(argc - 1, argv + 1, &operations, NULL);
}
