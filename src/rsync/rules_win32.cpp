/*
 * Makes the Windows directory rules the native ones.
 */
#include "rsync/rsync.h"

namespace kp::rsync::detail {

DirectoryRules NativeRules() { return WindowsRules(); }

}  // namespace kp::rsync::detail
