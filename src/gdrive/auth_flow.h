#pragma once

// The authorisation in the browser: a local server receives Google's
// redirect with the authorisation code, which is exchanged for a token.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "gdrive/credentials.h"
#include "gdrive/http.h"
#include "gdrive/token.h"

namespace kp::gdrive::detail {

// The local authentication servers started for one upload. They keep
// listening while this object lives (a browser may come back for a page
// icon after the redirect) and stop, freeing their ports, when it goes.
class AuthServers {
 public:
  struct Running;

  AuthServers();
  ~AuthServers();
  AuthServers(const AuthServers&) = delete;
  AuthServers& operator=(const AuthServers&) = delete;

  // Takes a server that listens in the background.
  void Add(std::unique_ptr<Running> server);
  // Stops every server taken so far and waits for each to end.
  void StopAll();

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Running>> running_;
};

// Opens the authorisation address in the browser, waits for the redirect on
// `port` (served by a server that joins `servers`) and exchanges the code it
// carries for a token, within `limits`.
[[nodiscard]] Result<Token> getTokenFromWeb(const OAuth2Config& config, std::int64_t port,
                                            AuthServers& servers, const HttpLimits& limits = {});

}  // namespace kp::gdrive::detail
