#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/fs_path.h"
#include "platform/items.h"
#include "platform/system.h"

namespace kp::platform {

namespace {

Error failure(std::string_view operation, const std::string& path, int errorNumber) {
  return Error(std::string(operation) + " " + path + ": " + ErrorText(errorNumber));
}

ItemInfo toItemInfo(const struct stat& st) {
  ItemInfo info;
  if (S_ISDIR(st.st_mode)) {
    info.kind = ItemKind::kDirectory;
  } else if (S_ISREG(st.st_mode)) {
    info.kind = ItemKind::kRegular;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = ItemKind::kSymlink;
  }
  info.mode = static_cast<std::uint32_t>(st.st_mode);
  info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.modTime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return info;
}

}  // namespace

Result<ItemInfo> Examine(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return failure("stat", path, errno);
  }
  return toItemInfo(st);
}

Result<ItemInfo> ExamineLink(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return failure("lstat", path, errno);
  }
  return toItemInfo(st);
}

Result<bool> Exists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    return true;
  }
  if (errno == ENOENT || errno == ENOTDIR) {
    return false;
  }
  return failure("stat", path, errno);
}

Result<std::string> ReadLinkTarget(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) {
      return failure("readlink", path, errno);
    }
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

namespace {

// Calls `take` with every entry of the directory but "." and "..".
Status forEachEntry(const std::string& path, const std::function<void(const dirent&)>& take) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) {
    return failure("open", path, errno);
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) {
        return failure("readdir", path, errno);
      }
      return {};
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      take(*entry);
    }
  }
}

}  // namespace

Result<std::vector<std::string>> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  if (Status listed =
          forEachEntry(path, [&](const dirent& entry) { names.emplace_back(entry.d_name); });
      !listed.ok()) {
    return listed.error();
  }
  return names;
}

Result<std::vector<DirectoryEntry>> ListDirectoryEntries(const std::string& path) {
  std::vector<DirectoryEntry> entries;
  if (Status listed = forEachEntry(path,
                                   [&](const dirent& entry) {
                                     ItemKind kind = entry.d_type == DT_DIR   ? ItemKind::kDirectory
                                                     : entry.d_type == DT_REG ? ItemKind::kRegular
                                                     : entry.d_type == DT_LNK ? ItemKind::kSymlink
                                                                              : ItemKind::kOther;
                                     if (entry.d_type == DT_UNKNOWN) {
                                       // Some file systems do not tell: the item itself is asked.
                                       struct stat st {};
                                       const std::string itemPath = path + "/" + entry.d_name;
                                       if (::lstat(itemPath.c_str(), &st) == 0) {
                                         kind = toItemInfo(st).kind;
                                       }
                                     }
                                     entries.push_back(DirectoryEntry{entry.d_name, kind});
                                   });
      !listed.ok()) {
    return listed.error();
  }
  return entries;
}

namespace fs = std::filesystem;

Status CreateDirectories(const std::string& path) {
  std::error_code ec;
  if (path.empty()) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  } else if (!fs::create_directories(ToFsPath(path), ec) && !ec &&
             !fs::is_directory(ToFsPath(path), ec)) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) {
    return Error("mkdir " + path + ": " + ec.message());
  }
  return {};
}

Status RemoveItem(const std::string& path) {
  // Not std::remove alone: a directory needs rmdir.
  std::error_code ec;
  if (!fs::remove(ToFsPath(path), ec) && !ec) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (ec) {
    return Error("remove " + path + ": " + ec.message());
  }
  return {};
}

namespace {

// Adds the owner's write and search permissions to every directory below
// `path` that is not a link, so that what they hold can go.
void makeTreeWritable(const fs::path& path) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (!it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    }
  }
}

}  // namespace

Status RemoveTree(const std::string& path) {
  const fs::path tree = ToFsPath(path);
  std::error_code ec;
  fs::remove_all(tree, ec);
  if (ec == std::errc::permission_denied) {
    // A directory without the owner's write permission keeps its entries:
    // the tree is made writable and removed once more.
    makeTreeWritable(tree);
    ec.clear();
    fs::remove_all(tree, ec);
  }
  if (ec) {
    return Error("remove " + path + ": " + ec.message());
  }
  return {};
}

Status RenameItem(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return Error("rename " + from + " to " + to + ": " + ErrorText(errno));
  }
  return {};
}

}  // namespace kp::platform
