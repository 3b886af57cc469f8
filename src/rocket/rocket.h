#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "process/runner.h"

namespace kp::rocket {

// The engine installation configured for `branch`: the first entry of
// Rocket.EnginePaths naming it exactly; an empty path there is an error.
[[nodiscard]] Result<std::string> GetEnginePath(const std::string& branch,
                                                const config::Configuration& config);

// The Android NDK root configured for `branch`, found the same way in
// Rocket.NDKPaths.
[[nodiscard]] Result<std::string> GetNDKPath(const std::string& branch,
                                             const config::Configuration& config);

// The automation tool's script of the engine installation at `enginePath`:
// Engine/Build/BatchFiles/RunUAT.sh (RunUAT.bat on Windows) below it.
std::string GetBatchFile(const std::string& enginePath);

// Test-builds the staged plug-in with the Unreal Automation Tool of
// `enginePath` (BuildPlugin with -Rocket) into `packageDirectory`. The tool
// gets our environment with the NDK set and without the entry of
// `passwordEnvVar`.
[[nodiscard]] Status RunUAT(process::Runner& runner, const std::string& enginePath,
                            const std::string& ndkPath, const std::string& uPluginFile,
                            const std::string& stageDirectory, const std::string& packageDirectory,
                            const std::string& passwordEnvVar);

namespace detail {

// The automation tool's environment made from `environment` (NAME=value
// entries): NDK_ROOT and NDKROOT set to `ndkPath` in place, or appended in
// that order; the entry of `passwordEnvVar` left out; the rest unchanged
// and in order.
std::vector<std::string> getEnv(const std::string& ndkPath, std::vector<std::string> environment,
                                const std::string& passwordEnvVar);

// The automation tool's script in Engine/Build/BatchFiles on this platform.
const char* batchFileName();

}  // namespace detail

}  // namespace kp::rocket
