#include "filesystem/work_directory.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "filesystem/filesystem.h"
#include "filesystem/path.h"
#include "log/logger.h"
#include "platform/items.h"
#include "platform/ownership.h"
#include "platform/paths.h"
#include "platform/resolve.h"
#include "platform/system.h"

namespace kp::filesystem {

namespace {

constexpr std::string_view kMarkerContent =
    "This directory is a work directory of kelto-packager, which empties it at the start of\n"
    "every run. Remove the whole directory when it is no longer used.\n";

// What the checks found out about one directory.
struct Found {
  const WorkDirectory* directory = nullptr;
  std::string absolute;   // lexically clean
  std::string canonical;  // links resolved, as far as the path exists
  bool exists = false;
  bool marked = false;
};

Error refused(const WorkDirectory& directory, std::string_view reason) {
  return Error(Format("The work directory '%s' (%s) %s!", directory.path, directory.setting,
                      std::string(reason)));
}

// A failure of the system itself: the cause goes to ERROR.
Error failed(const WorkDirectory& directory, const std::string& cause) {
  log::Err(cause);
  return Error(
      Format("Failed to prepare the work directory '%s' (%s)!", directory.path, directory.setting));
}

std::string ownerText(const platform::EntryStatus& status) {
  return status.ownerId >= 0 ? Format("belongs to another user (user id %d)", status.ownerId)
                             : std::string("belongs to another user");
}

// The absolute path and every directory above it, the root first.
std::vector<std::string> pathPrefixes(const std::string& path) {
  std::vector<std::string> prefixes = {CleanPath(path)};
  for (std::string parent = ParentPath(prefixes.back()); parent != prefixes.back();
       parent = ParentPath(prefixes.back())) {
    prefixes.push_back(std::move(parent));
  }
  std::reverse(prefixes.begin(), prefixes.end());
  return prefixes;
}

// Refuses a directory that another user could change, or swap for one of
// theirs, before or while the run uses it.
Status checkPrivate(Found& found) {
  const WorkDirectory& directory = *found.directory;
  // A link on the way that another user owns could be pointed elsewhere at
  // any time.
  for (const std::string& prefix : pathPrefixes(found.absolute)) {
    Result<platform::EntryStatus> status = platform::InspectEntry(prefix);
    if (!status) {
      return failed(directory, status.error().message());
    }
    if (status->kind == platform::EntryKind::kMissing) {
      break;
    }
    if (status->kind == platform::EntryKind::kLink &&
        status->owner == platform::EntryOwner::kOther) {
      return refused(directory,
                     Format("is not private: '%s' is a link that %s", prefix, ownerText(*status)));
    }
  }
  Result<std::string> canonical = platform::ResolvePath(found.absolute, true);
  if (!canonical) {
    return failed(directory, canonical.error().message());
  }
  found.canonical = CleanPath(*canonical);
  const std::vector<std::string> chain = pathPrefixes(found.canonical);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const bool itself = i + 1 == chain.size();
    Result<platform::EntryStatus> status = platform::InspectEntry(chain[i]);
    if (!status) {
      return failed(directory, status.error().message());
    }
    if (status->kind == platform::EntryKind::kMissing) {
      return {};  // the rest is created by us
    }
    if (itself) {
      found.exists = true;
      if (status->kind != platform::EntryKind::kDirectory) {
        return refused(directory, "is not a directory");
      }
    }
    // Above the directory the administrator may own what lies on the way
    // (/tmp); the directory itself must be ours.
    if (status->owner == platform::EntryOwner::kOther ||
        (itself && status->owner != platform::EntryOwner::kUs)) {
      return refused(directory, Format("is not private: '%s' %s", chain[i], ownerText(*status)));
    }
    // Where only owners may remove entries, another user cannot take ours
    // away, but may still add entries of theirs: enough above, not inside.
    if (status->writableByOthers && (itself || !status->sticky)) {
      return refused(directory,
                     Format("is not private: '%s' may be written by other users", chain[i]));
    }
  }
  return {};
}

// Refuses a directory of somebody else's: only a missing one, an empty one
// or one marked as ours may be emptied.
Status checkOurs(Found& found) {
  if (!found.exists) {
    return {};
  }
  const WorkDirectory& directory = *found.directory;
  Result<platform::ItemInfo> marker =
      platform::ExamineLink(JoinPath({found.canonical, kWorkDirectoryMarker}));
  found.marked = marker && marker->kind == platform::ItemKind::kRegular;
  if (found.marked) {
    return {};
  }
  Result<std::vector<std::string>> names = platform::ListDirectory(found.canonical);
  if (!names) {
    return failed(directory, names.error().message());
  }
  if (!names->empty()) {
    return refused(
        directory,
        Format("is not empty and was not made by this program (it holds no '%s' file); empty or "
               "remove it yourself, or set %s to another directory",
               std::string(kWorkDirectoryMarker), directory.setting));
  }
  return {};
}

// Creates what is missing of the directory, each missing element private.
Status create(const Found& found) {
  const WorkDirectory& directory = *found.directory;
  log::Info(Format("Creating '%s' directory...", directory.path));
  for (const std::string& prefix : pathPrefixes(found.canonical)) {
    Result<platform::EntryStatus> status = platform::InspectEntry(prefix);
    if (!status) {
      return failed(directory, status.error().message());
    }
    if (status->kind == platform::EntryKind::kDirectory) {
      continue;
    }
    if (Status made = platform::MakePrivateDirectory(prefix); !made.ok()) {
      // Another run of ours may have made it in the meantime.
      Result<platform::EntryStatus> now = platform::InspectEntry(prefix);
      if (!now || now->kind != platform::EntryKind::kDirectory ||
          now->owner != platform::EntryOwner::kUs || now->writableByOthers) {
        return failed(directory, made.error().message());
      }
    }
  }
  return {};
}

}  // namespace

Result<ClaimedWorkDirectories> ClaimWorkDirectories(const std::vector<WorkDirectory>& directories) {
  log::Info("Preparing the work directories...");
  std::vector<Found> found(directories.size());
  for (std::size_t i = 0; i < directories.size(); ++i) {
    const WorkDirectory& directory = directories[i];
    log::Info(" - " + directory.setting + ":", directory.path);
    found[i].directory = &directory;
    Result<std::string> working = platform::CurrentDirectory();
    if (!working) {
      return failed(directory, working.error().message());
    }
    found[i].absolute = AbsolutePath(directory.path, *working);
  }

  // Everything is checked before anything is written.
  for (Found& each : found) {
    if (Status safe = checkPrivate(each); !safe.ok()) {
      return safe.error();
    }
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (std::size_t j = i + 1; j < found.size(); ++j) {
      // As the file system compares names: on Windows "C:\Out" and "c:\out"
      // are one directory.
      if (platform::IsWithin(found[i].canonical, found[j].canonical) ||
          platform::IsWithin(found[j].canonical, found[i].canonical)) {
        return Error(Format(
            "The work directories '%s' (%s) and '%s' (%s) overlap; give each one of its own!",
            found[i].directory->path, found[i].directory->setting, found[j].directory->path,
            found[j].directory->setting));
      }
    }
  }
  for (Found& each : found) {
    if (Status ours = checkOurs(each); !ours.ok()) {
      return ours.error();
    }
  }

  std::vector<platform::FileLock> locks;
  for (const Found& each : found) {
    const WorkDirectory& directory = *each.directory;
    if (!each.exists) {
      if (Status created = create(each); !created.ok()) {
        return created.error();
      }
    } else if (!each.marked) {
      // Found empty: taken over, and from now on as private as a new one.
      if (Status restricted = platform::RestrictDirectoryToOwner(each.canonical);
          !restricted.ok()) {
        return failed(directory, restricted.error().message());
      }
    }
    const std::string marker = JoinPath({each.canonical, kWorkDirectoryMarker});
    Result<platform::LockAttempt> attempt = platform::TryLockFile(marker, kMarkerContent);
    if (!attempt) {
      return failed(directory, attempt.error().message());
    }
    if (!attempt->lock.held()) {
      return refused(directory, attempt->holder ? Format("is in use by another run (process %d)",
                                                         *attempt->holder)
                                                : std::string("is in use by another run"));
    }
    locks.push_back(std::move(attempt->lock));
  }
  return ClaimedWorkDirectories(std::move(locks));
}

bool NamesWorkDirectoryMarker(std::string_view name) {
  return NamesWorkDirectoryMarker(name, platform::IsWindows());
}

bool NamesWorkDirectoryMarker(std::string_view name, bool windowsRules) {
  if (!windowsRules) {
    return name == kWorkDirectoryMarker;
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    name.remove_suffix(1);
  }
  return ToLowerAscii(name) == kWorkDirectoryMarker;
}

Status CleanUpWorkDirectory(const std::string& path) {
  log::Info(Format("Cleaning up '%s' directory...", path));
  Result<std::vector<std::string>> names = platform::ListDirectory(path);
  if (!names) {
    log::Err(names.error());
    return Error(Format("Failed to clean up the directory '%s'!", path));
  }
  std::vector<std::string> entries;
  for (const std::string& name : *names) {
    if (name != kWorkDirectoryMarker) {
      entries.push_back(platform::JoinPath(path, name, PathSeparator()));
    }
  }
  std::sort(entries.begin(), entries.end());
  for (const std::string& entry : entries) {
    if (Status removed = RemoveTree(entry); !removed.ok()) {
      log::Err(removed.error());
      return Error(Format("Failed to clean up the directory '%s'!", path));
    }
  }
  return {};
}

Status RemoveEmptyParents(const std::string& root, const std::string& relative) {
  for (std::string parent = ParentPath(relative); parent != "." && !IsAbsolutePath(parent);
       parent = ParentPath(parent)) {
    const std::string directory = JoinPath({root, parent});
    Result<std::vector<std::string>> names = platform::ListDirectory(directory);
    if (!names || !names->empty()) {
      return {};
    }
    if (Status removed = RemoveTree(directory); !removed.ok()) {
      return removed;
    }
  }
  return {};
}

}  // namespace kp::filesystem
