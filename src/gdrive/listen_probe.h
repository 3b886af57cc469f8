#pragma once

#include <string>

namespace kp::gdrive::detail {

// Why a TCP listener cannot be bound on an address and port right now.
struct ListenProbe {
  bool free = false;                // binding worked (and was undone)
  bool addressUnavailable = false;  // the machine lacks this address or family
  std::string reason;               // the system's words when not free
};

ListenProbe probeListen(const std::string& host, int port);

}  // namespace kp::gdrive::detail
