#pragma once
// The checks an update archive passes before and after it is extracted.
//
// Aims:
// - the member list is read from two listings of the same archive by GNU
//   tar with "--quoting-style=escape": the name list ("tar -tf", one escaped
//   name per line) and the verbose list ("tar -tvf" with "--numeric-owner",
//   type, size and link target per line). The name from the first tells
//   exactly where the name ends in the second, so names holding " -> ",
//   spaces or escapes cannot confuse the parse; anything that does not parse
//   is refused;
// - an archive passes only when every member stays inside its one top
//   folder, which is a real directory: no absolute paths, no "..", no device
//   nodes or pipes, no name twice, no member behind a link; every symbolic
//   link, resolved the way the file system will (through the archive's own
//   links), stays inside; a hard link names a regular file listed before it;
//   member count and unpacked size are bounded;
// - the extracted tree passes only when, on disk, the top folder is a real
//   directory holding directories, regular files and links that stay inside;
// - a refusal names the member (as listed) and the reason, in the texts the
//   updater logs.
//
// Threads: runs on the update worker. The listing and member checks are pure
// functions; the tree check reads the disk and writes nothing.

#include <cstdint>
#include <string>
#include <vector>

namespace skev::updatearchive
{
	// One archive member as listed.
	struct Member
	{
		std::string mListed;					// the name as listed (escaped)
		std::vector<std::string> mParts;		// its components, without empty and "." parts
		char mType = '-';						// '-' file, 'd' folder, 'l' symbolic link, 'h' hard link
		std::string mTarget;					// a link's target
		uint64_t mSize = 0;						// bytes of a file
	};

	// Why an archive was refused: the member as listed (or the top folder)
	// and the reason.
	struct Refusal
	{
		std::string mMember;
		std::string mReason;
	};

	// Reads every member of the two listings, at most maxMembers of them.
	// False with the refusal when a line does not parse, a name is absolute
	// or holds "..", a member is no file, folder or link, or there are more
	// members than allowed.
	bool readListing(const std::string& names, const std::string& verbose, uint32_t maxMembers,
		std::vector<Member>& members, Refusal& refusal);

	// Checks the members against the top folder they must all live in and the
	// bound on the files' total size; false with the refusal of the first
	// member that fails.
	bool checkMembers(const std::vector<Member>& members, const std::string& topFolder, uint64_t maxUnpackedSize,
		Refusal& refusal);

	// Checks the tree extracted into <storagePath>/<topFolder> as it is on
	// disk, every link resolved through the links really there; false with
	// the refusal of the first entry that fails (its path below storagePath).
	bool checkExtractedTree(const std::string& storagePath, const std::string& topFolder, Refusal& refusal);
}
