#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/interrupts.h"

namespace kp::process {

// What to run, and what the log shows of it.
struct RunRequest {
  RunRequest(std::string program, std::vector<std::string> arguments)
      : command(std::move(program)), args(std::move(arguments)) {}

  // The program: looked up along PATH when it has no directory part.
  std::string command;
  std::vector<std::string> args;  // each reaches the child as one argument
  // When set, the log shows this text in place of the argument list: the
  // arguments with what must not show already masked by the caller.
  std::optional<std::string> shownArgs;
  // When set, exactly this environment for the child, logged without the
  // password variable's entry; ours otherwise.
  std::optional<std::vector<std::string>> environment;
  // NAME=value entries laid over the child's environment and never logged:
  // what must not appear in a command line, such as a password for a
  // credential helper.
  std::vector<std::string> hiddenEnvironment;
};

// What every run returns: the exit code, the child's whole standard output
// and standard error, and its outcome.
struct RunResult {
  int exitCode = 0;
  std::string stdoutText;
  std::string stderrText;
  // Ok, or "Failed to run '%s'!" with the command once its cause is logged:
  // the program did not start, ended badly, or its output was lost.
  Status outcome;
};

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
// requests with a fake.
class Runner {
 public:
  virtual ~Runner() = default;
  // Logs the request ("Running...", the environment when it is explicit,
  // the command, the arguments), runs it with the child's output shown live
  // and kept, and waits for the child.
  virtual RunResult Run(const RunRequest& request) = 0;
};

// Runs real programs. Knows the name of the repository password variable,
// which it leaves out of every logged environment.
class SystemRunner final : public Runner {
 public:
  explicit SystemRunner(std::string passwordEnvVar) : passwordEnvVar_(std::move(passwordEnvVar)) {}

  RunResult Run(const RunRequest& request) override;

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
