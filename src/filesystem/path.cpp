#include "filesystem/path.h"

#include <vector>

#include "platform/paths.h"
#include "platform/system.h"

namespace kp::filesystem {

namespace {

bool isPosixSeparator(char c) { return c == '/'; }
bool isWindowsSeparator(char c) { return c == '/' || c == '\\'; }

// Cleans a path without a volume: `separator` closes elements in the result,
// `isSeparator` recognises them in the input.
std::string cleanElements(std::string_view path, char separator, bool (*isSeparator)(char)) {
  const bool rooted = !path.empty() && isSeparator(path.front());
  std::vector<std::string_view> kept;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && isSeparator(path[i])) {
      ++i;
    }
    const std::size_t start = i;
    while (i < path.size() && !isSeparator(path[i])) {
      ++i;
    }
    const std::string_view element = path.substr(start, i - start);
    if (element.empty() || element == ".") {
      continue;
    }
    if (element == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);  // nothing left to climb out of: it stays
      }
      continue;
    }
    kept.push_back(element);
  }

  std::string out = rooted ? std::string(1, separator) : std::string();
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) {
      out += separator;
    }
    out.append(kept[k]);
  }
  return out.empty() ? "." : out;
}

// Length of the volume that opens a Windows path: 2 for a drive ("C:"), the
// whole "\\host\share" for a UNC path, 0 otherwise.
std::size_t windowsVolumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') {
    const char c = path[0];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      return 2;
    }
  }
  if (path.size() < 5 || !isWindowsSeparator(path[0]) || !isWindowsSeparator(path[1]) ||
      isWindowsSeparator(path[2]) || path[2] == '.') {
    return 0;
  }
  std::size_t n = 3;
  while (n < path.size() && !isWindowsSeparator(path[n])) {
    ++n;  // the host
  }
  ++n;
  if (n >= path.size() || isWindowsSeparator(path[n]) || path[n] == '.') {
    return 0;  // no share name
  }
  while (n < path.size() && !isWindowsSeparator(path[n])) {
    ++n;  // the share
  }
  return n;
}

std::string toBackslashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') {
      c = '\\';
    }
  }
  return out;
}

}  // namespace

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && windowsVolumeLength(name) == 0 &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool IsRelativeInside(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos ||
      isWindowsSeparator(path.front()) || windowsVolumeLength(path) > 0) {
    return false;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !isWindowsSeparator(path[end])) {
      ++end;
    }
    if (path.substr(start, end - start) == "..") {
      return false;
    }
    start = end + 1;
  }
  return true;
}

std::string CleanPosixPath(std::string_view path) {
  return cleanElements(path, '/', isPosixSeparator);
}

std::string CleanWindowsPath(std::string_view path) {
  const std::size_t volumeLength = windowsVolumeLength(path);
  const std::string volume = toBackslashes(path.substr(0, volumeLength));
  const std::string_view rest = path.substr(volumeLength);
  if (rest.empty()) {
    if (volumeLength > 2) {
      return volume;  // "\\host\share" as it stands
    }
    return volume + ".";  // "" or a bare drive: its current directory
  }
  return volume + cleanElements(rest, '\\', isWindowsSeparator);
}

std::string JoinPosixPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (const std::string_view element : elements) {
    if (!element.empty()) {
      joined = platform::JoinPath(joined, element, '/');
    }
  }
  return joined.empty() ? joined : CleanPosixPath(joined);
}

std::string JoinWindowsPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view element : elements) {
    if (joined.empty() || joined.back() == ':') {
      // The first non-empty element goes in unchanged, and one after a
      // drive's colon without a separator.
      joined.append(element);
      continue;
    }
    // Never let two elements form a "\\" that would read as a UNC path.
    if (isWindowsSeparator(joined.back())) {
      while (!element.empty() && isWindowsSeparator(element.front())) {
        element.remove_prefix(1);
      }
    }
    joined = platform::JoinPath(joined, element, '\\');
  }
  return joined.empty() ? joined : CleanWindowsPath(joined);
}

char PathSeparator() { return platform::IsWindows() ? '\\' : '/'; }

std::string CleanPath(std::string_view path) {
  return platform::IsWindows() ? CleanWindowsPath(path) : CleanPosixPath(path);
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  return platform::IsWindows() ? JoinWindowsPath(elements) : JoinPosixPath(elements);
}

}  // namespace kp::filesystem
