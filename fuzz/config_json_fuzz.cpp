// The json decoder of the configuration file: a tree or an error, never a
// crash, a hang or a leak.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kp::Result<kp::config::Node> decoded = kp::config::DecodeJson(text);
  if (!decoded.ok() && decoded.error().message().empty()) {
    __builtin_trap();  // every failure says why
  }
  return 0;
}
