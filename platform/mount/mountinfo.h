#pragma once
// Reading the kernel's table of mount points and picking the drives from it.
// The table is /proc/self/mountinfo: one mount per line, the mount point in
// the fifth field with space, tab, line break and backslash written as octal
// escapes ("\040"). A drive is a mount point strictly below the drive root
// that is not itself inside another drive.

#include <string>
#include <vector>

namespace skev
{
	// Decodes the octal escapes of one mountinfo field ("\040" -> ' ').
	// A backslash that does not start three octal digits is kept as it is.
	std::string unescapeMountField(const std::string& field);

	// The mount points of a mountinfo text, in table order. Lines with fewer
	// than five fields are skipped.
	std::vector<std::string> parseMountPoints(const std::string& mountInfo);

	// The drives among the mount points: those strictly below root, without
	// the ones nested inside another drive, sorted and without duplicates.
	std::vector<std::string> selectDrives(const std::string& root, const std::vector<std::string>& mountPoints);
}
