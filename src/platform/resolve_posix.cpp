#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/resolve.h"
#include "platform/system.h"

namespace kp::platform::detail {

Resolution resolveExisting(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (resolved) {
    return {Resolution::Kind::kResolved, resolved.get(), {}};
  }
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR) {
    // Nothing there, or a link there that leads nowhere: only the item
    // itself, not followed, tells the two apart.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
      return {Resolution::Kind::kMissing, {}, {}};
    }
    if (S_ISLNK(st.st_mode)) {
      return {Resolution::Kind::kFailed, {}, "a link that leads nowhere"};
    }
  }
  return {Resolution::Kind::kFailed, {}, ErrorText(error)};
}

}  // namespace kp::platform::detail
