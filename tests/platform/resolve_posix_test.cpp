#include "platform/resolve.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace kp::platform {
namespace {

namespace fs = std::filesystem;

class ResolveTest : public test::TempDirTest {};

// Where a path leads is what the system follows when it opens it: every
// link on the way, whether the last element exists or not.
TEST_F(ResolveTest, FollowsEveryLinkOnTheWay) {
  test::WriteFile(Path("real/dir/file.txt"), "x");
  fs::create_symlink(Path("real/dir"), Path("abs-link"));
  fs::create_symlink("real/dir", Path("rel-link"));
  fs::create_symlink("rel-link/file.txt", Path("chain"));
  fs::create_symlink("nowhere", Path("dangling"));
  fs::create_symlink(Path("dangling"), Path("to-dangling"));
  const std::string real = fs::canonical(Path("real")).string();
  const struct {
    std::string path;
    bool allowMissing;
    std::string resolved;  // empty: fails
  } cases[] = {
      {Path("real/dir/file.txt"), false, real + "/dir/file.txt"},
      {Path("abs-link/file.txt"), false, real + "/dir/file.txt"},
      {Path("rel-link/../dir/./file.txt"), false, real + "/dir/file.txt"},
      {Path("chain"), false, real + "/dir/file.txt"},
      {Path("rel-link/new/file.txt"), true, real + "/dir/new/file.txt"},
      {Path("rel-link/new/file.txt"), false, ""},
      {Path("real/dir/file.txt/below"), true, real + "/dir/file.txt/below"},
      {Path("dangling"), true, ""},
      {Path("to-dangling"), true, ""},
      {Path("dangling/file.txt"), true, ""},
      {"real/dir", false, real + "/dir"},
      {"missing/file", true, fs::canonical(Path(".")).string() + "/missing/file"},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<std::string> resolved = ResolvePath(c.path, c.allowMissing);
    if (c.resolved.empty()) {
      EXPECT_FALSE(resolved.ok());
    } else {
      ASSERT_TRUE(resolved.ok()) << resolved.error().message();
      EXPECT_EQ(*resolved, c.resolved);
    }
  }
  const Result<std::string> dangling = ResolvePath(Path("dangling"), true);
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error().message(),
            "resolve " + Path("dangling") + ": a link that leads nowhere");
}

TEST(ResolveWithinTest, ComparesWholeElements) {
  const struct {
    const char* base;
    const char* path;
    bool within;
  } cases[] = {
      {"/stage", "/stage", true},    {"/stage", "/stage/a/b", true},
      {"/stage/", "/stage/a", true}, {"/stage", "/stage-other/a", false},
      {"/stage", "/stag", false},    {"/stage/a", "/stage", false},
      {"/", "/etc/passwd", true},    {"/stage", "/etc/passwd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " " + c.path);
    EXPECT_EQ(IsWithin(c.base, c.path), c.within);
  }
}

}  // namespace
}  // namespace kp::platform
