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
// Why the token endpoint would not renew a token, when the fault is the
// token's own rather than a passing one (the network, say).
enum class RenewalRefusal {
  kNone,
  // invalid_grant: the refresh token has expired or been revoked.
  kExpiredGrant,
  // unauthorized_client or invalid_client: the token was made with another
  // OAuth client than the one of the credentials file.
  kOtherClient,
  // The renewed token grants no Google Drive access.
  kNoDriveAccess,
};

// The address the user authorises at. A web client asks for consent every
// time: Google gives such a client a refresh token only with a consent.
std::string authCodeUrl(const OAuth2Config& config, const std::string& state,
                        const std::string& challenge);

// The token endpoint of one OAuth client and its two grants. The client
// logs in with HTTP Basic first; when the endpoint refuses that, with form
// members, and the style that worked is kept for this endpoint's later
// requests. A token whose answer names the scopes it grants must grant
// every scope of the client: Google's consent screen lets the user untick
// Drive access.
class TokenEndpoint {
 public:
  using Form = std::vector<std::pair<std::string, std::string>>;

  explicit TokenEndpoint(OAuth2Config config, HttpLimits limits = {});

  Result<Token> ExchangeCode(const std::string& code, const std::string& verifier);
  // `refusal`, when given, says whether the fault is the cached token's own.
  Result<Token> Refresh(const std::string& refreshToken, RenewalRefusal* refusal = nullptr);

 private:
  enum class AuthStyle { kUnknown, kBasic, kForm };

  // `refusal` gets why the token's own fault made the endpoint say no.
  Result<Token> retrieve(const Form& form, RenewalRefusal& refusal);

  const OAuth2Config config_;
  HttpClient http_;
  std::mutex mutex_;
  AuthStyle style_ = AuthStyle::kUnknown;
};

}  // namespace kp::gdrive::detail
