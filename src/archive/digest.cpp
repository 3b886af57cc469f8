// The size and SHA-256 of an archive, to print beside its path and to tell
// whether what is sent is still what was written or checked.

#include <string>

#include "archive/archive.h"
#include "archive/archive_detail.h"
#include "platform/crypto.h"
#include "platform/file.h"

namespace kp::archive {

Result<FileDigest> DigestOf(platform::File& file) {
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

}  // namespace kp::archive
