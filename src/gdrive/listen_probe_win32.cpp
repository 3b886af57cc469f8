/*
 * Probes an address and port through Winsock and sets the exclusive option on a real listener. The
 * probe brings its own WSAStartup, so it works whether or not the process has started Winsock
 * already, and the matching WSACleanup undoes just that one start. Its socket is bound but never
 * listens.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "gdrive/listen_probe.h"
#include "platform/windows_api.h"

namespace kp::gdrive::detail {

ListenProbe probeListen(const std::string& host, int port) {
  ListenProbe probe;
  WSADATA data;
  if (const int started = ::WSAStartup(MAKEWORD(2, 2), &data); started != 0) {
    // WSAStartup returns its error code itself, and after a failure no WSACleanup is due.
    probe.reason = platform::windows_api::ErrorText(static_cast<unsigned long>(started));
    return probe;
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
  const SOCKET sock = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (sock == INVALID_SOCKET) {
    const int error = ::WSAGetLastError();
    probe.addressUnavailable = error == WSAEAFNOSUPPORT;
    probe.reason = platform::windows_api::ErrorText(static_cast<unsigned long>(error));
  } else if (::bind(sock, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    // Read at once, as closesocket below may replace the last error.
    const int error = ::WSAGetLastError();
    probe.addressUnavailable = error == WSAEADDRNOTAVAIL || error == WSAEAFNOSUPPORT;
    probe.reason = platform::windows_api::ErrorText(static_cast<unsigned long>(error));
  } else {
    probe.free = true;
    probe.reason = "the address could not be bound a moment ago";
  }
  if (sock != INVALID_SOCKET) {
    ::closesocket(sock);
  }
  ::WSACleanup();
  return probe;
}

// Must run before the bind to have an effect. On Windows SO_REUSEADDR would let a second socket
// bind a port in use, so the exclusive option takes its place.
void setExclusiveListenOptions(std::uintptr_t socket) {
  const BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof(yes));
}

}  // namespace kp::gdrive::detail
