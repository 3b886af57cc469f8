#include "filesystem/work_directory.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/format.h"
#include "filesystem/filesystem.h"
#include "filesystem/path.h"
#include "log/logger.h"
#include "platform/ownership.h"
#include "platform/system.h"

namespace kp::filesystem {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarkerContent =
    "This directory is a work directory of kelto-packager, which empties it at the start of\n"
    "every run. Remove the whole directory when it is no longer used.\n";

// What the checks found out about one directory.
struct Found {
  const WorkDirectory* directory = nullptr;
  fs::path absolute;   // lexically clean
  fs::path canonical;  // links resolved, as far as the path exists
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

// The path and every directory above it, the root first.
std::vector<fs::path> pathPrefixes(const fs::path& path) {
  std::vector<fs::path> prefixes;
  fs::path prefix = path.root_path();
  prefixes.push_back(prefix);
  for (const fs::path& element : path.relative_path()) {
    if (element.empty()) {
      continue;
    }
    prefix /= element;
    prefixes.push_back(prefix);
  }
  return prefixes;
}

// Refuses a directory that another user could change, or swap for one of
// theirs, before or while the run uses it.
Status checkPrivate(Found& found) {
  const WorkDirectory& directory = *found.directory;
  // A link on the way that another user owns could be pointed elsewhere at
  // any time.
  for (const fs::path& prefix : pathPrefixes(found.absolute)) {
    Result<platform::EntryStatus> status = platform::InspectEntry(prefix.string());
    if (!status) {
      return failed(directory, status.error().message());
    }
    if (status->kind == platform::EntryKind::kMissing) {
      break;
    }
    if (status->kind == platform::EntryKind::kLink &&
        status->owner == platform::EntryOwner::kOther) {
      return refused(directory, Format("is not private: '%s' is a link that %s", prefix.string(),
                                       ownerText(*status)));
    }
  }
  std::error_code ec;
  found.canonical = fs::weakly_canonical(found.absolute, ec);
  if (ec) {
    return failed(directory, "realpath " + found.absolute.string() + ": " + ec.message());
  }
  const std::vector<fs::path> chain = pathPrefixes(found.canonical);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const bool itself = i + 1 == chain.size();
    Result<platform::EntryStatus> status = platform::InspectEntry(chain[i].string());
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
      return refused(directory,
                     Format("is not private: '%s' %s", chain[i].string(), ownerText(*status)));
    }
    // Where only owners may remove entries, another user cannot take ours
    // away, but may still add entries of theirs: enough above, not inside.
    if (status->writableByOthers && (itself || !status->sticky)) {
      return refused(directory, Format("is not private: '%s' may be written by other users",
                                       chain[i].string()));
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
  std::error_code ec;
  found.marked = fs::is_regular_file(
      fs::symlink_status(found.canonical / std::string(kWorkDirectoryMarker), ec));
  if (found.marked) {
    return {};
  }
  const bool empty = fs::is_empty(found.canonical, ec);
  if (ec) {
    return failed(directory, "read " + found.canonical.string() + ": " + ec.message());
  }
  if (!empty) {
    return refused(
        directory,
        Format("is not empty and was not made by this program (it holds no '%s' file); empty or "
               "remove it yourself, or set %s to another directory",
               std::string(kWorkDirectoryMarker), directory.setting));
  }
  return {};
}

bool isInside(const fs::path& inner, const fs::path& outer) {
  const auto [rest, outerRest] =
      std::mismatch(inner.begin(), inner.end(), outer.begin(), outer.end());
  return outerRest == outer.end();
}

// Creates what is missing of the directory, each missing element private.
Status create(const Found& found) {
  const WorkDirectory& directory = *found.directory;
  log::Info(Format("Creating '%s' directory...", directory.path));
  for (const fs::path& prefix : pathPrefixes(found.canonical)) {
    Result<platform::EntryStatus> status = platform::InspectEntry(prefix.string());
    if (!status) {
      return failed(directory, status.error().message());
    }
    if (status->kind == platform::EntryKind::kDirectory) {
      continue;
    }
    if (Status made = platform::MakePrivateDirectory(prefix.string()); !made.ok()) {
      // Another run of ours may have made it in the meantime.
      Result<platform::EntryStatus> now = platform::InspectEntry(prefix.string());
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
    std::error_code ec;
    found[i].directory = &directory;
    found[i].absolute = fs::absolute(directory.path, ec).lexically_normal();
    if (ec) {
      return failed(directory, "absolute " + directory.path + ": " + ec.message());
    }
    if (found[i].absolute.has_relative_path() && found[i].absolute.filename().empty()) {
      found[i].absolute = found[i].absolute.parent_path();  // "/a/b/" is "/a/b"
    }
  }

  // Everything is checked before anything is written.
  for (Found& each : found) {
    if (Status safe = checkPrivate(each); !safe.ok()) {
      return safe.error();
    }
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (std::size_t j = i + 1; j < found.size(); ++j) {
      if (isInside(found[i].canonical, found[j].canonical) ||
          isInside(found[j].canonical, found[i].canonical)) {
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
      if (Status restricted = platform::RestrictDirectoryToOwner(each.canonical.string());
          !restricted.ok()) {
        return failed(directory, restricted.error().message());
      }
    }
    const std::string marker = (each.canonical / std::string(kWorkDirectoryMarker)).string();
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
  std::error_code ec;
  std::vector<std::string> entries;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != kWorkDirectoryMarker) {
      entries.push_back(it->path().string());
    }
  }
  if (ec) {
    log::Err("read " + path + ": " + ec.message());
    return Error(Format("Failed to clean up the directory '%s'!", path));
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
  for (fs::path parent = fs::path(relative).parent_path(); !parent.empty();
       parent = parent.parent_path()) {
    const std::string directory = JoinPath({root, parent.string()});
    std::error_code ec;
    if (!fs::is_empty(directory, ec) || ec) {
      return {};
    }
    if (Status removed = RemoveTree(directory); !removed.ok()) {
      return removed;
    }
  }
  return {};
}

}  // namespace kp::filesystem
