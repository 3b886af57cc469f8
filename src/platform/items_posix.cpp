#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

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

Result<std::vector<std::string>> ListDirectory(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) {
    return failure("open", path, errno);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) {
        return failure("readdir", path, errno);
      }
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
}

}  // namespace kp::platform
