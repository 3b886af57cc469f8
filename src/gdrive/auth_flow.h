#pragma once

// The authorisation in the browser: a local server receives Google's
// redirect with the authorisation code, which is exchanged for a token.

#include <cstdint>

#include "base/error.h"
#include "gdrive/credentials.h"
#include "gdrive/token.h"

namespace kp::gdrive::detail {

// Opens the authorisation address in the browser, waits for the redirect on
// `port` and exchanges the code it carries for a token.
[[nodiscard]] Result<Token> getTokenFromWeb(const OAuth2Config& config, std::int64_t port);

// Stops every local authentication server this process has started and
// frees its port. The program never does (they listen until it ends); tests
// that run many flows in one process do.
void stopAuthServers();

}  // namespace kp::gdrive::detail
