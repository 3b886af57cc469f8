#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <optional>

#include "platform/crypto.h"

namespace kp::platform {

namespace {

// OpenSSL's reason for the failure just seen, for the error's text.
std::string openSslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return "OpenSSL failed";
  }
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

const char* nameOf(DigestAlgorithm algorithm) {
  return algorithm == DigestAlgorithm::kMd5 ? "MD5" : "SHA-256";
}

}  // namespace

struct Digest::State {
  DigestAlgorithm algorithm;
  EVP_MD_CTX* context = nullptr;
  std::optional<Error> failure;
  bool finished = false;

  void Fail(std::string_view operation) {
    if (!failure) {
      failure = Error(std::string(nameOf(algorithm)) + " digest: " + std::string(operation) + ": " +
                      openSslReason());
    }
  }
};

Digest::Digest(DigestAlgorithm algorithm) : state_(std::make_unique<State>()) {
  state_->algorithm = algorithm;
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr) {
    state_->Fail("EVP_MD_CTX_new");
    return;
  }
  const EVP_MD* type = algorithm == DigestAlgorithm::kMd5 ? EVP_md5() : EVP_sha256();
  if (EVP_DigestInit_ex(state_->context, type, nullptr) != 1) {
    state_->Fail("EVP_DigestInit_ex");
  }
}

Digest::Digest(Digest&& other) noexcept = default;
Digest& Digest::operator=(Digest&& other) noexcept = default;

Digest::~Digest() {
  if (state_ != nullptr) {
    EVP_MD_CTX_free(state_->context);
  }
}

void Digest::Update(std::string_view bytes) {
  if (state_->failure || state_->finished || bytes.empty()) {
    return;
  }
  if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) {
    state_->Fail("EVP_DigestUpdate");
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
  std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1) {
    state_->Fail("EVP_DigestFinal_ex");
    return *state_->failure;
  }
  digest.resize(length);
  return digest;
}

Status RandomBytes(std::span<unsigned char> buffer) {
  while (!buffer.empty()) {
    const std::size_t piece = std::min<std::size_t>(buffer.size(), INT_MAX);
    if (RAND_bytes(buffer.data(), static_cast<int>(piece)) != 1) {
      return Error("secure random bytes: RAND_bytes: " + openSslReason());
    }
    buffer = buffer.subspan(piece);
  }
  return {};
}

}  // namespace kp::platform
