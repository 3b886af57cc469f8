#include <magic.h>

#include <memory>

#include "base/format.h"
#include "platform/content_type.h"

namespace kp::platform {

Result<std::string> MimeTypeOfStart(std::string_view start, const std::string& path) {
  std::unique_ptr<magic_set, decltype(&magic_close)> cookie(magic_open(MAGIC_MIME_TYPE),
                                                            &magic_close);
  if (!cookie) {
    return Error(Format("detect the type of %s: the content detector could not start", path));
  }
  if (magic_load(cookie.get(), nullptr) != 0) {
    return Error(Format("detect the type of %s: %s", path, magic_error(cookie.get())));
  }
  const char* type = magic_buffer(cookie.get(), start.data(), start.size());
  if (type == nullptr) {
    return Error(Format("detect the type of %s: %s", path, magic_error(cookie.get())));
  }
  return std::string(type);
}

}  // namespace kp::platform
