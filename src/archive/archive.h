#pragma once

#include <string>

#include "base/error.h"

namespace kp::archive {

// The archive's file name: every "{BRANCH}" in the template replaced by the
// branch name with each "/" turned into "-" ("release/5.3" gives
// "release-5.3"), then every "{VERSION}" in the result by the version.
// Nothing else is changed, escaped or rejected.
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

}  // namespace kp::archive
