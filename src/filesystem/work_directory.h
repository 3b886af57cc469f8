#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_lock.h"

namespace kp::filesystem {

// The file that marks a directory as one this program made (or found empty
// and took over) for its work. While a run uses the directory, it holds a
// lock on this file.
inline constexpr std::string_view kWorkDirectoryMarker = ".kelto-packager-work";

// Whether `name`, inside a work directory, names its marker: the marker's
// own name and, under Windows rules, the same in any letter case or with
// the dots and blanks that Windows drops from the end of a name. The first
// form asks the running system's rules.
bool NamesWorkDirectoryMarker(std::string_view name);
bool NamesWorkDirectoryMarker(std::string_view name, bool windowsRules);

// A work directory and the setting that names it, for the messages.
struct WorkDirectory {
  std::string setting;  // "Archive.Directory"
  std::string path;
};

// The work directories of a run, locked for as long as this object lives
// (and never longer than the process, however it ends).
class ClaimedWorkDirectories {
 public:
  explicit ClaimedWorkDirectories(std::vector<platform::FileLock> locks)
      : locks_(std::move(locks)) {}

 private:
  std::vector<platform::FileLock> locks_;
};

// Makes the work directories ready for a run, or refuses them all before
// anything is written or removed. Refused (the error names the directory
// and its setting):
// - two directories that are the same or one inside the other;
// - a directory, or one above it, that another user could change: owned by
//   another user (the administrator may own the ones above), writable by
//   other users (above it: unless only owners may remove entries, as in
//   /tmp), or reached through another user's link;
// - a directory that is neither missing, nor empty, nor marked as made by
//   this program;
// - a directory that another run is using (the error names its process,
//   where the system tells).
// Then each directory is created where it is missing (mode 0700, and so are
// missing parents), made private and marked where it was found empty, and
// locked.
Result<ClaimedWorkDirectories> ClaimWorkDirectories(const std::vector<WorkDirectory>& directories);

// Empties a claimed work directory: everything in it goes but its marker.
[[nodiscard]] Status CleanUpWorkDirectory(const std::string& path);

// Removes the directories between `root` and the last element of the
// relative path `relative` ("release" of "release/5.3") that are empty,
// innermost first; stops at the first that is not.
[[nodiscard]] Status RemoveEmptyParents(const std::string& root, const std::string& relative);

}  // namespace kp::filesystem
