#include "git/git.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git/git_detail.h"
#include "git/git_repos.h"
#include "support/recording_runner.h"
#include "support/test_support.h"

namespace kp::git {
namespace {

using test::LogCapture;

// The credential helper git is told about; its command line names the two
// variables, never a credential.
const std::string kHelper =
    R"(!f() { if test "$1" = get; then printf 'username=%s\npassword=%s\n' )"
    R"("$KP_GIT_CREDENTIAL_USERNAME" "$KP_GIT_CREDENTIAL_PASSWORD"; fi; }; f)";

// GIT_CONFIG_* entries for `pairs` (key, value), numbered from `first`.
std::vector<std::string> ConfigEntries(
    int first, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> entries = {"GIT_CONFIG_COUNT=" +
                                      std::to_string(first + static_cast<int>(pairs.size()))};
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::string index = std::to_string(first + static_cast<int>(i));
    entries.push_back("GIT_CONFIG_KEY_" + index + "=" + pairs[i].first);
    entries.push_back("GIT_CONFIG_VALUE_" + index + "=" + pairs[i].second);
  }
  return entries;
}

// The environment that hands git the credentials for `origin`.
std::vector<std::string> HelperEnvironment(
    const std::string& origin, const std::string& user, const std::string& password, int first = 0,
    std::vector<std::pair<std::string, std::string>> more = {}) {
  std::vector<std::string> env = {"KP_GIT_CREDENTIAL_USERNAME=" + user,
                                  "KP_GIT_CREDENTIAL_PASSWORD=" + password, "GIT_TERMINAL_PROMPT=0",
                                  "GIT_ASKPASS="};
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"credential." + origin + ".helper", ""}, {"credential." + origin + ".helper", kHelper}};
  pairs.insert(pairs.end(), more.begin(), more.end());
  for (std::string& entry : ConfigEntries(first, pairs)) {
    env.push_back(std::move(entry));
  }
  return env;
}

TEST(GitCredentialsTest, InsertsCredentialsLiterallyAndShowsTheMask) {
  struct Case {
    std::string repository, username, password, real, shown;
  };
  const std::vector<Case> cases = {
      {"https://{USERNAME}:{PASSWORD}@git.example.com/team/plugin.git", "alice", "s3cr3t",
       "https://alice:s3cr3t@git.example.com/team/plugin.git",
       "https://alice:********@git.example.com/team/plugin.git"},
      {"https://git.example.com/team/plugin.git", "alice", "s3cr3t",
       "https://git.example.com/team/plugin.git", "https://git.example.com/team/plugin.git"},
      // The user name goes in first, so a placeholder inside it is filled too.
      {"https://{USERNAME}:{PASSWORD}@host/r.git", "a{PASSWORD}", "pw", "https://apw:pw@host/r.git",
       "https://a********:********@host/r.git"},
      // No percent-encoding.
      {"https://{USERNAME}:{PASSWORD}@host/r.git", "bob smith", "p@ss/w:rd%",
       "https://bob smith:p@ss/w:rd%@host/r.git", "https://bob smith:********@host/r.git"},
      {"{PASSWORD}-{USERNAME}-{PASSWORD}", "u", "p", "p-u-p", "********-u-********"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repository + " / " + c.username);
    EXPECT_EQ(GetRepoUrlWithCredentials(c.repository, c.username, c.password), c.real);
    EXPECT_EQ(detail::getShownUrl(c.repository, c.username), c.shown);
  }
}

TEST(GitCredentialsTest, LoggedArgumentLineMasksEveryOccurrence) {
  EXPECT_EQ(detail::obscureArguments({"clone", "https://alice:pw7@host/r.git", "-b", "release-pw7",
                                      "/tmp/pw7/release-pw7"},
                                     "pw7"),
            "clone https://alice:********@host/r.git -b release-******** "
            "/tmp/********/release-********");
  EXPECT_EQ(detail::obscureArguments({}, "pw"), "");
  EXPECT_EQ(detail::obscureArguments({"a b", "c"}, ""), "a b c");
}

TEST(GitTagTest, NewestReleaseTagIsTheHighestWholeName) {
  struct Case {
    std::string output;
    std::optional<std::string> tag;
  };
  const std::vector<Case> cases = {
      // ls-remote with versionsort.suffix=- lists a release candidate first.
      {"1111\trefs/tags/1.2.3\n2222\trefs/tags/v1.9.0\n3333\trefs/tags/v1.10.0-rc1\n"
       "4444\trefs/tags/v1.10.0\n",
       "v1.10.0"},
      {"aaaa\trefs/tags/v1.0.0\nbbbb\trefs/tags/v2.0.0-rc1\n", "v1.0.0"},
      {"aaaa\trefs/tags/v2.0.0-rc1\n", std::nullopt},
      {"aaaa\trefs/tags/v1.10.0\nbbbb\trefs/tags/vendor/zlib-v1.2.13\n", "v1.10.0"},
      {"aaaa\trefs/tags/vendor/zlib-v1.2.13\n", std::nullopt},
      {"aaaa\trefs/tags/1.2.3\nbbbb\trefs/tags/2.0.0\n", std::nullopt},
      {"aaaa\trefs/tags/v1.2.3\nbbbb\trefs/tags/3.0.0\n", "v1.2.3"},
      {"", std::nullopt},
      {"aaaa\trefs/tags/v1\nbbbb\trefs/tags/v1.\ncccc\trefs/tags/v.1.2\n", std::nullopt},
      {"aaaa\trefs/tags/v10.20.30.40\n", "v10.20.30.40"},
      {"aaaa\trefs/tags/vv1.2.3\nbbbb\trefs/tags/release-v3.1.0\n", std::nullopt},
      {"aaaa\trefs/tags/v1.2v3.4\n", std::nullopt},
      {"aaaa\trefs/heads/v9.9.9\nbbbb\trefs/tags/v1.2.3\n", "v1.2.3"},
      {"aaaa\trefs/tags/v4.5.6", "v4.5.6"},
      {"aaaa\trefs/tags/v4.5.6\r\n", "v4.5.6"},
      // Compared number by number, whatever order the lines come in and
      // however long the numbers are.
      {"aaaa\trefs/tags/v10.0.0\nbbbb\trefs/tags/v9.99.99\n", "v10.0.0"},
      {"aaaa\trefs/tags/v1.2.3.1\nbbbb\trefs/tags/v1.2.3\n", "v1.2.3.1"},
      {"aaaa\trefs/tags/v123456789012345678901.0.0\nbbbb\trefs/tags/v99999999.0.0\n",
       "v123456789012345678901.0.0"},
      {"aaaa\trefs/tags/v01.2.3\nbbbb\trefs/tags/v1.2.3\n", "v1.2.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(detail::findNewestTag(c.output), c.tag);
  }
}

TEST(GitCloneArgumentsTest, OptionsWithABlankBecomeOptionAndValue) {
  EXPECT_EQ(detail::splitCloneArguments(
                {"--depth 1", "--recurse-submodules", "--shallow-submodule", "--jobs 16"}),
            (std::vector<std::string>{"--depth", "1", "--recurse-submodules", "--shallow-submodule",
                                      "--jobs", "16"}));
  EXPECT_EQ(detail::splitCloneArguments({"--config core.autocrlf=false", "-j\t4", "--depth=1",
                                         "--filter blob:none x", "not an option", "-q"}),
            (std::vector<std::string>{"--config", "core.autocrlf=false", "-j", "4", "--depth=1",
                                      "--filter", "blob:none x", "not an option", "-q"}));
  EXPECT_EQ(detail::splitCloneArguments({}), std::vector<std::string>{});
}

TEST(GitAccessTest, PasswordReachesGitOnlyThroughItsEnvironment) {
  struct Case {
    std::string name, repository, username, password;
    int existingCount;
    std::string url;
    std::vector<std::string> environment;
  };
  const std::vector<Case> cases = {
      {"user and password", "https://{USERNAME}:{PASSWORD}@git.example.com:8443/team/p.git",
       "alice", "s3cr3t", 0, "https://alice@git.example.com:8443/team/p.git",
       HelperEnvironment("https://git.example.com:8443", "alice", "s3cr3t")},
      {"configuration entries already set", "https://{USERNAME}:{PASSWORD}@host/p.git", "alice",
       "s3cr3t", 3, "https://alice@host/p.git",
       HelperEnvironment("https://host", "alice", "s3cr3t", 3)},
      {"token as the user name", "https://{PASSWORD}@host/p.git", "alice", "t0ken", 0,
       "https://host/p.git", HelperEnvironment("https://host", "t0ken", "")},
      {"user name holding the placeholder", "https://{USERNAME}:{PASSWORD}@host/p.git",
       "a{PASSWORD}", "pw", 0, "https://host/p.git",
       HelperEnvironment("https://host", "apw", "pw")},
      {"empty user name", "https://{USERNAME}:{PASSWORD}@host/p.git", "", "pw", 0,
       "https://host/p.git", HelperEnvironment("https://host", "", "pw")},
      // git would have percent-decoded both from the URL.
      {"percent-encoded", "http://{USERNAME}:{PASSWORD}@127.0.0.1:9/p.git", "a%20b", "p%40ss", 0,
       "http://a%20b@127.0.0.1:9/p.git", HelperEnvironment("http://127.0.0.1:9", "a b", "p@ss")},
      {"characters special in URLs", "https://{USERNAME}:{PASSWORD}@host/p.git", "alice",
       "p@ss/w:rd?#", 0, "https://alice@host/p.git",
       HelperEnvironment("https://host", "alice", "p@ss/w:rd?#")},
      {"no placeholders",
       "https://git.example.com/p.git",
       "alice",
       "pw",
       0,
       "https://git.example.com/p.git",
       {}},
      {"user name only",
       "ssh://{USERNAME}@host:2222/p.git",
       "alice",
       "pw",
       0,
       "ssh://alice@host:2222/p.git",
       {}},
      {"password in the query", "https://host/p.git?token={PASSWORD}", "alice", "s3cr3t", 0,
       "https://host/p.git?token=********",
       ConfigEntries(0, {{"url.https://host/p.git?token=s3cr3t.insteadOf",
                          "https://host/p.git?token=********"}})},
      {"an @ in the path is no user information", "https://host/x@{PASSWORD}/p.git", "alice",
       "s3cr3t", 1, "https://host/x@********/p.git",
       ConfigEntries(
           1, {{"url.https://host/x@s3cr3t/p.git.insteadOf", "https://host/x@********/p.git"}})},
      {"password in user information and path",
       "https://{USERNAME}:{PASSWORD}@host/{PASSWORD}/p.git", "alice", "pw", 0,
       "https://alice@host/********/p.git",
       HelperEnvironment(
           "https://host", "alice", "pw", 0,
           {{"url.https://alice@host/pw/p.git.insteadOf", "https://alice@host/********/p.git"}})},
      {"a local path", "/srv/{USERNAME}/{PASSWORD}.git", "alice", "pw", 0, "/srv/alice/pw.git", {}},
      {"scp-like address",
       "{USERNAME}@host:{PASSWORD}.git",
       "alice",
       "pw",
       0,
       "alice@host:pw.git",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const detail::RepositoryAccess access =
        detail::getRepositoryAccess(c.repository, c.username, c.password, c.existingCount);
    EXPECT_EQ(access.url, c.url);
    EXPECT_EQ(access.environment, c.environment);
  }
}

process::RunResult Failed() {
  process::RunResult result;
  result.exitCode = 128;
  result.outcome = Error("Failed to run '/opt/git/bin/git'!");
  return result;
}

class GitStageTest : public ::testing::Test {
 protected:
  GitStageTest() { configuration_.Git.ExecutableP = "/opt/git/bin/git"; }

  // Every git call carries the password: each is logged by the text it
  // gives in place of its argument list, and the password is in neither,
  // nor in the log or `text`.
  void ExpectPasswordNowhere(const LogCapture& log, const std::string& text = "") {
    EXPECT_FALSE(log.Contains(kPassword)) << log.Text();
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    ASSERT_FALSE(runner_.runs.empty());
    for (const process::RunRequest& call : runner_.runs) {
      ASSERT_TRUE(call.shownArgs.has_value());
      EXPECT_EQ(call.shownArgs->find(kPassword), std::string::npos) << *call.shownArgs;
      EXPECT_FALSE(call.environment.has_value());
      for (const std::string& arg : call.args) {
        EXPECT_EQ(arg.find(kPassword), std::string::npos) << arg;
      }
    }
  }

  static constexpr const char* kPassword = "s3cr3t-Pw";
  static constexpr const char* kShown = "https://alice:********@git.example.com/team/plugin.git";
  test::ScopedEnv noConfigCount_{"GIT_CONFIG_COUNT", nullptr};
  config::Configuration configuration_ = testing::GitConfiguration(
      "https://{USERNAME}:{PASSWORD}@git.example.com/team/plugin.git", "alice", kPassword);
  test::RecordingRunner runner_;
};

TEST_F(GitStageTest, LatestTagListsTagsWithThePasswordHidden) {
  LogCapture log;
  runner_.answer.stdoutText =
      "1111\trefs/tags/1.2.3\n2222\trefs/tags/v1.9.0\n3333\trefs/tags/v1.10.0-rc1\n"
      "4444\trefs/tags/v1.10.0\n";
  const Result<std::string> tag = GetLatestTag(runner_, configuration_);
  ASSERT_TRUE(tag.ok()) << tag.error().message();
  EXPECT_EQ(*tag, "v1.10.0");

  ASSERT_EQ(runner_.runs.size(), 1u);
  const process::RunRequest& call = runner_.runs[0];
  EXPECT_EQ(call.command, "/opt/git/bin/git");
  EXPECT_EQ(call.args,
            (std::vector<std::string>{"-c", "versionsort.suffix=-", "ls-remote", "--exit-code",
                                      "--refs", "--sort=version:refname", "--tags", "--",
                                      "https://alice@git.example.com/team/plugin.git", "*.*.*"}));
  EXPECT_EQ(call.shownArgs,
            "-c versionsort.suffix=- ls-remote --exit-code --refs --sort=version:refname --tags "
            "-- https://alice:********@git.example.com/team/plugin.git *.*.*");
  EXPECT_EQ(call.hiddenEnvironment,
            HelperEnvironment("https://git.example.com", "alice", kPassword));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "INFO Fetching the latest Git tag...",
                             std::string("INFO  - Repository: ") + kShown,
                         }));
  ExpectPasswordNowhere(log);
}

TEST_F(GitStageTest, LatestTagErrorsNameTheShownUrl) {
  {
    LogCapture log;
    runner_.answer = Failed();
    const Result<std::string> tag = GetLatestTag(runner_, configuration_);
    ASSERT_FALSE(tag.ok());
    EXPECT_EQ(tag.error().message(),
              std::string("Failed to fetch the latest tag from repository '") + kShown + "'!");
    EXPECT_EQ(log.Lines().back(), "ERROR Failed to run '/opt/git/bin/git'!");
    ExpectPasswordNowhere(log, tag.error().message());
  }
  {
    LogCapture log;
    runner_.answer = {};
    runner_.answer.stdoutText = "1111\trefs/tags/1.2.3\n2222\trefs/tags/2.0.0\n";
    const Result<std::string> tag = GetLatestTag(runner_, configuration_);
    ASSERT_FALSE(tag.ok());
    EXPECT_EQ(tag.error().message(),
              std::string("Could not find any tag on repository '") + kShown + "'!");
    EXPECT_EQ(log.Lines().size(), 2u);
    ExpectPasswordNowhere(log, tag.error().message());
  }
}

TEST_F(GitStageTest, CloneSplitsOptionsAndMasksThePasswordWherever) {
  LogCapture log;
  const Status status =
      Clone(runner_, "release-s3cr3t-Pw", "/work/clones/s3cr3t-Pw", configuration_);
  EXPECT_TRUE(status.ok());

  ASSERT_EQ(runner_.runs.size(), 1u);
  const process::RunRequest& call = runner_.runs[0];
  EXPECT_EQ(call.command, "/opt/git/bin/git");
  // The branch and directory hold the password text by chance; they are
  // what they are, only the URL is kept clean.
  EXPECT_EQ(call.args,
            (std::vector<std::string>{
                "clone", "--depth", "1", "--recurse-submodules", "--shallow-submodule", "--jobs",
                "16", "-b", "release-s3cr3t-Pw", "--",
                "https://alice@git.example.com/team/plugin.git", "/work/clones/s3cr3t-Pw"}));
  EXPECT_EQ(call.shownArgs,
            "clone --depth 1 --recurse-submodules --shallow-submodule --jobs 16 "
            "-b release-******** -- https://alice:********@git.example.com/team/plugin.git "
            "/work/clones/********");
  EXPECT_EQ(call.hiddenEnvironment,
            HelperEnvironment("https://git.example.com", "alice", kPassword));
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{
                "INFO Cloning...",
                std::string("INFO  - Repository: ") + kShown,
                "INFO  - Branch: release-s3cr3t-Pw",
                "INFO  - Clone Arguments: [--depth 1 --recurse-submodules --shallow-submodule "
                "--jobs 16]",
                "INFO  - Clone Directory: /work/clones/s3cr3t-Pw",
            }));
}

TEST_F(GitStageTest, CloneFailureNamesTheShownUrl) {
  LogCapture log;
  runner_.answer = Failed();
  const Status status = Clone(runner_, "main", "/work/clones/main", configuration_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), std::string("Failed to clone '") + kShown + "'!");
  EXPECT_EQ(log.Lines().back(), "ERROR Failed to run '/opt/git/bin/git'!");
  ExpectPasswordNowhere(log, status.error().message());
}

TEST_F(GitStageTest, RepositoryWithoutPlaceholdersIsUsedUnchanged) {
  LogCapture log;
  configuration_.Deploy.Repository = "https://git.example.com/team/plugin.git";
  configuration_.Git.CloneArguments = {};
  EXPECT_OK(Clone(runner_, "main", "/work/clones/main", configuration_));
  ASSERT_EQ(runner_.runs.size(), 1u);
  EXPECT_EQ(
      runner_.runs[0].args,
      (std::vector<std::string>{"clone", "-b", "main", "--",
                                "https://git.example.com/team/plugin.git", "/work/clones/main"}));
  EXPECT_EQ(runner_.runs[0].shownArgs,
            "clone -b main -- https://git.example.com/team/plugin.git /work/clones/main");
  EXPECT_EQ(runner_.runs[0].hiddenEnvironment, std::vector<std::string>{});
  EXPECT_EQ(log.Lines()[1], "INFO  - Repository: https://git.example.com/team/plugin.git");
  EXPECT_EQ(log.Lines()[3], "INFO  - Clone Arguments: []");
}

TEST_F(GitStageTest, KeepsConfigurationEntriesOfOurEnvironment) {
  LogCapture log;
  test::ScopedEnv count("GIT_CONFIG_COUNT", std::string("2"));
  EXPECT_OK(Clone(runner_, "main", "/work/clones/main", configuration_));
  ASSERT_EQ(runner_.runs.size(), 1u);
  EXPECT_EQ(runner_.runs[0].hiddenEnvironment,
            HelperEnvironment("https://git.example.com", "alice", kPassword, 2));
}

}  // namespace
}  // namespace kp::git
