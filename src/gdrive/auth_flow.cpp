#include "gdrive/auth_flow.h"

#include "base/format.h"
#include "gdrive/http.h"
#include "gdrive/oauth.h"
#include "log/logger.h"
#include "utils/open_url.h"

namespace kp::gdrive::detail {

namespace {

// Warns when the redirect address can never reach the local server: a
// loopback http address on another port (a web client registered as just
// "http://localhost", which means port 80, or an address naming a port).
void warnAboutRedirect(const std::string& redirect, std::int64_t port) {
  Result<UrlParts> parts = ParseUrl(redirect);
  if (!parts || parts->scheme != "http" || !IsLoopbackHost(parts->host) || parts->port == port) {
    return;
  }
  log::Warn(Format(
      "The redirect address '%s' of the Google Drive credentials goes to port %d, but the local "
      "authentication server listens on port %d: the browser could never hand over the "
      "authorization code and the authorization would wait forever. Make the first entry of "
      "\"redirect_uris\" in the credentials file 'http://localhost:%d/' (or set "
      "GoogleDrive.LocalAuthServerPort to %d).",
      redirect, parts->port, port, port, parts->port));
}

// The path the browser is sent back to, as the redirect address names it.
std::string redirectPath(const std::string& redirect) {
  Result<UrlParts> parts = ParseUrl(redirect);
  return parts && !parts->path.empty() ? parts->path : "/";
}

}  // namespace

Result<Token> getTokenFromWeb(const OAuth2Config& config, std::int64_t port, AuthServers& servers,
                              const WebAuthOptions& options) {
  log::Info("Acquiring the Google Drive OAuth2 token from Google...");
  auto fail = [](const Error& cause) -> Result<Token> {
    log::Err(cause);
    return Error("Failed to acquire the Google Drive OAuth2 token from Google!");
  };
  Result<std::string> state = randomUrlSafe(32);
  Result<std::string> verifier = randomUrlSafe(32);
  if (!state || !verifier) {
    return fail(!state ? state.error() : verifier.error());
  }
  Result<std::string> challenge = pkceChallenge(*verifier);
  if (!challenge) {
    return fail(challenge.error());
  }
  if (Status insecure = CheckSecureAddress(config.authUrl); !insecure.ok()) {
    return fail(insecure.error());
  }
  OAuth2Config client = config;
  client.redirectUrl = redirectFor(config, port);
  warnAboutRedirect(client.redirectUrl, port);

  // The server listens before the browser opens, so that even a quick
  // browser finds it; when it cannot listen, no browser is opened at all.
  if (port < 1 || port > 65535) {
    log::Fatal(Format("listen tcp :%d: invalid port", port));
    return fail(
        Error(Format("Failed to start the local http authentication server on port '%d'!", port)));
  }
  Result<PendingRedirect> pending = listenForRedirect(
      *state, redirectPath(client.redirectUrl), static_cast<int>(port), servers, options.limits);
  if (!pending) {
    return fail(pending.error());
  }
  // The same redirect address in the authorisation and in the exchange, on
  // an address the server listens on.
  client.redirectUrl = redirectFor(config, port, pending->hosts());
  if (Status opened = utils::OpenUrl(authCodeUrl(client, *state, *challenge)); !opened.ok()) {
    return fail(opened.error());
  }
  std::optional<Result<std::string>> code = pending->Wait(options.redirectWait);
  if (!code) {
    return fail(Error(Format(
        "No answer came back from the browser within %d seconds, and nobody can be asked at this "
        "console (its standard input is not a terminal). To authorize a machine that runs "
        "unattended, run kelto-packager once in a console, where the browser opens and you can "
        "allow access, or copy the token file from a machine that has authorized, as "
        "doc/google-drive.md says under \"Unattended machines\".",
        std::chrono::duration_cast<std::chrono::seconds>(*options.redirectWait).count())));
  }
  if (!*code) {
    return fail(code->error());
  }
  TokenEndpoint endpoint(client, options.http);
  Result<Token> token = endpoint.ExchangeCode(**code, *verifier);
  if (!token) {
    return fail(token.error());
  }
  return token;
}

}  // namespace kp::gdrive::detail
