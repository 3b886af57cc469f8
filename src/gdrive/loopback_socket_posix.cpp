#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "gdrive/loopback_socket.h"
#include "platform/system.h"

namespace kp::gdrive::detail {

void Socket::close(std::uintptr_t handle) { ::close(static_cast<int>(handle)); }

namespace {

int fdOf(const Socket& socket) { return static_cast<int>(socket.handle()); }

}  // namespace

Listening listenOn(const std::string& host, int port) {
  Listening result;
  sockaddr_storage address{};
  socklen_t length = 0;
  const bool v6 = host.find(':') != std::string::npos;
  if (v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr);
    length = sizeof(sockaddr_in6);
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &in4->sin_addr);
    length = sizeof(sockaddr_in);
  }
  // Not inherited: the browser started afterwards must not keep the port
  // after we end.
  Socket socket(static_cast<std::uintptr_t>(
      ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)));
  if (fdOf(socket) < 0) {
    socket = Socket();
    result.addressUnavailable = errno == EAFNOSUPPORT;
    result.step = "socket";
    result.reason = platform::ErrorText(errno);
    return result;
  }
  // Only SO_REUSEADDR (a port in TIME_WAIT is free again), never
  // SO_REUSEPORT, which would share the port with a listener already there.
  const int yes = 1;
  ::setsockopt(fdOf(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  if (::bind(fdOf(socket), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    result.addressUnavailable = errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT;
    result.step = "bind";
    result.reason = platform::ErrorText(errno);
    return result;
  }
  if (::listen(fdOf(socket), 64) != 0) {
    result.step = "listen";
    result.reason = platform::ErrorText(errno);
    return result;
  }
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof(bound);
  if (::getsockname(fdOf(socket), reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) {
    result.port =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                          : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
  }
  result.socket = std::move(socket);
  return result;
}

Socket acceptOn(const Socket& listener) {
  for (;;) {
    const int fd = ::accept4(fdOf(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      return Socket(static_cast<std::uintptr_t>(fd));
    }
    if (errno != EINTR && errno != ECONNABORTED) {
      return Socket();
    }
  }
}

Result<std::vector<bool>> waitForInput(const std::vector<const Socket*>& sockets,
                                       std::chrono::milliseconds timeout) {
  std::vector<pollfd> polled;
  for (const Socket* socket : sockets) {
    polled.push_back({fdOf(*socket), POLLIN, 0});
  }
  const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(timeout.count()));
  std::vector<bool> readable(sockets.size(), false);
  if (ready < 0) {
    if (errno == EINTR) {
      return readable;
    }
    return Error(Format("poll: %s", platform::ErrorText(errno)));
  }
  for (std::size_t i = 0; i < polled.size(); ++i) {
    readable[i] = polled[i].revents != 0;
  }
  return readable;
}

Received receiveFrom(const Socket& socket, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::recv(fdOf(socket), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) {
      return {static_cast<std::size_t>(n), false};
    }
    if (n == 0) {
      return {0, true};
    }
    if (errno == EINTR) {
      continue;
    }
    return {0, errno != EAGAIN};  // EWOULDBLOCK is EAGAIN here
  }
}

std::size_t sendTo(const Socket& socket, std::string_view data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n =
        ::send(fdOf(socket), data.data() + sent, data.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return sent;
}

void shutdownSending(const Socket& socket) { ::shutdown(fdOf(socket), SHUT_WR); }

}  // namespace kp::gdrive::detail
