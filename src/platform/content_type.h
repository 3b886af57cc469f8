#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file.h"

// The content type of a file, told from its start, as an upload announces
// it. Linux asks libmagic; Windows has no such detector and tells zip
// archives, which is what this program uploads, by their signature.
namespace kp::platform {

// The MIME type of a file from its first bytes.
Result<std::string> MimeTypeOf(const std::string& path);
// The same of an open file, read from its start whatever its position.
Result<std::string> MimeTypeOf(File& file);

// The type the platform gives for a file starting with `start` (up to the
// first 64 KiB). `path` names the file in an error.
Result<std::string> MimeTypeOfStart(std::string_view start, const std::string& path);

// "application/zip" when `start` opens with a zip archive's signature (a
// local file header, or the end record of an empty archive, or the marker
// of a split one), "application/octet-stream" otherwise.
std::string MimeTypeBySignature(std::string_view start);

}  // namespace kp::platform
