#include <sys/stat.h>
#include <unistd.h>

#include "base/format.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace kp::platform {

namespace {

bool isNameStart(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) {
    return name;
  }
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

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
  while (i < path.size()) {
    if (path[i] != '$' || i + 1 == path.size()) {
      out.push_back(path[i++]);
      continue;
    }
    const bool braced = path[i + 1] == '{';
    const std::size_t start = braced ? i + 2 : i + 1;
    std::size_t end = start;
    if (end < path.size() && isNameStart(path[end])) {
      while (end < path.size() && isNameChar(path[end])) {
        ++end;
      }
    }
    const bool wellFormed = end > start && (!braced || (end < path.size() && path[end] == '}'));
    if (wellFormed) {
      if (std::optional<std::string> value = GetEnv(path.substr(start, end - start))) {
        out.append(*value);
        i = braced ? end + 1 : end;
        continue;
      }
    }
    // Not a reference to a defined variable: it stays as written.
    out.push_back(path[i++]);
  }
  return out;
}

std::string SearchWindowsPath(const std::string& fileName) {
  for (const std::string& directory : Split(GetEnv("PATH").value_or(""), ';')) {
    if (directory.empty()) {
      continue;
    }
    std::string candidate = joinPath(directory, fileName);
    if (isNonDirectory(candidate)) {
      return candidate;
    }
  }
  return "";
}

std::string SearchPosixPath(const std::string& name) {
  if (name.empty()) {
    return "";
  }
  for (const std::string& directory : Split(GetEnv("PATH").value_or(""), ':')) {
    if (directory.empty() || directory.front() != '/') {
      continue;
    }
    std::string candidate = joinPath(directory, name);
    if (isExecutableFile(candidate)) {
      return candidate;
    }
  }
  return "";
}

Result<std::string> FindExecutable(const std::string& name) {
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
