#include <gtest/gtest.h>

#include <filesystem>

#include "filesystem/filesystem.h"
#include "support/test_support.h"

namespace kp::filesystem {
namespace {

namespace fs = std::filesystem;

class RemoveTreeTest : public test::TempDirTest {};

// A clone holds read-only files (git's packs), which Windows refuses to
// delete as they are.
TEST_F(RemoveTreeTest, RemovesATreeWithReadOnlyFiles) {
  test::WriteFile(Path("clone/.git/objects/pack/pack-1.pack"), "pack");
  test::WriteFile(Path("clone/Plugin.uplugin"), "{}");
  for (const char* file : {"clone/.git/objects/pack/pack-1.pack", "clone/Plugin.uplugin"}) {
    fs::permissions(FsPath(file),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  test::LogCapture log;
  EXPECT_OK(RemoveTree(Path("clone")));
  EXPECT_FALSE(fs::exists(FsPath("clone")));
}

}  // namespace
}  // namespace kp::filesystem
