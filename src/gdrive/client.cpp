#include "gdrive/client.h"

#include "base/format.h"
#include "gdrive/auth_flow.h"
#include "gdrive/oauth.h"
#include "gdrive/token_cache.h"
#include "log/logger.h"

namespace kp::gdrive {

AuthorizedClient::AuthorizedClient(OAuth2Config config, Token token, Clock clock, HttpLimits limits)
    : endpoint_(std::move(config), limits),
      clock_(std::move(clock)),
      token_(std::move(token)),
      http_(limits) {}

std::string AuthorizedClient::headerLocked() const {
  return (token_.TokenType.empty() ? std::string("Bearer") : token_.TokenType) + " " +
         token_.AccessToken;
}

Status AuthorizedClient::renewLocked(bool* grantRefused) {
  if (token_.RefreshToken.empty()) {
    return Error("oauth2: token expired and refresh token is not set");
  }
  Result<Token> renewed = endpoint_.Refresh(token_.RefreshToken, grantRefused);
  if (!renewed) {
    return renewed.error();
  }
  if (renewed->RefreshToken.empty()) {
    renewed->RefreshToken = token_.RefreshToken;
  }
  token_ = std::move(renewed).value();
  return {};
}

Result<std::string> AuthorizedClient::Authorization() {
  std::lock_guard lock(mutex_);
  if (detail::needsRenewal(token_, clock_.wallTime())) {
    if (Status renewed = renewLocked(); !renewed.ok()) {
      return renewed.error();
    }
  }
  return headerLocked();
}

Status AuthorizedClient::RenewIfExpiring(std::chrono::seconds margin, bool* grantRefused) {
  std::lock_guard lock(mutex_);
  if (token_.RefreshToken.empty() || !detail::needsRenewal(token_, clock_.wallTime(), margin)) {
    return {};
  }
  return renewLocked(grantRefused);
}

bool AuthorizedClient::CanRenew() const {
  std::lock_guard lock(mutex_);
  return !token_.RefreshToken.empty();
}

Status AuthorizedClient::Renew(const std::string& refused) {
  std::lock_guard lock(mutex_);
  if (headerLocked() != refused) {
    return {};  // renewed by another request since
  }
  return renewLocked();
}

Result<HttpResponse> AuthorizedClient::Send(HttpRequest request) {
  Result<std::string> authorization = Authorization();
  if (!authorization) {
    return authorization.error();
  }
  request.headers.push_back({"Authorization", *authorization});
  Result<HttpResponse> response = http_.Send(request);
  if (!response || response->status != 401 || !CanRenew()) {
    return response;
  }
  // The token was refused before its time (revoked, or the clock is off):
  // one renewal, one more try.
  log::Warn("Google Drive refused the access token, renewing it");
  if (Status renewed = Renew(*authorization); !renewed.ok()) {
    return renewed.error();
  }
  authorization = Authorization();
  if (!authorization) {
    return authorization.error();
  }
  request.headers.back().value = *authorization;
  return http_.Send(request);
}

Token AuthorizedClient::CurrentToken() const {
  std::lock_guard lock(mutex_);
  return token_;
}

namespace detail {

Result<std::unique_ptr<AuthorizedClient>> getClient(const OAuth2Config& config,
                                                    const std::string& tokenFile, std::int64_t port,
                                                    AuthServers& servers, const Clock& clock,
                                                    const HttpLimits& limits) {
  log::Info("Initializing the Google Drive client...");
  const Error failed("Failed to initialize the Google Drive client!");
  if (Result<Token> cached = tokenFromFile(tokenFile)) {
    auto client =
        std::make_unique<AuthorizedClient>(config, std::move(cached).value(), clock, limits);
    // A token that has expired, or expires within a minute, is renewed here,
    // before any Drive request, so that a refused renewal is met in one place.
    bool grantRefused = false;
    Status renewed = client->RenewIfExpiring(kRenewalMargin, &grantRefused);
    if (renewed.ok()) {
      return client;
    }
    log::Err(renewed.error());
    if (!grantRefused) {
      return failed;
    }
    // Like an unusable token file: authorise again.
    log::Err(Format(
        "Google no longer accepts the refresh token cached in '%s': it has expired or been "
        "revoked (an OAuth app in \"Testing\" publishing status gets refresh tokens that last 7 "
        "days; any is revoked after 6 months unused or when access is withdrawn). Authorizing "
        "in the browser again.",
        tokenFile));
  }
  Result<Token> token = getTokenFromWeb(config, port, servers, limits);
  if (!token) {
    log::Err(token.error());
    return failed;
  }
  if (Status saved = saveToken(tokenFile, *token); !saved.ok()) {
    log::Err(saved.error());
    return failed;
  }
  return std::make_unique<AuthorizedClient>(config, std::move(token).value(), clock, limits);
}

}  // namespace detail

}  // namespace kp::gdrive
