// The size and SHA-256 of a written archive, to print beside its path.

#include <string>

#include "archive/archive.h"
#include "base/format.h"
#include "log/logger.h"
#include "platform/crypto.h"
#include "platform/file.h"

namespace kp::archive {

namespace {

// The SHA-256 of the file from where it stands to its end, in lower-case
// hex.
Result<std::string> sha256Hex(platform::File& file) {
  platform::Digest digest(platform::DigestAlgorithm::kSha256);
  std::string buffer(1 << 20, '\0');
  for (;;) {
    Result<std::size_t> n = file.Read(buffer);
    if (!n) {
      return n.error();
    }
    if (*n == 0) {
      break;
    }
    digest.Update(std::string_view(buffer.data(), *n));
  }
  Result<std::vector<unsigned char>> bytes = digest.Finish();
  if (!bytes) {
    return bytes.error();
  }
  return platform::HexText(*bytes);
}

}  // namespace

Result<FileDigest> DigestFile(const std::string& path) {
  Result<platform::File> file = platform::File::OpenForReading(path);
  Result<std::int64_t> size = file ? file->Size() : Result<std::int64_t>(file.error());
  Result<std::string> sha256 = size ? sha256Hex(*file) : Result<std::string>(size.error());
  if (!sha256) {
    log::Err(sha256.error());
    return Error(Format("Failed to compute the checksum of '%s'!", path));
  }
  return FileDigest{*size, std::move(sha256).value()};
}

}  // namespace kp::archive
