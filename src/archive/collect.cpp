// Collecting the items of a source tree before anything is written.

#include <algorithm>
#include <functional>

#include "archive/archive_detail.h"
#include "archive/zip_records.h"
#include "base/format.h"
#include "base/utf8.h"
#include "filesystem/path.h"
#include "log/logger.h"
#include "platform/paths.h"
#include "platform/resolve.h"

namespace kp::archive::detail {

namespace {

// Entry names separate their names with "/", whatever the system does.
constexpr char kEntrySeparator = '/';
// The text of a file list is kept in blocks of this size.
constexpr std::size_t kTextBlockSize = 64 * 1024;

// Unix file types, as the mode of an item holds them.
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTypeFifo = 0010000;
constexpr std::uint32_t kTypeCharDevice = 0020000;
constexpr std::uint32_t kTypeBlockDevice = 0060000;
constexpr std::uint32_t kTypeSocket = 0140000;

// `parent` joined with one more name by the system's separator (the only
// one an extended-length path on Windows takes); `parent` is already clean,
// and the items of "." are named without it.
std::string joinPath(const std::string& parent, const std::string& name) {
  return parent == "." ? name : platform::JoinPath(parent, name, filesystem::PathSeparator());
}

// A path relative to the source, with the entry separator between names.
std::string entryPath(std::string relative) {
  if (filesystem::PathSeparator() != kEntrySeparator) {
    std::replace(relative.begin(), relative.end(), filesystem::PathSeparator(), kEntrySeparator);
  }
  return relative;
}

// One item the walk reports: its path, whether it is a directory, and for
// a link to a directory inside the source the target its entry holds.
struct Item {
  std::string path;
  bool isDir = false;
  std::string linkTarget;
};

using Report = std::function<Status(const Item& item)>;

// What the walk knows of its source while it goes.
struct Walk {
  std::string root;      // the source path, cleaned
  std::string realRoot;  // where it really is, every link resolved
  Report report;
};

Status walkDirectory(const Walk& walk, const std::string& dir);

// A link inside the source: it may only lead to something inside the source,
// so that no byte from elsewhere reaches the archive. A link to a file
// is archived as that file (its content read through the link); a link to a
// directory becomes a link entry whose target is relative, so that it leads
// to the same directory wherever the archive is unpacked.
Result<Item> followLink(const Walk& walk, const std::string& dir, const std::string& path) {
  Result<std::string> text = ReadLinkTarget(path);
  const std::string shown = text ? *text : std::string("?");
  Result<std::string> target = platform::ResolvePath(path);
  if (!target) {
    return Error(
        Format("link %s -> %s cannot be followed (%s)", path, shown, target.error().message()));
  }
  if (!platform::IsWithin(walk.realRoot, *target)) {
    return Error(Format("link %s -> %s leads to %s, outside %s", path, shown, *target, walk.root));
  }
  Result<ItemInfo> info = Examine(path);
  if (!info) {
    return info.error();
  }
  if (info->kind == ItemKind::kOther) {
    return Error(
        Format("link %s -> %s: %s", path, shown, specialFileError(*target, info->mode).message()));
  }
  if (info->kind != ItemKind::kDirectory) {
    return Item{path, false, {}};
  }
  Result<std::string> realDir = platform::ResolvePath(dir);
  if (!realDir) {
    return realDir.error();
  }
  // The link's own directory is the target itself when the result is empty.
  const std::string relative = filesystem::RelativePath(*target, *realDir);
  return Item{path, false, relative.empty() ? std::string(".") : entryPath(relative)};
}

// Reports the items named `names` inside `dir` in ascending byte order, each
// directory followed by its contents. An item that vanished or cannot be
// examined since its directory was listed is left out with a warning; a link
// that leads out of the source, or nowhere, ends the walk.
Status walkEntries(const Walk& walk, const std::string& dir, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = joinPath(dir, name);
    Result<ItemInfo> info = ExamineLink(path);
    if (!info) {
      log::Warn(info.error());
      continue;
    }
    if (info->kind == ItemKind::kSymlink) {
      Result<Item> link = followLink(walk, dir, path);
      if (!link) {
        return link.error();
      }
      if (Status reported = walk.report(*link); !reported.ok()) {
        return reported;
      }
      continue;
    }
    if (info->kind == ItemKind::kOther) {
      return specialFileError(path, info->mode);
    }
    const bool isDir = info->kind == ItemKind::kDirectory;
    if (Status reported = walk.report(Item{path, isDir, {}}); !reported.ok()) {
      return reported;
    }
    if (isDir) {
      if (Status walked = walkDirectory(walk, path); !walked.ok()) {
        return walked;
      }
    }
  }
  return {};
}

// Reports everything below the directory `dir`, which is already reported. A
// directory that cannot be listed keeps its entry without its contents, with
// a warning, and the walk goes on.
Status walkDirectory(const Walk& walk, const std::string& dir) {
  Result<std::vector<std::string>> names = ListDirectory(dir);
  if (!names) {
    log::Warn(names.error());
    return {};
  }
  return walkEntries(walk, dir, std::move(*names));
}

// Reports the source itself first, then everything below it. The source is
// examined through a link (the caller named it); links below it are checked
// and never walked into. The walk fails when the source cannot be examined
// or, as a directory, cannot be listed, when a link below it leads out of it
// or nowhere, and when the report refuses an item.
Status walkTree(const std::string& sourcePath, const Report& report) {
  const std::string root = filesystem::CleanPath(sourcePath);
  Result<ItemInfo> info = Examine(root);
  if (!info) {
    return info.error();
  }
  if (info->kind == ItemKind::kOther) {
    return specialFileError(root, info->mode);
  }
  if (info->kind != ItemKind::kDirectory) {
    return report(Item{root, false, {}});
  }
  Result<std::vector<std::string>> names = ListDirectory(root);
  if (!names) {
    return names.error();
  }
  Result<std::string> realRoot = platform::ResolvePath(root);
  if (!realRoot) {
    return realRoot.error();
  }
  const Walk walk{root, std::move(*realRoot), report};
  if (Status reported = report(Item{root, true, {}}); !reported.ok()) {
    return reported;
  }
  return walkEntries(walk, root, std::move(*names));
}

// Refuses a name that a zip tool would misread: one that is not UTF-8 (its
// bytes would be shown as some other code page guesses), or one that holds
// a backslash (unpacked as a folder separator on Windows).
Status checkName(const std::string& path, std::string_view relative) {
  if (!IsValidUtf8(relative)) {
    return Error(Format("name %s: not valid UTF-8, which a zip archive cannot carry", path));
  }
  if (relative.find('\\') != std::string::npos) {
    return Error(Format("name %s: holds a backslash, which zip tools read as a separator", path));
  }
  return {};
}

}  // namespace

Error specialFileError(const std::string& path, std::uint32_t mode) {
  const char* kind = "special file";
  switch (mode & kTypeMask) {
    case kTypeFifo:
      kind = "FIFO";
      break;
    case kTypeSocket:
      kind = "socket";
      break;
    case kTypeCharDevice:
      kind = "character device";
      break;
    case kTypeBlockDevice:
      kind = "block device";
      break;
    default:
      break;
  }
  return Error(Format("%s is a %s: only files, directories and links can be archived", path, kind));
}

FileList::FileList(std::string diskPrefix) : diskPrefix_(std::move(diskPrefix)) {}

const char* FileList::store(std::string_view first, std::string_view second) {
  const std::size_t size = first.size() + second.size();
  if (blocks_.empty() || blockSize_ - blockUsed_ < size) {
    // A text longer than a block gets one of its own.
    blockSize_ = std::max(kTextBlockSize, size);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize_));
    blockUsed_ = 0;
  }
  char* const text = blocks_.back().get() + blockUsed_;
  std::copy(first.begin(), first.end(), text);
  std::copy(second.begin(), second.end(), text + first.size());
  blockUsed_ += size;
  return text;
}

void FileList::Add(std::string_view relative, bool prefixed, bool isDir,
                   std::string_view linkTarget) {
  Record record;
  record.text = store(relative, linkTarget);
  record.size = static_cast<std::uint32_t>(relative.size());
  record.targetSize = static_cast<std::uint32_t>(linkTarget.size());
  record.isDir = isDir;
  record.prefixed = prefixed;
  items_.push_back(record);
}

std::string FileList::DiskPath(std::size_t index) const {
  const Record& record = items_[index];
  std::string path = record.prefixed ? diskPrefix_ : std::string();
  path.append(record.text, record.size);
  return path;
}

std::string FileList::ArchivePath(std::size_t index) const {
  const Record& record = items_[index];
  std::string path = entryPath(std::string(record.text, record.size));
  if (record.isDir) {
    path += kEntrySeparator;
  }
  return path;
}

std::string_view FileList::LinkTarget(std::size_t index) const {
  const Record& record = items_[index];
  return {record.text + record.size, record.targetSize};
}

fileMetadata FileList::operator[](std::size_t index) const {
  return fileMetadata{DiskPath(index), ArchivePath(index), IsDir(index),
                      std::string(LinkTarget(index))};
}

std::string entryName(const std::string& archivePath) {
  // Archive paths use "/" already; a backslash is part of a name here.
  return archivePath;
}

Result<std::string> getDiskRootPath(const std::string& sourcePath) {
  Result<ItemInfo> info = Examine(sourcePath);
  if (!info) {
    log::Err(info.error());
    return info.error();
  }
  const std::string cleaned = filesystem::CleanPath(sourcePath);
  std::string prefix =
      info->kind == ItemKind::kDirectory ? cleaned : filesystem::ParentPath(cleaned);
  if (prefix.back() != filesystem::PathSeparator()) {
    prefix += filesystem::PathSeparator();
  }
  return prefix;
}

bool isDiskRootPath(const std::string& sourcePath, const std::string& path) {
  return filesystem::CleanPath(sourcePath) == filesystem::CleanPath(path);
}

Result<FileList> readFilesMetadata(const std::string& sourcePath) {
  log::Info(Format("Reading the files metadata from '%s'...", sourcePath));
  Result<std::string> prefix = getDiskRootPath(sourcePath);
  if (!prefix) {
    log::Err(prefix.error());
    return prefix.error();
  }
  FileList files(*prefix);
  const Status walked = walkTree(sourcePath, [&](const Item& item) -> Status {
    if (item.isDir && isDiskRootPath(sourcePath, item.path)) {
      return {};  // the source directory itself gets no entry
    }
    const bool prefixed = item.path.starts_with(*prefix);
    const std::string_view relative =
        std::string_view(item.path).substr(prefixed ? prefix->size() : 0);
    if (Status named = checkName(item.path, entryPath(std::string(relative))); !named.ok()) {
      return named;
    }
    log::Info(Format("[%s] %s", item.isDir ? "D" : "F", item.path));
    files.Add(relative, prefixed, item.isDir, item.linkTarget);
    return {};
  });
  if (!walked.ok()) {
    log::Err(walked.error());
    return walked.error();
  }
  return files;
}

}  // namespace kp::archive::detail
