#pragma once

// What a walk over a file tree needs from the system, behind types of its
// own: examining items, listing directories and reading links.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace kp::platform {

enum class ItemKind { kDirectory, kRegular, kSymlink, kOther };

struct ItemInfo {
  ItemKind kind = ItemKind::kOther;
  // Unix type and permission bits (st_mode).
  std::uint32_t mode = 0;
  std::uint64_t size = 0;
  // Modification time, seconds since the Unix epoch.
  std::int64_t modTime = 0;
};

// Examines the item, following links. Errors read "stat <path>: <reason>".
Result<ItemInfo> Examine(const std::string& path);
// Examines the item itself, a link as a link ("lstat <path>: <reason>").
Result<ItemInfo> ExamineLink(const std::string& path);
// The text a symbolic link holds.
Result<std::string> ReadLinkTarget(const std::string& path);
// The names in a directory, without "." and "..", in no particular order.
Result<std::vector<std::string>> ListDirectory(const std::string& path);

}  // namespace kp::platform
