/*
 * Picks the Windows member of a path as the host's.
 */
#include "config/loader.h"

namespace kp::config::detail {

const std::string& hostMember(const PlatformPath& path) { return path.Windows; }

}  // namespace kp::config::detail
