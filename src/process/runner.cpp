#include "process/runner.h"

#include "base/format.h"
#include "log/logger.h"
#include "platform/system.h"
#include "process/spawn.h"

namespace kp::process {

namespace {

void logRequest(const RunRequest& request, const std::string& passwordEnvVar) {
  log::Info("Running...");
  if (request.environment) {
    log::Info(" - Env:", detail::sanitizeEnv(*request.environment, passwordEnvVar));
  }
  log::Info(" - Command:", request.command);
  if (request.shownArgs) {
    log::Info(" - Arguments:", *request.shownArgs);
  } else {
    log::Info(" - Arguments:", request.args);
  }
}

}  // namespace

RunResult SystemRunner::Run(const RunRequest& request) {
  logRequest(request, passwordEnvVar_);
  SpawnRequest spawn;
  spawn.program = request.command;
  spawn.args = request.args;
  spawn.environment = request.environment;
  spawn.overrides = request.hiddenEnvironment;

  RunResult result;
  // Each stream's copy shows the chunk on our console, then keeps it.
  const SpawnOutcome outcome = SpawnAndWait(
      spawn,
      [&](std::string_view chunk) {
        platform::WriteStdout(chunk);
        result.stdoutText.append(chunk);
      },
      [&](std::string_view chunk) {
        platform::WriteStderr(chunk);
        result.stderrText.append(chunk);
      });
  if (outcome.failure.empty()) {
    return result;
  }
  if (outcome.exited) {
    result.exitCode = outcome.exitStatus;
  } else if (outcome.started) {
    result.exitCode = -1;  // killed by a signal: no status to report
  }
  log::Err(outcome.failure);
  result.outcome = Error(Format("Failed to run '%s'!", request.command));
  return result;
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
