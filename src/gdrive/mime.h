#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

// The content type of an upload, told from the start of the file. Linux asks
// libmagic; Windows has no such detector and tells zip archives, which is
// what this program uploads, by their signature.
namespace kp::gdrive::detail {

// The MIME type of a file from its first bytes.
Result<std::string> detectMimeType(const std::string& path);

// The type the platform gives for a file starting with `start` (up to the
// first 64 KiB). `path` names the file in an error.
Result<std::string> mimeTypeOfStart(std::string_view start, const std::string& path);

// "application/zip" when `start` opens with a zip archive's signature (a
// local file header, or the end record of an empty archive, or the marker
// of a split one), "application/octet-stream" otherwise.
std::string mimeTypeBySignature(std::string_view start);

}  // namespace kp::gdrive::detail
