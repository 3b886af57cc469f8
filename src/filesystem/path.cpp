#include "filesystem/path.h"

#include <vector>

#include "base/format.h"

#include "platform/paths.h"
#include "platform/system.h"
#include "platform/windows_paths.h"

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

std::size_t windowsVolumeLength(std::string_view path) {
  return platform::windows_rules::RootLength(path);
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

namespace {

// The root of a path and whether a separator follows it: "C:\\", "\\\\h\\s\\"
// and "/" are rooted, "C:" and "" are not.
struct Root {
  std::size_t length = 0;  // the root itself, its separator included
  bool rooted = false;
};

Root rootOf(std::string_view path, PathStyle style) {
  if (style == PathStyle::kPosix) {
    return !path.empty() && path.front() == '/' ? Root{1, true} : Root{};
  }
  const std::size_t volume = windowsVolumeLength(path);
  if (volume < path.size() && isWindowsSeparator(path[volume])) {
    return Root{volume + 1, true};
  }
  // A UNC share and the extended forms name no current directory: they are
  // rooted even without their closing separator.
  return Root{volume, volume > 2};
}

std::string cleanBy(std::string_view path, PathStyle style) {
  return style == PathStyle::kWindows ? CleanWindowsPath(path) : CleanPosixPath(path);
}

bool isSeparatorOf(char c, PathStyle style) {
  return style == PathStyle::kWindows ? isWindowsSeparator(c) : isPosixSeparator(c);
}

}  // namespace

PathStyle NativePathStyle() {
  return platform::IsWindows() ? PathStyle::kWindows : PathStyle::kPosix;
}

bool IsAbsolutePath(std::string_view path, PathStyle style) {
  return rootOf(path, style).rooted &&
         (style == PathStyle::kPosix || windowsVolumeLength(path) > 0);
}

std::string ParentPath(std::string_view path, PathStyle style) {
  const std::string cleaned = cleanBy(path, style);
  const Root root = rootOf(cleaned, style);
  if (cleaned.size() <= root.length || cleaned == ".") {
    return cleaned;  // a root, or the current directory
  }
  std::size_t last = cleaned.size();
  while (last > root.length && !isSeparatorOf(cleaned[last - 1], style)) {
    --last;
  }
  if (last == root.length) {
    // Only the root is left, or nothing: "C:name" gives "C:.", "name" ".".
    return root.length == 0 ? "." : cleanBy(cleaned.substr(0, root.length), style);
  }
  return cleaned.substr(0, last - 1);
}

std::string BaseName(std::string_view path, PathStyle style) {
  const std::string cleaned = cleanBy(path, style);
  const Root root = rootOf(cleaned, style);
  if (cleaned.size() <= root.length || cleaned == ".") {
    return "";
  }
  std::size_t last = cleaned.size();
  while (last > root.length && !isSeparatorOf(cleaned[last - 1], style)) {
    --last;
  }
  return cleaned.substr(last);
}

std::string AbsolutePath(std::string_view path, std::string_view workingDirectory,
                         PathStyle style) {
  if (IsAbsolutePath(path, style)) {
    return cleanBy(path, style);
  }
  if (style == PathStyle::kPosix) {
    return JoinPosixPath({workingDirectory, path});
  }
  const std::size_t volume = windowsVolumeLength(path);
  const std::size_t workingVolume = windowsVolumeLength(workingDirectory);
  if (volume == 0 && !path.empty() && isWindowsSeparator(path.front())) {
    // "\\dir": the root of the working directory's volume.
    return CleanWindowsPath(std::string(workingDirectory.substr(0, workingVolume)) +
                            std::string(path));
  }
  if (volume == 2) {
    // "D:dir": the working directory when it is on that drive, else the
    // drive's root (the system keeps a working directory per drive only for
    // the shell).
    const std::string_view rest = path.substr(2);
    if (workingVolume == 2 &&
        ToLowerAscii(workingDirectory.substr(0, 2)) == ToLowerAscii(path.substr(0, 2))) {
      return JoinWindowsPath({workingDirectory, rest});
    }
    return JoinWindowsPath({std::string(path.substr(0, 2)) + "\\", rest});
  }
  return JoinWindowsPath({workingDirectory, path});
}

std::string RelativePath(std::string_view path, std::string_view base, PathStyle style) {
  const auto split = [style](std::string_view text) {
    const Root root = rootOf(text, style);
    std::vector<std::string_view> names;
    std::size_t i = root.length;
    while (i < text.size()) {
      const std::size_t start = i;
      while (i < text.size() && !isSeparatorOf(text[i], style)) {
        ++i;
      }
      if (i > start) {
        names.push_back(text.substr(start, i - start));
      }
      ++i;
    }
    return std::make_pair(ToLowerAscii(text.substr(0, root.length)), names);
  };
  const auto [pathRoot, pathNames] = split(path);
  const auto [baseRoot, baseNames] = split(base);
  if (pathRoot != baseRoot) {
    return "";
  }
  std::size_t common = 0;
  while (common < pathNames.size() && common < baseNames.size() &&
         pathNames[common] == baseNames[common]) {
    ++common;
  }
  const char separator = style == PathStyle::kWindows ? '\\' : '/';
  std::string relative;
  const auto append = [&](std::string_view name) {
    if (!relative.empty()) {
      relative += separator;
    }
    relative.append(name);
  };
  for (std::size_t i = common; i < baseNames.size(); ++i) {
    append("..");
  }
  for (std::size_t i = common; i < pathNames.size(); ++i) {
    append(pathNames[i]);
  }
  return relative;
}

char PathSeparator() { return platform::IsWindows() ? '\\' : '/'; }

std::string CleanPath(std::string_view path) {
  return platform::IsWindows() ? CleanWindowsPath(path) : CleanPosixPath(path);
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  return platform::IsWindows() ? JoinWindowsPath(elements) : JoinPosixPath(elements);
}

}  // namespace kp::filesystem
