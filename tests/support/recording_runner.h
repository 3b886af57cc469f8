#pragma once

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
// `answer` (success unless a test sets an error).
class RecordingRunner final : public process::Runner {
 public:
  std::vector<RecordedRun> runs;
  process::RunResult answer;

  process::RunResult Run(const std::string& command,
                         const std::vector<std::string>& args) override {
    runs.push_back({"Run", command, args, "", {}});
    return answer;
  }

  process::RunResult RunWithObscuredArguments(
      const std::string& command, const std::string& obscuredArguments,
      const std::vector<std::string>& args,
      const std::vector<std::string>& hiddenEnvironment) override {
    runs.push_back(
        {"RunWithObscuredArguments", command, args, obscuredArguments, hiddenEnvironment});
    return answer;
  }

  process::RunResult RunEnv(const std::vector<std::string>& environment, const std::string& command,
                            const std::vector<std::string>& args) override {
    runs.push_back({"RunEnv", command, args, "", environment});
    return answer;
  }

  // Makes every later call fail the way the real runner reports it.
  void FailWith(const std::string& command) {
    answer.ExitCode = 2;
    answer.Err = Error("Failed to run '" + command + "'!");
  }
};

}  // namespace kp::test
