#include "platform/fs_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file.h"
#include "support/test_support.h"

namespace kp::platform {
namespace {

namespace fs = std::filesystem;

class FsPathTest : public kp::test::TempDirTest {};

// Names in other scripts, a space, and letters outside the basic plane
// (a surrogate pair in UTF-16).
constexpr const char* kNames[] = {
    "Pr\xC3\xBC\x66ung \xCE\x94",       // Prüfung Δ
    "Notizen f\xC3\xBCr \xCE\x94.txt",  // Notizen für Δ.txt
    "\xC3\x89t\xC3\xA9",                // Été
    "\xE6\x97\xA5\xE6\x9C\xAC",         // 日本
    "\xF0\x9F\x93\xA6 box",             // 📦 box
};

// A name made by the file calls is found by std::filesystem under the same
// text, and one made through std::filesystem is opened by the file calls:
// both sides go through the same conversion.
TEST_F(FsPathTest, TheFileCallsAndStdFilesystemAgreeOnEveryName) {
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const std::string made = Path(std::string("made-") + name);
    Result<File> file = File::Create(made);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_OK(file->WriteAll("x"));
    ASSERT_OK(file->Close());
    std::error_code ec;
    EXPECT_TRUE(fs::is_regular_file(ToFsPath(made), ec)) << ec.message();

    const std::string through = Path(std::string("fs-") + name);
    ASSERT_TRUE(fs::create_directory(ToFsPath(through), ec)) << ec.message();
    Result<File> inner = File::Create(through + "/inner");
    EXPECT_TRUE(inner) << inner.error().message();
  }

  std::error_code ec;
  int seen = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir(), ec)) {
    const std::string text = FromFsPath(entry.path().filename());
    const bool known = text.starts_with("made-") || text.starts_with("fs-");
    EXPECT_TRUE(known) << text;
    seen += known ? 1 : 0;
  }
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(seen, 2 * static_cast<int>(std::size(kNames)));
}

TEST_F(FsPathTest, TextRoundTripsUnchanged) {
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const std::string text = std::string("a/") + name;
    EXPECT_EQ(FromFsPathGeneric(ToFsPath(text)), text);
    EXPECT_EQ(FromFsPath(ToFsPath(name)), name);
  }
}

}  // namespace
}  // namespace kp::platform
