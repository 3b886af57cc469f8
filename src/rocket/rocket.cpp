#include "rocket/rocket.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/format.h"
#include "filesystem/path.h"
#include "log/logger.h"
#include "platform/system.h"

namespace kp::rocket {

namespace {

// The automation tool's script in Engine/Build/BatchFiles on this platform.
const char* batchFileName() { return platform::IsWindows() ? "RunUAT.bat" : "RunUAT.sh"; }

// The resolved path of the first entry for `branch` (letter case counts);
// nothing when there is no entry or that first entry's path is empty.
std::optional<std::string> pathFor(const std::vector<config::BranchPath>& entries,
                                   const std::string& branch) {
  const auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const config::BranchPath& e) { return e.Branch == branch; });
  if (entry == entries.end() || entry->PathP.empty()) {
    return std::nullopt;
  }
  return entry->PathP;
}

// The text before the first "=", or the whole entry when it has none.
std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

void setInPlaceOrAppend(std::vector<std::string>& environment, const std::string& name,
                        const std::string& value) {
  bool found = false;
  for (std::string& entry : environment) {
    if (platform::SameEnvName(nameOf(entry), name)) {
      entry = name + "=" + value;
      found = true;
    }
  }
  if (!found) {
    environment.push_back(name + "=" + value);
  }
}

}  // namespace

Result<std::string> GetEnginePath(const std::string& branch, const config::Configuration& config) {
  if (std::optional<std::string> path = pathFor(config.Rocket.EnginePaths, branch)) {
    return *path;
  }
  return Error(Format("Could not find any engine paths for the branch '%s'!", branch));
}

Result<std::string> GetNDKPath(const std::string& branch, const config::Configuration& config) {
  if (std::optional<std::string> path = pathFor(config.Rocket.NDKPaths, branch)) {
    return *path;
  }
  return Error(Format("Could not find any NDK paths for the branch '%s'!", branch));
}

std::string GetBatchFile(const std::string& enginePath) {
  return filesystem::JoinPath({enginePath, "Engine", "Build", "BatchFiles", batchFileName()});
}

Status RunUAT(process::Runner& runner, const std::string& enginePath, const std::string& ndkPath,
              const std::string& uPluginFile, const std::string& stageDirectory,
              const std::string& packageDirectory, const std::string& passwordEnvVar) {
  const std::string uPluginFilePath = filesystem::JoinPath({stageDirectory, uPluginFile});
  const std::string batchFile = GetBatchFile(enginePath);

  log::Info("Running UAT...");
  log::Info(" - Engine Path:", enginePath);
  log::Info(" - NDK Root:", ndkPath);
  log::Info(" - UPluginFile:", uPluginFile);
  log::Info(" - Stage Directory:", stageDirectory);
  log::Info(" - UPluginFilePath:", uPluginFilePath);
  log::Info(" - Package Directory:", packageDirectory);

  process::RunRequest request(batchFile, {"BuildPlugin", Format("-Plugin=%s", uPluginFilePath),
                                          Format("-Package=%s", packageDirectory), "-Rocket"});
  request.environment = detail::getEnv(ndkPath, platform::Environment(), passwordEnvVar);
  const process::RunResult run = runner.Run(request);
  if (!run.outcome.ok()) {
    log::Err(run.outcome.error());
    return Error(Format("Failed to RunUAT on '%s'!", uPluginFilePath));
  }
  return {};
}

namespace detail {

std::vector<std::string> getEnv(const std::string& ndkPath, std::vector<std::string> environment,
                                const std::string& passwordEnvVar) {
  setInPlaceOrAppend(environment, "NDK_ROOT", ndkPath);
  setInPlaceOrAppend(environment, "NDKROOT", ndkPath);
  // An unset variable name must not take the entries with an empty name.
  if (!passwordEnvVar.empty()) {
    std::erase_if(environment, [&](const std::string& entry) {
      return platform::SameEnvName(nameOf(entry), passwordEnvVar);
    });
  }
  return environment;
}

}  // namespace detail

}  // namespace kp::rocket
