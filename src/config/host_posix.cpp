/*
 * Picks the Linux member of a path as the host's.
 */
#include "config/loader.h"

namespace kp::config::detail {

const std::string& hostMember(const PlatformPath& path) { return path.Linux; }

}  // namespace kp::config::detail
