#include "platform/fs_path.h"

namespace kp::platform {

// A POSIX path is bytes; UTF-8 text is taken as it stands.
std::filesystem::path ToFsPath(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::string FromFsPath(const std::filesystem::path& path) { return path.native(); }

std::string FromFsPathGeneric(const std::filesystem::path& path) { return path.generic_string(); }

}  // namespace kp::platform
