// Reading and copying files from outside: only regular files, links as the
// caller asks, never more than the bound, never blocking.

#include "platform/core/boundedfile.h"

#include "tests/platform/objectmodel_fixtures.h"
#include "tests/support/stalldrive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace skev;
namespace fs = std::filesystem;

namespace
{
	std::string readAll(const std::string& path)
	{
		std::ifstream stream(path, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
	}
}

TEST(BoundedFile, ReadsOnlyRegularFilesWithinTheBound)
{
	struct Case
	{
		const char* mName;
		std::function<std::string(const dtest::TempDir&)> mMake;	// returns the path to read
		uint64_t mMaxSize;
		utility::ELinks mLinks;
		std::string mContent;		// expected content; empty with a message
		std::string mMessage;		// expected in the error
	};
	auto file = [](const char* text) { return [text](const dtest::TempDir& dir) { return dir.write("file", text); }; };
	auto fifo = [](const dtest::TempDir& dir)
	{
		const std::string path = dir.path() + "/fifo";
		EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
		return path;
	};
	auto linkTo = [](std::function<std::string(const dtest::TempDir&)> target)
	{
		return [target](const dtest::TempDir& dir)
		{
			const std::string path = dir.path() + "/link";
			fs::create_symlink(target(dir), path);
			return path;
		};
	};
	auto fixed = [](const char* path) { return [path](const dtest::TempDir&) { return std::string(path); }; };
	using utility::ELinks;

	const std::vector<Case> cases = {
		{ "regular file", file("twelve bytes"), 12, ELinks::Refuse, "twelve bytes", "" },
		{ "empty file", file(""), 0, ELinks::Refuse, "", "" },
		{ "one byte over the bound", file("twelve bytes"), 11, ELinks::Refuse, "", "12 bytes, more than 11" },
		{ "FIFO without a writer", fifo, 100, ELinks::Follow, "", "not a regular file" },
		{ "link to a FIFO", linkTo(fifo), 100, ELinks::Follow, "", "not a regular file" },
		{ "link to /dev/zero", linkTo(fixed("/dev/zero")), 100, ELinks::Follow, "", "not a regular file" },
		{ "link to a file, followed", linkTo(file("linked")), 100, ELinks::Follow, "linked", "" },
		{ "link to a file, refused", linkTo(file("linked")), 100, ELinks::Refuse, "", "a symbolic link, refused" },
		{ "directory", [](const dtest::TempDir& dir) { return dir.path(); }, 100, ELinks::Follow, "", "not a regular file" },
		{ "missing file", fixed("/nonexistent/file"), 100, ELinks::Follow, "", "Unable to open file: /nonexistent/file" },
		// Reports size 0 and yields more: the bound holds on what is read.
		{ "file growing while read", fixed("/proc/self/status"), 16, ELinks::Follow, "", "more than 16 bytes" },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.mName);
		dtest::TempDir dir;
		const std::string path = c.mMake(dir);
		std::string output = "untouched";
		utility::ErrorState error;
		const bool read = utility::readBoundedFile(path, c.mMaxSize, c.mLinks, output, error);
		if (c.mMessage.empty())
		{
			EXPECT_TRUE(read) << error.toString();
			EXPECT_EQ(output, c.mContent);
		}
		else
		{
			EXPECT_FALSE(read);
			EXPECT_EQ(output, "untouched");
			EXPECT_NE(error.toString().find(c.mMessage), std::string::npos) << error.toString();
			EXPECT_NE(error.toString().find(path), std::string::npos) << error.toString();
		}
	}
}

TEST(BoundedFile, CopyReplacesTheTargetAndNeverWritesThroughIt)
{
	dtest::TempDir dir;
	const std::string source = dir.write("source", "new content");
	const std::string outside = dir.write("outside", "keep");

	// A link at the target is replaced, not followed.
	const std::string target = dir.path() + "/target";
	fs::create_symlink(outside, target);
	utility::ErrorState error;
	ASSERT_TRUE(utility::copyBoundedFile(source, target, 100, utility::ELinks::Refuse, error)) << error.toString();
	EXPECT_FALSE(fs::is_symlink(target));
	EXPECT_EQ(readAll(target), "new content");
	EXPECT_EQ(readAll(outside), "keep");
	EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

	// A regular file there is replaced too.
	ASSERT_TRUE(utility::copyBoundedFile(outside, target, 100, utility::ELinks::Refuse, error)) << error.toString();
	EXPECT_EQ(readAll(target), "keep");

	// Refused sources: the target stays as it was.
	const std::string fifo = dir.path() + "/fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	const std::string link = dir.path() + "/link";
	fs::create_symlink(source, link);
	for (const std::string& refused : { fifo, link, source })
	{
		SCOPED_TRACE(refused);
		utility::ErrorState refusal;
		EXPECT_FALSE(utility::copyBoundedFile(refused, target, 4, utility::ELinks::Refuse, refusal));
		EXPECT_NE(refusal.toString().find(refused), std::string::npos) << refusal.toString();
		EXPECT_EQ(readAll(target), "keep");
	}

	// A source that turns out longer than its bound while read leaves no partial copy.
	utility::ErrorState grown;
	EXPECT_FALSE(utility::copyBoundedFile("/proc/self/status", target, 16, utility::ELinks::Refuse, grown));
	EXPECT_NE(grown.toString().find("more than 16 bytes"), std::string::npos) << grown.toString();
	EXPECT_FALSE(fs::exists(target));
}

// A bad sector: the bytes before it arrive, then the read error is told apart
// from the end of the file.
TEST(BoundedFile, ReadAtTellsAReadErrorFromTheEnd)
{
	dtest::TempDir dir;
	fs::create_directory(dir.path() + "/folder");
	std::ofstream(dir.path() + "/folder/worn-eio.bin", std::ios::binary) << std::string(8192, 'x');
	std::ofstream(dir.path() + "/folder/whole.bin", std::ios::binary) << std::string(8192, 'y');
	test::StallDrive::Options options;
	options.mBadOffset = 4096;
	test::StallDrive drive(dir.path() + "/folder", dir.path() + "/drive", options);
	if (!drive.available())
		GTEST_SKIP() << drive.reason();

	struct Case
	{
		const char* mName;
		uint64_t mCount;
		int64_t mOffset;
		uint64_t mRead;
		int mError;
	};
	const std::vector<Case> cases = {
		{ "worn-eio.bin", 4096, 0, 4096, 0 },		// all before the bad sector
		{ "worn-eio.bin", 8192, 0, 4096, EIO },		// up to it, then the error
		{ "worn-eio.bin", 100, 5000, 0, EIO },
		{ "whole.bin", 10000, 0, 8192, 0 },			// the end is no error
		{ "whole.bin", 10, 9000, 0, 0 },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.mName) + " at " + std::to_string(c.mOffset));
		const int descriptor = ::open((drive.mountPoint() + "/" + c.mName).c_str(), O_RDONLY);
		ASSERT_GE(descriptor, 0);
		std::string data(c.mCount, '\0');
		int error = -1;
		EXPECT_EQ(utility::readAt(descriptor, data.data(), c.mCount, c.mOffset, &error), c.mRead);
		EXPECT_EQ(error, c.mError);
		::close(descriptor);
	}
}
