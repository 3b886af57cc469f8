#include "filesystem/filesystem.h"

#include <optional>

#include "base/format.h"
#include "filesystem/path.h"
#include "log/logger.h"
#include "platform/file.h"
#include "platform/items.h"
#include "platform/resolve.h"
#include "platform/system.h"

namespace kp::filesystem {

namespace {

// True when the last element of the path is "." ("." itself, "a/.", "a/./").
bool endsWithDot(std::string_view path) {
  const auto separator = [](char c) { return c == '/' || (platform::IsWindows() && c == '\\'); };
  while (path.size() > 1 && separator(path.back())) {
    path.remove_suffix(1);
  }
  return path == "." ||
         (path.size() >= 2 && path.back() == '.' && separator(path[path.size() - 2]));
}

// Resolves links and ".." so that two spellings of one directory compare
// alike; falls back to the lexical form when the system cannot tell.
std::string resolvedPath(const std::string& path) {
  // The part that does not exist yet holds no links, so its ".." elements
  // can be resolved lexically.
  if (Result<std::string> resolved = platform::ResolvePath(path, true)) {
    return CleanPath(*resolved);
  }
  Result<std::string> working = platform::CurrentDirectory();
  return AbsolutePath(path, working ? *working : std::string());
}

// A work directory set by mistake to "/", to the home directory or to a
// directory above it must never be wiped; returns the reason when `path` is
// one of them.
std::optional<std::string> protectedDirectory(const std::string& path) {
  const std::string target = resolvedPath(path);
  if (ParentPath(target) == target) {
    return "it is the filesystem root";
  }
  const std::string home = platform::HomeDirectory();
  if (home.empty()) {
    return std::nullopt;
  }
  const std::string homeDirectory = resolvedPath(home);
  if (platform::IsWithin(homeDirectory, target) && platform::IsWithin(target, homeDirectory)) {
    return "it is the home directory";
  }
  if (platform::IsWithin(target, homeDirectory)) {
    return "it holds the home directory";
  }
  return std::nullopt;
}

}  // namespace

Status CreateDirectories(const std::string& path) {
  log::Info(Format("Creating '%s' directory...", path));
  if (Status created = platform::CreateDirectories(path); !created.ok()) {
    log::Err(created.error());
    return Error(Format("Failed to create the directory '%s'!", path));
  }
  return {};
}

Status RemoveTree(const std::string& path) {
  log::Info(Format("Removing '%s' directory...", path));
  if (path.empty()) {
    return {};
  }
  if (endsWithDot(path)) {
    log::Err("remove " + path + ": Invalid argument");
    return Error(Format("Failed to remove the directory '%s'!", path));
  }
  if (std::optional<std::string> reason = protectedDirectory(path)) {
    log::Err("remove " + path + ": refusing to remove it, " + *reason);
    return Error(Format("Failed to remove the directory '%s'!", path));
  }
  if (Status removed = platform::RemoveTree(path); !removed.ok()) {
    log::Err(removed.error());
    return Error(Format("Failed to remove the directory '%s'!", path));
  }
  return {};
}

Status RemoveFile(const std::string& path) {
  log::Info(Format("Removing '%s' file...", path));
  if (Status removed = platform::RemoveItem(path); !removed.ok()) {
    log::Err(removed.error());
    return Error(Format("Failed to remove the file '%s'!", path));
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
