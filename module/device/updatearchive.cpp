// Sections: listing; member names and sizes; link resolution; member links;
// extracted tree.

#include "module/device/updatearchive.h"

#include "module/framework/fileutils.h"
#include "module/framework/stringutils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace skev::updatearchive
{
	// Links followed while one link target is resolved, as the kernel allows.
	static constexpr int maxLinkHops = 40;


	static bool refuse(Refusal& refusal, const std::string& member, const std::string& reason)
	{
		refusal.mMember = member;
		refusal.mReason = reason;
		return false;
	}


	// --- Listing ---

	static std::vector<std::string> splitLines(const std::string& text)
	{
		std::vector<std::string> lines;
		size_t start = 0;
		while (start < text.size())
		{
			size_t end = text.find('\n', start);
			if (end == std::string::npos)
				end = text.size();
			if (end > start)
				lines.emplace_back(text.substr(start, end - start));
			start = end + 1;
		}
		return lines;
	}


	// Undoes tar's "escape" quoting style (\\, \n, \t ... and \ooo).
	static bool unescapeTarName(const std::string& text, std::string& name)
	{
		name.clear();
		for (size_t i = 0; i < text.size(); ++i)
		{
			if (text[i] != '\\')
			{
				name.push_back(text[i]);
				continue;
			}
			if (++i >= text.size())
				return false;
			switch (text[i])
			{
			case '\\': name.push_back('\\'); break;
			case 'a': name.push_back('\a'); break;
			case 'b': name.push_back('\b'); break;
			case 'f': name.push_back('\f'); break;
			case 'n': name.push_back('\n'); break;
			case 'r': name.push_back('\r'); break;
			case 't': name.push_back('\t'); break;
			case 'v': name.push_back('\v'); break;
			case '?': name.push_back('?'); break;
			default:
			{
				if (i + 2 >= text.size())
					return false;
				int value = 0;
				for (size_t k = i; k < i + 3; ++k)
				{
					if (text[k] < '0' || text[k] > '7')
						return false;
					value = value * 8 + (text[k] - '0');
				}
				if (value > 0xff)
					return false;
				name.push_back(static_cast<char>(value));
				i += 2;
				break;
			}
			}
		}
		return true;
	}


	// The components of a relative member path without empty and "." parts.
	// False when a ".." component is found.
	static bool splitMemberPath(const std::string& path, std::vector<std::string>& parts)
	{
		parts.clear();
		size_t start = 0;
		while (start <= path.size())
		{
			size_t end = path.find('/', start);
			if (end == std::string::npos)
				end = path.size();
			std::string part = path.substr(start, end - start);
			if (part == "..")
				return false;
			if (!part.empty() && part != ".")
				parts.emplace_back(std::move(part));
			start = end + 1;
		}
		return true;
	}


	// Where the name starts in a verbose listing line: after the mode, owner,
	// size, date and time fields and one space; the size field is returned
	// too. npos when the line has fewer fields.
	static size_t findNameStart(const std::string& line, std::string& sizeField)
	{
		size_t pos = 0;
		for (int field = 0; field < 5; ++field)
		{
			while (pos < line.size() && line[pos] == ' ')
				++pos;
			if (pos >= line.size())
				return std::string::npos;
			const size_t start = pos;
			while (pos < line.size() && line[pos] != ' ')
				++pos;
			if (field == 2)
				sizeField = line.substr(start, pos - start);
		}
		if (pos >= line.size() || line[pos] != ' ')
			return std::string::npos;
		return pos + 1;
	}


	// One member from its line in each listing.
	static bool parseMember(const std::string& listedName, const std::string& line, Member& member, Refusal& refusal)
	{
		member.mListed = listedName;
		std::string sizeField;
		const size_t nameStart = findNameStart(line, sizeField);
		if (nameStart == std::string::npos || line.compare(nameStart, listedName.size(), listedName) != 0)
			return refuse(refusal, listedName, "unreadable member list");
		const std::string rest = line.substr(nameStart + listedName.size());
		member.mType = line[0];

		std::string listedTarget;
		switch (member.mType)
		{
		case '-':
		case 'd':
			if (!rest.empty())
				return refuse(refusal, listedName, "unreadable member list");
			break;
		case 'l':
		case 'h':
		{
			const std::string marker = member.mType == 'l' ? " -> " : " link to ";
			if (rest.compare(0, marker.size(), marker) != 0)
				return refuse(refusal, listedName, "unreadable member list");
			listedTarget = rest.substr(marker.size());
			if (!unescapeTarName(listedTarget, member.mTarget))
				return refuse(refusal, listedName, "unreadable member list");
			break;
		}
		default:
			return refuse(refusal, listedName, "special file");
		}

		char* end = nullptr;
		errno = 0;
		member.mSize = std::strtoull(sizeField.c_str(), &end, 10);
		if (sizeField.empty() || sizeField[0] == '-' || *end != '\0' || errno != 0)
			return refuse(refusal, listedName, "unreadable member list");

		std::string name;
		if (!unescapeTarName(listedName, name))
			return refuse(refusal, listedName, "unreadable member list");
		if (name.empty() || name[0] == '/')
			return refuse(refusal, listedName, "absolute path");
		if (!splitMemberPath(name, member.mParts))
			return refuse(refusal, listedName, "parent folder reference");
		return true;
	}


	// Every member of the two listings, at most maxMembers of them.
	bool readListing(const std::string& names, const std::string& verbose, uint32_t maxMembers,
		std::vector<Member>& members, Refusal& refusal)
	{
		const std::vector<std::string> nameLines = splitLines(names);
		if (nameLines.size() > maxMembers)
			return refuse(refusal, nameLines[maxMembers], utility::stringFormat("more than %u members", maxMembers));
		const std::vector<std::string> verboseLines = splitLines(verbose);
		if (nameLines.empty() || nameLines.size() != verboseLines.size())
			return refuse(refusal, "", "unreadable member list");

		members.resize(nameLines.size());
		for (size_t i = 0; i < nameLines.size(); ++i)
			if (!parseMember(nameLines[i], verboseLines[i], members[i], refusal))
				return false;
		return true;
	}


	// --- Member names and sizes ---

	// Names and sizes: every member inside the top folder, which is a real
	// directory; no name twice; the files' sizes within the bound.
	static bool checkMemberNames(const std::vector<Member>& members, const std::string& topFolder, uint64_t maxUnpackedSize,
		Refusal& refusal)
	{
		std::set<std::string> directories;
		std::set<std::string> others;		// every member that is no directory
		uint64_t unpacked = 0;
		for (const Member& member : members)
		{
			if (member.mParts.empty() && member.mType == 'd')
				continue;		// "./": the extraction folder itself
			if (member.mParts.empty() || member.mParts[0] != topFolder)
				return refuse(refusal, member.mListed, "outside the top folder");
			if (member.mParts.size() == 1 && member.mType != 'd')
				return refuse(refusal, member.mListed, "top folder is no directory");

			// A second member of the same name would be written through the first.
			const std::string path = utility::joinPath(member.mParts);
			const bool clash = member.mType == 'd' ? others.count(path) != 0 : !others.insert(path).second || directories.count(path) != 0;
			if (clash)
				return refuse(refusal, member.mListed, "duplicate member");
			if (member.mType == 'd')
				directories.insert(path);

			if (member.mType == '-')
			{
				unpacked += member.mSize;
				if (member.mSize > maxUnpackedSize || unpacked > maxUnpackedSize)
					return refuse(refusal, member.mListed, utility::stringFormat("more than %llu bytes unpacked",
						static_cast<unsigned long long>(maxUnpackedSize)));
			}
		}
		return true;
	}


	// --- Link resolution ---

	// Answers whether a path (components below the work directory) is a
	// symbolic link, and its target when it is.
	using LinkLookup = std::function<bool(const std::vector<std::string>& path, std::string& target)>;

	enum class ELinkEnd { Inside, Outside, Loop };

	// Walks a link target from the folder `at` the way the file system does:
	// every link met on the way is followed (through `lookup`), and ".." leaves
	// the folder the way really is in, not the one the text names. `at` ends
	// where the target leads. Outside as soon as the way leaves the top folder
	// at[0], even if it would come back.
	static ELinkEnd followLink(std::vector<std::string>& at, const std::string& target, const LinkLookup& lookup, int& hops)
	{
		if (target.empty() || target[0] == '/')
			return ELinkEnd::Outside;
		size_t start = 0;
		while (start <= target.size())
		{
			size_t end = target.find('/', start);
			if (end == std::string::npos)
				end = target.size();
			const std::string part = target.substr(start, end - start);
			start = end + 1;
			if (part.empty() || part == ".")
				continue;
			if (part == "..")
			{
				if (at.size() <= 1)
					return ELinkEnd::Outside;
				at.pop_back();
				continue;
			}
			at.push_back(part);
			std::string next;
			if (!lookup(at, next))
				continue;
			if (++hops > maxLinkHops)
				return ELinkEnd::Loop;
			at.pop_back();
			const ELinkEnd reached = followLink(at, next, lookup, hops);
			if (reached != ELinkEnd::Inside)
				return reached;
		}
		return ELinkEnd::Inside;
	}


	// Whether the link at `path` (its components, top folder first) leads to
	// a place inside the top folder; else the refusal's reason.
	static bool linkStaysInside(const std::vector<std::string>& path, const std::string& target, const LinkLookup& lookup,
		const std::string& listed, Refusal& refusal)
	{
		std::vector<std::string> at(path.begin(), path.end() - 1);
		int hops = 0;
		switch (followLink(at, target, lookup, hops))
		{
		case ELinkEnd::Inside:
			return true;
		case ELinkEnd::Loop:
			return refuse(refusal, listed, "link loop");
		case ELinkEnd::Outside:
			break;
		}
		return refuse(refusal, listed, "link out of the archive");
	}


	// --- Member links ---

	// Links as the archive will make them: every symbolic link resolved through
	// the archive's own links stays inside; a hard link names a regular file
	// listed before it (a hard link to a symbolic link would move that link's
	// target); nothing is written through a link, whatever the member order.
	static bool checkMemberLinks(const std::vector<Member>& members, const std::string& topFolder, Refusal& refusal)
	{
		std::map<std::string, std::string> links;		// symbolic links by path -> target
		for (const Member& member : members)
			if (member.mType == 'l')
				links[utility::joinPath(member.mParts)] = member.mTarget;
		const LinkLookup lookup = [&links](const std::vector<std::string>& path, std::string& target)
		{
			auto found = links.find(utility::joinPath(path));
			if (found == links.end())
				return false;
			target = found->second;
			return true;
		};

		std::set<std::string> files;		// regular files listed so far
		for (const Member& member : members)
		{
			if (member.mType == 'l' && !linkStaysInside(member.mParts, member.mTarget, lookup, member.mListed, refusal))
				return false;
			if (member.mType == 'h')
			{
				std::vector<std::string> targetParts;
				if (member.mTarget.empty() || member.mTarget[0] == '/' || !splitMemberPath(member.mTarget, targetParts) ||
					targetParts.empty() || targetParts[0] != topFolder || files.count(utility::joinPath(targetParts)) == 0)
					return refuse(refusal, member.mListed, "link out of the archive");
			}
			if (member.mType == '-')
				files.insert(utility::joinPath(member.mParts));

			std::string prefix;
			for (size_t k = 0; k + 1 < member.mParts.size(); ++k)
			{
				prefix += (k == 0 ? "" : "/") + member.mParts[k];
				if (links.count(prefix) != 0)
					return refuse(refusal, member.mListed, "member behind a link");
			}
		}
		return true;
	}


	bool checkMembers(const std::vector<Member>& members, const std::string& topFolder, uint64_t maxUnpackedSize,
		Refusal& refusal)
	{
		return checkMemberNames(members, topFolder, maxUnpackedSize, refusal) && checkMemberLinks(members, topFolder, refusal);
	}


	// --- Extracted tree ---

	// The extracted build as it is on disk: the top folder a real directory,
	// only directories, regular files and links that stay inside it, every
	// link resolved through the links really there.
	bool checkExtractedTree(const std::string& storagePath, const std::string& topFolder, Refusal& refusal)
	{
		namespace fs = std::filesystem;
		const std::string top = storagePath + "/" + topFolder;
		struct stat info;
		if (lstat(top.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
			return refuse(refusal, topFolder, "top folder is no directory");

		const LinkLookup lookup = [&storagePath](const std::vector<std::string>& path, std::string& target)
		{
			const std::string entry = storagePath + "/" + utility::joinPath(path);
			struct stat status;
			if (lstat(entry.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
				return false;
			char buffer[PATH_MAX];
			const ssize_t length = readlink(entry.c_str(), buffer, sizeof(buffer));
			// A link that cannot be read counts as one that leaves.
			target = length > 0 && static_cast<size_t>(length) < sizeof(buffer) ? std::string(buffer, static_cast<size_t>(length)) : "/";
			return true;
		};

		std::error_code error;
		for (fs::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error))
		{
			const fs::file_status status = it->symlink_status(error);
			if (error)
				break;
			const std::string relative = it->path().lexically_relative(storagePath).string();
			std::vector<std::string> parts;
			splitMemberPath(relative, parts);
			if (fs::is_symlink(status))
			{
				std::string target;
				lookup(parts, target);
				if (!linkStaysInside(parts, target, lookup, relative, refusal))
					return false;
			}
			else if (!fs::is_directory(status) && !fs::is_regular_file(status))
				return refuse(refusal, relative, "special file");
		}
		if (error)
			return refuse(refusal, topFolder, utility::stringFormat("unreadable extracted tree (%s)", error.message().c_str()));
		return true;
	}
}
