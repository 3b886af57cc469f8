#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "process/runner.h"

namespace kp::git {

// The repository text with every "{USERNAME}" replaced by `username`, then
// every "{PASSWORD}" by `password`; literal, no percent-encoding.
std::string GetRepoUrlWithCredentials(const std::string& repository, const std::string& username,
                                      const std::string& password);

// Asks the repository for its newest release tag ("v" followed by
// dot-separated numbers), which becomes the release version.
Result<std::string> GetLatestTag(process::Runner& runner,
                                 const config::Configuration& configuration);

// Asks the repository which of the configured branches it has (ls-remote
// --heads). The result holds those found, in the configured order; the
// error means the repository could not be asked.
Result<std::vector<std::string>> FindRemoteBranches(process::Runner& runner,
                                                    const config::Configuration& configuration);

// Clones `branch` of the repository into `cloneDirectory` (which git
// creates) with the configured clone arguments.
[[nodiscard]] Status Clone(process::Runner& runner, const std::string& branch,
                           const std::string& cloneDirectory,
                           const config::Configuration& configuration);

}  // namespace kp::git
