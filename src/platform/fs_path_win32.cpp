#include "platform/fs_path.h"

#include "platform/windows_api.h"

namespace kp::platform {

// The system's form is UTF-16: one conversion each way, through the same
// helpers as every other call of the Windows API.
std::filesystem::path ToFsPath(std::string_view utf8) {
  return std::filesystem::path(windows_api::Widen(utf8));
}

std::string FromFsPath(const std::filesystem::path& path) {
  return windows_api::Narrow(path.native());
}

std::string FromFsPathGeneric(const std::filesystem::path& path) {
  return windows_api::Narrow(path.generic_wstring());
}

}  // namespace kp::platform
