#pragma once

// The authorisation in the browser: a local server receives Google's
// redirect with the authorisation code, which is exchanged for a token.

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/error.h"
#include "gdrive/credentials.h"
#include "gdrive/http.h"
#include "gdrive/redirect_server.h"
#include "gdrive/token.h"

namespace kp::gdrive::detail {

// How the authorisation in the browser waits for the redirect.
struct WebAuthOptions {
  // At most this long; unset: as long as it takes (someone at the console
  // can end the run).
  std::optional<std::chrono::milliseconds> redirectWait;
  // What the local server takes from its clients.
  RedirectLimits limits;
  // What the exchange of the code takes from Google.
  HttpLimits http;
};

// Opens the authorisation address in the browser, waits for the redirect on
// `port` (served by a server that joins `servers`) and exchanges the code it
// carries for a token.
[[nodiscard]] Result<Token> getTokenFromWeb(const OAuth2Config& config, std::int64_t port,
                                            AuthServers& servers,
                                            const WebAuthOptions& options = {});

}  // namespace kp::gdrive::detail
