#pragma once

// Real repositories for the git stage's tests: a private HOME and identity
// for git, and bare repositories built with the git program itself.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "config/config.h"
#include "process/runner.h"
#include "support/test_support.h"

namespace kp::git::testing {

// The git program found on PATH (RunProgram needs a full path).
inline std::string GitProgram() {
  const char* path = std::getenv("PATH");
  for (const std::string& dir : Split(path != nullptr ? path : "/usr/bin", ':')) {
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / "git";
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
  }
  return "/usr/bin/git";
}

// Points git at an empty HOME with a fixed identity, so no configuration of
// the machine's user (helpers, rewrites, templates) takes part.
class GitEnvironment {
 public:
  explicit GitEnvironment(const std::string& home) {
    std::filesystem::create_directories(home);
    Set("HOME", home);
    Set("GIT_CONFIG_NOSYSTEM", "1");
    Set("GIT_AUTHOR_NAME", "Test Author");
    Set("GIT_AUTHOR_EMAIL", "author@example.com");
    Set("GIT_COMMITTER_NAME", "Test Author");
    Set("GIT_COMMITTER_EMAIL", "author@example.com");
    for (const char* name :
         {"XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_COUNT", "GIT_CONFIG_PARAMETERS",
          "GIT_DIR", "GIT_WORK_TREE", "GIT_ASKPASS", "SSH_ASKPASS", "GIT_TRACE"}) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, nullptr));
    }
  }

 private:
  void Set(const char* name, const std::string& value) {
    env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
  }
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

// Runs git in `dir` and returns its standard output; a failure fails the test.
inline std::string Git(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {GitProgram(), "-C", dir});
  const test::ProgramResult result = test::RunProgram(args);
  EXPECT_EQ(result.exitStatus, 0) << "git " << args[3] << ": " << result.stderrText;
  return result.stdoutText;
}

// Builds the bare repository `bare` from a work tree at `work`: branch
// "main" with `commits` commits, then `tags` on its last commit (every
// second one annotated, as releases usually are).
inline void MakeRepository(const std::string& work, const std::string& bare,
                           const std::vector<std::string>& tags, int commits = 1) {
  Git(".", {"init", "-q", "--bare", "-b", "main", bare});
  Git(".", {"init", "-q", "-b", "main", work});
  for (int i = 1; i <= commits; ++i) {
    test::WriteFile(std::filesystem::path(work) / "Plugin.txt",
                    "revision " + std::to_string(i) + "\n");
    Git(work, {"add", "Plugin.txt"});
    Git(work, {"commit", "-q", "-m", "Revision " + std::to_string(i)});
  }
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i % 2 == 1) {
      Git(work, {"tag", "-a", "-m", "Release " + tags[i], tags[i]});
    } else {
      Git(work, {"tag", tags[i]});
    }
  }
  Git(work, {"push", "-q", bare, "main", "--tags"});
}

// A configuration for the git stage: the given repository text and
// credentials, git from PATH and the usual clone arguments.
inline config::Configuration GitConfiguration(const std::string& repository,
                                              const std::string& username = "alice",
                                              const std::string& password = "s3cr3t-Pw") {
  config::Configuration configuration;
  configuration.Deploy.Repository = repository;
  configuration.Deploy.Username = username;
  configuration.Deploy.Password = password;
  configuration.Deploy.UsernameEnvVar = "KELTO_PACKAGER_REPOSITORY_USERNAME";
  configuration.Deploy.PasswordEnvVar = "KELTO_PACKAGER_REPOSITORY_PASSWORD";
  configuration.Git.ExecutableP = "git";
  configuration.Git.CloneArguments = {"--depth 1", "--recurse-submodules", "--shallow-submodule",
                                      "--jobs 16"};
  return configuration;
}

// The real runner, with a record of every argument list and hidden
// environment the stage handed it.
class RecordingSystemRunner : public process::Runner {
 public:
  process::RunResult Run(const process::RunRequest& request) override {
    argumentLists.push_back(request.args);
    hiddenEnvironments.push_back(request.hiddenEnvironment);
    return system_.Run(request);
  }

  std::vector<std::vector<std::string>> argumentLists;
  std::vector<std::vector<std::string>> hiddenEnvironments;

 private:
  process::SystemRunner system_{"KELTO_PACKAGER_REPOSITORY_PASSWORD"};
};

// Every file under `dir` (hidden ones and .git included) that holds `text`.
inline std::vector<std::string> FilesHolding(const std::string& dir, const std::string& text) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file() && test::ReadFile(it->path()).find(text) != std::string::npos) {
      found.push_back(it->path().string());
    }
  }
  EXPECT_FALSE(error) << error.message();
  return found;
}

}  // namespace kp::git::testing
