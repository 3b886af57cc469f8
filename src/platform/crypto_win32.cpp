// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/crypto.h"

namespace kp::platform {

namespace {

// An NTSTATUS the way Windows documents them.
std::string statusText(NTSTATUS status) {
  char text[32];
  std::snprintf(text, sizeof(text), "NTSTATUS 0x%08lX", static_cast<unsigned long>(status));
  return text;
}

const char* nameOf(DigestAlgorithm algorithm) {
  return algorithm == DigestAlgorithm::kMd5 ? "MD5" : "SHA-256";
}

// The largest piece one BCrypt call takes.
constexpr std::size_t kMaxPiece = 0x40000000;

}  // namespace

struct Digest::State {
  DigestAlgorithm algorithm;
  BCRYPT_ALG_HANDLE provider = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::optional<Error> failure;
  bool finished = false;

  // Keeps the first failure only: later calls fail because of it.
  bool Check(NTSTATUS status, std::string_view operation) {
    if (!BCRYPT_SUCCESS(status) && !failure) {
      failure = Error(std::string(nameOf(algorithm)) + " digest: " + std::string(operation) + ": " +
                      statusText(status));
    }
    return BCRYPT_SUCCESS(status);
  }
};

Digest::Digest(DigestAlgorithm algorithm) : state_(std::make_unique<State>()) {
  state_->algorithm = algorithm;
  const wchar_t* name =
      algorithm == DigestAlgorithm::kMd5 ? BCRYPT_MD5_ALGORITHM : BCRYPT_SHA256_ALGORITHM;
  if (!state_->Check(::BCryptOpenAlgorithmProvider(&state_->provider, name, nullptr, 0),
                     "BCryptOpenAlgorithmProvider")) {
    state_->provider = nullptr;
    return;
  }
  // The system keeps the hash object's memory itself.
  if (!state_->Check(::BCryptCreateHash(state_->provider, &state_->hash, nullptr, 0, nullptr, 0, 0),
                     "BCryptCreateHash")) {
    state_->hash = nullptr;
  }
}

Digest::Digest(Digest&& other) noexcept = default;
Digest& Digest::operator=(Digest&& other) noexcept = default;

Digest::~Digest() {
  if (state_ == nullptr) {
    return;
  }
  if (state_->hash != nullptr) {
    ::BCryptDestroyHash(state_->hash);
  }
  if (state_->provider != nullptr) {
    ::BCryptCloseAlgorithmProvider(state_->provider, 0);
  }
}

void Digest::Update(std::string_view bytes) {
  while (!state_->failure && !state_->finished && !bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kMaxPiece);
    // BCryptHashData does not write through its input pointer.
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    if (!state_->Check(::BCryptHashData(state_->hash, data, static_cast<ULONG>(piece), 0),
                       "BCryptHashData")) {
      return;
    }
    bytes.remove_prefix(piece);
  }
}

Result<std::vector<unsigned char>> Digest::Finish() {
  if (state_->finished) {
    return Error(std::string(nameOf(state_->algorithm)) + " digest: finished already");
  }
  state_->finished = true;
  if (state_->failure) {
    return *state_->failure;
  }
  std::vector<unsigned char> digest(state_->algorithm == DigestAlgorithm::kMd5 ? 16 : 32);
  if (!state_->Check(
          ::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0),
          "BCryptFinishHash")) {
    return *state_->failure;
  }
  return digest;
}

Status RandomBytes(std::span<unsigned char> buffer) {
  while (!buffer.empty()) {
    const std::size_t piece = std::min(buffer.size(), kMaxPiece);
    const NTSTATUS status = ::BCryptGenRandom(nullptr, buffer.data(), static_cast<ULONG>(piece),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      return Error("secure random bytes: BCryptGenRandom: " + statusText(status));
    }
    buffer = buffer.subspan(piece);
  }
  return {};
}

}  // namespace kp::platform
