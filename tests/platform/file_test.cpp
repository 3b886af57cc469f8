#include "platform/file.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace kp::platform {
namespace {

class FileTest : public kp::test::TempDirTest {};

// The archive writer rewrites an entry's header after its data has been
// appended: the positioned calls must leave the appending position alone.
TEST_F(FileTest, PositionedReadsAndWritesLeaveTheSequentialPositionAlone) {
  Result<File> file = File::Create(Path("f"));
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_OK(file->WriteAll("0123456789"));
  ASSERT_OK(file->WriteAt("ab", 2));
  ASSERT_OK(file->WriteAll("XY"));
  // Past the end: the gap reads as zero bytes.
  ASSERT_OK(file->WriteAt("z", 14));
  ASSERT_OK(file->Close());
  EXPECT_EQ(test::ReadFile(Path("f")), std::string("01ab456789XY\0\0z", 15));

  Result<File> reader = File::OpenForReading(Path("f"));
  ASSERT_TRUE(reader) << reader.error().message();
  std::array<char, 3> buffer{};
  Result<std::size_t> n = reader->ReadAt(buffer, 9);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(std::string(buffer.data(), *n), "9XY");
  n = reader->Read(buffer);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(std::string(buffer.data(), *n), "01a");
  n = reader->ReadAt(buffer, 15);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 0u);
}

TEST_F(FileTest, AFailedWriteNamesTheOperationAndThePath) {
  test::WriteFile(Path("f"), "content");
  Result<File> reader = File::OpenForReading(Path("f"));
  ASSERT_TRUE(reader) << reader.error().message();
  // A positioned write is the system's own call, which says why in its own
  // words; an appending write goes through the C library on both.
  const std::string why = test::kWindows ? "Access denied." : "Bad file descriptor";
  const Status atOffset = reader->WriteAt("x", 0);
  ASSERT_FALSE(atOffset.ok());
  EXPECT_EQ(atOffset.error().message(), "write " + Path("f") + ": " + why);
  const Status appended = reader->WriteAll("x");
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(appended.error().message(), "write " + Path("f") + ": Bad file descriptor");
}

// What the log rotation makes must never replace or write through what
// already has the name, of whatever kind.
TEST_F(FileTest, MakingAndRenamingAnewLeaveWhatHasTheNameAlone) {
  test::WriteFile(Path("taken.txt"), "theirs");
  test::WriteFile(Path("dir/inside"), "kept");
  test::WriteFile(Path("mine.txt"), "ours");
  for (const char* name : {"taken.txt", "dir"}) {
    SCOPED_TRACE(name);
    const Result<File> made = File::CreateNew(Path(name), 0600);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().message().rfind("open " + Path(name) + ": ", 0), 0u)
        << made.error().message();
    const Status renamed = RenameNoReplace(Path("mine.txt"), Path(name));
    ASSERT_FALSE(renamed.ok());
    EXPECT_EQ(
        renamed.error().message().rfind("rename " + Path("mine.txt") + " to " + Path(name), 0), 0u)
        << renamed.error().message();
  }
  EXPECT_EQ(test::ReadFile(Path("taken.txt")), "theirs");
  EXPECT_EQ(test::ReadFile(Path("dir/inside")), "kept");
  EXPECT_EQ(test::ReadFile(Path("mine.txt")), "ours");

  // Where the name is free, both do their work.
  Result<File> made = File::CreateNew(Path("new.txt"), 0600);
  ASSERT_TRUE(made) << made.error().message();
  ASSERT_OK(made->WriteAll("new"));
  ASSERT_OK(made->Close());
  ASSERT_OK(RenameNoReplace(Path("mine.txt"), Path("moved.txt")));
  EXPECT_EQ(test::ReadFile(Path("new.txt")), "new");
  EXPECT_EQ(test::ReadFile(Path("moved.txt")), "ours");
  EXPECT_FALSE(std::filesystem::exists(FsPath("mine.txt")));
}

// What was checked is told from what took its place by identity: a file
// keeps it when it is renamed, and another file at its path has another.
TEST_F(FileTest, AnOpenFileIsToldFromAnotherAtItsPath) {
  test::WriteFile(Path("archive.zip"), "checked");
  test::WriteFile(Path("other.zip"), "checked");
  Result<File> opened = File::OpenRegularNoFollow(Path("archive.zip"));
  ASSERT_TRUE(opened) << opened.error().message();
  const Result<FileId> id = opened->Id();
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(EntryId(Path("archive.zip")).value(), *id);
  EXPECT_NE(EntryId(Path("other.zip")).value(), *id);

  std::filesystem::rename(FsPath("archive.zip"), FsPath("moved.zip"));
  EXPECT_EQ(EntryId(Path("moved.zip")).value(), *id);
  std::filesystem::rename(FsPath("other.zip"), FsPath("archive.zip"));
  EXPECT_NE(EntryId(Path("archive.zip")).value(), *id);
  std::array<char, 16> buffer{};
  const Result<std::size_t> n = opened->ReadAt(buffer, 0);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(std::string(buffer.data(), *n), "checked");

  const Result<FileId> missing = EntryId(Path("missing.zip"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("lstat " + Path("missing.zip") + ": ", 0), 0u);
}

TEST_F(FileTest, OpeningWithoutFollowingTakesOnlyARegularFile) {
  std::filesystem::create_directories(FsPath("directory.zip"));
  const Result<File> directory = File::OpenRegularNoFollow(Path("directory.zip"));
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "open " + Path("directory.zip") + ": not a regular file");
  const Result<File> missing = File::OpenRegularNoFollow(Path("missing.zip"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("open " + Path("missing.zip") + ": ", 0), 0u);
}

}  // namespace
}  // namespace kp::platform
