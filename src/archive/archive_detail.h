#pragma once

// The steps of Create, reachable by tests.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "base/error.h"
#include "platform/file.h"
#include "platform/items.h"

namespace kp::archive::detail {

// The source tree is walked with the platform's calls.
using platform::Examine;
using platform::ExamineLink;
using platform::ItemInfo;
using platform::ItemKind;
using platform::ListDirectory;
using platform::ReadLinkTarget;

// The environment variable that sets the number of compressing threads; a
// count above the usable processors is lowered to theirs.
inline constexpr const char* kThreadsEnvVar = "KP_ARCHIVE_THREADS";
// Files up to this size are compressed whole, in one call of libdeflate,
// which is several times faster than zlib at the same level and compresses
// a little better; larger files go through zlib in blocks. A whole file is
// held with room for its compressed form while it is compressed, about
// twice this size.
inline constexpr std::uint64_t kWholeFileLimit = 4 * 1024 * 1024;
// The bytes that the files in flight (read, being compressed, or compressed
// and waiting for their turn) and the compressors may hold together,
// whatever the number of threads: a file of the whole-file limit takes
// about 9 MiB while it is compressed, and the rest keeps four processors
// busy meanwhile. One file is always let through, however large, when
// nothing else is in flight.
inline constexpr std::size_t kMemoryBudget = 20 * 1024 * 1024;

// The number of compressing threads by default: the KP_ARCHIVE_THREADS
// variable when it holds a positive whole number, else every usable
// processor, and never more than those.
unsigned archiveThreadCount();

// One item to be archived, collected before the archive file is opened.
struct fileMetadata {
  // The item's path as the walk reported it (cleaned).
  std::string DiskPath;
  // The path relative to the source, "/"-separated; a directory's ends in "/".
  std::string ArchivePath;
  bool IsDir = false;
  // For a link to a directory inside the source: the link entry's target,
  // relative to the link's own directory. Empty for everything else.
  std::string LinkTarget{};

  friend bool operator==(const fileMetadata&, const fileMetadata&) = default;
};

// The items of a source tree in walk order, held compactly, since a stage
// may have tens of thousands: the prefix that every disk path begins with
// is kept once, and each item's relative path and link target in shared
// blocks of text, so that an item takes little more than its name and the
// list never moves what it holds as it grows.
class FileList {
 public:
  // `diskPrefix` is what the disk path of an item added as prefixed begins with.
  explicit FileList(std::string diskPrefix = {});

  // Adds an item: `relative` is its path below the source as the walk
  // names it (with the system's separators); its disk path is the prefix
  // followed by `relative` when `prefixed`, else `relative` itself, and its
  // archive path `relative` with "/" between the names (and at the end of a
  // directory's).
  void Add(std::string_view relative, bool prefixed, bool isDir, std::string_view linkTarget = {});

  std::size_t size() const { return items_.size(); }
  bool IsDir(std::size_t index) const { return items_[index].isDir; }
  std::string DiskPath(std::size_t index) const;
  std::string ArchivePath(std::size_t index) const;
  std::string_view LinkTarget(std::size_t index) const;
  // The item with every field spelled out.
  fileMetadata operator[](std::size_t index) const;

 private:
  struct Record {
    const char* text = nullptr;  // the relative path, then the link target
    std::uint32_t size = 0;
    std::uint32_t targetSize = 0;
    bool isDir = false;
    bool prefixed = false;
  };
  const char* store(std::string_view first, std::string_view second);

  std::string diskPrefix_;
  std::deque<Record> items_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t blockUsed_ = 0;
  std::size_t blockSize_ = 0;
};

// The entry name of an archive path: already "/"-separated on this platform.
std::string entryName(const std::string& archivePath);

// Why an item that is neither a file, a directory nor a link (a FIFO, a
// socket or a device) cannot be archived: it has no file's data, and
// reading it could block for ever. `mode` tells its type.
Error specialFileError(const std::string& path, std::uint32_t mode);

// Walks the source tree and lists every item below it in walk order: depth
// first, a directory before its contents, names in ascending byte order,
// links reported as themselves and not walked into. A source that names a
// file yields that one file. Fails, naming the item, on a link that leads
// outside the source or nowhere, on a FIFO, socket or device (or a link to
// one), and on a name that is not UTF-8 or holds a backslash.
[[nodiscard]] Result<FileList> readFilesMetadata(const std::string& sourcePath);

// The prefix removed from reported paths: the cleaned source directory (or
// the parent of a source that is not a directory) followed by "/".
[[nodiscard]] Result<std::string> getDiskRootPath(const std::string& sourcePath);

// True when `path` is the source itself, compared in cleaned form.
bool isDiskRootPath(const std::string& sourcePath, const std::string& path);

// Where the archive is written until it is whole: beside it, in the same
// directory, so that the last step is a rename on one file system.
std::string partialPath(const std::string& archivePath);

// Writes the archive of `files` under partialPath(archivePath) and renames
// it to `archivePath` once it is complete; a failed archive stays under the
// partial name. `threads` 0 means archiveThreadCount(); any other count is
// taken as it is, above the processors too (for tests and measurements).
// Files up to `wholeFileLimit` bytes are compressed whole; `memoryBudget`
// bounds the bytes in flight. With `kept`, the archive's size and SHA-256
// are read back from the written file before it is closed, and `kept` gets
// them with the archive opened again under its final name (not through a
// link), which must still be the file written.
[[nodiscard]] Status createArchive(const std::string& archivePath, const FileList& files,
                                   int compressionLevel, unsigned threads = 0,
                                   std::uint64_t wholeFileLimit = kWholeFileLimit,
                                   std::size_t memoryBudget = kMemoryBudget,
                                   OpenArchive* kept = nullptr);

}  // namespace kp::archive::detail
