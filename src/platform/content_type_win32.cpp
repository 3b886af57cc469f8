#include "platform/content_type.h"

namespace kp::platform {

Result<std::string> MimeTypeOfStart(std::string_view start, const std::string& /*path*/) {
  return MimeTypeBySignature(start);
}

}  // namespace kp::platform
