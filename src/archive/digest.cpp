// The size and SHA-256 of an archive, to print beside its path and to tell
// whether what is sent is still what was written or checked.

#include <string>

#include "archive/archive.h"
#include "archive/archive_detail.h"
#include "base/format.h"
#include "log/logger.h"
#include "platform/crypto.h"
#include "platform/file.h"

namespace kp::archive {

namespace detail {

Result<FileDigest> digestOf(platform::File& file) {
  platform::Digest digest(platform::DigestAlgorithm::kSha256);
  std::string buffer(1 << 20, '\0');
  std::int64_t size = 0;
  for (;;) {
    Result<std::size_t> n = file.ReadAt(buffer, size);
    if (!n) {
      return n.error();
    }
    if (*n == 0) {
      break;
    }
    digest.Update(std::string_view(buffer.data(), *n));
    size += static_cast<std::int64_t>(*n);
  }
  Result<std::vector<unsigned char>> bytes = digest.Finish();
  if (!bytes) {
    return bytes.error();
  }
  return FileDigest{size, platform::HexText(*bytes)};
}

}  // namespace detail

Result<FileDigest> DigestFile(const std::string& path) {
  Result<platform::File> file = platform::File::OpenForReading(path);
  Result<FileDigest> digest = file ? detail::digestOf(*file) : Result<FileDigest>(file.error());
  if (!digest) {
    log::Err(digest.error());
    return Error(Format("Failed to compute the checksum of '%s'!", path));
  }
  return digest;
}

}  // namespace kp::archive
