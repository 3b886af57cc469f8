#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/system.h"

extern char** environ;  // NOLINT

namespace kp::platform {

std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

std::vector<std::string> Environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

Result<std::string> ExecutablePath() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      return Error("readlink /proc/self/exe: " + ErrorText(errno));
    }
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string HomeDirectory() { return GetEnv("HOME").value_or(""); }

std::string ErrorText(int errorNumber) {
  std::array<char, 256> buffer{};
  // The GNU variant returns a pointer that may or may not be the buffer.
  return ::strerror_r(errorNumber, buffer.data(), buffer.size());
}

}  // namespace kp::platform
