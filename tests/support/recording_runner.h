#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/runner.h"

namespace kp::test {

// One call the stage made, as the runner received it.
struct RecordedRun {
  std::string operation;  // "Run", "RunWithObscuredArguments" or "RunEnv"
  std::string command;
  std::vector<std::string> args;
  std::string obscuredArguments;
  std::vector<std::string> environment;  // RunEnv's list, or the hidden overrides
};

// A runner that starts nothing: it records every call and answers each with
// `answer` (success unless a test sets an error). With `onlyOperation` set, a
// call through any other operation fails the test, so a stage that must hide
// its arguments cannot fall back to a plain Run unseen.
class RecordingRunner final : public process::Runner {
 public:
  std::vector<RecordedRun> runs;
  process::RunResult answer;
  std::string onlyOperation;

  process::RunResult Run(const std::string& command,
                         const std::vector<std::string>& args) override {
    return record({"Run", command, args, "", {}});
  }

  process::RunResult RunWithObscuredArguments(
      const std::string& command, const std::string& obscuredArguments,
      const std::vector<std::string>& args,
      const std::vector<std::string>& hiddenEnvironment) override {
    return record(
        {"RunWithObscuredArguments", command, args, obscuredArguments, hiddenEnvironment});
  }

  process::RunResult RunEnv(const std::vector<std::string>& environment, const std::string& command,
                            const std::vector<std::string>& args) override {
    return record({"RunEnv", command, args, "", environment});
  }

  // Makes every later call fail the way the real runner reports it.
  void FailWith(const std::string& command) {
    answer.ExitCode = 2;
    answer.Err = Error("Failed to run '" + command + "'!");
  }

 private:
  process::RunResult record(RecordedRun run) {
    if (!onlyOperation.empty() && run.operation != onlyOperation) {
      ADD_FAILURE() << run.operation << " used for " << run.command << " where only "
                    << onlyOperation << " may be";
    }
    runs.push_back(std::move(run));
    return answer;
  }
};

}  // namespace kp::test
