#pragma once

// The steps of Create, reachable by tests.

#include <cstdint>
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

// The environment variable that overrides the number of compressing threads.
inline constexpr const char* kThreadsEnvVar = "KP_ARCHIVE_THREADS";
// More threads than this would only wait for the bounded memory in flight.
inline constexpr unsigned kMaxThreads = 16;
// Files up to this size are compressed whole, in one call of libdeflate,
// which is several times faster than zlib at the same level and compresses
// a little better; larger files go through zlib in blocks. A whole file is
// held with its compressed form while it is compressed, about twice this
// size, and two of them may be in flight at once.
inline constexpr std::uint64_t kWholeFileLimit = 4 * 1024 * 1024;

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

// The entry name of an archive path: already "/"-separated on this platform.
std::string entryName(const std::string& archivePath);

// Walks the source tree and lists every item below it in walk order: depth
// first, a directory before its contents, names in ascending byte order,
// links reported as themselves and not walked into. A source that names a
// file yields that one file. Fails, naming the item, on a link that leads
// outside the source or nowhere, and on a name that is not UTF-8 or holds
// a backslash.
[[nodiscard]] Result<std::vector<fileMetadata>> readFilesMetadata(const std::string& sourcePath);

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
// partial name. `threads` 0 means the default: the KP_ARCHIVE_THREADS
// variable when set, else every usable processor. Files up to
// `wholeFileLimit` bytes are compressed whole. With `kept`, the archive's
// size and SHA-256 are read back from the written file before it is
// closed, and `kept` gets them with the archive opened again under its
// final name (not through a link), which must still be the file written.
[[nodiscard]] Status createArchive(const std::string& archivePath,
                                   const std::vector<fileMetadata>& files, int compressionLevel,
                                   unsigned threads = 0,
                                   std::uint64_t wholeFileLimit = kWholeFileLimit,
                                   OpenArchive* kept = nullptr);

// The size and SHA-256 of an open file, read from its start whatever its
// position.
[[nodiscard]] Result<FileDigest> digestOf(platform::File& file);

}  // namespace kp::archive::detail
