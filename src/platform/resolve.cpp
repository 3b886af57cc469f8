#include "platform/resolve.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace kp::platform {

namespace fs = std::filesystem;

Result<std::string> ResolvePath(const std::string& path, bool allowMissing) {
  if (path.empty()) {
    return Error("resolve : empty path");
  }
  // Elements that do not exist hold no links: they are kept as written,
  // after the resolved part that does exist.
  fs::path existing(path);
  std::vector<fs::path> missing;
  for (;;) {
    const detail::Resolution step = detail::resolveExisting(existing.string());
    if (step.kind == detail::Resolution::Kind::kResolved) {
      fs::path resolved(step.path);
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        resolved /= *it;
      }
      return resolved.lexically_normal().string();
    }
    if (step.kind == detail::Resolution::Kind::kFailed) {
      return Error("resolve " + path + ": " + step.cause);
    }
    if (!allowMissing) {
      return Error("resolve " + path + ": No such file or directory");
    }
    fs::path parent = existing.parent_path();
    if (existing.has_filename()) {
      missing.push_back(existing.filename());
    }
    if (parent.empty()) {
      std::error_code ec;
      parent = fs::current_path(ec);
      if (ec) {
        return Error("resolve " + path + ": " + ec.message());
      }
    } else if (parent == existing) {
      return Error("resolve " + path + ": No such file or directory");  // not even a root
    }
    existing = std::move(parent);
  }
}

bool IsWithin(const std::string& base, const std::string& path) {
  const fs::path basePath = fs::path(base).lexically_normal();
  const fs::path inner = fs::path(path).lexically_normal();
  auto baseEnd = basePath.end();
  // "/a/b/" ends in an empty element that "/a/b/c" does not have.
  if (baseEnd != basePath.begin() && std::prev(baseEnd)->empty()) {
    --baseEnd;
  }
  const auto [rest, innerRest] =
      std::mismatch(basePath.begin(), baseEnd, inner.begin(), inner.end());
  return rest == baseEnd;
}

}  // namespace kp::platform
