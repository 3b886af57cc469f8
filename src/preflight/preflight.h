#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "process/runner.h"

// The pre-flight check: what a release needs, tried without changing
// anything on disk or on Google Drive. Like the release pipeline, it knows
// every stage; unlike it, a failure does not stop it.
namespace kp::preflight {

// What the checks found: how many ran, and the message of each that failed,
// in the order they ran.
class Report {
 public:
  void Pass() { ++checks_; }
  // Counts a failed check and logs its message at ERROR.
  void Fail(std::string message);

  int checks() const { return checks_; }
  const std::vector<std::string>& failures() const { return failures_; }
  bool passed() const { return failures_.empty(); }

  // The failures listed once more, then the one summary line: "All %d
  // checks have passed!" at INFO, or "%d of %d checks have failed!" at ERROR.
  void LogSummary() const;

 private:
  int checks_ = 0;
  std::vector<std::string> failures_;
};

// Checks that no work directory still refers to a variable that is not
// defined (its path would name a folder of that literal name): one check
// per work directory, failed with the setting and the variables.
void CheckWorkDirectories(const config::Configuration& config, Report& report);

// Checks, given a loaded configuration: the work directories; that git, rsync and make run; that
// the repository answers with the credentials and has a release tag (the
// version a release would get is logged); that every branch exists on the
// remote; with the build check on, that every branch has an engine holding
// the automation tool's script and an existing NDK folder; and that the
// Google credentials file reads, the token file loads and its renewal
// succeeds. Every check runs, whatever the others found.
void CheckAll(process::Runner& runner, const config::Configuration& config, Report& report);

}  // namespace kp::preflight
