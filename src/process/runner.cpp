#include "process/runner.h"

#include "base/format.h"
#include "log/logger.h"
#include "platform/system.h"
#include "process/spawn.h"

namespace kp::process {

namespace {

RunResult runCore(const std::string& command, const std::vector<std::string>& args,
                  std::optional<std::vector<std::string>> environment,
                  std::vector<std::string> overrides) {
  SpawnRequest request;
  request.program = command;
  request.args = args;
  request.environment = std::move(environment);
  request.overrides = std::move(overrides);

  RunResult result;
  // Each stream's copy shows the chunk on our console, then keeps it.
  const SpawnOutcome outcome = SpawnAndWait(
      request,
      [&](std::string_view chunk) {
        platform::WriteStdout(chunk);
        result.Stdout.append(chunk);
      },
      [&](std::string_view chunk) {
        platform::WriteStderr(chunk);
        result.Stderr.append(chunk);
      });
  if (outcome.failure.empty()) {
    return result;
  }
  if (outcome.exited) {
    result.ExitCode = outcome.exitStatus;
  } else if (outcome.started) {
    result.ExitCode = -1;  // killed by a signal: no status to report
  }
  log::Err(outcome.failure);
  result.Err = Error(Format("Failed to run '%s'!", command));
  return result;
}

void logCommand(const std::string& command) { log::Info(" - Command:", command); }

}  // namespace

RunResult Run(const std::string& command, const std::vector<std::string>& args) {
  log::Info("Running...");
  logCommand(command);
  log::Info(" - Arguments:", args);
  return runCore(command, args, std::nullopt, {});
}

RunResult RunWithObscuredArguments(const std::string& command, const std::string& obscuredArguments,
                                   const std::vector<std::string>& args,
                                   const std::vector<std::string>& hiddenEnvironment) {
  log::Info("Running...");
  logCommand(command);
  log::Info(" - Arguments:", obscuredArguments);
  return runCore(command, args, std::nullopt, hiddenEnvironment);
}

RunResult RunEnv(const std::vector<std::string>& environment, const std::string& command,
                 const std::vector<std::string>& args, const std::string& passwordEnvVar) {
  log::Info("Running...");
  log::Info(" - Env:", detail::sanitizeEnv(environment, passwordEnvVar));
  logCommand(command);
  log::Info(" - Arguments:", args);
  return runCore(command, args, environment, {});
}

RunResult SystemRunner::Run(const std::string& command, const std::vector<std::string>& args) {
  return process::Run(command, args);
}

RunResult SystemRunner::RunWithObscuredArguments(
    const std::string& command, const std::string& obscuredArguments,
    const std::vector<std::string>& args, const std::vector<std::string>& hiddenEnvironment) {
  return process::RunWithObscuredArguments(command, obscuredArguments, args, hiddenEnvironment);
}

RunResult SystemRunner::RunEnv(const std::vector<std::string>& environment,
                               const std::string& command, const std::vector<std::string>& args) {
  return process::RunEnv(environment, command, args, passwordEnvVar_);
}

namespace detail {

std::vector<std::string> sanitizeEnv(const std::vector<std::string>& environment,
                                     const std::string& passwordEnvVar) {
  std::vector<std::string> shown;
  shown.reserve(environment.size());
  for (const std::string& entry : environment) {
    const std::size_t equals = entry.find('=');
    if (equals != std::string::npos &&
        platform::SameEnvName(std::string_view(entry).substr(0, equals), passwordEnvVar)) {
      continue;
    }
    shown.push_back(entry);
  }
  return shown;
}

}  // namespace detail

}  // namespace kp::process
