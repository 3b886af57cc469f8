#include <array>
#include <vector>

#include "platform/file.h"

namespace kp::platform {

Status CopyContent(File& source, File& target) {
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    Result<std::size_t> n = source.Read(buffer);
    if (!n) {
      return n.error();
    }
    if (*n == 0) {
      return std::nullopt;
    }
    if (Status written = target.WriteAll(std::string_view(buffer.data(), *n))) {
      return written;
    }
  }
}

Result<std::string> ReadAll(File& file) {
  std::string content;
  std::array<char, 65536> buffer{};
  for (;;) {
    Result<std::size_t> n = file.Read(buffer);
    if (!n) {
      return n.error();
    }
    if (*n == 0) {
      return content;
    }
    content.append(buffer.data(), *n);
  }
}

}  // namespace kp::platform
