// Collecting the items of a source tree before anything is written.

#include <algorithm>
#include <functional>

#include "archive/archive_detail.h"
#include "base/format.h"
#include "filesystem/path.h"
#include "log/logger.h"
#include "platform/paths.h"

namespace kp::archive::detail {

namespace {

constexpr char kSeparator = '/';

// `parent` joined with one more name; `parent` is already clean, and the
// items of "." are named without it.
std::string joinPath(const std::string& parent, const std::string& name) {
  return parent == "." ? name : platform::JoinPath(parent, name, kSeparator);
}

// The directory part of a cleaned path: "." for a bare name, "/" for an item
// of the root.
std::string parentPath(const std::string& cleaned) {
  const std::size_t last = cleaned.rfind(kSeparator);
  if (last == std::string::npos) {
    return ".";
  }
  if (last == 0) {
    return std::string(1, kSeparator);
  }
  return cleaned.substr(0, last);
}

using Report = std::function<void(const std::string& path, bool isDir)>;

void walkDirectory(const std::string& dir, const Report& report);

// Reports the items named `names` inside `dir` in ascending byte order, each
// directory followed by its contents. An item that vanished or cannot be
// examined since its directory was listed is left out with a warning.
void walkEntries(const std::string& dir, std::vector<std::string> names, const Report& report) {
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = joinPath(dir, name);
    Result<ItemInfo> info = ExamineLink(path);
    if (!info) {
      log::Warn(info.error());
      continue;
    }
    const bool isDir = info->kind == ItemKind::kDirectory;
    report(path, isDir);
    if (isDir) {
      walkDirectory(path, report);
    }
  }
}

// Reports everything below the directory `dir`, which is already reported. A
// directory that cannot be listed keeps its entry without its contents, with
// a warning, and the walk goes on.
void walkDirectory(const std::string& dir, const Report& report) {
  Result<std::vector<std::string>> names = ListDirectory(dir);
  if (!names) {
    log::Warn(names.error());
    return;
  }
  walkEntries(dir, std::move(*names), report);
}

// Reports the source itself first, then everything below it. The source is
// examined through a link (the caller named it); links below it are not.
// The walk as a whole fails only when the source cannot be examined or, as
// a directory, cannot be listed.
Status walkTree(const std::string& sourcePath, const Report& report) {
  const std::string root = filesystem::CleanPath(sourcePath);
  Result<ItemInfo> info = Examine(root);
  if (!info) {
    return info.error();
  }
  if (info->kind != ItemKind::kDirectory) {
    report(root, false);
    return {};
  }
  Result<std::vector<std::string>> names = ListDirectory(root);
  if (!names) {
    return names.error();
  }
  report(root, true);
  walkEntries(root, std::move(*names), report);
  return {};
}

}  // namespace

std::string entryName(const std::string& archivePath) {
  // Archive paths use "/" already; a backslash is part of a name here.
  return archivePath;
}

Result<std::string> getDiskRootPath(const std::string& sourcePath) {
  Result<ItemInfo> info = Examine(sourcePath);
  if (!info) {
    log::Error(info.error());
    return info.error();
  }
  const std::string cleaned = filesystem::CleanPath(sourcePath);
  std::string prefix = info->kind == ItemKind::kDirectory ? cleaned : parentPath(cleaned);
  if (prefix.back() != kSeparator) {
    prefix += kSeparator;
  }
  return prefix;
}

bool isDiskRootPath(const std::string& sourcePath, const std::string& path) {
  return filesystem::CleanPath(sourcePath) == filesystem::CleanPath(path);
}

Result<std::vector<fileMetadata>> readFilesMetadata(const std::string& sourcePath) {
  log::Info(Format("Reading the files metadata from '%s'...", sourcePath));
  Result<std::string> prefix = getDiskRootPath(sourcePath);
  if (!prefix) {
    log::Error(prefix.error());
    return prefix.error();
  }
  std::vector<fileMetadata> files;
  const Status walked = walkTree(sourcePath, [&](const std::string& path, bool isDir) {
    if (isDir && isDiskRootPath(sourcePath, path)) {
      return;  // the source directory itself gets no entry
    }
    std::string relative = path.starts_with(*prefix) ? path.substr(prefix->size()) : path;
    if (isDir) {
      relative += kSeparator;
    }
    log::Info(Format("[%s] %s", isDir ? "D" : "F", path));
    files.push_back(fileMetadata{path, std::move(relative), isDir});
  });
  if (!walked.ok()) {
    log::Error(walked.error());
    return walked.error();
  }
  return files;
}

}  // namespace kp::archive::detail
