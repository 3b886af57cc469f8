#include "filesystem/path.h"

namespace kp::filesystem {

char PathSeparator() { return '\\'; }

std::string CleanPath(std::string_view path) { return CleanWindowsPath(path); }

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  return JoinWindowsPath(elements);
}

}  // namespace kp::filesystem
