/*
 * Makes the POSIX directory rules the native ones.
 */
#include "rsync/rsync.h"

namespace kp::rsync::detail {

DirectoryRules NativeRules() { return PosixRules(); }

}  // namespace kp::rsync::detail
