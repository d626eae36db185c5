/*
 * Tests the path, directory and whole-file helpers of the framework, both as pure text functions
 * and against a real scratch directory. The fixture gives each filesystem test its own folder
 * below /tmp and removes it afterwards; tests that change the working directory or umask put them
 * back before they end. Several checks preset an output value so that a failing call can be shown
 * to leave it untouched.
 */
#include "module/framework/fileutils.h"
#include "module/framework/stringutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace skev::utility;

namespace
{
	// A fresh directory below the system's temporary folder, removed afterwards.
	class FileUtilsTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// mkdtemp replaces the six X characters in place and creates the directory, so pattern
			// holds the real path afterwards.
			char pattern[] = "/tmp/fileutils_test_XXXXXX";
			ASSERT_NE(mkdtemp(pattern), nullptr);
			mDir = pattern;
		}

		void TearDown() override
		{
			std::error_code error;
			std::filesystem::remove_all(mDir, error);
			ASSERT_FALSE(error) << error.message();
		}

		std::string path(const std::string& name) const { return mDir + "/" + name; }

		void write(const std::string& name, const std::string& content) const
		{
			std::ofstream stream(path(name), std::ios::binary);
			stream << content;
		}

		std::string mDir;
	};

	mode_t modeOf(const std::string& path)
	{
		struct stat info;
		// Keeps the permission, setuid, setgid and sticky bits and drops the file type; a failed
		// stat gives 0.
		return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
	}
}


TEST(FilePaths, TextHelpers)
{
	struct Case { std::string path; std::string extension; std::string name; std::string nameNoExt; std::string dir; std::string stripped; };
	// The extension is whatever follows the last dot anywhere in the path, even across a
	// separator: "dir.d/file" yields "d/file" and strips to "dir", while a name ending in a dot
	// has no extension and loses the dot. A leading dot counts too, so ".hidden" has extension
	// "hidden" and an empty stem. Backslashes are not separators here.
	const Case cases[] = {
		{ "dir.d/file", "d/file", "file", "file", "dir.d", "dir" },
		{ "file", "", "file", "file", "", "file" },
		{ "file.", "", "file.", "file", "", "file" },
		{ "a/b.c.d", "d", "b.c.d", "b.c", "a", "a/b.c" },
		{ "a/b\\c", "", "c", "c", "a/b", "a/b\\c" },
		{ "a/b/", "", "", "", "a/b", "a/b/" },
		{ "/track.wav", "wav", "track.wav", "track", "", "/track" },
		{ "a/./b/c", "/b/c", "c", "c", "a/b", "a/" },
		{ ".hidden", "hidden", ".hidden", "", "", "" },
		{ "", "", "", "", "", "" },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.path);
		EXPECT_EQ(getFileExtension(c.path), c.extension);
		EXPECT_EQ(getFileName(c.path), c.name);
		EXPECT_EQ(getFileNameWithoutExtension(c.path), c.nameNoExt);
		EXPECT_EQ(getFileDir(c.path), c.dir);
		// The cast selects the overload returning a new string; the in-place overload is checked
		// just after on a copy.
		EXPECT_EQ(stripFileExtension(static_cast<const std::string&>(c.path)), c.stripped);
		std::string inPlace = c.path;
		stripFileExtension(inPlace);
		EXPECT_EQ(inPlace, c.stripped);
	}
}


TEST(FilePaths, ComparisonAndJoining)
{
	EXPECT_TRUE(isAbsolutePath("/a"));
	EXPECT_FALSE(isAbsolutePath("a/b"));
	EXPECT_FALSE(isAbsolutePath(""));

	EXPECT_TRUE(hasExtension("Track.MP3", "mp3"));
	EXPECT_TRUE(hasExtension("track.flac", "FLAC"));
	EXPECT_FALSE(hasExtension("track.mp3", "mp"));
	EXPECT_FALSE(hasExtension("track", "mp3"));
	EXPECT_EQ(appendFileExtension("a/b", "json"), "a/b.json");

	// Both turn backslashes into slashes; the filename comparison is case sensitive, unlike
	// hasExtension.
	EXPECT_EQ(toComparableFilename("a\\b\\c"), "a/b/c");
	EXPECT_EQ(forceSeparator("a\\b/c"), "a/b/c");
	EXPECT_TRUE(isFilenameEqual("a\\b", "a/b"));
	EXPECT_FALSE(isFilenameEqual("a/B", "a/b"));

	EXPECT_EQ(joinPath({ "a", "b", "c.wav" }), "a/b/c.wav");
	EXPECT_EQ(joinPath({}), "");
	EXPECT_EQ(joinPath({ "only" }), "only");
	EXPECT_EQ(joinString(std::vector<int>{ 1, 2, 3 }, ", "), "1, 2, 3");
}


TEST_F(FileUtilsTest, ExistenceTests)
{
	write("file.txt", "x");
	mkdir(path("sub").c_str(), 0755);

	EXPECT_TRUE(fileExists(path("file.txt")));
	EXPECT_TRUE(fileExists(path("sub")));
	EXPECT_FALSE(fileExists(path("missing")));

	EXPECT_TRUE(dirExists(path("sub")));
	EXPECT_TRUE(dirExists(mDir));
	EXPECT_FALSE(dirExists(path("file.txt")));
	EXPECT_FALSE(dirExists(path("missing")));
	EXPECT_FALSE(dirExists(""));

	// A socket's mode shares the directory bit (0140000 vs 0040000): not a directory.
	const std::string socketPath = path("sock");
	// Binding the Unix socket creates a socket entry at socketPath, which fileExists sees and
	// dirExists must reject.
	const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	ASSERT_GE(fd, 0);
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
	ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
	EXPECT_TRUE(fileExists(socketPath));
	EXPECT_FALSE(dirExists(socketPath));
	close(fd);

	// So does a block device (0060000), where one is visible.
	if (fileExists("/dev/loop0"))
	{
		EXPECT_FALSE(dirExists("/dev/loop0"));
	}
}


TEST_F(FileUtilsTest, MakeAndEnsureDirs)
{
	// With umask 0 each created level gets exactly the helper's own mode, 0733; with umask 022 the
	// same request becomes 0733 & ~022 = 0711. The old mask is put back so later tests are not
	// affected.
	const mode_t oldMask = umask(0);
	EXPECT_TRUE(ensureDirExists(path("x/y/z")));
	EXPECT_TRUE(dirExists(path("x/y/z")));
	for (const char* d : { "x", "x/y", "x/y/z" })
		EXPECT_EQ(modeOf(path(d)), 0733u) << d;
	umask(022);
	EXPECT_TRUE(makeDirs(path("m/n")));
	EXPECT_EQ(modeOf(path("m/n")), 0711u);
	umask(oldMask);

	// makeDirs fails when the directory exists, whereas ensureDirExists treats that as success.
	EXPECT_FALSE(makeDirs(path("x/y")));		// exists already
	EXPECT_TRUE(ensureDirExists(path("x/y")));

	// A trailing separator names the same directory.
	EXPECT_TRUE(ensureDirExists(path("t1/t2/")));
	EXPECT_TRUE(dirExists(path("t1/t2")));
	EXPECT_TRUE(ensureDirExists(path("t1/t2/")));
	EXPECT_TRUE(ensureDirExists(path("t3//")));
	EXPECT_TRUE(dirExists(path("t3")));

	// A file in the way is not a directory.
	write("file", "x");
	// Both a path that is a file and a path below a file make ensureDirExists fail.
	EXPECT_FALSE(ensureDirExists(path("file")));
	EXPECT_FALSE(ensureDirExists(path("file/below")));
}


TEST_F(FileUtilsTest, DeleteAndModificationTime)
{
	write("f", "x");
	// 42 is a marker: the modification time must lie within a minute before now, and after a
	// failed lookup the marker must survive.
	uint64_t seconds = 42;
	ASSERT_TRUE(getFileModificationTime(path("f"), seconds));
	const uint64_t now = static_cast<uint64_t>(time(nullptr));
	EXPECT_LE(seconds, now);
	EXPECT_GE(seconds + 60, now);

	EXPECT_TRUE(deleteFile(path("f")));
	EXPECT_FALSE(fileExists(path("f")));
	EXPECT_FALSE(deleteFile(path("f")));
	seconds = 42;
	EXPECT_FALSE(getFileModificationTime(path("f"), seconds));
	EXPECT_EQ(seconds, 42u);

	mkdir(path("empty").c_str(), 0755);
	EXPECT_TRUE(deleteFile(path("empty")));
}


TEST_F(FileUtilsTest, WorkingDirectoryAndAbsolutePaths)
{
	const std::string before = getCWD();
	ASSERT_FALSE(before.empty());
	ASSERT_TRUE(changeDir(mDir));
	const std::string real = getAbsolutePath(mDir);
	EXPECT_EQ(getCWD(), real);
	EXPECT_EQ(getAbsolutePath("."), real);
	// A missing entry resolves up to and including the first missing component.
	EXPECT_EQ(getAbsolutePath("missing/deeper"), real + "/missing");
	EXPECT_FALSE(changeDir(path("missing")));
	// Restoring the working directory matters beyond this test, since the folder it points into is
	// removed in TearDown.
	ASSERT_TRUE(changeDir(before));

	// Anything other than a missing entry gives the empty text.
	write("file", "x");
	EXPECT_EQ(getAbsolutePath(path("file/below")), "");
}


TEST(FileUtils, ExecutableLocation)
{
	const std::string exe = getExecutablePath();
	EXPECT_TRUE(isAbsolutePath(exe));
	// The test binary is expected to be named test_framework, so renaming the target breaks this
	// check.
	EXPECT_EQ(getFileName(exe), "test_framework");
	EXPECT_EQ(getExecutableDir(), getFileDir(exe));
	EXPECT_TRUE(dirExists(getExecutableDir()));
}


TEST_F(FileUtilsTest, ListDir)
{
	write("a", "");
	mkdir(path("b").c_str(), 0755);

	// The preset entry shows that listDir appends rather than clearing; directory order is
	// unspecified, hence the sort. With true the entries come back as full paths, with false as
	// bare names.
	std::vector<std::string> output = { "kept" };
	ASSERT_TRUE(listDir(mDir.c_str(), output, true));
	ASSERT_EQ(output.size(), 3u);
	EXPECT_EQ(output[0], "kept");
	std::vector<std::string> listed(output.begin() + 1, output.end());
	std::sort(listed.begin(), listed.end());
	EXPECT_EQ(listed, (std::vector<std::string>{ path("a"), path("b") }));

	std::vector<std::string> names;
	ASSERT_TRUE(listDir(mDir.c_str(), names, false));
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{ "a", "b" }));

	std::vector<std::string> untouched = { "x" };
	// A missing folder fails and leaves the vector as it was.
	EXPECT_FALSE(listDir(path("missing").c_str(), untouched, true));
	EXPECT_EQ(untouched, (std::vector<std::string>{ "x" }));
}


TEST_F(FileUtilsTest, FindFileInDirectories)
{
	mkdir(path("one").c_str(), 0755);
	mkdir(path("two").c_str(), 0755);
	write("two/app.json", "{}");
	mkdir(path("three").c_str(), 0755);
	write("three/app.json", "{}");

	// Directories are searched in the given order and the first hit wins, so two's copy is found,
	// not three's; no hit, or no directories, gives the empty text.
	EXPECT_EQ(findFileInDirectories("app.json", { path("one"), path("two"), path("three") }), path("two/app.json"));
	EXPECT_EQ(findFileInDirectories("app.json", { path("one") }), "");
	EXPECT_EQ(findFileInDirectories("app.json", {}), "");
}


TEST_F(FileUtilsTest, WriteAndReadWholeFiles)
{
	// The length argument keeps the embedded NUL, checking that writing and reading are byte
	// exact, and the 200000 extra bytes make the file large.
	const std::string content = std::string("binary\0data\n", 12) + std::string(200000, 'q');
	writeStringToFile(path("f"), content);
	std::string read;
	ErrorState error;
	ASSERT_TRUE(readFileToString(path("f"), read, error)) << error.toString();
	EXPECT_EQ(read, content);

	// Writing again truncates.
	writeStringToFile(path("f"), "short");
	ASSERT_TRUE(readFileToString(path("f"), read, error));
	EXPECT_EQ(read, "short");

	writeStringToFile(path("empty"), "");
	ASSERT_TRUE(readFileToString(path("empty"), read, error));
	EXPECT_EQ(read, "");
	EXPECT_FALSE(error.hasErrors());

	// Files that report no size are read to their end.
	ASSERT_TRUE(readFileToString("/proc/self/status", read, error));
	// Name: is the first field of this file, so finding it shows content was actually read.
	EXPECT_NE(read.find("Name:"), std::string::npos);

	// A folder that cannot be written to: nothing written, nothing reported.
	writeStringToFile(path("missing/f"), "x");
	EXPECT_FALSE(fileExists(path("missing/f")));
}


TEST_F(FileUtilsTest, ReadFileFailures)
{
	ASSERT_EQ(chdir(mDir.c_str()), 0);
	// After the chdir, the relative missing.txt is reported by its absolute form built from the
	// resolved mDir, with the strerror text of ENOENT spliced in the same way.
	const std::string real = getAbsolutePath(mDir);

	std::string output = "unchanged";
	ErrorState error;
	EXPECT_FALSE(readFileToString("missing.txt", output, error));
	EXPECT_EQ(output, "unchanged");
	ASSERT_EQ(error.getErrors().size(), 1u);
	EXPECT_EQ(error.getErrors()[0], stringFormat("Unable to open file: %s (\"%s\")", std::strerror(ENOENT), (real + "/missing.txt").c_str()));

	struct Case { std::string path; const char* expected; };
	mkdir(path("dir").c_str(), 0755);
	ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
	ASSERT_EQ(mkfifo(path("lonely").c_str(), 0600), 0);
	// A FIFO would block at open without a writer; keep one open without blocking.
	const int reader = open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
	// A FIFO opened for writing without blocking fails unless a reader exists, so the reader is
	// opened first.
	const int writer = open(path("fifo").c_str(), O_WRONLY | O_NONBLOCK);
	const Case cases[] = {
		{ path("dir"), "Unable to read file: not a regular file" },
		{ path("fifo"), "Unable to read file: not a regular file" },
		{ path("lonely"), "Unable to read file: not a regular file" },	// no writer: must not hang
		{ "/dev/null", "Unable to read file: not a regular file" },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.path);
		ErrorState e;
		output = "unchanged";
		// Each is rejected as not regular: a directory, a FIFO with and without a writer, and the
		// character device /dev/null; the output keeps its preset value and exactly one error is
		// recorded.
		EXPECT_FALSE(readFileToString(c.path, output, e));
		EXPECT_EQ(output, "unchanged");
		ASSERT_EQ(e.getErrors().size(), 1u);
		EXPECT_TRUE(startsWith(e.getErrors()[0], c.expected)) << e.getErrors()[0];
	}
	close(writer);
	close(reader);

	// Without read permission (not meaningful as root, who may read anything).
	if (geteuid() != 0)
	{
		write("secret", "x");
		chmod(path("secret").c_str(), 0);
		ErrorState e;
		EXPECT_FALSE(readFileToString(path("secret"), output, e));
		// Only the strerror text of EACCES is checked, not the whole message.
		EXPECT_NE(e.toString().find(std::strerror(EACCES)), std::string::npos);
	}
	// Moves out of the scratch folder, which TearDown is about to remove.
	ASSERT_EQ(chdir("/"), 0);
}
