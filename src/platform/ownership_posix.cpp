#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ownership.h"
#include "platform/system.h"

namespace kp::platform {

Result<EntryStatus> InspectEntry(const std::string& path) {
  struct stat info {};
  EntryStatus status;
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      return status;
    }
    return Error("lstat " + path + ": " + ErrorText(errno));
  }
  status.kind = S_ISDIR(info.st_mode)   ? EntryKind::kDirectory
                : S_ISLNK(info.st_mode) ? EntryKind::kLink
                                        : EntryKind::kOther;
  status.ownerId = static_cast<std::int64_t>(info.st_uid);
  status.owner = info.st_uid == ::geteuid() ? EntryOwner::kUs
                 : info.st_uid == 0         ? EntryOwner::kAdministrator
                                            : EntryOwner::kOther;
  // A link's own mode means nothing; what it points at is looked at on
  // its own.
  if (status.kind != EntryKind::kLink) {
    // Group write counts whatever the group: our own group may hold other
    // users too (a shared primary group, a project folder's group).
    status.writableByOthers = (info.st_mode & (S_IWOTH | S_IWGRP)) != 0;
    status.sticky = (info.st_mode & S_ISVTX) != 0;
  }
  return status;
}

Status MakePrivateDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) {
    return Error("mkdir " + path + ": " + ErrorText(errno));
  }
  return {};
}

namespace {

Status changeMode(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) {
    return Error("chmod " + path + ": " + ErrorText(errno));
  }
  return {};
}

}  // namespace

Status RestrictDirectoryToOwner(const std::string& path) { return changeMode(path, 0700); }

Status RestrictFileToOwner(const std::string& path) { return changeMode(path, 0600); }

}  // namespace kp::platform
