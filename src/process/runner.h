#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/interrupts.h"

namespace kp::process {

// What every run returns: the exit code, the child's whole standard output
// and standard error, and the error (absent on success).
struct RunResult {
  int ExitCode = 0;
  std::string Stdout;
  std::string Stderr;
  Status Err;
};

// Runs `command` with `args`, the argument list logged as it is; the child
// inherits our environment.
RunResult Run(const std::string& command, const std::vector<std::string>& args);

// Like Run, but logs `obscuredArguments` (already masked by the caller) in
// place of the argument list. `hiddenEnvironment` (NAME=value entries) is
// laid over the inherited environment and never logged: it carries what must
// not show in a command line, such as a password for a credential helper.
RunResult RunWithObscuredArguments(const std::string& command, const std::string& obscuredArguments,
                                   const std::vector<std::string>& args,
                                   const std::vector<std::string>& hiddenEnvironment = {});

// Runs `command` with exactly `environment`, which is logged first without
// the entry of `passwordEnvVar` (the logger makes control characters
// visible).
RunResult RunEnv(const std::vector<std::string>& environment, const std::string& command,
                 const std::vector<std::string>& args, const std::string& passwordEnvVar);

// Passes `interrupt` on to the process group of every child running now (the
// child and whatever it started), and keeps any further child from
// starting. Returns how many children were running.
std::size_t InterruptChildren(platform::Interrupt interrupt);

// The argument that starts the program as the guard of its own children
// (GuardChildren); not for users, and refused when standard input is no
// pipe.
inline constexpr std::string_view kChildGuardArgument = "--guard-the-children-of-my-parent";

// Makes sure that no child outlives this process, however it ends, even
// killed outright: starts this program once more as a guard, in a process
// group of its own with an empty environment, which learns of every child
// as it starts and ends, and when this process has gone asks the process
// group of each child still running to end (SIGTERM, so that git removes
// its lock files), then ends it (SIGKILL). Call once, before the first
// child; without a guard (it could not start) children run as before. Does
// nothing on Windows.
void GuardChildren();

// The guard itself, started with kChildGuardArgument: returns its exit
// status once its parent has gone and the children left are ended.
int RunChildGuard();

// Waits until no child is running any more. A run whose child was running
// when the interrupt came never returns to its caller: its thread stops
// once its child has been collected, and the caller of this ends the
// process.
void WaitForChildren();

// The runner as the stages see it, so that a stage test can record the exact
// command lines and environments with a fake.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual RunResult Run(const std::string& command, const std::vector<std::string>& args) = 0;
  virtual RunResult RunWithObscuredArguments(const std::string& command,
                                             const std::string& obscuredArguments,
                                             const std::vector<std::string>& args,
                                             const std::vector<std::string>& hiddenEnvironment) = 0;
  virtual RunResult RunEnv(const std::vector<std::string>& environment, const std::string& command,
                           const std::vector<std::string>& args) = 0;
};

// Runs real programs. Knows the name of the repository password variable,
// which it leaves out of every logged environment.
class SystemRunner final : public Runner {
 public:
  explicit SystemRunner(std::string passwordEnvVar) : passwordEnvVar_(std::move(passwordEnvVar)) {}

  RunResult Run(const std::string& command, const std::vector<std::string>& args) override;
  RunResult RunWithObscuredArguments(const std::string& command,
                                     const std::string& obscuredArguments,
                                     const std::vector<std::string>& args,
                                     const std::vector<std::string>& hiddenEnvironment) override;
  RunResult RunEnv(const std::vector<std::string>& environment, const std::string& command,
                   const std::vector<std::string>& args) override;

 private:
  std::string passwordEnvVar_;
};

namespace detail {

// The environment as it may be logged: the password variable's entry left
// out; order kept.
std::vector<std::string> sanitizeEnv(const std::vector<std::string>& environment,
                                     const std::string& passwordEnvVar);

}  // namespace detail

}  // namespace kp::process
