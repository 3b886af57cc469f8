#include "platform/resolve.h"

#include <vector>

#include "platform/paths.h"
#include "platform/system.h"
#include "platform/windows_paths.h"

namespace kp::platform {

namespace {

bool isSeparator(char c, bool windowsRules) { return c == '/' || (windowsRules && c == '\\'); }

// The length of the root that opens `path`, the separator after it
// included: "/", "C:\", "\\host\share\"; 0 for a relative path.
std::size_t rootLength(std::string_view path, bool windowsRules) {
  std::size_t length = windowsRules ? windows_rules::RootLength(path) : 0;
  if (length < path.size() && isSeparator(path[length], windowsRules)) {
    ++length;
  }
  return length;
}

// A path taken apart: its root and the names below it.
struct Parts {
  std::string root;
  std::vector<std::string_view> names;
};

Parts partsOf(std::string_view path, bool windowsRules) {
  Parts parts;
  const std::size_t root = rootLength(path, windowsRules);
  parts.root = std::string(path.substr(0, root));
  std::size_t i = root;
  while (i < path.size()) {
    const std::size_t start = i;
    while (i < path.size() && !isSeparator(path[i], windowsRules)) {
      ++i;
    }
    const std::string_view name = path.substr(start, i - start);
    if (!name.empty() && name != ".") {
      parts.names.push_back(name);
    }
    ++i;
  }
  if (windowsRules) {
    // One root, however it is written: "\\?\C:\" is "C:\" and
    // "\\?\UNC\host\share\" is "\\host\share\", with backslashes.
    for (char& c : parts.root) {
      c = c == '/' ? '\\' : c;
    }
    if (parts.root.starts_with("\\\\?\\UNC\\") || parts.root.starts_with("\\\\?\\unc\\")) {
      parts.root = "\\\\" + parts.root.substr(8);
    } else if (parts.root.starts_with("\\\\?\\")) {
      parts.root.erase(0, 4);
    }
    if (!parts.root.empty() && parts.root.back() != '\\') {
      parts.root += '\\';
    }
  }
  return parts;
}

// `path` without its last name, and that name; trailing separators do not
// count. The root stays whole: "/a" gives "/" and "a", "/" gives "/" and "".
std::pair<std::string, std::string> splitLast(const std::string& path, bool windowsRules) {
  const std::size_t root = rootLength(path, windowsRules);
  std::size_t end = path.size();
  while (end > root && isSeparator(path[end - 1], windowsRules)) {
    --end;
  }
  std::size_t start = end;
  while (start > root && !isSeparator(path[start - 1], windowsRules)) {
    --start;
  }
  std::size_t parentEnd = start;
  while (parentEnd > root && isSeparator(path[parentEnd - 1], windowsRules)) {
    --parentEnd;
  }
  return {path.substr(0, parentEnd), path.substr(start, end - start)};
}

// `resolved` (absolute and clean) with the names in `missing`, last first,
// appended: "." goes, ".." takes the name before it away.
std::string appendMissing(std::string resolved, const std::vector<std::string>& missing,
                          bool windowsRules) {
  const char separator = windowsRules ? '\\' : '/';
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (*it == ".") {
      continue;
    }
    if (*it == "..") {
      resolved = splitLast(resolved, windowsRules).first;
      continue;
    }
    resolved = JoinPath(resolved, *it, separator);
  }
  return resolved;
}

}  // namespace

Result<std::string> ResolvePath(const std::string& path, bool allowMissing) {
  if (path.empty()) {
    return Error("resolve : empty path");
  }
  const bool windowsRules = IsWindows();
  // Elements that do not exist hold no links: they are kept as written,
  // after the resolved part that does exist.
  std::string existing = path;
  std::vector<std::string> missing;
  for (;;) {
    const detail::Resolution step = detail::resolveExisting(existing);
    if (step.kind == detail::Resolution::Kind::kResolved) {
      return appendMissing(step.path, missing, windowsRules);
    }
    if (step.kind == detail::Resolution::Kind::kFailed) {
      return Error("resolve " + path + ": " + step.cause);
    }
    if (!allowMissing) {
      return Error("resolve " + path + ": No such file or directory");
    }
    auto [parent, name] = splitLast(existing, windowsRules);
    if (name.empty()) {
      return Error("resolve " + path + ": No such file or directory");  // not even a root
    }
    missing.push_back(std::move(name));
    if (parent.empty()) {
      Result<std::string> working = CurrentDirectory();
      if (!working) {
        return Error("resolve " + path + ": " + working.error().message());
      }
      parent = std::move(*working);
    }
    existing = std::move(parent);
  }
}

bool IsWithin(const std::string& base, const std::string& path) {
  return detail::isWithin(base, path, IsWindows(), SamePathName);
}

namespace detail {

bool isWithin(std::string_view base, std::string_view path, bool windowsRules,
              const std::function<bool(std::string_view, std::string_view)>& sameName) {
  const Parts outer = partsOf(base, windowsRules);
  const Parts inner = partsOf(path, windowsRules);
  if (inner.names.size() < outer.names.size() || !sameName(outer.root, inner.root)) {
    return false;
  }
  for (std::size_t i = 0; i < outer.names.size(); ++i) {
    if (!sameName(outer.names[i], inner.names[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace detail

}  // namespace kp::platform
