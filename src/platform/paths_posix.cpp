#include <sys/stat.h>
#include <unistd.h>

#include "base/format.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/windows_paths.h"

namespace kp::platform {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

bool isNonDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace

Result<std::string> ExpandPath(const std::string& path) {
  if (path.empty()) {
    return std::string();
  }
  if (path.find('\0') != std::string::npos) {
    return Error("cannot expand a path that holds a NUL character");
  }
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
  if (path[0] == '~' && (path.size() == 1 || path[1] == '/')) {
    const std::string home = GetEnv("HOME").value_or("");
    if (!home.empty()) {
      out = home;
      i = 1;
    }
  }
  // Variables that are not set leave their reference as written.
  out += ExpandDollarReferences(std::string_view(path).substr(i), GetEnv, true);
  return out;
}

std::vector<std::string> UndefinedVariables(std::string_view text) {
  return UndefinedDollarReferences(text, GetEnv);
}

std::string SearchWindowsPath(const std::string& fileName) {
  return windows_rules::SearchPathList(GetEnv("PATH").value_or(""), fileName, isNonDirectory, '/');
}

std::string SearchPosixPath(const std::string& name) {
  if (name.empty()) {
    return "";
  }
  for (const std::string& directory : Split(GetEnv("PATH").value_or(""), ':')) {
    if (directory.empty() || directory.front() != '/') {
      continue;
    }
    std::string candidate = JoinPath(directory, name, '/');
    if (isExecutableFile(candidate)) {
      return candidate;
    }
  }
  return "";
}

Result<std::string> FindProgram(const std::string& name) {
  if (name.empty()) {
    return Error("exec: no command");
  }
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) {
      return name;
    }
    return Error(Format("exec: \"%s\": not an executable file", name));
  }
  std::string found = SearchPosixPath(name);
  if (found.empty()) {
    return Error(Format("exec: \"%s\": executable file not found in $PATH", name));
  }
  return found;
}

}  // namespace kp::platform
