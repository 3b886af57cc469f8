#pragma once

// What the archive needs from the operating system, behind types of its own:
// examining items, listing directories, reading links, writing at an offset
// and counting the processors this process may run on.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file.h"

namespace kp::archive::detail {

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

// Writes `data` at `offset` without moving the file's position.
Status WriteAt(platform::File& file, std::uint64_t offset, std::string_view data);

// The number of processors this process may run on (its affinity), at least 1.
unsigned UsableProcessorCount();

}  // namespace kp::archive::detail
