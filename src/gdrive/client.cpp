#include "gdrive/client.h"

#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "gdrive/auth_flow.h"
#include "gdrive/oauth.h"
#include "gdrive/token_cache.h"
#include "log/logger.h"
#include "platform/fs_path.h"

namespace kp::gdrive {

AuthorizedClient::AuthorizedClient(OAuth2Config config, Token token, Clock clock, HttpLimits limits)
    : endpoint_(std::move(config), limits),
      clock_(std::move(clock)),
      token_(std::move(token)),
      http_(limits) {}

std::string AuthorizedClient::headerLocked() const {
  return (token_.tokenType.empty() ? std::string("Bearer") : token_.tokenType) + " " +
         token_.accessToken;
}

Status AuthorizedClient::renewLocked(detail::RenewalRefusal* refusal) {
  if (token_.refreshToken.empty()) {
    return Error("oauth2: token expired and refresh token is not set");
  }
  Result<Token> renewed = endpoint_.Refresh(token_.refreshToken, refusal);
  if (!renewed) {
    return renewed.error();
  }
  if (renewed->refreshToken.empty()) {
    renewed->refreshToken = token_.refreshToken;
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

Status AuthorizedClient::RenewIfExpiring(std::chrono::seconds margin,
                                         detail::RenewalRefusal* refusal) {
  std::lock_guard lock(mutex_);
  if (token_.refreshToken.empty() || !detail::needsRenewal(token_, clock_.wallTime(), margin)) {
    return {};
  }
  return renewLocked(refusal);
}

bool AuthorizedClient::CanRenew() const {
  std::lock_guard lock(mutex_);
  return !token_.refreshToken.empty();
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

namespace detail {

Result<std::unique_ptr<AuthorizedClient>> getClient(const OAuth2Config& config,
                                                    const std::string& tokenFile, std::int64_t port,
                                                    AuthServers& servers, const Clock& clock,
                                                    const WebAuthOptions& web) {
  log::Info("Initializing the Google Drive client...");
  const Error failed("Failed to initialize the Google Drive client!");
  if (Result<Token> cached = tokenFromFile(tokenFile)) {
    if (cached->refreshToken.empty() && needsRenewal(*cached, clock.wallTime(), kRenewalMargin)) {
      // Nothing can renew it: like no token at all.
      log::Err(Format(
          "The Google Drive OAuth2 token cached in '%s' has expired and holds no refresh token to "
          "renew it with. Authorizing in the browser again.",
          tokenFile));
    } else {
      auto client =
          std::make_unique<AuthorizedClient>(config, std::move(cached).value(), clock, web.http);
      // A token that has expired, or expires within a minute, is renewed
      // here, before any Drive request, so that a refused renewal is met in
      // one place.
      RenewalRefusal refusal = RenewalRefusal::kNone;
      Status renewed = client->RenewIfExpiring(kRenewalMargin, &refusal);
      if (renewed.ok()) {
        return client;
      }
      log::Err(renewed.error());
      switch (refusal) {
        case RenewalRefusal::kNone:
          return failed;
        case RenewalRefusal::kNoDriveAccess:
          // The next run must ask again, not renew this token once more.
          if (std::error_code ec;
              !std::filesystem::remove(platform::ToFsPath(tokenFile), ec) && ec) {
            log::Err(Format("remove %s: %s", tokenFile, ec.message()));
          }
          return failed;
        case RenewalRefusal::kExpiredGrant:
          // Like an unusable token file: authorise again.
          log::Err(Format(
              "Google no longer accepts the refresh token cached in '%s': it has expired or been "
              "revoked (an OAuth app in \"Testing\" publishing status gets refresh tokens that "
              "last 7 days; any is revoked after 6 months unused or when access is withdrawn). "
              "Authorizing in the browser again.",
              tokenFile));
          break;
        case RenewalRefusal::kOtherClient:
          log::Err(Format(
              "Google does not renew the token cached in '%s' for the OAuth client of the "
              "credentials file: the token was made with another OAuth client (the credentials "
              "file has been replaced since). Authorizing in the browser again.",
              tokenFile));
          break;
      }
    }
  }
  Result<Token> token = getTokenFromWeb(config, port, servers, web);
  if (!token) {
    log::Err(token.error());
    return failed;
  }
  if (Status saved = saveToken(tokenFile, *token); !saved.ok()) {
    log::Err(saved.error());
    return failed;
  }
  return std::make_unique<AuthorizedClient>(config, std::move(token).value(), clock, web.http);
}

}  // namespace detail

}  // namespace kp::gdrive
