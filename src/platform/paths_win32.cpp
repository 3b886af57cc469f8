#include <filesystem>

#include "platform/paths.h"
#include "platform/system.h"
#include "platform/windows_paths.h"

namespace kp::platform {

namespace {

std::optional<std::string> lookupEnv(const std::string& name) { return GetEnv(name); }

bool isNonDirectory(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace

Result<std::string> ExpandPath(const std::string& path) {
  return windows::ExpandEnvironmentStrings(path, lookupEnv);
}

std::string SearchWindowsPath(const std::string& fileName) {
  return windows::SearchPath(GetEnv("PATH").value_or(""), fileName, isNonDirectory);
}

std::string SearchPosixPath(const std::string& /*name*/) { return ""; }

Result<std::string> FindExecutable(const std::string& name) {
  return windows::LookPath(name, lookupEnv, isNonDirectory);
}

}  // namespace kp::platform
