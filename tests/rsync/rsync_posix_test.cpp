// rsync itself: these tests need the real program and run on Linux only.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "rsync/rsync.h"
#include "support/test_support.h"

namespace kp::rsync {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using Lines = std::vector<std::string>;

config::Configuration StageConfig() {
  config::Configuration config;
  config.Rsync.ExecutableP = "rsync";
  config.Rsync.StageArguments = {"--checksum",     "--delete-after", "--ignore-errors",
                                 "--ignore-times", "--links",        "--perms",
                                 "--recursive",    "--verbose"};
  config.Deploy.Exclusions = {".git", ".gitattributes", ".gitignore"};
  return config;
}

class RsyncRealTest : public test::TempDirTest {
 protected:
  // Every path below `root`, relative and sorted, directories marked by "/".
  static Lines Tree(const fs::path& root) {
    Lines entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      std::string relative = entry.path().lexically_relative(root).string();
      if (entry.is_directory() && !entry.is_symlink()) {
        relative += "/";
      }
      entries.push_back(relative);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  process::SystemRunner runner_{"KELTO_PACKAGER_REPOSITORY_PASSWORD"};
};

TEST_F(RsyncRealTest, LeavesOutOnlyTheTopLevelExclusions) {
  for (const char* file :
       {"clone/.git/HEAD", "clone/.git/objects/pack/x.pack", "clone/.gitattributes",
        "clone/.gitignore", "clone/Plugin.uplugin", "clone/Source/Module/.git",
        "clone/Source/Module/.gitattributes", "clone/Source/Module/.gitignore",
        "clone/Source/Module/Module.cpp", "clone/Content/.git/config", "clone/.gitmodules"}) {
    test::WriteFile(Path(file), file);
  }
  fs::create_symlink("Plugin.uplugin", Path("clone/Link.uplugin"));
  test::WriteFile(Path("stage/master/Stale.txt"), "left from an earlier run");

  LogCapture log;
  Status status;
  std::string shown;
  {
    test::FdCapture out(test::kStdout);
    status = Stage(runner_, Path("clone/"), Path("stage/./master"), StageConfig());
    shown = out.Text();
  }
  ASSERT_OK(status) << log.Text();

  EXPECT_EQ(Tree(Path("stage/master")),
            (Lines{".gitmodules", "Content/", "Content/.git/", "Content/.git/config",
                   "Link.uplugin", "Plugin.uplugin", "Source/", "Source/Module/",
                   "Source/Module/.git", "Source/Module/.gitattributes", "Source/Module/.gitignore",
                   "Source/Module/Module.cpp"}));
  EXPECT_TRUE(fs::is_symlink(Path("stage/master/Link.uplugin")));
  EXPECT_EQ(test::ReadFile(Path("stage/master/Source/Module/.gitignore")),
            "clone/Source/Module/.gitignore");
  EXPECT_TRUE(
      log.Contains(" - Arguments: [--checksum --delete-after --ignore-errors "
                   "--ignore-times --links --perms --recursive --verbose "
                   "--exclude=/.git --exclude=/.gitattributes --exclude=/.gitignore -- " +
                   Path("clone") + "/ " + Path("stage/master") + "/]\n"));
  EXPECT_NE(shown.find("Plugin.uplugin"), std::string::npos);  // rsync's own output
}

// An exclusion written the Windows way leaves its folder out; one that
// names nothing (a typo here) is staged, and said so.
TEST_F(RsyncRealTest, BackslashesSeparateNamesAndAnExclusionNamingNothingIsWarnedOf) {
  for (const char* file : {"clone/Content/Meshes/Rock.fbx", "clone/Content/Maps/Level.umap",
                           "clone/Notes/draft.txt", "clone/Plugin.uplugin"}) {
    test::WriteFile(Path(file), file);
  }
  config::Configuration config = StageConfig();
  config.Deploy.Exclusions = {"Content\\Meshes", "Notes\\drfat.txt", "**/*.umap"};
  LogCapture log;
  Status status;
  {
    test::FdCapture out(test::kStdout);
    status = Stage(runner_, Path("clone"), Path("stage"), config);
  }
  ASSERT_OK(status) << log.Text();
  EXPECT_EQ(Tree(Path("stage")),
            (Lines{"Content/", "Content/Maps/", "Notes/", "Notes/draft.txt", "Plugin.uplugin"}));
  std::vector<std::string> warnings;
  for (const std::string& line : log.Lines()) {
    if (line.starts_with("WARN ")) {
      warnings.push_back(line);
    }
  }
  EXPECT_EQ(warnings,
            (Lines{"WARN The exclusion 'Notes\\drfat.txt' matches nothing in the clone '" +
                   Path("clone") + "'!"}));
}

TEST_F(RsyncRealTest, MissingCloneFails) {
  LogCapture log;
  Status status;
  {
    test::FdCapture out(test::kStdout);
    test::FdCapture err(test::kStderr);
    status = Stage(runner_, Path("no-clone"), Path("stage"), StageConfig());
  }
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "Failed to stage '" + Path("no-clone") + "/'!");
  const Lines lines = log.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].rfind("ERROR exit status ", 0), 0u);
  EXPECT_EQ(lines.back(), "ERROR Failed to run 'rsync'!");
}

}  // namespace
}  // namespace kp::rsync
