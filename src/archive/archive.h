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

}  // namespace kp::archive
