#include "filesystem/filesystem.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "log/logger.h"
#include "platform/file.h"
#include "platform/system.h"

namespace kp::filesystem {

namespace fs = std::filesystem;

namespace {

std::string cause(std::string_view operation, const std::string& path, const std::error_code& ec) {
  return std::string(operation) + " " + path + ": " + ec.message();
}

// True when the last element of the path is "." ("." itself, "a/.", "a/./").
bool endsWithDot(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  return path == "." || (path.size() >= 2 && path.substr(path.size() - 2) == "/.");
}

// Resolves links and ".." so that two spellings of one directory compare
// equal; falls back to the lexical form when the system cannot tell.
fs::path resolvedPath(const fs::path& path) {
  std::error_code ec;
  // The part that does not exist yet holds no links, so its ".." elements
  // can be resolved lexically.
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) {
    return fs::absolute(path, ec).lexically_normal();
  }
  resolved = resolved.lexically_normal();
  if (resolved.has_relative_path() && resolved.filename().empty()) {
    resolved = resolved.parent_path();  // "/a/b/" and "/a/b" are one directory
  }
  return resolved;
}

// A work directory set by mistake to "/", to the home directory or to a
// directory above it must never be wiped; returns the reason when `path` is
// one of them.
std::optional<std::string> protectedDirectory(const std::string& path) {
  const fs::path target = resolvedPath(path);
  if (target == target.root_path()) {
    return "it is the filesystem root";
  }
  const std::string home = platform::HomeDirectory();
  if (home.empty()) {
    return std::nullopt;
  }
  const fs::path homeDirectory = resolvedPath(home);
  if (target == homeDirectory) {
    return "it is the home directory";
  }
  const auto [rest, homeRest] =
      std::mismatch(target.begin(), target.end(), homeDirectory.begin(), homeDirectory.end());
  if (rest == target.end()) {
    return "it holds the home directory";
  }
  return std::nullopt;
}

}  // namespace

Status CreateDirectories(const std::string& path) {
  log::Info(Format("Creating '%s' directory...", path));
  std::error_code ec;
  if (path.empty()) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  } else if (!fs::create_directories(path, ec) && !ec && !fs::is_directory(path, ec)) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) {
    log::Err(cause("mkdir", path, ec));
    return Error(Format("Failed to create the directory '%s'!", path));
  }
  return {};
}

namespace {

// Adds the owner's write permission to every entry below `path` that is not
// a link (on Windows: clears the read-only attribute).
void makeTreeWritable(const std::string& path) {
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
  log::Info(Format("Removing '%s' directory...", path));
  if (path.empty()) {
    return {};
  }
  std::error_code ec;
  if (endsWithDot(path)) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else if (std::optional<std::string> reason = protectedDirectory(path)) {
    log::Err("remove " + path + ": refusing to remove it, " + *reason);
    return Error(Format("Failed to remove the directory '%s'!", path));
  } else {
    fs::remove_all(path, ec);
    if (ec == std::errc::permission_denied) {
      // Windows refuses to delete a read-only file (git's packs are), where
      // POSIX asks only for a writable directory: the tree is made writable
      // and removed once more.
      makeTreeWritable(path);
      ec.clear();
      fs::remove_all(path, ec);
    }
  }
  if (ec) {
    log::Err(cause("remove", path, ec));
    return Error(Format("Failed to remove the directory '%s'!", path));
  }
  return {};
}

Status RemoveFile(const std::string& path) {
  log::Info(Format("Removing '%s' file...", path));
  // Not std::remove: on Windows it deletes files only, not empty directories.
  std::error_code ec;
  if (!fs::remove(path, ec) && !ec) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (ec) {
    log::Err(cause("remove", path, ec));
    return Error(Format("Failed to remove the file '%s'!", path));
  }
  return {};
}

Status CleanUpDirectory(const std::string& path) {
  log::Info(Format("Cleaning up '%s' directory...", path));
  if (Status removed = RemoveTree(path); !removed.ok()) {
    log::Err(removed.error());
    return Error(Format("Failed to clean up the directory '%s'!", path));
  }
  if (Status created = CreateDirectories(path); !created.ok()) {
    log::Err(created.error());
    return Error(Format("Failed to clean up the directory '%s'!", path));
  }
  return {};
}

Status CopyFileContent(const std::string& source, const std::string& target) {
  Result<platform::File> in = platform::File::OpenForReading(source);
  if (!in) {
    log::Err(in.error());
    return Error(Format("Failed to open the file '%s'!", source));
  }
  Result<platform::File> out = platform::File::Create(target, 0666);
  if (!out) {
    log::Err(out.error());
    return Error(Format("Failed to create the file '%s'!", target));
  }
  // Both files close on every way out, the target first (declared last).
  if (Status copied = platform::CopyContent(*in, *out); !copied.ok()) {
    log::Err(copied.error());
    return Error(Format("Failed to copy the file '%s' to '%s'!", source, target));
  }
  if (Status synced = out->Sync(); !synced.ok()) {
    log::Err(synced.error());
    return Error(Format("Failed to flush the file '%s'!", target));
  }
  (void)out->Close();
  (void)in->Close();
  return {};
}

}  // namespace kp::filesystem
