// The git stage against a password-protected HTTP git server on loopback:
// git's own http-backend behind a small server that checks HTTP Basic
// credentials (auth_git_server.py next to this file).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "git/git.h"
#include "git/git_repos.h"
#include "support/git_server.h"
#include "support/test_support.h"

namespace kp::git {
namespace {

using test::AuthGitServer;
using test::LogCapture;
using testing::FilesHolding;
using testing::GitConfiguration;
using testing::MakeRepository;
using testing::RecordingSystemRunner;

class GitHttpTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    test::TempDirTest::SetUp();
    environment_ = std::make_unique<testing::GitEnvironment>(Path("home"));
    MakeRepository(Path("work"), Path("served/plugin.git"), {"v1.0.0", "v1.1.0-rc1", "v1.1.0"});
  }
  void TearDown() override {
    environment_.reset();
    test::TempDirTest::TearDown();
  }

  static std::string Repository(int port) {
    return "http://{USERNAME}:{PASSWORD}@127.0.0.1:" + std::to_string(port) + "/plugin.git";
  }
  static std::string Shown(int port) {
    return "http://alice:********@127.0.0.1:" + std::to_string(port) + "/plugin.git";
  }

 private:
  std::unique_ptr<testing::GitEnvironment> environment_;
};

TEST_F(GitHttpTest, ListsAndClonesWithThePasswordKeptOutOfSight) {
  struct Case {
    std::string configured;  // the password as the environment holds it
    std::string expected;    // what the server must receive
  };
  // Characters that would break the URL reach the server unchanged; a
  // percent escape is read the way git reads one in a URL.
  const std::vector<Case> cases = {{"Zx9-p@ss/w:rd?#", "Zx9-p@ss/w:rd?#"},
                                   {"Qv7%40pw%2", "Qv7@pw%2"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    ++n;
    AuthGitServer server(Path("served"), "alice", c.expected);
    const std::string trace = Path("git-trace-" + std::to_string(n) + ".txt");
    test::ScopedEnv gitTrace("GIT_TRACE", trace);
    const config::Configuration configuration =
        GitConfiguration(Repository(server.port()), "alice", c.configured);
    RecordingSystemRunner runner;
    LogCapture log;

    const Result<std::string> tag = GetLatestTag(runner, configuration);
    ASSERT_TRUE(tag.ok()) << tag.error().message();
    EXPECT_EQ(*tag, "v1.1.0");
    const std::string clone = Path("clones/main-" + std::to_string(n));
    ASSERT_OK(Clone(runner, "main", clone, configuration));
    EXPECT_EQ(test::ReadFile(clone + "/Plugin.txt"), "revision 1\n");

    EXPECT_TRUE(log.Contains(" - Repository: " + Shown(server.port())));
    EXPECT_TRUE(
        log.Contains(" - Arguments: clone --depth 1 --recurse-submodules "
                     "--shallow-submodule --jobs 16 -b main -- " +
                     Shown(server.port()) + " " + clone));
    // It went through the hidden environment...
    ASSERT_EQ(runner.hiddenEnvironments.size(), 2u);
    for (const auto& hidden : runner.hiddenEnvironments) {
      EXPECT_NE(std::find(hidden.begin(), hidden.end(), "KP_GIT_CREDENTIAL_PASSWORD=" + c.expected),
                hidden.end());
    }
    // ...and nowhere else: not in our log, not in an argument list, not in
    // a command line git started (its trace lists them all), not in the clone.
    for (const std::string& secret : {c.configured, c.expected}) {
      EXPECT_FALSE(log.Contains(secret)) << log.Text();
      for (const auto& args : runner.argumentLists) {
        for (const std::string& arg : args) {
          EXPECT_EQ(arg.find(secret), std::string::npos) << arg;
        }
      }
      const std::string traced = test::ReadFile(trace);
      EXPECT_NE(traced.find("run_command"), std::string::npos);
      EXPECT_EQ(traced.find(secret), std::string::npos) << traced;
      EXPECT_EQ(FilesHolding(clone, secret), std::vector<std::string>{});
    }
    // The clone remembers the address without the password, and not the helper.
    EXPECT_NE(FilesHolding(clone, "http://alice@127.0.0.1:"), std::vector<std::string>{});
    EXPECT_EQ(FilesHolding(clone, "KP_GIT_CREDENTIAL"), std::vector<std::string>{});
  }
}

TEST_F(GitHttpTest, WrongPasswordFailsWithTheShownUrl) {
  AuthGitServer server(Path("served"), "alice", "right-Pw1");
  const config::Configuration configuration =
      GitConfiguration(Repository(server.port()), "alice", "wrong-Pw2");
  process::SystemRunner runner("KELTO_PACKAGER_REPOSITORY_PASSWORD");
  LogCapture log;

  const Result<std::string> tag = GetLatestTag(runner, configuration);
  ASSERT_FALSE(tag.ok());
  EXPECT_EQ(tag.error().message(),
            "Failed to fetch the latest tag from repository '" + Shown(server.port()) + "'!");
  const Status status = Clone(runner, "main", Path("clones/main"), configuration);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "Failed to clone '" + Shown(server.port()) + "'!");
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ERROR exit status 128"), 2);
  EXPECT_FALSE(log.Contains("wrong-Pw2"));
}

TEST_F(GitHttpTest, OtherCredentialHelpersNeitherAnswerNorStore) {
  // A user whose git hands out a stale password and remembers every new one.
  test::WriteFile(Path("home/.gitconfig"),
                  "[credential]\n"
                  "\thelper = \"!f() { echo username=alice; echo password=stale-Pw; }; f\"\n"
                  "\thelper = store\n");
  AuthGitServer server(Path("served"), "alice", "fresh-Pw3");
  const config::Configuration configuration =
      GitConfiguration(Repository(server.port()), "alice", "fresh-Pw3");
  process::SystemRunner runner("KELTO_PACKAGER_REPOSITORY_PASSWORD");
  LogCapture log;

  const Result<std::string> tag = GetLatestTag(runner, configuration);
  ASSERT_TRUE(tag.ok()) << tag.error().message();
  ASSERT_OK(Clone(runner, "main", Path("clones/main"), configuration));
  EXPECT_EQ(FilesHolding(Path("home"), "fresh-Pw3"), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(Path("home/.git-credentials")));
}

}  // namespace
}  // namespace kp::git
