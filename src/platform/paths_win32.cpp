#include <windows.h>

#include "platform/paths.h"
#include "platform/system.h"
#include "platform/windows_api.h"
#include "platform/windows_paths.h"

namespace kp::platform {

namespace {

std::optional<std::string> lookupEnv(const std::string& name) { return GetEnv(name); }

// The path is UTF-8, which only the wide API reads as such.
bool isNonDirectory(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(windows_api::SystemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

Result<std::string> ExpandPath(const std::string& path) {
  return windows_rules::ExpandEnvironment(path, lookupEnv);
}

std::vector<std::string> UndefinedVariables(std::string_view text) {
  return windows_rules::UndefinedReferences(text, lookupEnv);
}

std::string SearchWindowsPath(const std::string& fileName) {
  return windows_rules::SearchPathList(GetEnv("PATH").value_or(""), fileName, isNonDirectory);
}

std::string SearchPosixPath(const std::string& /*name*/) { return ""; }

Result<std::string> FindProgram(const std::string& name) {
  return windows_rules::LookPath(name, lookupEnv, isNonDirectory);
}

}  // namespace kp::platform
