/*
 * Parses mountinfo text into mount points and filters them into drives. Each line's fifth field is
 * unescaped. selectDrives then keeps the points strictly below the trimmed root, sorts and
 * deduplicates them, and drops any that lie inside an already kept drive.
 */
#include "platform/mount/mountinfo.h"

#include <algorithm>
#include <sstream>

namespace skev
{
	static bool isOctal(char c)
	{
		return c >= '0' && c <= '7';
	}


	std::string unescapeMountField(const std::string& field)
	{
		std::string result;
		result.reserve(field.size());
		for (size_t i = 0; i < field.size(); ++i)
		{
			if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) && isOctal(field[i + 3]))
			{
				// Three octal digits give 0..511, and only values up to 0xff become a byte. So
				// "\040" becomes 32 (a space), while "\400" is copied unchanged.
				int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
				if (value <= 0xff)
				{
					result.push_back(static_cast<char>(value));
					i += 3;
					continue;
				}
			}
			result.push_back(field[i]);
		}
		return result;
	}


	std::vector<std::string> parseMountPoints(const std::string& mountInfo)
	{
		std::vector<std::string> points;
		std::istringstream lines(mountInfo);
		std::string line;
		while (std::getline(lines, line))
		{
			// Fields are separated by single spaces; spaces inside a field are escaped.
			std::istringstream fields(line);
			std::string field;
			int index = 0;
			// Splitting on whitespace is enough because the kernel escapes whitespace inside a
			// field. Index 4 is the fifth field.
			while (fields >> field)
			{
				if (index == 4)
				{
					points.emplace_back(unescapeMountField(field));
					break;
				}
				++index;
			}
		}
		return points;
	}


	// The root without trailing separators; "/" stays "/".
	static std::string trimRoot(const std::string& root)
	{
		std::string trimmed = root;
		while (trimmed.size() > 1 && trimmed.back() == '/')
			trimmed.pop_back();
		return trimmed;
	}


	static bool isBelow(const std::string& path, const std::string& parent)
	{
		if (parent == "/")
			return path.size() > 1 && path[0] == '/';
		// The character after the prefix must be a separator, and at least one more character must
		// follow it. With parent "/mnt", "/mnt/usb" is below it, but "/mnt", "/mnt/" and "/mntx"
		// are not.
		return path.size() > parent.size() + 1 && path.compare(0, parent.size(), parent) == 0 &&
			path[parent.size()] == '/';
	}


	std::vector<std::string> selectDrives(const std::string& root, const std::vector<std::string>& mountPoints)
	{
		const std::string base = trimRoot(root);
		// An empty root gives no drives.
		if (base.empty())
			return {};

		std::vector<std::string> below;
		for (const std::string& point : mountPoints)
			if (isBelow(point, base))
				below.push_back(point);
		std::sort(below.begin(), below.end());
		below.erase(std::unique(below.begin(), below.end()), below.end());

		// Sorted order puts a parent before everything inside it, though not
		// always right before ("/mnt/a b" sorts between "/mnt/a" and "/mnt/a/x"),
		// so every kept drive is checked.
		std::vector<std::string> drives;
		// For example, the points /mnt/a, /mnt/a/x and /mnt/b give the drives /mnt/a and /mnt/b.
		for (const std::string& point : below)
		{
			bool nested = std::any_of(drives.begin(), drives.end(),
				[&](const std::string& drive) { return isBelow(point, drive); });
			if (!nested)
				drives.push_back(point);
		}
		return drives;
	}
}
