#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace kp::platform {

enum class EntryKind { kMissing, kDirectory, kLink, kOther };

// Who owns an entry: the user running us, the system's administrator
// (root), or anybody else.
enum class EntryOwner { kUs, kAdministrator, kOther };

// What decides whether another user can change what lies at a path. On
// Windows every entry reads as our own and private: the program keeps its
// work below %TEMP%, which belongs to the user.
struct EntryStatus {
  EntryKind kind = EntryKind::kMissing;
  EntryOwner owner = EntryOwner::kUs;
  std::int64_t ownerId = -1;  // the owner's user id, where the system has one
  // Another user may add, rename or remove entries in it: it is writable by
  // all, or by its group, our own included, which may hold other users.
  bool writableByOthers = false;
  // Only an entry's owner may rename or remove it, whoever may write here.
  bool sticky = false;
};

// The entry at `path` itself: a link is reported as a link, not followed.
// A missing path is kMissing; any other failure is an error
// "lstat <path>: <reason>".
Result<EntryStatus> InspectEntry(const std::string& path);

// Creates one directory that only we may enter (mode 0700; on Windows with
// the access its parent passes on). Fails with "mkdir <path>: <reason>",
// also when the path exists.
Status MakePrivateDirectory(const std::string& path);

// Takes every access to a directory of ours away from other users (mode
// 0700); nothing to do on Windows. Fails with "chmod <path>: <reason>".
Status RestrictDirectoryToOwner(const std::string& path);

// Lets only the user running us read and write the file at `path`: mode
// 0600; on Windows an access list of the file's own, no longer passed on
// from its folder, with the one entry for that user. Fails with
// "chmod <path>: <reason>".
Status RestrictFileToOwner(const std::string& path);

}  // namespace kp::platform
