#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/file.h"
#include "support/test_support.h"

namespace kp::platform {
namespace {

class FilePosixTest : public kp::test::TempDirTest {};

// A link is refused, not followed, and a FIFO is refused at once instead of
// waiting for a writer. The entry's identity is the link's own.
TEST_F(FilePosixTest, OpeningWithoutFollowingRefusesLinksAndFifosAtOnce) {
  test::WriteFile(Path("archive.zip"), "zip");
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a link to a regular file",
       [&](const std::string& path) {
         std::filesystem::create_symlink(Path("archive.zip"), path);
       }},
      {"a link to nothing",
       [&](const std::string& path) { std::filesystem::create_symlink(Path("gone.zip"), path); }},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("entry-" + std::to_string(++number));
    c.make(path);
    const Result<File> opened = File::OpenRegularNoFollow(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "open " + path + ": not a regular file");
    const Result<File> target = File::OpenRegularNoFollow(Path("archive.zip"));
    ASSERT_TRUE(target);
    EXPECT_NE(EntryId(path).value(), target->Id().value());
  }
}

}  // namespace
}  // namespace kp::platform
