// The git stage against real repositories on disk, through the real runner.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "git/git.h"
#include "git/git_repos.h"
#include "support/test_support.h"

namespace kp::git {
namespace {

using test::LogCapture;
using testing::FilesHolding;
using testing::Git;
using testing::GitConfiguration;
using testing::MakeRepository;

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

class GitLocalTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    test::TempDirTest::SetUp();
    environment_ = std::make_unique<testing::GitEnvironment>(Path("home"));
  }
  void TearDown() override {
    environment_.reset();
    test::TempDirTest::TearDown();
  }

  // A file:// address, so that git honours --depth as it would for a server.
  std::string Url(const std::string& bare) { return "file://" + Path(bare); }

  process::SystemRunner runner_{"KELTO_PACKAGER_REPOSITORY_PASSWORD"};

 private:
  std::unique_ptr<testing::GitEnvironment> environment_;
};

TEST_F(GitLocalTest, LatestTagIsTheNewestReleaseTag) {
  struct Case {
    std::vector<std::string> tags;
    std::string newest;
  };
  // Only a tag whose whole name is a release tag counts: a release
  // candidate or a tag in a folder never names a release.
  const std::vector<Case> cases = {
      {{"v1.9.0", "v1.10.0", "v1.10.0-rc1", "1.2.3"}, "v1.10.0"},
      {{"v1.10.0-rc1", "v1.9.0"}, "v1.9.0"},
      {{"v1.0.0", "v2.0.0-rc1"}, "v1.0.0"},
      {{"v9.9.9-beta", "v10.0.0", "v2.0.0"}, "v10.0.0"},
      {{"2.0.0", "v1.2.3", "10.0.0"}, "v1.2.3"},
      {{"v1.10.0", "vendor/zlib-v1.2.13", "third-party/v9.9.9"}, "v1.10.0"},
      {{"v1.2.3", "v1.2.3.1", "release-v7.0.0", "v3.0.0.x"}, "v1.2.3.1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newest);
    const std::string bare = "origin" + std::to_string(++n) + ".git";
    MakeRepository(Path("work" + std::to_string(n)), Path(bare), c.tags);
    LogCapture log;
    const Result<std::string> tag = GetLatestTag(runner_, GitConfiguration(Url(bare)));
    ASSERT_TRUE(tag.ok()) << tag.error().message();
    EXPECT_EQ(*tag, c.newest);
    EXPECT_EQ(log.Lines()[1], "INFO  - Repository: " + Url(bare));
  }
}

TEST_F(GitLocalTest, LatestTagFailsWithoutAnyTagOfTwoDots) {
  for (const std::vector<std::string>& tags :
       {std::vector<std::string>{}, std::vector<std::string>{"v1", "v2.0", "latest"}}) {
    SCOPED_TRACE(tags.size());
    const std::string bare = "origin" + std::to_string(tags.size()) + ".git";
    MakeRepository(Path("work" + std::to_string(tags.size())), Path(bare), tags);
    LogCapture log;
    const Result<std::string> tag = GetLatestTag(runner_, GitConfiguration(Url(bare)));
    ASSERT_FALSE(tag.ok());
    EXPECT_EQ(tag.error().message(),
              "Failed to fetch the latest tag from repository '" + Url(bare) + "'!");
    const std::vector<std::string> lines = log.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "ERROR exit status 2");
    EXPECT_EQ(lines.back(), "ERROR Failed to run 'git'!");
  }
}

TEST_F(GitLocalTest, LatestTagFailsWhenNoTagIsAReleaseTag) {
  const std::vector<std::vector<std::string>> tagSets = {
      {"1.2.3", "2.0.0-rc1", "release-1.0.0"},
      {"v2.0.0-rc1"},
      {"vendor/zlib-v1.2.13", "v1.0.0-beta.2"},
  };
  int n = 0;
  for (const std::vector<std::string>& tags : tagSets) {
    SCOPED_TRACE(tags.front());
    const std::string bare = "origin" + std::to_string(++n) + ".git";
    MakeRepository(Path("work" + std::to_string(n)), Path(bare), tags);
    LogCapture log;
    const Result<std::string> tag = GetLatestTag(runner_, GitConfiguration(Url(bare)));
    ASSERT_FALSE(tag.ok());
    EXPECT_EQ(tag.error().message(), "Could not find any tag on repository '" + Url(bare) + "'!");
  }
}

TEST_F(GitLocalTest, CloneWithTheDefaultArgumentsIsShallowWithSubmodules) {
  // A submodule with a history of its own, reached through file:// as well.
  MakeRepository(Path("library-work"), Path("library.git"), {}, 3);
  MakeRepository(Path("work"), Path("origin.git"), {"v1.0.0"}, 3);
  Git(Path("work"), {"-c", "protocol.file.allow=always", "submodule", "add", "-q",
                     Url("library.git"), "Library"});
  Git(Path("work"), {"commit", "-q", "-m", "Add the library"});
  Git(Path("work"), {"checkout", "-q", "-b", "release"});
  test::WriteFile(Path("work/Release.txt"), "release notes\n");
  Git(Path("work"), {"add", "Release.txt"});
  Git(Path("work"), {"commit", "-q", "-m", "Release notes"});
  Git(Path("work"), {"push", "-q", Path("origin.git"), "main", "release"});
  // Recent git refuses file:// submodules unless told otherwise.
  Git(".", {"config", "--global", "protocol.file.allow", "always"});

  LogCapture log;
  const config::Configuration configuration = GitConfiguration(Url("origin.git"));
  const std::string clone = Path("clones/release");
  ASSERT_OK(Clone(runner_, "release", clone, configuration));

  EXPECT_EQ(test::ReadFile(clone + "/Release.txt"), "release notes\n");
  EXPECT_EQ(test::ReadFile(clone + "/Library/Plugin.txt"), "revision 3\n");
  EXPECT_EQ(Trim(Git(clone, {"rev-parse", "--abbrev-ref", "HEAD"})), "release");
  EXPECT_EQ(Trim(Git(clone, {"rev-parse", "--is-shallow-repository"})), "true");
  EXPECT_EQ(Trim(Git(clone, {"rev-list", "--count", "HEAD"})), "1");
  EXPECT_EQ(Trim(Git(clone + "/Library", {"rev-parse", "--is-shallow-repository"})), "true");
  EXPECT_EQ(Trim(Git(clone + "/Library", {"rev-list", "--count", "HEAD"})), "1");
  EXPECT_TRUE(
      log.Contains(" - Clone Arguments: [--depth 1 --recurse-submodules "
                   "--shallow-submodule --jobs 16]"));
  EXPECT_TRUE(
      log.Contains(" - Arguments: clone --depth 1 --recurse-submodules "
                   "--shallow-submodule --jobs 16 -b release -- " +
                   Url("origin.git") + " " + clone));
}

// Only whole branch names count: a pattern of ls-remote also matches the
// end of a longer name, and a tag of the same name is no branch.
TEST_F(GitLocalTest, RemoteBranchesAreTheConfiguredOnesThatExist) {
  MakeRepository(Path("work"), Path("origin.git"), {"ue5.5"});
  for (const char* branch : {"ue5.3", "team/ue5.4", "ue5.3-old"}) {
    Git(Path("work"), {"branch", branch});
  }
  Git(Path("work"), {"push", "-q", Path("origin.git"), "--all"});

  config::Configuration configuration = GitConfiguration(Url("origin.git"));
  configuration.Deploy.Branches = {"ue5.4", "main", "ue5.5", "ue5.3", "old"};
  LogCapture log;
  const Result<std::vector<std::string>> found = FindRemoteBranches(runner_, configuration);
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(*found, (std::vector<std::string>{"main", "ue5.3"}));
  EXPECT_EQ(log.Lines()[0], "INFO Looking for the branches on the remote...");
  EXPECT_EQ(log.Lines()[2], "INFO  - Branches: [ue5.4 main ue5.5 ue5.3 old]");

  // A repository that cannot be asked is an error, not a list of none.
  configuration.Deploy.Repository = Url("missing.git");
  const Result<std::vector<std::string>> unreachable = FindRemoteBranches(runner_, configuration);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().message(),
            "Failed to list the branches of repository '" + Url("missing.git") + "'!");
}

TEST_F(GitLocalTest, CloneOfAMissingBranchFails) {
  MakeRepository(Path("work"), Path("origin.git"), {"v1.0.0"});
  LogCapture log;
  const Status status =
      Clone(runner_, "no-such-branch", Path("clones/x"), GitConfiguration(Url("origin.git")));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "Failed to clone '" + Url("origin.git") + "'!");
  const std::vector<std::string> lines = log.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "ERROR exit status 128");
  EXPECT_EQ(lines.back(), "ERROR Failed to run 'git'!");
}

TEST_F(GitLocalTest, PasswordInThePathIsRewrittenInsideGit) {
  // A repository address that holds the password outside the user
  // information: git gets the masked address and the rule to rewrite it.
  MakeRepository(Path("work"), Path("served/s3cr3t-Pw.git"), {"v2.1.0"});
  const config::Configuration configuration =
      GitConfiguration("file://" + Path("served/{PASSWORD}.git"), "alice", "s3cr3t-Pw");
  const std::string shown = "file://" + Path("served/********.git");
  testing::RecordingSystemRunner runner;
  LogCapture log;

  const Result<std::string> tag = GetLatestTag(runner, configuration);
  ASSERT_TRUE(tag.ok()) << tag.error().message();
  EXPECT_EQ(*tag, "v2.1.0");
  const std::string clone = Path("clones/main");
  ASSERT_OK(Clone(runner, "main", clone, configuration));

  EXPECT_EQ(Trim(Git(clone, {"config", "remote.origin.url"})), shown);
  EXPECT_EQ(FilesHolding(clone, "s3cr3t-Pw"), std::vector<std::string>{});
  EXPECT_FALSE(log.Contains("s3cr3t-Pw"));
  EXPECT_TRUE(log.Contains(" - Repository: " + shown));
  for (const auto& args : runner.argumentLists) {
    for (const std::string& arg : args) {
      EXPECT_EQ(arg.find("s3cr3t-Pw"), std::string::npos) << arg;
    }
  }
}

}  // namespace
}  // namespace kp::git
