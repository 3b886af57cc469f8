#include "platform/content_type.h"

#include <array>

#include "platform/file.h"

namespace kp::platform {

namespace {

// Enough of the start of a file for the content tests that tell the type.
constexpr std::size_t kSniffSize = 64 * 1024;

}  // namespace

Result<std::string> MimeTypeOf(const std::string& path) {
  Result<File> file = File::OpenForReading(path);
  if (!file) {
    return file.error();
  }
  return MimeTypeOf(*file);
}

Result<std::string> MimeTypeOf(File& file) {
  std::array<char, kSniffSize> start{};
  std::size_t filled = 0;
  while (filled < start.size()) {
    Result<std::size_t> n =
        file.ReadAt(std::span<char>(start).subspan(filled), static_cast<std::int64_t>(filled));
    if (!n) {
      return n.error();
    }
    if (*n == 0) {
      break;
    }
    filled += *n;
  }
  return MimeTypeOfStart(std::string_view(start.data(), filled), file.path());
}

std::string MimeTypeBySignature(std::string_view start) {
  static constexpr std::array<std::string_view, 3> kZipSignatures = {
      std::string_view("PK\x03\x04", 4),  // local file header: an archive with entries
      std::string_view("PK\x05\x06", 4),  // end of central directory: an empty archive
      std::string_view("PK\x07\x08", 4),  // data descriptor: the first part of a split one
  };
  for (std::string_view signature : kZipSignatures) {
    if (start.starts_with(signature)) {
      return "application/zip";
    }
  }
  return "application/octet-stream";
}

}  // namespace kp::platform
