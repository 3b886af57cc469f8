/*
 * Tells the type by signature alone, so `path` goes unused.
 */
#include "gdrive/mime.h"

namespace kp::gdrive::detail {

Result<std::string> mimeTypeOfStart(std::string_view start, const std::string& /*path*/) {
  return mimeTypeBySignature(start);
}

}  // namespace kp::gdrive::detail
