#pragma once

// The content type of an archive, told from its first bytes.

#include <string>

#include "base/error.h"

namespace kp::gdrive::detail {

// The MIME type of a file from its first bytes.
Result<std::string> detectMimeType(const std::string& path);

}  // namespace kp::gdrive::detail
