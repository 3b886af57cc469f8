// The size and SHA-256 of a written archive, to print beside its path.

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>

#include "archive/archive.h"
#include "base/format.h"
#include "log/logger.h"
#include "platform/file.h"

namespace kp::archive {

namespace {

// The SHA-256 of the file from where it stands to its end, in lower-case
// hex. The one place that knows the digest comes from OpenSSL.
Result<std::string> sha256Hex(platform::File& file) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return Error("SHA-256: the digest cannot start");
  }
  std::string buffer(1 << 20, '\0');
  for (;;) {
    Result<std::size_t> n = file.Read(buffer);
    if (!n) {
      return n.error();
    }
    if (*n == 0) {
      break;
    }
    if (EVP_DigestUpdate(context.get(), buffer.data(), *n) != 1) {
      return Error("SHA-256: the digest failed");
    }
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
    return Error("SHA-256: the digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xf]);
  }
  return hex;
}

}  // namespace

Result<FileDigest> DigestFile(const std::string& path) {
  Result<platform::File> file = platform::File::OpenForReading(path);
  Result<std::int64_t> size = file ? file->Size() : Result<std::int64_t>(file.error());
  Result<std::string> sha256 = size ? sha256Hex(*file) : Result<std::string>(size.error());
  if (!sha256) {
    log::Error(sha256.error());
    return Error(Format("Failed to compute the checksum of '%s'!", path));
  }
  return FileDigest{*size, std::move(sha256).value()};
}

}  // namespace kp::archive
