/*
 * Implements the path and file helpers on POSIX calls. Path-text functions only cut and compare
 * strings, several built on getFileDir and getFileName; the file-system functions call stat,
 * realpath, mkdir, opendir or raw descriptors directly. makeDirs recurses through getFileDir to
 * create parents first, and ensureDirExists wraps it to accept a directory that already exists.
 * readFileToString reports every failure through ErrorState, using getAbsolutePath to name the
 * file in the message.
 */
#include "module/framework/fileutils.h"
#include "module/framework/stringutils.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace skev::utility
{
	// Shared by the realpath, getcwd and readlink buffers; realpath writes up to PATH_MAX bytes,
	// 4096 on Linux.
	static constexpr size_t pathBufferSize = 4096;

	// --- Path texts ---

	bool isAbsolutePath(const std::string& path)
	{
		return !path.empty() && path[0] == '/';
	}


	std::string getFileExtension(const std::string& path)
	{
		// Searches the whole path, so "a/b.tar.gz" gives "gz".
		const size_t dot = path.rfind('.');
		if (dot == std::string::npos)
			return {};
		return path.substr(dot + 1);
	}


	std::string getFileName(const std::string& path)
	{
		const size_t separator = path.find_last_of("/\\");
		if (separator == std::string::npos)
			return path;
		return path.substr(separator + 1);
	}


	std::string getFileNameWithoutExtension(const std::string& path)
	{
		const std::string name = getFileName(path);
		// Without a dot rfind gives npos and substr keeps the whole name: "README" stays "README".
		return name.substr(0, name.rfind('.'));
	}


	std::string getFileDir(const std::string& path)
	{
		// Folded first so "a/./b" gives "a", not "a/."; "/file" finds the separator at 0 and gives
		// the empty text.
		const std::string folded = replaceAllInstances(path, "/./", "/");
		const size_t separator = folded.find_last_of("/\\");
		if (separator == std::string::npos)
			return {};
		return folded.substr(0, separator);
	}


	void stripFileExtension(std::string& path)
	{
		const size_t dot = path.rfind('.');
		if (dot != std::string::npos)
			path.erase(dot);
	}


	std::string stripFileExtension(const std::string& path)
	{
		std::string copy = path;
		stripFileExtension(copy);
		return copy;
	}


	std::string appendFileExtension(const std::string& path, const std::string& extension)
	{
		return path + "." + extension;
	}


	bool hasExtension(const std::string& path, const std::string& extension)
	{
		return toLower(getFileExtension(path)) == toLower(extension);
	}


	std::string toComparableFilename(const std::string& path)
	{
		return replaceAllInstances(path, "\\", "/");
	}


	bool isFilenameEqual(const std::string& path, const std::string& other)
	{
		return toComparableFilename(path) == toComparableFilename(other);
	}


	std::string forceSeparator(const std::string& path)
	{
		return replaceAllInstances(path, "\\", "/");
	}


	std::string joinPath(const std::vector<std::string>& parts)
	{
		return joinString(parts, "/");
	}


	// --- File system ---

	std::string getAbsolutePath(const std::string& path)
	{
		// Zero-filled so the buffer reads as an empty string if realpath fails before writing to
		// it.
		char buffer[pathBufferSize] = {};
		if (realpath(path.c_str(), buffer) != nullptr)
			return buffer;
		// On ENOENT glibc leaves the path resolved up to the missing component.
		return errno == ENOENT ? std::string(buffer) : std::string();
	}


	bool fileExists(const std::string& path)
	{
		struct stat info;
		// Any file type bit counts, so directories, devices and sockets exist too.
		return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) != 0;
	}


	bool dirExists(const std::string& path)
	{
		if (path.empty())
			return false;
		struct stat info;
		return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
	}


	// The path without trailing separators, keeping a lone "/".
	static std::string withoutTrailingSeparators(const std::string& path)
	{
		// Finds the last non-separator: "x/y//" gives "x/y"; a path of only separators such as
		// "//" keeps its first character, "/".
		const size_t last = path.find_last_not_of("/\\");
		if (last == std::string::npos)
			return path.empty() ? path : path.substr(0, 1);
		return path.substr(0, last + 1);
	}


	bool makeDirs(const std::string& path)
	{
		// "x/y/" names the directory "x/y": without this its parent would be
		// "x/y" itself and the final mkdir would find it existing.
		const std::string target = withoutTrailingSeparators(path);
		// Recursion stops when getFileDir gives the empty text: "/a" and "a" have no parent to
		// make.
		const std::string parent = getFileDir(target);
		if (!parent.empty() && !dirExists(parent))
		{
			// Another thread may create the parent meanwhile: that still counts.
			if (!makeDirs(parent) && !dirExists(parent))
				return false;
		}
		// mkdir fails with EEXIST on an existing directory, hence the false result makeDirs
		// documents.
		return mkdir(target.c_str(), 0733) == 0;
	}


	bool ensureDirExists(const std::string& path)
	{
		if (dirExists(path))
			return true;
		// makeDirs returns false if another caller created the directory first, so existence is
		// checked again.
		return makeDirs(path) || dirExists(path);
	}


	bool deleteFile(const std::string& path)
	{
		return std::remove(path.c_str()) == 0;
	}


	bool getFileModificationTime(const std::string& path, uint64_t& seconds)
	{
		struct stat info;
		if (stat(path.c_str(), &info) != 0 || (info.st_mode & S_IFMT) == 0)
			return false;
		// st_mtime is whole seconds; sub-second parts are dropped.
		seconds = static_cast<uint64_t>(info.st_mtime);
		return true;
	}


	bool changeDir(const std::string& path)
	{
		return chdir(path.c_str()) == 0;
	}


	std::string getCWD()
	{
		char buffer[pathBufferSize];
		// getcwd returns null when the path exceeds the buffer or the directory was removed.
		if (getcwd(buffer, sizeof(buffer)) == nullptr)
			return {};
		return buffer;
	}


	std::string getExecutablePath()
	{
		const std::string link = stringFormat("/proc/%d/exe", static_cast<int>(getpid()));
		// make_unique value-initializes the array to zeros, and readlink writes at most
		// pathBufferSize bytes with no terminator, so the extra byte keeps the text terminated.
		auto buffer = std::make_unique<char[]>(pathBufferSize + 1);
		if (readlink(link.c_str(), buffer.get(), pathBufferSize) < 0)
			throw std::runtime_error("Could not read symbolic link");
		return std::string(buffer.get());
	}


	std::string getExecutableDir()
	{
		return getFileDir(getExecutablePath());
	}


	bool listDir(const char* directory, std::vector<std::string>& output, bool fullPath)
	{
		DIR* dir = opendir(directory);
		if (dir == nullptr)
			return false;
		// readdir on its own stream is thread-safe in glibc; readdir_r is deprecated.
		while (const dirent* entry = readdir(dir))
		{
			const std::string name = entry->d_name;
			if (name == "." || name == "..")
				continue;
			output.emplace_back(fullPath ? stringFormat("%s/%s", directory, name.c_str()) : name);
		}
		closedir(dir);
		return true;
	}


	std::string findFileInDirectories(const std::string& fileName, const std::vector<std::string>& directories)
	{
		for (const std::string& directory : directories)
		{
			const std::string candidate = joinPath({ directory, fileName });
			if (fileExists(candidate))
				return candidate;
		}
		return {};
	}


	void writeStringToFile(const std::string& path, const std::string& text)
	{
		// trunc empties an existing file first; binary keeps the bytes unchanged.
		std::ofstream stream(path, std::ios::out | std::ios::trunc | std::ios::binary);
		if (!stream.is_open())
			return;
		stream.write(text.data(), static_cast<std::streamsize>(text.size()));
	}


	bool readFileToString(const std::string& path, std::string& output, ErrorState& errorState)
	{
		// Plain descriptors: a stream would report a directory as an empty file
		// and fill a short read with zeros. Non-blocking so that opening a FIFO
		// without a writer cannot hang; regular files ignore the flag.
		const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
		if (fd < 0)
		{
			const std::string reason = errorText(errno);
			// The message names the file by getAbsolutePath, which may be partial or empty for a
			// missing or unresolvable path.
			errorState.addError("Unable to open file: %s (\"%s\")", reason.c_str(), getAbsolutePath(path).c_str());
			return false;
		}
		// Closes the descriptor on every return below, including each error path.
		struct Closer { int fd; ~Closer() { close(fd); } } closer{ fd };

		struct stat info;
		if (fstat(fd, &info) != 0)
		{
			const std::string reason = errorText(errno);
			errorState.addError("Unable to read file: %s (\"%s\")", reason.c_str(), getAbsolutePath(path).c_str());
			return false;
		}
		if (!S_ISREG(info.st_mode))
		{
			errorState.addError("Unable to read file: not a regular file (\"%s\")", getAbsolutePath(path).c_str());
			return false;
		}

		// Read to the end instead of trusting the size: files under /proc report
		// 0 and a file may change while it is read.
		std::string content;
		// A hint only: zero for /proc files, and the loop grows the string past it if needed.
		content.reserve(static_cast<size_t>(info.st_size));
		char buffer[64 * 1024];
		for (;;)
		{
			const ssize_t n = read(fd, buffer, sizeof(buffer));
			// A read interrupted by a signal is retried.
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0)
			{
				const std::string reason = errorText(errno);
				errorState.addError("Unable to read file: %s (\"%s\")", reason.c_str(), getAbsolutePath(path).c_str());
				return false;
			}
			if (n == 0)
				break;
			content.append(buffer, static_cast<size_t>(n));
		}
		// Fewer bytes than fstat reported means the file shrank while it was read; a file that
		// grew is accepted with all its bytes.
		if (content.size() < static_cast<size_t>(info.st_size))
		{
			errorState.addError("Unable to read file: read %zu of %lld bytes (\"%s\")", content.size(),
				static_cast<long long>(info.st_size), getAbsolutePath(path).c_str());
			return false;
		}
		// Swapped in only on success, so output keeps its old content on every failure.
		output.swap(content);
		return true;
	}
}
