#include "rsync/rsync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/recording_runner.h"
#include "support/standin.h"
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

// The POSIX forms, tried on every platform through the rules a Linux build
// selects.
Status StagePosix(process::Runner& runner, const std::string& clone, const std::string& stage,
                  const config::Configuration& config) {
  return detail::stageWith(runner, clone, stage, config, detail::PosixRules());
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
      // The extended form of a drive path is the drive path; that of a
      // share has no drive either.
      {"\\\\?\\C:\\Release Work\\stage\\", "/cygdrive/c/Release Work/stage/", ""},
      {"\\\\?\\UNC\\host\\share\\repo", "",
       "Path '\\\\?\\UNC\\host\\share\\repo' does not contain any drive name!"},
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

  EXPECT_OK(StagePosix(runner, "/work/clone/master", "/work/stage/master", config));

  ASSERT_EQ(runner.runs.size(), 1u);
  test::ExpectPlain(runner.runs[0]);
  EXPECT_EQ(runner.runs[0].command, "rsync");
  EXPECT_EQ(runner.runs[0].args,
            Concat(kStageArguments,
                   {"--exclude=/.git", "--exclude=/.gitattributes", "--exclude=/.gitignore", "--",
                    "/work/clone/master/", "/work/stage/master/"}));
  // Git's own files are not looked for in the clone (this fake made none).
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
    EXPECT_OK(StagePosix(runner, clone, stage, config));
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
  EXPECT_OK(StagePosix(runner, "clone/master/", "/", StageConfig()));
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

  EXPECT_OK(StagePosix(runner, "/c", "/s", config));
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0].args, (Lines{"--recursive", "--", "/c/", "/s/"}));
  const Lines lines = log.Lines();
  EXPECT_EQ(lines.back(), "INFO  - Deploy Exclusions:");
}

TEST(RsyncStageTest, RunnerFailureNamesTheSource) {
  LogCapture log;
  RecordingRunner runner;
  runner.FailWith("rsync");
  const Status status =
      StagePosix(runner, "/work/clone/master", "/work/stage/master", StageConfig());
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

TEST(WildMatchTest, FollowsRsyncsPatternRules) {
  const struct {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"Content", "Content", true},
      {"Content", "content", false},  // letter case counts
      {"Content", "Content2", false},
      {"*.txt", "notes.txt", true},
      {"*.txt", "a/notes.txt", false},  // "*" stays within one name
      {"a/*/f.txt", "a/b/f.txt", true},
      {"a/*/f.txt", "a/b/c/f.txt", false},
      {"a/**/f.txt", "a/b/c/f.txt", true},
      {"a/**/f.txt", "a/f.txt", false},  // the slashes around "**" stay
      {"a/**", "a/b/c", true},
      {"a/**", "a", false},
      {"a**", "ab/c", true},
      {"a*", "ab/c", false},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"deep.tx?", "deep.txt", true},
      {"deep.tx?", "deep.tx", false},
      {"a?b", "a/b", false},
      {"[Cc]ontent", "content", true},
      {"[!a]op", "top", true},
      {"[!t]op", "top", false},
      {"[^t]op", "top", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[]]x", "]x", true},
      {"[a-]x", "-x", true},
      {"[[:digit:]]v", "5v", true},
      {"[[:digit:]]v", "xv", false},
      {"[[:upper:][:digit:]]", "Q", true},
      {"[[:nonsense:]]", "a", false},
      {"a[!x]b", "a/b", false},  // no class holds "/"
      {"[abc", "a", false},      // an unclosed class matches nothing
      {"*[abc", "xa", false},
      {"*.uasset", "Mesh.uasset.bak", false},
      {"*.uasset*", "Mesh.uasset.bak", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(detail::wildMatch(c.pattern, c.text), c.matches);
  }
}

// Which exclusions name something in a small clone, by rsync's rules.
class ExclusionCheckTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    test::TempDirTest::SetUp();
    for (const char* file : {"clone/.git/HEAD", "clone/top.txt", "clone/Content/Meshes/Rock.fbx",
                             "clone/a/f.txt", "clone/a/b/f.txt", "clone/a/b/c/deep.txt"}) {
      test::WriteFile(Path(file), "x");
    }
    std::error_code error;
    fs::create_directories(FsPath("clone/Empty"), error);
    ASSERT_FALSE(error);
  }
};

TEST_F(ExclusionCheckTest, AnExclusionNamesSomethingWhenAPathOfTheCloneMatchesItWhole) {
  const struct {
    const char* exclusion;
    bool named;
  } cases[] = {
      {".git", true},
      {".gitattributes", false},
      {"Content\\Meshes", true},  // a backslash separates names
      {"Content/Meshes", true},
      {"Content\\Mehses", false},
      {"content/meshes", false},  // rsync compares letter case, even on Windows
      {"Content/Meshes/Rock.fbx", true},
      {"Meshes", false},    // anchored at the top of the clone
      {"top.txt/", false},  // a closing "/" asks for a directory
      {"Content/", true},
      {"Empty", true},
      {"Empty/***", true},
      {"top.txt/***", false},
      {"a/*/f.txt", true},
      {"a/*/deep.txt", false},
      {"a/**/deep.txt", true},
      {"**/deep.txt", true},
      {"**/Rock.FBX", false},
      {"*.txt", true},
      {"*.md", false},
      {"[Cc]ontent", true},
      {"[Cc]ontent/[!M]*", false},
      {"a/b/c/deep.tx?", true},
      {"Content\\Meshes\\", true},
      {"/top.txt", false},  // "//top.txt" for rsync, which no path matches
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exclusion);
    const Result<bool> named = detail::namesSomething(Path("clone"), c.exclusion);
    ASSERT_TRUE(named) << named.error().message();
    EXPECT_EQ(*named, c.named);
  }
  const Result<bool> missing = detail::namesSomething(Path("no-clone"), ".git");
  EXPECT_FALSE(missing);
}

// After staging, each exclusion that names nothing gets its WARN line,
// written as configured; the option rsync gets has "/" for "\". Git's own
// files, excluded by default, are not warned of when the plug-in has none.
TEST_F(ExclusionCheckTest, StagingWarnsOfEachExclusionThatMatchesNothing) {
  LogCapture log;
  RecordingRunner runner;
  config::Configuration config = StageConfig();
  config.Deploy.Exclusions = {".git", "Content\\Meshes", "Content\\Mehses", ".gitattributes",
                              ".gitattributess"};
  ASSERT_OK(detail::stageWith(runner, Path("clone"), Path("stage"), config, detail::PosixRules()));
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(Lines(runner.runs[0].args.begin() + 8, runner.runs[0].args.end() - 3),
            (Lines{"--exclude=/.git", "--exclude=/Content/Meshes", "--exclude=/Content/Mehses",
                   "--exclude=/.gitattributes", "--exclude=/.gitattributess"}));
  Lines warnings;
  for (const std::string& line : log.Lines()) {
    if (line.starts_with("WARN ")) {
      warnings.push_back(line);
    }
  }
  EXPECT_EQ(warnings, (Lines{"WARN The exclusion 'Content\\Mehses' matches nothing in the clone '" +
                                 Path("clone") + "'!",
                             "WARN The exclusion '.gitattributess' matches nothing in the clone '" +
                                 Path("clone") + "'!"}));
  EXPECT_TRUE(log.Contains("\t --exclude=/Content/Meshes\n"));
}

// A clone that cannot be listed gets one line for all the exclusions, with
// the system's reason.
TEST_F(ExclusionCheckTest, ACloneThatCannotBeListedIsSaidSoOnce) {
  LogCapture log;
  RecordingRunner runner;
  config::Configuration config = StageConfig();
  config.Deploy.Exclusions = {".git", "Content", "Notes"};
  ASSERT_OK(
      detail::stageWith(runner, Path("no-clone"), Path("stage"), config, detail::PosixRules()));
  Lines warnings;
  for (const std::string& line : log.Lines()) {
    if (line.starts_with("WARN ")) {
      warnings.push_back(line);
    }
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("WARN The exclusions could not be checked against the clone: open " +
                                  Path("no-clone") + ": ",
                              0),
            0u)
      << warnings[0];
}

// rsync stood in for by a program that records how it was started, on the
// platform's own rules: a Windows build hands its Cygwin rsync
// "/cygdrive/..." paths.
class RsyncStandinTest : public test::TempDirTest {
 protected:
  // A directory as the platform's rsync is given it, closed by a "/".
  std::string RsyncForm(const std::string& dir) const {
    if (!test::kWindows) {
      return dir + "/";
    }
    const Result<std::string> cygwin = detail::converWindowsPathToCygwin(dir);
    EXPECT_TRUE(cygwin.ok());
    return cygwin.ok() ? *cygwin + "/" : "";
  }
};

TEST_F(RsyncStandinTest, GetsTheOptionsAndThePlatformsDirectories) {
  const test::Standin rsync(Path("bin/rsync"));
  rsync.Plan(
      {{"cases",
        {{{"when", RsyncForm(Path("no-clone"))}, {"stderr", "no such directory\n"}, {"exit", 23}},
         {{"stdout", "sending incremental file list\n"}}}}});
  config::Configuration config = StageConfig();
  config.Rsync.ExecutableP = rsync.path();
  process::SystemRunner runner("KELTO_PACKAGER_REPOSITORY_PASSWORD");
  LogCapture log;
  Status staged;
  Status failed;
  std::string shown;
  {
    test::FdCapture out(test::kStdout);
    test::FdCapture err(test::kStderr);
    staged = Stage(runner, Path("clone"), Path("stage"), config);
    failed = Stage(runner, Path("no-clone"), Path("stage"), config);
    shown = out.Text();
  }
  ASSERT_OK(staged) << log.Text();
  EXPECT_NE(shown.find("sending incremental file list"), std::string::npos);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "Failed to stage '" + RsyncForm(Path("no-clone")) + "'!");
  EXPECT_EQ(log.Lines().back(), "ERROR Failed to run '" + rsync.path() + "'!");

  const std::vector<test::StandinCall> calls = rsync.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(Lines(calls[0].argv.begin() + 1, calls[0].argv.end()),
            Concat(kStageArguments,
                   {"--exclude=/.git", "--exclude=/.gitattributes", "--exclude=/.gitignore", "--",
                    RsyncForm(Path("clone")), RsyncForm(Path("stage"))}));
  if (test::kWindows) {
    EXPECT_EQ(RsyncForm(Path("clone")).rfind("/cygdrive/", 0), 0u);
  }
}

}  // namespace
}  // namespace kp::rsync
