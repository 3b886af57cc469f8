#pragma once

#include <cstdint>
#include <string>

namespace kp::gdrive::detail {

// Why a TCP listener cannot be bound on an address and port right now.
struct ListenProbe {
  bool free = false;                // binding worked (and was undone)
  bool addressUnavailable = false;  // the machine lacks this address or family
  std::string reason;               // the system's words when not free
};

ListenProbe probeListen(const std::string& host, int port);

// Socket options for a listener that owns its port alone: a listener
// already on the port (another run of the program, say) makes the bind
// fail instead of sharing the connections, which could hand the browser's
// redirect to the wrong process. The socket is not inherited by programs we
// start.
void setExclusiveListenOptions(std::uintptr_t socket);

}  // namespace kp::gdrive::detail
