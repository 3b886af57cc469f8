// Whether a release could authorise with Google, tried without the browser
// and without writing anything: the credentials, the cached token and one
// renewal of it.

#include "base/format.h"
#include "gdrive/credentials.h"
#include "gdrive/gdrive.h"
#include "gdrive/oauth.h"
#include "gdrive/token_cache.h"
#include "log/logger.h"
#include "platform/items.h"

namespace kp::gdrive {

Result<Authorisation> CheckAuthorisation(const config::GoogleDriveSection& settings) {
  const Result<std::string> credentials = detail::getCredentials(settings.CredentialsFileP);
  if (!credentials) {
    return credentials.error();
  }
  const Result<OAuth2Config> oauth = detail::getOAuth2Config(*credentials);
  if (!oauth) {
    return oauth.error();
  }
  // A missing token is what every first release meets: the browser then
  // authorises once. A token file that is there must load.
  if (const Result<bool> exists = platform::Exists(settings.TokenFileP); exists && !*exists) {
    log::Info(" - No cached token in:", settings.TokenFileP);
    return Authorisation::kBrowserNeeded;
  }
  const Result<Token> token = detail::tokenFromFile(settings.TokenFileP);
  if (!token) {
    return token.error();
  }
  if (token->refreshToken.empty()) {
    return Error(Format(
        "The cached Google Drive OAuth2 token in '%s' holds no refresh token to renew it with!",
        settings.TokenFileP));
  }
  log::Info("Renewing the cached Google Drive OAuth2 token...");
  detail::TokenEndpoint endpoint(*oauth);
  const Result<Token> renewed = endpoint.Refresh(token->refreshToken);
  if (!renewed) {
    log::Err(renewed.error());
    return Error(Format("Failed to renew the cached Google Drive OAuth2 token from '%s'!",
                        settings.TokenFileP));
  }
  return Authorisation::kRenewed;
}

}  // namespace kp::gdrive
