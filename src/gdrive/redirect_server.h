#pragma once

// The local server that receives Google's redirect at the end of an
// authorisation in the browser: it listens on this machine's loopback
// addresses, answers only the redirect that carries the authorisation's
// state, and hands its code over once.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kp::gdrive::detail {

// What the local server allows a client, so that slow or many clients
// cannot hold it: each connection must bring its whole request within
// `requestTime` of its arrival, at most `connections` are open at once
// (when one more comes, the oldest is closed), and a request has at most
// `requestBytes` bytes.
struct RedirectLimits {
  std::chrono::milliseconds requestTime{10000};
  std::size_t connections = 32;
  std::size_t requestBytes = 16 * 1024;
};

// The local servers started for one upload. They keep listening while
// this object lives (a browser may come back for a page icon after the
// redirect) and stop, freeing their ports, when it goes.
class AuthServers {
 public:
  struct Running;

  AuthServers();
  ~AuthServers();
  AuthServers(const AuthServers&) = delete;
  AuthServers& operator=(const AuthServers&) = delete;

  // Takes a server that runs in the background.
  void Add(std::unique_ptr<Running> server);
  // Stops every server taken so far and waits for each to end.
  void StopAll();

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Running>> running_;
};

// One request to the local server, as far as it has come.
struct RedirectRequest {
  enum class State { kIncomplete, kBad, kComplete };
  State state = State::kIncomplete;
  std::string method;
  std::string path;  // the target without its query
  // The query's parameters, then those of a form body, decoded.
  std::vector<std::pair<std::string, std::string>> params;
};
// Reads the request at the start of `bytes` (HTTP/1.x).
RedirectRequest parseRedirectRequest(std::string_view bytes);

// The local server's side of one authorisation, once it listens.
class PendingRedirect {
 public:
  struct Shared;

  PendingRedirect(std::shared_ptr<Shared> shared, std::vector<std::string> hosts, int port);

  // The loopback addresses it listens on ("127.0.0.1", "::1"), and its port.
  const std::vector<std::string>& hosts() const { return hosts_; }
  int port() const { return port_; }

  // Waits for the redirect with the right state, at most `wait` when one is
  // given. Nothing when the wait ran out; otherwise the code it carried, or
  // the error: "Invalid OAuth2 code!" when it carried none, or the
  // server's failure.
  std::optional<Result<std::string>> Wait(std::optional<std::chrono::milliseconds> wait);

 private:
  std::shared_ptr<Shared> shared_;
  std::vector<std::string> hosts_;
  int port_ = 0;
};

// Starts the local server of one authorisation on `port` (0: one the system
// picks) of every loopback address this machine has; it answers the
// redirect to `path` that carries `state`, and joins `servers`. A port
// taken on any of those addresses is a failure: the browser could be sent
// to whoever holds it. The cause of a failure is logged at FATAL.
Result<PendingRedirect> listenForRedirect(const std::string& state, const std::string& path,
                                          int port, AuthServers& servers,
                                          const RedirectLimits& limits = {});

}  // namespace kp::gdrive::detail
