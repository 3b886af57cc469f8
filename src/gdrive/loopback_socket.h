#pragma once

// The sockets of the local redirect server: TCP on a loopback address,
// none of them blocking, none inherited by the programs we start.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kp::gdrive::detail {

// One socket, closed when the object goes.
class Socket {
 public:
  static constexpr std::uintptr_t kNone = ~std::uintptr_t{0};

  Socket() = default;
  explicit Socket(std::uintptr_t handle) : handle_(handle) {}
  ~Socket();
  Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const { return handle_ != kNone; }
  std::uintptr_t handle() const { return handle_; }

 private:
  // The system's close of a valid handle; each platform has its own.
  static void close(std::uintptr_t handle);

  std::uintptr_t handle_ = kNone;
};

// A listener, or why there is none.
struct Listening {
  Socket socket;
  int port = 0;                     // the port it listens on (the system's pick for 0)
  bool addressUnavailable = false;  // this machine lacks the address or its family
  std::string step;                 // the call that failed: "socket", "bind" or "listen"
  std::string reason;               // the system's words
};

// Listens on `host` (an IP address) and `port` for this process alone: a
// listener already on the port (another run of the program, say) makes it
// fail instead of sharing the connections, which could hand the browser's
// redirect to the wrong process.
Listening listenOn(const std::string& host, int port);

// A connection waiting on `listener`; an invalid socket when none waits.
Socket acceptOn(const Socket& listener);

// Waits at most `timeout` until some of `sockets` have something to read
// (a connection, bytes, or the end of the stream): true at their places.
Result<std::vector<bool>> waitForInput(const std::vector<const Socket*>& sockets,
                                       std::chrono::milliseconds timeout);

// What one read found: `bytes` bytes, or the end (the peer closed, or the
// connection broke); neither when nothing has come yet.
struct Received {
  std::size_t bytes = 0;
  bool ended = false;
};
Received receiveFrom(const Socket& socket, std::span<char> buffer);

// Sends as much of `data` as the socket takes at once; how much that was.
std::size_t sendTo(const Socket& socket, std::string_view data);

// Sends nothing more: the peer reads the end of the stream after what was
// sent.
void shutdownSending(const Socket& socket);

}  // namespace kp::gdrive::detail
