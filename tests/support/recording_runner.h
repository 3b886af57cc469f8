#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/runner.h"

namespace kp::test {

// A runner that starts nothing: it records every request as the stage made
// it and answers each with `answer` (success unless a test sets an error).
class RecordingRunner final : public process::Runner {
 public:
  std::vector<process::RunRequest> runs;
  process::RunResult answer;

  process::RunResult Run(const process::RunRequest& request) override {
    runs.push_back(request);
    return answer;
  }

  // Makes every later call fail the way the real runner reports it.
  void FailWith(const std::string& command) {
    answer.exitCode = 2;
    answer.outcome = Error("Failed to run '" + command + "'!");
  }
};

// The request runs with our environment, and the log shows its argument
// list as it is.
inline void ExpectPlain(const process::RunRequest& run) {
  EXPECT_FALSE(run.shownArgs.has_value()) << run.shownArgs.value_or("");
  EXPECT_FALSE(run.environment.has_value());
  EXPECT_EQ(run.hiddenEnvironment, std::vector<std::string>{});
}

}  // namespace kp::test
