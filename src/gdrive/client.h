#pragma once

// The HTTP client that acts for the user, and getting one: from the cached
// token, or else from an authorisation in the browser.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "gdrive/auth_flow.h"
#include "gdrive/clock.h"
#include "gdrive/credentials.h"
#include "gdrive/http.h"
#include "gdrive/oauth.h"
#include "gdrive/token.h"

namespace kp::gdrive {

// An HTTP client that acts for the user: every request carries the current
// access token, which is renewed with the refresh token once it has expired
// (10 seconds early), or when a server refuses it. A renewed token lives in
// this object only. Every exchange, with Drive or the token endpoint, keeps
// within `limits`.
class AuthorizedClient {
 public:
  AuthorizedClient(OAuth2Config config, Token token, Clock clock = Clock::System(),
                   HttpLimits limits = {});

  // The Authorization header's value for the next request.
  Result<std::string> Authorization();
  // Renews the token when it has a refresh token and expires within
  // `margin`; `refusal` says whether a refusal was the token's own fault.
  Status RenewIfExpiring(std::chrono::seconds margin, detail::RenewalRefusal* refusal);
  // True when the token can be renewed: it has a refresh token.
  bool CanRenew() const;
  // Renews the token now, unless it is no longer the one whose
  // Authorization value `refused` a server refused (another request has
  // renewed it since).
  Status Renew(const std::string& refused);
  // Sends `request` with the Authorization header added. When the server
  // refuses the token (401) and it can be renewed, it is renewed and the
  // request sent once more.
  Result<HttpResponse> Send(HttpRequest request);
  // The plain client underneath, for requests that add the header themselves.
  HttpClient& Http() { return http_; }

 private:
  std::string headerLocked() const;
  Status renewLocked(detail::RenewalRefusal* refusal = nullptr);

  detail::TokenEndpoint endpoint_;
  const Clock clock_;
  mutable std::mutex mutex_;
  Token token_;
  HttpClient http_;
};

namespace detail {

// A cached token is renewed before the first Drive request when it expires
// within this time.
inline constexpr std::chrono::seconds kRenewalMargin{60};

// A client with the token cached in `tokenFile` (renewed when it expires
// within kRenewalMargin), or, when that file cannot be used, its token has
// expired with nothing to renew it with, or Google no longer renews it for
// this OAuth client, with a token from the browser authorisation
// (with a server of `servers` listening on `port` for the redirect, waiting
// as `web` says), which is then cached there. Every exchange with Google
// keeps within `web.http`.
[[nodiscard]] Result<std::unique_ptr<AuthorizedClient>> getClient(
    const OAuth2Config& config, const std::string& tokenFile, std::int64_t port,
    AuthServers& servers, const Clock& clock = Clock::System(), const WebAuthOptions& web = {});

}  // namespace detail

}  // namespace kp::gdrive
