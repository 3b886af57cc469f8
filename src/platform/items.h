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
// Whether anything is at `path`, links followed: false when nothing is, or
// when a link leads nowhere. Errors read "stat <path>: <reason>".
Result<bool> Exists(const std::string& path);

// The text a symbolic link holds.
Result<std::string> ReadLinkTarget(const std::string& path);
// The names in a directory, without "." and "..", in no particular order.
Result<std::vector<std::string>> ListDirectory(const std::string& path);

// One name in a directory and the kind of the item itself (a link is
// kSymlink), as the listing tells it where the system does.
struct DirectoryEntry {
  std::string name;
  ItemKind kind = ItemKind::kOther;
};

// The entries of a directory, without "." and "..", in no particular order.
// Errors read as those of ListDirectory.
Result<std::vector<DirectoryEntry>> ListDirectoryEntries(const std::string& path);

// Creates the directory and every missing directory above it (mode 0777
// under the file-creation mask). An existing directory is success; a file
// in the way is not. Errors read "mkdir <path>: <reason>".
Status CreateDirectories(const std::string& path);

// Removes the file, the link (not what it leads to) or the empty directory
// at `path`; a missing one is an error. Errors read "remove <path>: <reason>".
Status RemoveItem(const std::string& path);

// Removes whatever is at `path` with everything below it: links are removed,
// never followed, and read-only items go as well. A missing path is success.
// Errors name the item that would not go: "remove <item>: <reason>".
Status RemoveTree(const std::string& path);

// Renames the item at `from` to `to`, replacing a file there. Errors read
// "rename <from> to <to>: <reason>".
Status RenameItem(const std::string& from, const std::string& to);

}  // namespace kp::platform
