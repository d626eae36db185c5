// The update archive's checks on listings written as GNU tar writes them
// ("--quoting-style=escape", the verbose one with "--numeric-owner") and on
// small trees made on disk; one case lists a real archive to tie the strings
// to what tar prints.

#include "tests/device/updaterfixtures.h"

#include "module/device/updatearchive.h"

#include "platform/core/syscall.h"
#include "tests/support/audiofixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;
using skev::updatearchive::Member;
using skev::updatearchive::Refusal;
using namespace skev::test;

namespace
{
	// kTop is the one top folder every accepted member has to lie in; kIn is the prefix that names
	// members inside it, the way tar lists them.
	const std::string kTitle = "moxelpreview";
	const std::string kTop = kTitle + "-2.0";
	const std::string kIn = kTop + "/";

	// --- Listing strings ---

	// One member as tar lists it: its line in the name list and in the verbose list.
	struct Entry
	{
		std::string mName;
		std::string mVerbose;
	};

	// The verbose line follows tar's layout: mode, numeric owner 0/0, the size right-aligned in 15
	// columns, a fixed date and time, the name and, for links, the rest. For example, file("a",
	// 12) gives "-rw-r--r-- 0/0 ", then 13 spaces and "12 2024-05-01 12:00 a".
	Entry entry(const std::string& mode, const std::string& size, const std::string& name, const std::string& rest = "")
	{
		char sizeField[32];
		// 32 bytes holds any 64-bit size in decimal (at most 20 digits) as well as the device
		// pairs.
		std::snprintf(sizeField, sizeof(sizeField), "%15s", size.c_str());
		return { name, mode + " 0/0 " + sizeField + " 2024-05-01 12:00 " + name + rest };
	}

	Entry folder(const std::string& name) { return entry("drwxr-xr-x", "0", name); }
	Entry file(const std::string& name, uint64_t size = 1) { return entry("-rw-r--r--", std::to_string(size), name); }
	// A symbolic link's line ends in " -> target" and a hard link's in " link to target"; both
	// list a size of 0.
	Entry symlink(const std::string& name, const std::string& target) { return entry("lrwxrwxrwx", "0", name, " -> " + target); }
	Entry hardlink(const std::string& name, const std::string& target) { return entry("hrw-r--r--", "0", name, " link to " + target); }
	// Device lines put a major,minor pair where the size goes, so the size field may be something
	// other than a number.
	Entry charDevice(const std::string& name) { return entry("crw-r--r--", "1,3", name); }
	Entry blockDevice(const std::string& name) { return entry("brw-rw----", "7,0", name); }
	Entry fifo(const std::string& name) { return entry("prw-r--r--", "0", name); }

	struct Listing
	{
		std::string mNames;
		std::string mVerbose;
	};

	// The name list and the verbose list are built in the same order, one newline-ended line per
	// entry, so line n of each describes the same member.
	Listing listing(const std::vector<Entry>& entries)
	{
		Listing text;
		for (const Entry& e : entries)
		{
			text.mNames += e.mName + "\n";
			text.mVerbose += e.mVerbose + "\n";
		}
		return text;
	}

	// A good build's members, as tar lists its top folder, then the extra ones.
	std::vector<Entry> build(const std::vector<Entry>& extra = {})
	{
		// Six members: the top folder, three files, lib/ and one library. A member limit of 6
		// therefore fits exactly.
		std::vector<Entry> entries = { folder(kIn), file(kIn + "moxelpreview", 4096), file(kIn + "app.json", 300),
			file(kIn + "version.txt", 3), folder(kIn + "lib/"), file(kIn + "lib/libdeck.so.1", 2048) };
		entries.insert(entries.end(), extra.begin(), extra.end());
		return entries;
	}

	struct Limits
	{
		uint32_t mMaxMembers = 50000;
		// The default byte limit is 2^30, that is 1073741824, which is the figure in the
		// largest-size refusal.
		uint64_t mMaxUnpackedSize = 1ull << 30;
	};

	// Both listings through the two stages, as the updater runs them.
	bool check(const Listing& text, Refusal& refusal, const Limits& limits = Limits())
	{
		std::vector<Member> members;
		// checkMembers runs only when readListing accepts; both stages fill the same refusal.
		return skev::updatearchive::readListing(text.mNames, text.mVerbose, limits.mMaxMembers, members, refusal) &&
			skev::updatearchive::checkMembers(members, kTop, limits.mMaxUnpackedSize, refusal);
	}

	// A case that is refused: which member, and why.
	struct RefusedCase
	{
		const char* mName;
		Listing mListing;
		std::string mMember;
		std::string mReason;
		Limits mLimits = {};
	};

	// Each case must be refused with exactly the named member and reason; SCOPED_TRACE names the
	// case in any failure.
	void expectRefusals(const std::vector<RefusedCase>& cases)
	{
		for (const RefusedCase& c : cases)
		{
			SCOPED_TRACE(c.mName);
			Refusal refusal;
			EXPECT_FALSE(check(c.mListing, refusal, c.mLimits));
			EXPECT_EQ(refusal.mMember, c.mMember);
			EXPECT_EQ(refusal.mReason, c.mReason);
		}
	}


	// --- Listing and member checks ---

	TEST(UpdateArchiveListing, AcceptsWhatStaysInside)
	{
		struct Case
		{
			const char* mName;
			Listing mListing;
			Limits mLimits = {};
		};
		// Two cases meet a limit exactly: six members against a limit of 6, and files of 60 and 40
		// bytes against 100. In the last case only a's 100 bytes count; the hard link, the
		// symbolic link listed at 500 bytes and the folder listed at 4096 add nothing.
		const std::vector<Case> cases = {
			{ "a plain build", listing(build()) },
			{ "listed from inside the extraction folder", listing({ folder("./"), folder("./" + kIn), file("./" + kIn + "moxelpreview"),
				file("./" + kIn + "./version.txt") }) },
			{ "links that stay inside", listing(build({ symlink(kIn + "lib/libdeck.so", "libdeck.so.1"),
				symlink(kIn + "lib/version", "../version.txt"), symlink(kIn + "lib/self", "."),
				symlink(kIn + "current", "lib/./libdeck.so.1"), hardlink(kIn + "lib/version.hard", kIn + "version.txt"),
				hardlink(kIn + "again", "./" + kIn + "version.txt") })) },
			// By name it would leave; resolved through the archive's link it ends in the top folder.
			{ "a link that leaves only by name", listing(build({ symlink(kIn + "deep", "lib/plugins"),
				symlink(kIn + "home", "deep/../..") })) },
			{ "a folder listed twice", listing(build({ folder(kIn + "lib/") })) },
			{ "names holding arrows, spaces and escapes", listing(build({ file(kIn + "odd -> name.txt"),
				file(kIn + " leading space"), file(kIn + "new\\nline"), file(kIn + "back\\\\slash"),
				file(kIn + "\\303\\251t\\303\\251\\tand tab"), symlink(kIn + "a -> b", "c -> d"),
				hardlink(kIn + "link to x", kIn + "odd -> name.txt") })) },
			{ "as many members as allowed", listing(build()), { 6, 1ull << 30 } },
			{ "as many bytes as allowed", listing({ folder(kIn), file(kIn + "a", 60), file(kIn + "b", 40) }), { 50000, 100 } },
			{ "links and folders add no bytes", listing({ folder(kIn), file(kIn + "a", 100), hardlink(kIn + "h", kIn + "a"),
				entry("lrwxrwxrwx", "500", kIn + "l", " -> a"), entry("drwxr-xr-x", "4096", kIn + "d/") }), { 50000, 100 } },
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.mName);
			Refusal refusal;
			// On a wrong refusal, the message shows which member was refused and why.
			EXPECT_TRUE(check(c.mListing, refusal, c.mLimits)) << refusal.mMember << ": " << refusal.mReason;
		}
	}


	TEST(UpdateArchiveListing, ReadsEscapedNamesAndLinkTargets)
	{
		struct Case
		{
			Entry mEntry;
			std::vector<std::string> mParts;
			char mType;
			std::string mTarget;
			uint64_t mSize;
		};
		const std::vector<Case> cases = {
			{ file(kIn + "odd -> name.txt", 12), { kTop, "odd -> name.txt" }, '-', "", 12 },
			{ file(kIn + "new\\nline", 5), { kTop, "new\nline" }, '-', "", 5 },
			{ file(kIn + "back\\\\slash\\\\n"), { kTop, "back\\slash\\n" }, '-', "", 1 },
			{ file(kIn + "\\303\\251t\\303\\251\\t\\a\\b\\f\\r\\v\\?"), { kTop, "\xc3\xa9t\xc3\xa9\t\a\b\f\r\v?" }, '-', "", 1 },
			{ file("./" + kIn + "./sub//x"), { kTop, "sub", "x" }, '-', "", 1 },
			{ folder(kIn + "sub dir/"), { kTop, "sub dir" }, 'd', "", 0 },
			{ symlink(kIn + "a -> b", "c -> d\\\\e\\n"), { kTop, "a -> b" }, 'l', "c -> d\\e\n", 0 },
			{ hardlink(kIn + "x link to y", kIn + "sp ace"), { kTop, "x link to y" }, 'h', kIn + "sp ace", 0 },
			{ file(kIn + "big", 18446744073709551615ull), { kTop, "big" }, '-', "", 18446744073709551615ull },
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.mEntry.mVerbose);
			std::vector<Member> members;
			Refusal refusal;
			// A limit of 10 leaves room for the one line in each list.
			ASSERT_TRUE(skev::updatearchive::readListing(c.mEntry.mName + "\n", c.mEntry.mVerbose + "\n", 10, members, refusal))
				<< refusal.mReason;
			ASSERT_EQ(members.size(), 1u);
			// mListed keeps the name exactly as listed, escapes and "./" included, and refusals
			// report that form.
			EXPECT_EQ(members[0].mListed, c.mEntry.mName);
			EXPECT_EQ(members[0].mParts, c.mParts);
			// mType is the first character of the mode: here '-', 'd', 'l' or 'h'.
			EXPECT_EQ(members[0].mType, c.mType);
			EXPECT_EQ(members[0].mTarget, c.mTarget);
			EXPECT_EQ(members[0].mSize, c.mSize);
		}
	}


	TEST(UpdateArchiveListing, RefusesMembersThatLeaveOrAreNoFileFolderOrLink)
	{
		// Names are judged after their escapes decode, yet each refusal reports the member as
		// listed. "." and another version's folder count as outside kTop, and kTop itself must be
		// listed as a folder, not a file or a link.
		expectRefusals({
			{ "absolute path", listing(build({ file("/etc/cron.d/job") })), "/etc/cron.d/job", "absolute path" },
			{ "absolute path behind an escape", listing(build({ file("\\057etc/passwd") })), "\\057etc/passwd", "absolute path" },
			{ "parent reference", listing(build({ file("../escaped") })), "../escaped", "parent folder reference" },
			{ "parent reference inside the top folder", listing(build({ file(kIn + "../../escaped") })),
				kIn + "../../escaped", "parent folder reference" },
			{ "character device", listing(build({ charDevice(kIn + "null") })), kIn + "null", "special file" },
			{ "block device", listing(build({ blockDevice(kIn + "loop0") })), kIn + "loop0", "special file" },
			{ "named pipe", listing(build({ fifo(kIn + "pipe") })), kIn + "pipe", "special file" },
			{ "member beside the top folder", listing(build({ file("other/file") })), "other/file", "outside the top folder" },
			{ "member of another top folder", listing(build({ file("moxelpreview-1.9/x") })), "moxelpreview-1.9/x",
				"outside the top folder" },
			{ "the extraction folder as a file", listing(build({ file(".") })), ".", "outside the top folder" },
			{ "top folder as a file", listing({ file(kTop), file(kIn + "x") }), kTop, "top folder is no directory" },
			{ "top folder as a link", listing({ symlink(kTop, "/"), file(kIn + "x") }), kTop, "top folder is no directory" },
		});
	}


	TEST(UpdateArchiveListing, RefusesLinksThatLeaveTheTopFolder)
	{
		// Targets are resolved from the link's own folder and through the archive's other links,
		// whatever their listing order. A path that goes above kTop at any step is refused even if
		// it comes back, as with "../" + kIn. Hard links are accepted only to a plain file listed
		// earlier.
		expectRefusals({
			{ "absolute target", listing(build({ symlink(kIn + "etc", "/etc") })), kIn + "etc", "link out of the archive" },
			{ "relative target out", listing(build({ symlink(kIn + "out", "../../outside") })), kIn + "out",
				"link out of the archive" },
			{ "target that passes above the top folder", listing(build({ symlink(kIn + "again", "../" + kIn + "version.txt") })),
				kIn + "again", "link out of the archive" },
			{ "empty target", listing(build({ symlink(kIn + "empty", "") })), kIn + "empty", "link out of the archive" },
			// "here" is lib itself, so lib/here/.. is the top folder and one more ".." leaves it.
			{ "chained through a link to its own folder", listing(build({ symlink(kIn + "lib/here", "."),
				symlink(kIn + "x", "lib/here/../..") })), kIn + "x", "link out of the archive" },
			{ "chained through a link to the top folder", listing(build({ symlink(kIn + "l", "."),
				symlink(kIn + "m", "l/l/l/..") })), kIn + "m", "link out of the archive" },
			{ "chained through a link listed later", listing(build({ symlink(kIn + "y", "up/" + kIn + "version.txt"),
				symlink(kIn + "up", "..") })), kIn + "y", "link out of the archive" },
			{ "loop", listing(build({ symlink(kIn + "a", "b"), symlink(kIn + "b", "a") })), kIn + "a", "link loop" },
			{ "loop on itself", listing(build({ symlink(kIn + "self", "self") })), kIn + "self", "link loop" },
			{ "hard link to a folder", listing(build({ hardlink(kIn + "h", kIn + "lib") })), kIn + "h", "link out of the archive" },
			{ "hard link to a symbolic link", listing(build({ symlink(kIn + "lib/up", ".."),
				hardlink(kIn + "up", kIn + "lib/up") })), kIn + "up", "link out of the archive" },
			{ "hard link to a hard link", listing(build({ hardlink(kIn + "h1", kIn + "version.txt"),
				hardlink(kIn + "h2", kIn + "h1") })), kIn + "h2", "link out of the archive" },
			{ "hard link to a file listed later", listing(build({ hardlink(kIn + "h", kIn + "later"), file(kIn + "later") })),
				kIn + "h", "link out of the archive" },
			{ "hard link to an absolute path", listing(build({ hardlink(kIn + "h", "/etc/shadow") })), kIn + "h",
				"link out of the archive" },
			{ "hard link out of the top folder", listing(build({ hardlink(kIn + "h", kIn + "../secret") })), kIn + "h",
				"link out of the archive" },
			{ "hard link to a member of another folder", listing(build({ hardlink(kIn + "h", "other/file") })), kIn + "h",
				"link out of the archive" },
			{ "member behind a link", listing(build({ symlink(kIn + "link", "lib"), file(kIn + "link/payload") })),
				kIn + "link/payload", "member behind a link" },
			{ "member behind a link listed later", listing(build({ file(kIn + "link/payload"), symlink(kIn + "link", "lib") })),
				kIn + "link/payload", "member behind a link" },
			{ "link behind a link", listing(build({ symlink(kIn + "link", "lib"), symlink(kIn + "link/x", "y") })),
				kIn + "link/x", "member behind a link" },
			// Named as listed: a line break in the name stays escaped in the log line.
			{ "member with a line break behind a link with one", listing(build({ symlink(kIn + "li\\nnk", "lib"),
				file(kIn + "li\\nnk/pay\\nload") })), kIn + "li\\nnk/pay\\nload", "member behind a link" },
			{ "member behind a link, listed with a dot folder", listing(build({ symlink(kIn + "link", "lib"),
				file(kIn + "./link/payload") })), kIn + "./link/payload", "member behind a link" },
		});
	}


	TEST(UpdateArchiveListing, RefusesDuplicatesAndWhatIsOverTheLimits)
	{
		// Any two members with the same path are duplicates whatever their types; only the same
		// folder listed twice passes. The member limit refuses the first member past it, which
		// with a limit of 0 is the top folder. The byte limit refuses the member that takes the
		// total over, for example b at 60 + 41 = 101.
		expectRefusals({
			{ "file twice", listing(build({ file(kIn + "twice"), file(kIn + "twice") })), kIn + "twice", "duplicate member" },
			{ "link after a file of its name", listing(build({ symlink(kIn + "version.txt", "app.json") })),
				kIn + "version.txt", "duplicate member" },
			{ "file after a folder of its name", listing(build({ file(kIn + "lib") })), kIn + "lib", "duplicate member" },
			{ "folder after a file of its name", listing(build({ folder(kIn + "version.txt/") })), kIn + "version.txt/",
				"duplicate member" },
			{ "one member too many", listing(build({ file(kIn + "seventh") })), kIn + "seventh", "more than 6 members",
				{ 6, 1ull << 30 } },
			{ "no member allowed", listing(build()), kIn, "more than 0 members", { 0, 1ull << 30 } },
			{ "one file too big", listing({ folder(kIn), file(kIn + "zeros", 101) }), kIn + "zeros", "more than 100 bytes unpacked",
				{ 50000, 100 } },
			{ "files too big together", listing({ folder(kIn), file(kIn + "a", 60), file(kIn + "b", 41) }), kIn + "b",
				"more than 100 bytes unpacked", { 50000, 100 } },
			{ "the largest size tar can list", listing(build({ file(kIn + "huge", 18446744073709551615ull) })), kIn + "huge",
				"more than 1073741824 bytes unpacked" },
		});
	}


	TEST(UpdateArchiveListing, RefusesWhatDoesNotParse)
	{
		// good is a well-formed file line to cut and alter; raw builds list pairs that listing()
		// could not produce.
		const Entry good = file(kIn + "f");
		const std::string stamp = " 2024-05-01 12:00 ";
		const auto raw = [](const std::string& names, const std::string& verbose) { return Listing{ names, verbose }; };
		// The refusal names the name-list entry being read; when the lists are empty or the name
		// list runs past the verbose list, the member is empty. Among the escapes, \\12 has too
		// few digits, \\777 is above 255 and \\018 holds a digit that is not octal.
		expectRefusals({
			{ "empty listings", raw("", ""), "", "unreadable member list" },
			{ "a name list without a verbose line", raw(good.mName + "\n" + kIn + "g\n", good.mVerbose + "\n"), "",
				"unreadable member list" },
			{ "a verbose line for another name", raw(kIn + "g\n", good.mVerbose + "\n"), kIn + "g", "unreadable member list" },
			{ "a name cut short in the verbose line", raw(kIn + "fg\n", good.mVerbose + "\n"), kIn + "fg",
				"unreadable member list" },
			{ "text after a file name", raw(good.mName + "\n", good.mVerbose + " extra\n"), good.mName, "unreadable member list" },
			{ "text after a folder name", raw(kIn + "\n", folder(kIn).mVerbose + "x\n"), kIn, "unreadable member list" },
			{ "missing time", raw(good.mName + "\n", "-rw-r--r-- 0/0 1 2024-05-01\n"), good.mName, "unreadable member list" },
			{ "nothing after the time", raw(good.mName + "\n", "-rw-r--r-- 0/0 1 2024-05-01 12:00\n"), good.mName,
				"unreadable member list" },
			{ "size that is no number", raw(good.mName + "\n", "-rw-r--r-- 0/0 1k" + stamp + good.mName + "\n"), good.mName,
				"unreadable member list" },
			{ "negative size", raw(good.mName + "\n", "-rw-r--r-- 0/0 -1" + stamp + good.mName + "\n"), good.mName,
				"unreadable member list" },
			{ "size beyond 64 bits", raw(good.mName + "\n", "-rw-r--r-- 0/0 18446744073709551616" + stamp + good.mName + "\n"),
				good.mName, "unreadable member list" },
			{ "symbolic link without its arrow", raw(kIn + "l\n", entry("lrwxrwxrwx", "0", kIn + "l").mVerbose + "\n"),
				kIn + "l", "unreadable member list" },
			{ "hard link written as a symbolic one", raw(kIn + "h\n", entry("hrw-r--r--", "0", kIn + "h", " -> f").mVerbose + "\n"),
				kIn + "h", "unreadable member list" },
			{ "backslash at the end of a name", listing({ folder(kIn), file(kIn + "bad\\") }), kIn + "bad\\",
				"unreadable member list" },
			{ "escape that is no octal number", listing({ folder(kIn), file(kIn + "bad\\018") }), kIn + "bad\\018",
				"unreadable member list" },
			{ "octal escape cut short", listing({ folder(kIn), file(kIn + "bad\\12") }), kIn + "bad\\12", "unreadable member list" },
			{ "octal escape beyond a byte", listing({ folder(kIn), file(kIn + "bad\\777") }), kIn + "bad\\777",
				"unreadable member list" },
			{ "link target with a broken escape", listing({ folder(kIn), symlink(kIn + "l", "x\\") }), kIn + "l",
				"unreadable member list" },
		});
	}


	TEST(UpdateArchiveListing, ReadsWhatTarListsOfARealArchive)
	{
		ScratchDir scratch;
		const std::string top = scratch.file("work/" + kTop);
		// An executable script of 10 bytes, the size expected below.
		writeFile(top + "/" + kTitle, "#!/bin/sh\n", true);
		writeFile(top + "/odd -> name.txt", "odd");
		// A real line break and a real backslash in names, so tar has to escape both.
		writeFile(top + "/new\nline", "12345");
		writeFile(top + "/back\\slash", "");
		fs::create_symlink("odd -> name.txt", top + "/a -> b");
		// A hard link to the odd file, so tar stores one of the two names as the file and the
		// other as a link to it.
		fs::create_hard_link(top + "/odd -> name.txt", top + "/hard");
		const std::string archive = scratch.file("update.tar.bz2");
		ASSERT_EQ(packArchive(archive, scratch.file("work"), { kTop }), 0);

		// The updater's own two listings.
		std::string names;
		std::string verbose;
		// The same two tar commands the updater runs. --absolute-names keeps any leading slash, so
		// the check rather than tar judges such names.
		ASSERT_EQ(skev::utility::syscall({ "tar", "--quoting-style=escape", "--absolute-names", "-tf", archive }, names), 0);
		ASSERT_EQ(skev::utility::syscall({ "tar", "--quoting-style=escape", "--absolute-names", "--numeric-owner", "-tvf", archive },
			verbose), 0);
		std::vector<Member> members;
		Refusal refusal;
		ASSERT_TRUE(skev::updatearchive::readListing(names, verbose, 100, members, refusal))
			<< refusal.mMember << ": " << refusal.mReason << "\n" << verbose;
		// A 1000-byte limit is ample: the files hold 10 + 3 + 5 + 0 = 18 bytes.
		EXPECT_TRUE(skev::updatearchive::checkMembers(members, kTop, 1000, refusal)) << refusal.mMember << ": " << refusal.mReason;

		// Keyed by the last path part, so the top folder appears under kTop.
		std::map<std::string, std::string> found;		// name -> type, size and target
		for (const Member& member : members)
			found[member.mParts.back()] = std::string(1, member.mType) + " " + std::to_string(member.mSize) + " " + member.mTarget;
		const std::map<std::string, std::string> expected = {
			{ kTop, "d 0 " }, { kTitle, "- 10 " }, { "new\nline", "- 5 " }, { "back\\slash", "- 0 " },
			{ "a -> b", "l 0 odd -> name.txt" },
		};
		for (const auto& [name, description] : expected)
			EXPECT_EQ(found[name], description) << name << "\n" << verbose;
		// tar stores the first of the two names as the file and the other as a link to it.
		const bool oddFirst = found["odd -> name.txt"] == "- 3 ";
		EXPECT_EQ(oddFirst ? found["hard"] : found["odd -> name.txt"],
			oddFirst ? "h 0 " + kIn + "odd -> name.txt" : "h 0 " + kIn + "hard") << verbose;
		// Seven members: the top folder, four files, the symbolic link and the hard link.
		EXPECT_EQ(members.size(), 7u) << verbose;
	}


	// --- Extracted tree ---

	class UpdateArchiveTree : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// The check takes the storage folder and looks for kTop inside it.
			mStorage = mScratch.file("storage");
			mTop = mStorage + "/" + kTop;
		}

		// A good build on disk: files, a folder, links that stay inside, a
		// hard link and names that need escaping in a listing.
		void makeGoodTree()
		{
			writeFile(mTop + "/moxelpreview", "#!/bin/sh\n", true);
			writeFile(mTop + "/version.txt", "2.0");
			writeFile(mTop + "/lib/libdeck.so.1", "lib");
			// A name holding an arrow, a line break and backslashes must pass as an ordinary file.
			writeFile(mTop + "/odd -> name\nwith\\escapes", "odd");
			fs::create_symlink("libdeck.so.1", mTop + "/lib/libdeck.so");
			fs::create_symlink("../version.txt", mTop + "/lib/version");
			// lib/self points at lib itself. It stays inside, but a chain through it can leave, as
			// a case below shows.
			fs::create_directory_symlink(".", mTop + "/lib/self");
			// The hard link shares version.txt's data and has to be accepted.
			fs::create_hard_link(mTop + "/version.txt", mTop + "/lib/version.hard");
		}

		bool check(Refusal& refusal) const { return skev::updatearchive::checkExtractedTree(mStorage, kTop, refusal); }

		ScratchDir mScratch;
		std::string mStorage;
		std::string mTop;
	};


	TEST_F(UpdateArchiveTree, AcceptsABuildWhoseLinksStayInside)
	{
		makeGoodTree();
		// Resolved through the link really there, not by name.
		fs::create_directories(mTop + "/lib/plugins");
		fs::create_directory_symlink("lib/plugins", mTop + "/deep");
		// home resolves through deep to lib/plugins; the first .. gives lib and the second gives
		// kTop, so it stays inside although by name it would leave.
		fs::create_directory_symlink("deep/../..", mTop + "/home");
		Refusal refusal;
		EXPECT_TRUE(check(refusal)) << refusal.mMember << ": " << refusal.mReason;
	}


	TEST_F(UpdateArchiveTree, RefusesWhatLeavesOrIsNoFileFolderOrLink)
	{
		struct Case
		{
			const char* mName;
			std::function<void(const std::string& top)> mMake;		// spoils the good tree
			std::string mMember;
			std::string mReason;
		};
		// Each case adds one fault to an otherwise good tree. "../" + kTop + "/version.txt" climbs
		// above kTop and comes back, and that is refused.
		const std::vector<Case> cases = {
			{ "link to /etc", [](const std::string& top) { fs::create_directory_symlink("/etc", top + "/etc"); },
				kIn + "etc", "link out of the archive" },
			{ "relative link out", [](const std::string& top) { fs::create_symlink("../../outside", top + "/lib/out"); },
				kIn + "lib/out", "link out of the archive" },
			{ "link that passes above the top folder", [](const std::string& top) {
					fs::create_symlink("../" + kTop + "/version.txt", top + "/again"); },
				kIn + "again", "link out of the archive" },
			{ "chained through a link to its own folder", [](const std::string& top) {
					fs::create_directory_symlink("lib/self/../..", top + "/x"); },
				kIn + "x", "link out of the archive" },
			{ "link loop", [](const std::string& top) {
					fs::create_symlink("b", top + "/a");
					fs::create_symlink("a", top + "/b"); },
				"", "link loop" },
			{ "named pipe", [](const std::string& top) { ASSERT_EQ(mkfifo((top + "/lib/pipe").c_str(), 0600), 0); },
				kIn + "lib/pipe", "special file" },
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.mName);
			// Storage is removed and rebuilt for each case, so one case's addition never reaches
			// the next.
			fs::remove_all(mStorage);
			makeGoodTree();
			c.mMake(mTop);
			Refusal refusal;
			EXPECT_FALSE(check(refusal));
			// The loop is found from whichever of its two links the walk meets first.
			if (c.mMember.empty())
				EXPECT_TRUE(refusal.mMember == kIn + "a" || refusal.mMember == kIn + "b") << refusal.mMember;
			else
				EXPECT_EQ(refusal.mMember, c.mMember);
			EXPECT_EQ(refusal.mReason, c.mReason);
		}
	}


	TEST_F(UpdateArchiveTree, RefusesATopFolderThatIsNoDirectory)
	{
		struct Case
		{
			const char* mName;
			std::function<void()> mMake;
		};
		// elsewhere sits beside storage in the scratch folder and carries the top folder's name,
		// so the moved build stays whole there.
		const std::string elsewhere = mScratch.file(kTop);
		const std::vector<Case> cases = {
			{ "missing", [this] { fs::create_directories(mStorage); } },
			{ "a file", [this] { writeFile(mTop, "x"); } },
			// A link to a good build beside it: the check must not walk into it.
			{ "a link to a folder", [this, &elsewhere] {
					makeGoodTree();
					fs::rename(mTop, elsewhere);
					// mTop becomes a link to the moved build; the refusal must come from the link
					// itself.
					fs::create_directory_symlink(elsewhere, mTop); } },
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.mName);
			fs::remove_all(mStorage);
			// Both places are cleared for each case, because the link case moves a build to
			// elsewhere.
			fs::remove_all(elsewhere);
			c.mMake();
			Refusal refusal;
			EXPECT_FALSE(check(refusal));
			// Every case is refused with kTop itself as the member, whether the top folder is
			// missing, a file or a link.
			EXPECT_EQ(refusal.mMember, kTop);
			EXPECT_EQ(refusal.mReason, "top folder is no directory");
		}
	}
}
