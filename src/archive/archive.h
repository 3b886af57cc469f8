#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "platform/file.h"

namespace kp::archive {

// The archive's file name: every "{BRANCH}" in the template replaced by the
// branch name with each "/" turned into "-" ("release/5.3" gives
// "release-5.3"), then every "{VERSION}" in the result by the version.
// Nothing else is changed, escaped or rejected.
std::string GetArchiveName(const std::string& nameTemplate, const std::string& branch,
                           const std::string& version);

// Fails when `name`, an archive name made by GetArchiveName, is not one
// plain file name (a slash or backslash in it, or "." or ".."), which would put
// the archive somewhere else than the archive directory: the cause at ERROR,
// then "Invalid archive name '<name>'!".
[[nodiscard]] Status CheckArchiveName(const std::string& name);

// Writes the zip archive `archivePath` (replacing one that exists, only once
// the new one is whole: it is written beside it as "<archivePath>.part",
// then renamed) holding everything below `sourcePath`, named relative to it;
// every link below the source must lead inside it; files are
// deflated at `compressionLevel` (-2 Huffman only, -1 default, 0 stored
// blocks, 1 fastest to 9 best). Compression runs on every processor the
// process may use (KP_ARCHIVE_THREADS overrides the count); the archive's
// bytes do not depend on it. Fails with "Failed to read the files meta data
// for '<archivePath>'!" when the source cannot be read (no archive is
// created then), or "Failed to create the zip archive '<archivePath>'!".
[[nodiscard]] Status Create(const std::string& archivePath, const std::string& sourcePath,
                            int compressionLevel);

// Reads the archive through: its end records, its central directory, and
// every entry's local header and data, inflated and checked against the
// sizes and the CRC-32 the directory gives. Only a regular file is read,
// never through a link: a link or a FIFO at the path is refused at once.
// Fails with "Could not find the archive '<archivePath>'!" when there is no
// such file, else with "The archive '<archivePath>' is not a readable zip
// archive!"; the cause goes to ERROR.
[[nodiscard]] Status Verify(const std::string& archivePath);

// A file's size in bytes and the SHA-256 of its bytes in lower-case hex.
struct FileDigest {
  std::int64_t size = 0;
  std::string sha256;
};

// The size and SHA-256 of the open file's bytes, read from its start with
// positioned reads, so that the file's own position stays where it is. The
// error is the system's cause.
[[nodiscard]] Result<FileDigest> DigestOf(platform::File& file);

// An archive as it was when it was written or checked: the file, held open
// since, and its size and SHA-256 then. Whoever sends it reads this open
// file, not the path again.
struct OpenArchive {
  platform::File file;
  FileDigest digest;
};

// Create, keeping the archive: its size and SHA-256 are read back from the
// file just written, before it is closed, and the archive is opened again
// under its final name, not through a link, where it must still be the
// file written. Fails as Create does.
[[nodiscard]] Result<OpenArchive> CreateAndOpen(const std::string& archivePath,
                                                const std::string& sourcePath,
                                                int compressionLevel);

// Verify, keeping the archive: it is opened once, read through as Verify
// reads it and for its size and SHA-256, and returned open. Fails as Verify
// does.
[[nodiscard]] Result<OpenArchive> OpenVerified(const std::string& archivePath);

}  // namespace kp::archive
