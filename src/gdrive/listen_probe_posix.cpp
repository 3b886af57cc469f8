/*
 * Tries an address and port with a throwaway TCP socket and sorts a failure into a missing address
 * or another cause, in the system's words. The answer is a snapshot: the probe's socket is closed
 * before it returns, so another process can still take the port. A real listener gets its options
 * from setExclusiveListenOptions, which has to run before the bind for SO_REUSEADDR to count.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "gdrive/listen_probe.h"
#include "platform/system.h"

namespace kp::gdrive::detail {

ListenProbe probeListen(const std::string& host, int port) {
  ListenProbe probe;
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
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    probe.addressUnavailable = errno == EAFNOSUPPORT;
    probe.reason = platform::ErrorText(errno);
    return probe;
  }
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  // On Linux two sockets with SO_REUSEADDR can bind one port while neither listens, so the listen
  // has to succeed as well before the port counts as free.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 1) != 0) {
    probe.addressUnavailable = errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT;
    probe.reason = platform::ErrorText(errno);
  } else {
    // `reason` is filled here too, so callers must test `free`, not an empty text.
    probe.free = true;
    probe.reason = "the address could not be bound a moment ago";
  }
  ::close(fd);
  return probe;
}

void setExclusiveListenOptions(std::uintptr_t socket) {
  // Only SO_REUSEADDR (a port in TIME_WAIT is free again), never SO_REUSEPORT.
  const int fd = static_cast<int>(socket);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  // The browser started afterwards must not inherit the listener and keep
  // the port after we end.
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

}  // namespace kp::gdrive::detail
