#pragma once
// Path texts, file and directory tests, directory creation and listing,
// whole-file reading and writing, and the running executable's location.
// Nothing here keeps state: every function may run on any thread, except that
// changeDir moves the working directory of the whole process.

#include "module/framework/errorstate.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace skev::utility
{
	// --- Path texts (no file-system access) ---

	// Not empty and begins with "/".
	bool isAbsolutePath(const std::string& path);

	// The text after the last "." anywhere in the path; empty when there is no
	// dot or the dot is last.
	std::string getFileExtension(const std::string& path);

	// The text after the last "/" or "\\"; the whole path without separators.
	std::string getFileName(const std::string& path);

	// getFileName cut at its last ".".
	std::string getFileNameWithoutExtension(const std::string& path);

	// The text before the last separator, after folding "/./" into "/". Empty
	// without a separator and for a file in the root.
	std::string getFileDir(const std::string& path);

	// Cuts the path at its last "." anywhere; no dot: unchanged.
	void stripFileExtension(std::string& path);
	std::string stripFileExtension(const std::string& path);

	// The path, ".", the extension.
	std::string appendFileExtension(const std::string& path, const std::string& extension);

	// Extension (without the dot) compared case-insensitively.
	bool hasExtension(const std::string& path, const std::string& extension);

	// Every "\\" replaced by "/".
	std::string toComparableFilename(const std::string& path);

	// The comparable forms compared exactly.
	bool isFilenameEqual(const std::string& path, const std::string& other);

	// Every "\\" replaced by "/".
	std::string forceSeparator(const std::string& path);

	// Every item streamed with operator<<, the separator between consecutive items.
	template <typename Container>
	std::string joinString(const Container& items, const char* separator)
	{
		std::ostringstream stream;
		for (size_t i = 0; i < items.size(); ++i)
		{
			if (i > 0)
				stream << separator;
			stream << items[i];
		}
		return stream.str();
	}

	// The parts joined with "/".
	std::string joinPath(const std::vector<std::string>& parts);

	// --- File system ---

	// realpath of the path. For a path that does not exist (ENOENT): the
	// absolute path resolved up to and including the first missing component.
	// Any other failure: the empty text.
	std::string getAbsolutePath(const std::string& path);

	// Any existing entry, directories included.
	bool fileExists(const std::string& path);

	// An existing directory (a file, device or socket is not one).
	bool dirExists(const std::string& path);

	// Creates the directory and its missing parents with mode 0733 before the
	// umask. False when the directory already exists: see ensureDirExists.
	bool makeDirs(const std::string& path);

	// True when the directory exists or could be made (with its parents).
	bool ensureDirExists(const std::string& path);

	// remove() of a file or an empty directory succeeded.
	bool deleteFile(const std::string& path);

	// Modification time in whole seconds since the epoch; false (output unchanged)
	// when the entry does not exist.
	bool getFileModificationTime(const std::string& path, uint64_t& seconds);

	// Changes the working directory of the whole process.
	bool changeDir(const std::string& path);

	// The working directory; the empty text when it cannot be read (removed, too long).
	std::string getCWD();

	// The running executable's path; throws std::runtime_error("Could not read
	// symbolic link") when /proc cannot tell.
	std::string getExecutablePath();

	// getFileDir of getExecutablePath.
	std::string getExecutableDir();

	// Appends the entries of the directory (not "." and "..") in the system's
	// order, as names or as "directory/name". False, output unchanged, when the
	// directory cannot be opened.
	bool listDir(const char* directory, std::vector<std::string>& output, bool fullPath = true);

	// The first "directory/fileName" that exists, in the directories' order; empty when none does.
	std::string findFileInDirectories(const std::string& fileName, const std::vector<std::string>& directories);

	// Creates or truncates the file and writes the text; a file that cannot be
	// opened is silently not written.
	void writeStringToFile(const std::string& path, const std::string& text);

	// Reads a whole regular file into output. Fails with a message, output
	// unchanged, when the file cannot be opened, is not a regular file or cannot
	// be read in full.
	bool readFileToString(const std::string& path, std::string& output, ErrorState& errorState);
}
