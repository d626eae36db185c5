/*
 * Tests three pure helpers used to find drives: unescapeMountField decodes backslash octal escapes
 * in a mount-table field, parseMountPoints pulls the mount-point field from each line of a mount
 * table, and selectDrives keeps the mount points that lie below a root directory.
 */
#include "platform/mount/mountinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	// An escape is decoded only as a backslash followed by exactly three octal digits whose value
	// fits in a byte, such as \040 for a space; anything else stays as written.
	TEST(MountInfo, UnescapesOctalSequences)
	{
		struct Case { const char* field; const char* expected; };
		const Case cases[] = {
			{ "/mnt/usb", "/mnt/usb" },
			{ "/mnt/my\\040drive", "/mnt/my drive" },
			{ "/mnt/tab\\011and\\012line", "/mnt/tab\tand\nline" },
			{ "/mnt/back\\134slash", "/mnt/back\\slash" },
			{ "/mnt/end\\04", "/mnt/end\\04" },				// too short: kept
			{ "/mnt/not\\08x", "/mnt/not\\08x" },			// 8 is no octal digit
			{ "/mnt/big\\777", "/mnt/big\\777" },			// beyond one byte: kept
			{ "\\", "\\" },
			{ "", "" },
		};
		for (const Case& c : cases)
			EXPECT_EQ(skev::unescapeMountField(c.field), c.expected) << c.field;
	}


	TEST(MountInfo, ParsesTheMountPointField)
	{
		// The mount point is the fifth field. The line with too few fields and the blank line are
		// skipped, and the last line counts without a final line break.
		const std::string table =
			"22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
			"36 22 8:17 / /mnt/usb\\040stick rw,nosuid shared:5 - vfat /dev/sdb1 rw,uid=0\n"
			"broken line\n"
			"\n"
			"37 22 8:33 /sub /mnt/second rw - exfat /dev/sdc1 rw";	// no final line break
		const std::vector<std::string> expected = { "/", "/mnt/usb stick", "/mnt/second" };
		EXPECT_EQ(skev::parseMountPoints(table), expected);
	}


	TEST(MountInfo, SelectsDrivesBelowTheRoot)
	{
		struct Case
		{
			const char* name;
			const char* root;
			std::vector<std::string> points;
			std::vector<std::string> drives;
		};
		// Results are sorted and de-duplicated. Sorting puts "/mnt/a b" between "/mnt/a" and
		// "/mnt/a/x", because a space sorts before '/', so nesting cannot be judged only against
		// the entry just before.
		const std::vector<Case> cases = {
			{ "sorted", "/mnt", { "/", "/mnt/b", "/proc", "/mnt/a" }, { "/mnt/a", "/mnt/b" } },
			{ "root itself is no drive", "/mnt", { "/mnt", "/mnt/a" }, { "/mnt/a" } },
			{ "trailing separator on root", "/mnt//", { "/mnt/a" }, { "/mnt/a" } },
			{ "prefix is not parent", "/mnt", { "/mntx/a", "/mnt2" }, {} },
			{ "nested mount belongs to its drive", "/mnt", { "/mnt/a/inner", "/mnt/a" }, { "/mnt/a" } },
			{ "nested after a sibling with a space", "/mnt", { "/mnt/a", "/mnt/a b", "/mnt/a/x" }, { "/mnt/a", "/mnt/a b" } },
			{ "deeper mount without parent mount", "/mnt", { "/mnt/usb/part1" }, { "/mnt/usb/part1" } },
			{ "mounted twice", "/mnt", { "/mnt/a", "/mnt/a" }, { "/mnt/a" } },
			{ "system root", "/", { "/", "/proc", "/proc/sys" }, { "/proc" } },
			{ "empty root", "", { "/mnt/a" }, {} },
		};
		for (const Case& c : cases)
			EXPECT_EQ(skev::selectDrives(c.root, c.points), c.drives) << c.name;
	}
}
