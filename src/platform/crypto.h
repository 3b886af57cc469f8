#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// Message digests and secure random bytes from the system's cryptography.
namespace kp::platform {

enum class DigestAlgorithm { kMd5, kSha256 };

// A digest over bytes fed in pieces: where the pieces are cut does not
// change it. A failure of the system's hashing is kept and reported by
// Finish.
class Digest {
 public:
  explicit Digest(DigestAlgorithm algorithm);
  Digest(Digest&& other) noexcept;
  Digest& operator=(Digest&& other) noexcept;
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  ~Digest();

  // Feeds the next bytes.
  void Update(std::string_view bytes);
  // The digest of every byte fed (16 bytes for MD5, 32 for SHA-256). It
  // ends the digest: Update and Finish do nothing more but fail.
  Result<std::vector<unsigned char>> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of `bytes` in one piece.
Result<std::vector<unsigned char>> DigestOf(DigestAlgorithm algorithm, std::string_view bytes);

// The bytes as lower-case hexadecimal digits, two per byte.
std::string HexText(std::span<const unsigned char> bytes);

// Fills `buffer` from the system's secure random source.
[[nodiscard]] Status RandomBytes(std::span<unsigned char> buffer);

}  // namespace kp::platform
