#pragma once

#include <string>

#include "base/error.h"

namespace kp::filesystem {

// Creates the directory and every missing parent (0777 under the umask).
// An existing directory is success; an existing file is a failure.
[[nodiscard]] Status CreateDirectories(const std::string& path);

// Removes whatever is at `path` with everything below it. A missing path
// and an empty path succeed; a path ending in "." fails. The filesystem root,
// the user's home directory and the directories above it are never removed.
[[nodiscard]] Status RemoveTree(const std::string& path);

// Removes one file (or an empty directory); a missing path fails.
[[nodiscard]] Status RemoveFile(const std::string& path);

// Copies the content of `source` into `target`, created or truncated, and
// flushes it to stable storage. Attributes are not copied.
[[nodiscard]] Status CopyFileContent(const std::string& source, const std::string& target);

}  // namespace kp::filesystem
