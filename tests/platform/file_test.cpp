#include "platform/file.h"

#include <gtest/gtest.h>

#include <array>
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

  std::filesystem::rename(Path("archive.zip"), Path("moved.zip"));
  EXPECT_EQ(EntryId(Path("moved.zip")).value(), *id);
  std::filesystem::rename(Path("other.zip"), Path("archive.zip"));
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
  std::filesystem::create_directories(Path("directory.zip"));
  const Result<File> directory = File::OpenRegularNoFollow(Path("directory.zip"));
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "open " + Path("directory.zip") + ": not a regular file");
  const Result<File> missing = File::OpenRegularNoFollow(Path("missing.zip"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("open " + Path("missing.zip") + ": ", 0), 0u);
}

}  // namespace
}  // namespace kp::platform
