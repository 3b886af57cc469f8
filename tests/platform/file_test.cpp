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

}  // namespace
}  // namespace kp::platform
