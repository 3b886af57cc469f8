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

// Length of the UTF-8 sequence starting at text[i], or 0 when the byte does
// not start a valid one (overlong forms and surrogates included).
std::size_t sequenceLength(std::string_view text, std::size_t i, char32_t& codePoint) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      return 0;
    }
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  codePoint = value;
  return length;
}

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
    shown.push_back(cleanControlChars(entry));
  }
  return shown;
}

std::string cleanControlChars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t codePoint = 0;
    const std::size_t length = sequenceLength(text, i, codePoint);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid sequence
      ++i;
      continue;
    }
    const bool control = codePoint <= 0x1F || (codePoint >= 0x7F && codePoint <= 0x9F);
    if (control && codePoint != U'\t' && codePoint != U'\n') {
      out += "[CTRL]";
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace detail

}  // namespace kp::process
