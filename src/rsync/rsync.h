#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "process/runner.h"

namespace kp::rsync {

// Copies the content of the clone directory into the stage directory with
// rsync, leaving out every configured exclusion at the top of the clone.
[[nodiscard]] Status Stage(process::Runner& runner, const std::string& cloneDirectory,
                           const std::string& stageDirectory, const config::Configuration& config);

namespace detail {

// "C:\Work\repo" becomes "/cygdrive/c/Work/repo": the drive in lower case,
// the rest with forward slashes. Exactly one colon is required.
[[nodiscard]] Result<std::string> converWindowsPathToCygwin(const std::string& path);

// How a platform writes a directory for its rsync: `form` cleans the path
// and closes it with one separator; `convert` turns that text into what the
// platform's rsync understands.
struct DirectoryRules {
  std::string (*form)(std::string_view path);
  Result<std::string> (*convert)(const std::string& formed);
};

// POSIX: cleaned with "/" and handed over unchanged.
DirectoryRules PosixRules();
// Windows: cleaned with "\" and converted to a Cygwin path, since the rsync
// there is a Cygwin program.
DirectoryRules WindowsRules();

// Stage with the given rules, so that either platform's forms can be tried
// on any system.
[[nodiscard]] Status stageWith(process::Runner& runner, const std::string& cloneDirectory,
                               const std::string& stageDirectory,
                               const config::Configuration& config, const DirectoryRules& rules);

}  // namespace detail

}  // namespace kp::rsync
