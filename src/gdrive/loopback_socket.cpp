#include "gdrive/loopback_socket.h"

namespace kp::gdrive::detail {

Socket::~Socket() {
  if (valid()) {
    close(handle_);
  }
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (valid()) {
      close(handle_);
    }
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

}  // namespace kp::gdrive::detail
