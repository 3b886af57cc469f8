// Room for every connection the redirect server keeps in one select().
#define FD_SETSIZE 256
#include <winsock2.h>
#include <ws2tcpip.h>

#include "base/format.h"
#include "gdrive/loopback_socket.h"
#include "platform/windows_api.h"

namespace kp::gdrive::detail {

void Socket::close(std::uintptr_t handle) { ::closesocket(static_cast<SOCKET>(handle)); }

namespace {

SOCKET handleOf(const Socket& socket) { return static_cast<SOCKET>(socket.handle()); }

std::string errorText(int error) {
  return platform::windows_api::ErrorText(static_cast<unsigned long>(error));
}

// Winsock, started once for the whole run.
int startWinsock() {
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return started;
}

// Not inherited by the programs we start, and never blocking.
void prepare(SOCKET socket) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  u_long nonBlocking = 1;
  ::ioctlsocket(socket, FIONBIO, &nonBlocking);
}

}  // namespace

Listening listenOn(const std::string& host, int port) {
  Listening result;
  if (const int started = startWinsock(); started != 0) {
    result.step = "socket";
    result.reason = errorText(started);
    return result;
  }
  sockaddr_storage address{};
  int length = 0;
  const bool v6 = host.find(':') != std::string::npos;
  if (v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<u_short>(port));
    ::inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr);
    length = sizeof(sockaddr_in6);
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<u_short>(port));
    ::inet_pton(AF_INET, host.c_str(), &in4->sin_addr);
    length = sizeof(sockaddr_in);
  }
  const SOCKET raw = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (raw == INVALID_SOCKET) {
    const int error = ::WSAGetLastError();
    result.addressUnavailable = error == WSAEAFNOSUPPORT;
    result.step = "socket";
    result.reason = errorText(error);
    return result;
  }
  Socket socket(static_cast<std::uintptr_t>(raw));
  prepare(raw);
  // The port is this socket's alone: a listener already there makes the
  // bind fail instead of sharing it.
  const BOOL yes = TRUE;
  ::setsockopt(raw, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof(yes));
  if (::bind(raw, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    const int error = ::WSAGetLastError();
    result.addressUnavailable = error == WSAEADDRNOTAVAIL || error == WSAEAFNOSUPPORT;
    result.step = "bind";
    result.reason = errorText(error);
    return result;
  }
  if (::listen(raw, 64) != 0) {
    result.step = "listen";
    result.reason = errorText(::WSAGetLastError());
    return result;
  }
  sockaddr_storage bound{};
  int boundLength = sizeof(bound);
  if (::getsockname(raw, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) {
    result.port =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                          : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
  }
  result.socket = std::move(socket);
  return result;
}

Socket acceptOn(const Socket& listener) {
  const SOCKET accepted = ::accept(handleOf(listener), nullptr, nullptr);
  if (accepted == INVALID_SOCKET) {
    return Socket();
  }
  prepare(accepted);
  return Socket(static_cast<std::uintptr_t>(accepted));
}

Result<std::vector<bool>> waitForInput(const std::vector<const Socket*>& sockets,
                                       std::chrono::milliseconds timeout) {
  if (sockets.size() > FD_SETSIZE) {
    return Error("select: too many sockets");
  }
  fd_set readable;
  FD_ZERO(&readable);
  for (const Socket* socket : sockets) {
    FD_SET(handleOf(*socket), &readable);
  }
  timeval wait{static_cast<long>(timeout.count() / 1000),
               static_cast<long>(timeout.count() % 1000 * 1000)};
  if (::select(0, &readable, nullptr, nullptr, &wait) == SOCKET_ERROR) {
    return Error(Format("select: %s", errorText(::WSAGetLastError())));
  }
  std::vector<bool> ready(sockets.size(), false);
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    ready[i] = FD_ISSET(handleOf(*sockets[i]), &readable) != 0;
  }
  return ready;
}

Received receiveFrom(const Socket& socket, std::span<char> buffer) {
  const int n = ::recv(handleOf(socket), buffer.data(), static_cast<int>(buffer.size()), 0);
  if (n > 0) {
    return {static_cast<std::size_t>(n), false};
  }
  if (n == 0) {
    return {0, true};
  }
  return {0, ::WSAGetLastError() != WSAEWOULDBLOCK};
}

std::size_t sendTo(const Socket& socket, std::string_view data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const int n =
        ::send(handleOf(socket), data.data() + sent, static_cast<int>(data.size() - sent), 0);
    if (n <= 0) {
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

void shutdownSending(const Socket& socket) { ::shutdown(handleOf(socket), SD_SEND); }

}  // namespace kp::gdrive::detail
