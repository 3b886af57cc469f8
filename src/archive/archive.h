#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace kp::archive {

// The archive's file name: every "{BRANCH}" in the template replaced by the
// branch name, then every "{VERSION}" in the result by the version. Nothing
// else is changed, escaped or rejected.
std::string GetArchiveName(const std::string& nameTemplate, const std::string& branch,
                           const std::string& version);

// Writes the zip archive `archivePath` (created, or truncated when it exists)
// holding everything below `sourcePath`, named relative to it; files are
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
// sizes and the CRC-32 the directory gives. Fails with "Could not find the
// archive '<archivePath>'!" when there is no such file, else with "The
// archive '<archivePath>' is not a readable zip archive!"; the cause goes to
// ERROR.
[[nodiscard]] Status Verify(const std::string& archivePath);

// A file's size in bytes and the SHA-256 of its bytes in lower-case hex.
struct FileDigest {
  std::int64_t size = 0;
  std::string sha256;
};

// Reads the file through. Fails with "Failed to compute the checksum of
// '<path>'!"; the cause goes to ERROR.
[[nodiscard]] Result<FileDigest> DigestFile(const std::string& path);

}  // namespace kp::archive
