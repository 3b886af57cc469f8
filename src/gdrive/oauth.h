#pragma once

// The OAuth 2.0 protocol pieces of the authorisation: the state and the
// PKCE pair, the address the user authorises at, and the token endpoint's
// two grants.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "gdrive/credentials.h"
#include "gdrive/http.h"
#include "gdrive/token.h"

namespace kp::gdrive::detail {

// `bytes` bytes from the secure random source, as URL-safe base64.
Result<std::string> randomUrlSafe(std::size_t bytes);
// The PKCE S256 challenge of a verifier.
Result<std::string> pkceChallenge(std::string_view verifier);
// The address the user authorises at.
std::string authCodeUrl(const OAuth2Config& config, const std::string& state,
                        const std::string& challenge);

// The token endpoint of one OAuth client and its two grants. The client
// logs in with HTTP Basic first; when the endpoint refuses that, with form
// members, and the style that worked is kept for this endpoint's later
// requests.
class TokenEndpoint {
 public:
  using Form = std::vector<std::pair<std::string, std::string>>;

  explicit TokenEndpoint(OAuth2Config config, HttpLimits limits = {});

  Result<Token> ExchangeCode(const std::string& code, const std::string& verifier);
  // `grantRefused`, when given, says whether the endpoint refused the
  // refresh token itself (invalid_grant: it has expired or been revoked).
  Result<Token> Refresh(const std::string& refreshToken, bool* grantRefused = nullptr);

 private:
  enum class AuthStyle { kUnknown, kBasic, kForm };

  // `refusal` gets the endpoint's error code when it says no.
  Result<Token> retrieve(const Form& form, std::string& refusal);

  const OAuth2Config config_;
  HttpClient http_;
  std::mutex mutex_;
  AuthStyle style_ = AuthStyle::kUnknown;
};

}  // namespace kp::gdrive::detail
