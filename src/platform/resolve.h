#pragma once

// Where a path really leads: every symbolic link (and, on Windows, every
// junction) on the way followed, as the system would follow it when the path
// is opened. Used to keep what is read and written inside the tree it
// belongs to.

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kp::platform {

// The absolute, clean path that `path` leads to. Errors read
// "resolve <path>: <reason>". With `allowMissing`, a path of which nothing
// is there from some element on keeps that missing part as written after its
// resolved existing part ("<real parent>/new/file"); without it, a missing
// item fails. A link that leads nowhere always fails: whatever would be
// created through it would appear where it points.
[[nodiscard]] Result<std::string> ResolvePath(const std::string& path, bool allowMissing = false);

// True when `path` is `base` itself or lies below it. Both must be resolved
// paths (as ResolvePath gives them); the comparison is by whole elements, so
// "/a/bc" is not below "/a/b", and each element is compared as the file
// system compares names (SamePathName): on Windows regardless of letter
// case, with a root in the extended form ("\\?\C:\") the same as without.
bool IsWithin(const std::string& base, const std::string& path);

namespace detail {

// One resolution step of the running system: the resolved path, nothing
// when no item is there at all (not even a link), or the system's error.
struct Resolution {
  enum class Kind { kResolved, kMissing, kFailed } kind = Kind::kFailed;
  std::string path;   // kResolved: the resolved path
  std::string cause;  // kFailed: the system's reason
};
Resolution resolveExisting(const std::string& path);

// IsWithin by the rules of either system, names compared by `sameName`.
bool isWithin(std::string_view base, std::string_view path, bool windowsRules,
              const std::function<bool(std::string_view, std::string_view)>& sameName);

}  // namespace detail

}  // namespace kp::platform
