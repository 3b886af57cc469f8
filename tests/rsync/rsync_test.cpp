#include "rsync/rsync.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/recording_runner.h"
#include "support/test_support.h"

namespace kp::rsync {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::RecordingRunner;
using Lines = std::vector<std::string>;

const Lines kStageArguments = {"--checksum", "--delete-after", "--ignore-errors", "--ignore-times",
                               "--links",    "--perms",        "--recursive",     "--verbose"};

config::Configuration StageConfig() {
  config::Configuration config;
  config.Rsync.ExecutableP = "rsync";
  config.Rsync.StageArguments = kStageArguments;
  config.Deploy.Exclusions = {".git", ".gitattributes", ".gitignore"};
  return config;
}

Lines Concat(Lines first, const Lines& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(CygwinPathTest, ConvertsOrRejects) {
  struct Case {
    std::string input;
    std::string converted;  // empty when an error is expected
    std::string error;
  };
  const std::vector<Case> cases = {
      {"C:\\Work\\repo\\master", "/cygdrive/c/Work/repo/master", ""},
      {"C:\\Work\\repo\\master\\", "/cygdrive/c/Work/repo/master/", ""},
      {"d:\\Stage\\Main", "/cygdrive/d/Stage/Main", ""},
      {"C:/Work\\Mixed/Case", "/cygdrive/c/Work/Mixed/Case", ""},
      {"C:foo", "/cygdrive/cfoo", ""},
      {"C:", "/cygdrive/c", ""},
      {"AB:\\x", "/cygdrive/ab/x", ""},
      {"\\\\host\\share\\repo", "",
       "Path '\\\\host\\share\\repo' does not contain any drive name!"},
      {"Work\\repo", "", "Path 'Work\\repo' does not contain any drive name!"},
      {"/home/user/repo", "", "Path '/home/user/repo' does not contain any drive name!"},
      {"C:\\Work\\a:b", "", "Invalid Windows path 'C:\\Work\\a:b'!"},
      {"C::", "", "Invalid Windows path 'C::'!"},
      {"", "", "Empty Windows path!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Result<std::string> converted = detail::converWindowsPathToCygwin(c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(converted.ok()) << converted.error().message();
      EXPECT_EQ(*converted, c.converted);
    } else {
      ASSERT_FALSE(converted.ok()) << *converted;
      EXPECT_EQ(converted.error().message(), c.error);
    }
  }
}

TEST(RsyncStageTest, PassesOptionsExclusionsAndClosedDirectories) {
  LogCapture log;
  RecordingRunner runner;
  const config::Configuration config = StageConfig();

  EXPECT_OK(Stage(runner, "/work/clone/master", "/work/stage/master", config));

  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0].operation, "Run");
  EXPECT_EQ(runner.runs[0].command, "rsync");
  EXPECT_EQ(runner.runs[0].args,
            Concat(kStageArguments,
                   {"--exclude=/.git", "--exclude=/.gitattributes", "--exclude=/.gitignore", "--",
                    "/work/clone/master/", "/work/stage/master/"}));
  EXPECT_EQ(log.Lines(), (Lines{
                             "INFO Staging...",
                             "INFO  - Stage Arguments: [--checksum --delete-after --ignore-errors "
                             "--ignore-times --links --perms --recursive --verbose]",
                             "INFO  - Clone Directory: /work/clone/master",
                             "INFO  - Stage Directory: /work/stage/master",
                             "INFO  - Rsync Source Directory: /work/clone/master/",
                             "INFO  - Rsync Destination Directory: /work/stage/master/",
                             "INFO  - Deploy Exclusions:",
                             "INFO \t --exclude=/.git",
                             "INFO \t --exclude=/.gitattributes",
                             "INFO \t --exclude=/.gitignore",
                         }));
}

TEST(RsyncStageTest, SpellingsOfOneDirectoryGiveTheSameTexts) {
  const config::Configuration config = StageConfig();
  const std::vector<std::pair<std::string, std::string>> spellings = {
      {"/work/clone/master/", "/work/stage/master/"},
      {"/work/./clone/master/.", "/work/stage/./master"},
      {"/work//clone///master", "/work/stage/../stage/master//"},
  };
  for (const auto& [clone, stage] : spellings) {
    SCOPED_TRACE(clone + " " + stage);
    LogCapture log;
    RecordingRunner runner;
    EXPECT_OK(Stage(runner, clone, stage, config));
    ASSERT_EQ(runner.runs.size(), 1u);
    const Lines& args = runner.runs[0].args;
    EXPECT_EQ(Lines(args.end() - 2, args.end()),
              (Lines{"/work/clone/master/", "/work/stage/master/"}));
    EXPECT_TRUE(log.Contains(" - Clone Directory: " + clone + "\n"));
    EXPECT_TRUE(log.Contains(" - Rsync Source Directory: /work/clone/master/\n"));
  }
}

TEST(RsyncStageTest, RelativeAndRootDirectoriesEndInOneSeparator) {
  LogCapture log;
  RecordingRunner runner;
  EXPECT_OK(Stage(runner, "clone/master/", "/", StageConfig()));
  ASSERT_EQ(runner.runs.size(), 1u);
  const Lines& args = runner.runs[0].args;
  EXPECT_EQ(Lines(args.end() - 2, args.end()), (Lines{"clone/master/", "/"}));
}

TEST(RsyncStageTest, NoExclusionsStillAnnouncesThem) {
  LogCapture log;
  RecordingRunner runner;
  config::Configuration config = StageConfig();
  config.Deploy.Exclusions.clear();
  config.Rsync.StageArguments = {"--recursive"};

  EXPECT_OK(Stage(runner, "/c", "/s", config));
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0].args, (Lines{"--recursive", "--", "/c/", "/s/"}));
  const Lines lines = log.Lines();
  EXPECT_EQ(lines.back(), "INFO  - Deploy Exclusions:");
}

TEST(RsyncStageTest, RunnerFailureNamesTheSource) {
  LogCapture log;
  RecordingRunner runner;
  runner.FailWith("rsync");
  const Status status = Stage(runner, "/work/clone/master", "/work/stage/master", StageConfig());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "Failed to stage '/work/clone/master/'!");
  EXPECT_EQ(log.Lines().back(), "ERROR Failed to run 'rsync'!");
}

// The Windows forms, tried here through the rules a Windows build selects.
TEST(RsyncStageTest, WindowsDirectoriesBecomeCygwinPaths) {
  const config::Configuration config = StageConfig();
  const std::vector<std::pair<std::string, std::string>> spellings = {
      {"C:\\Work\\repo\\master", "C:\\Work\\stage\\master"},
      {"C:\\Work\\repo\\master\\", "C:/Work/stage/master/"},
      {"C:\\Work\\.\\repo\\\\master", "C:\\Work\\stage\\x\\..\\master"},
  };
  for (const auto& [clone, stage] : spellings) {
    SCOPED_TRACE(clone + " " + stage);
    LogCapture log;
    RecordingRunner runner;
    EXPECT_OK(detail::stageWith(runner, clone, stage, config, detail::WindowsRules()));
    ASSERT_EQ(runner.runs.size(), 1u);
    const Lines& args = runner.runs[0].args;
    EXPECT_EQ(Lines(args.end() - 2, args.end()),
              (Lines{"/cygdrive/c/Work/repo/master/", "/cygdrive/c/Work/stage/master/"}));
    EXPECT_TRUE(log.Contains(" - Rsync Source Directory: /cygdrive/c/Work/repo/master/\n"));
    EXPECT_TRUE(log.Contains(" - Rsync Destination Directory: /cygdrive/c/Work/stage/master/\n"));
  }
}

TEST(RsyncStageTest, WindowsConversionFailureStartsNothing) {
  struct Case {
    std::string clone;
    std::string stage;
    Lines errors;  // the ERROR lines, in order; the last one is returned
  };
  const std::vector<Case> cases = {
      {"\\\\host\\share\\repo",
       "C:\\stage",
       {"ERROR Path '\\\\host\\share\\repo\\' does not contain any drive name!",
        "Failed to convert the clone directory path '\\\\host\\share\\repo\\' to a "
        "Cygwin-compatible path!"}},
      {"C:\\repo",
       "stage\\master\\",
       {"ERROR Path 'stage\\master\\' does not contain any drive name!",
        "Failed to convert the stage directory path 'stage\\master\\' to a Cygwin-compatible "
        "path!"}},
      {"C:\\Work\\a:b",
       "C:\\stage",
       {"ERROR Invalid Windows path 'C:\\Work\\a:b\\'!",
        "Failed to convert the clone directory path 'C:\\Work\\a:b\\' to a Cygwin-compatible "
        "path!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clone + " " + c.stage);
    LogCapture log;
    RecordingRunner runner;
    const Status status =
        detail::stageWith(runner, c.clone, c.stage, StageConfig(), detail::WindowsRules());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), c.errors.back());
    EXPECT_TRUE(runner.runs.empty());
    EXPECT_EQ(log.Lines().back(), c.errors.front());
    EXPECT_FALSE(log.Contains("Rsync Source Directory"));
  }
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
    test::FdCapture out(STDOUT_FILENO);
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

TEST_F(RsyncRealTest, MissingCloneFails) {
  LogCapture log;
  Status status;
  {
    test::FdCapture out(STDOUT_FILENO);
    test::FdCapture err(STDERR_FILENO);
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
