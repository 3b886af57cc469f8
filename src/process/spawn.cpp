#include "process/spawn.h"

#include <system_error>
#include <thread>

#include "platform/system.h"

namespace kp::process {

std::vector<std::string> OverlayEnvironment(std::vector<std::string> base,
                                            const std::vector<std::string>& overrides) {
  for (const std::string& entry : overrides) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    bool replaced = false;
    for (std::string& existing : base) {
      if (existing.size() > name.size() && existing[name.size()] == '=' &&
          platform::SameEnvName(std::string_view(existing).substr(0, name.size()), name)) {
        existing = entry;
        replaced = true;
      }
    }
    if (!replaced) {
      base.push_back(entry);
    }
  }
  return base;
}

CopyFailures CopyOutput(const std::function<std::string()>& copyStdout,
                        const std::function<std::string()>& copyStderr,
                        const std::function<void(CopyFailures&)>& copyBoth) {
  CopyFailures failures;
  std::thread stderrCopy;
  try {
    stderrCopy = std::thread([&] { failures.stderrFailure = copyStderr(); });
  } catch (const std::system_error&) {
  }
  if (stderrCopy.joinable()) {
    failures.stdoutFailure = copyStdout();
    stderrCopy.join();
  } else {
    copyBoth(failures);
  }
  return failures;
}

}  // namespace kp::process
